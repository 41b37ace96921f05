// The folders of a MAPI mailbox to upload, in upload order: Sent Items,
// Inbox, the other folders in walk order (depth first, each folder before
// its subfolders), Deleted Items, Junk E-mail. The walk leaves out every
// folder the controller's folder rules skip, with its subtree.
//
// A folder whose rules could not be evaluated is not dropped silently: it
// keeps its walk position (its subtree is still not walked), and GetCurrent
// answers the failure for it, so the uploader counts the mailbox as
// incomplete.
#pragma once

#include <string>
#include <vector>

#include "mapi/objects/mapi_interfaces.h"
#include "mapi_utilities/folder_iterators.h"
#include "migration/engine/migration_source_i.h"
#include "utilities/core/holders.h"

class MigrationEmailUploadController;

// A folder the walk evaluated but could not judge, or whose subfolders it
// could not list (a damaged or looping folder tree).
struct FolderRuleFailure {
  std::string entry_id;
  std::u16string name;
  HRESULT result = S_OK;
  bool subfolders = false;
  // The folder itself could not be opened (its parent lists it).
  bool unopened = false;
};

// Includes the folders the controller's rules keep; a folder whose rules
// fail is excluded and remembered, in walk order.
class EmailFolderFilter : public IFolderFilter {
 public:
  static HRESULT CreateInstance(MigrationEmailUploadController* controller, EmailFolderFilter** out);

  bool IncludeFolder(IMAPIFolder* folder) override;
  // Remembered like a folder whose rules fail; the walk goes on without
  // the subfolders unless the source itself is lost.
  bool SubfoldersFailed(IMAPIFolder* folder, HRESULT result) override;
  // Remembered by its hierarchy row (its name, else its entry id in hex);
  // the walk goes on without it unless the source itself is lost.
  bool SubfolderFailed(IMAPIFolder* folder, const SRow& row, HRESULT result) override;

  // Hands out the failures remembered since the last call.
  std::vector<FolderRuleFailure> TakeFailures();
  // Off while a walk only counts folders.
  void SetRecording(bool recording) { recording_ = recording; }

 private:
  EmailFolderFilter() = default;
  void Remember(IMAPIFolder* folder, HRESULT result, bool subfolders);

  RefPtr<MigrationEmailUploadController> controller_;
  std::vector<FolderRuleFailure> failures_;
  bool recording_ = true;
};

class MapiMigrationFolderIterator : public IMigrationFolderIterator {
 public:
  static HRESULT CreateInstance(MigrationEmailUploadController* controller, IMAPIFolder* root,
                                MapiMigrationFolderIterator** out);
  HRESULT Init(IFolderIterator* walk, EmailFolderFilter* filter, MigrationEmailUploadController* controller);

  HRESULT Reset(bool* has_current) override;
  HRESULT MoveNext(bool* has_current) override;
  HRESULT GetCurrent(IMigrationFolder** folder) override;
  HRESULT GetFolderCount(int32_t* count) override;

 private:
  MapiMigrationFolderIterator() = default;
  // Appends the folders the filter could not judge since the last call.
  void AppendFailures(std::vector<FolderRuleFailure>* order);

  RefPtr<IMAPIFolder> root_;
  RefPtr<IFolderIterator> walk_;
  RefPtr<EmailFolderFilter> filter_;
  RefPtr<MigrationEmailUploadController> controller_;
  std::vector<FolderRuleFailure> order_;
  int32_t position_ = -1;
};
