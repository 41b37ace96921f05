// The status of one data type (contacts, calendar or e-mail) of a user's
// store, with the statuses of its folders.
#pragma once

#include <cstdint>
#include <vector>

#include "migration_db/db_objects/user_aggregation_task.h"
#include "migration/engine/base_migration_status.h"
#include "migration/engine/folder_migration_status.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/dynamic_array.h"
#include "utilities/xml_parser.h"

struct RFC3339DateTimeElement;
struct StringValueObject;

class DataMigrationStatus : public BaseMigrationStatus {
 public:
  DataMigrationStatus();
  ~DataMigrationStatus() override;

  // data_type is kMigrationDataCalendar, ...Contacts or ...Email; both
  // names are required. Starts not started.
  static HRESULT CreateInstance(int32_t data_type, const char16_t* store_name, const char16_t* destination,
                                DataMigrationStatus** out);

  // The start of a pass over the data type. A step that is tried again
  // starts a new pass: the folders the earlier passes added stay, but only
  // the latest pass's failures are still failures (SeenItems, and the
  // step's own outcome).
  HRESULT SetMigrationStart();
  // The step's success line, unless the attempt failed: a step that already
  // ended failed stays so and says nothing more, and one a folder of whose
  // attempt failed ends failed with that folder's code instead. No
  // "Success: Migrated <type>" line ever follows a failure of the same step.
  HRESULT SetMigrationSuccess();
  HRESULT SetMigrationFailure(HRESULT code);
  // Takes the folder status over (the caller's pointer is cleared); the
  // caller may keep using it as a borrowed pointer.
  HRESULT AddFolderMigrationStatus(FolderMigrationStatus** folder);

  HRESULT RecursiveSetRoot(MigrationUserStatus* root) override;
  // Refreshes the folders' texts and the state text before a write.
  HRESULT BuildXml();

  int32_t state() const { return state_; }
  // The code the step failed with (never a success code); S_OK while it has
  // not failed.
  HRESULT failure() const { return failure_; }
  int32_t data_type() const { return data_type_; }
  unsigned folder_count() const { return folders_.GetCount(); }
  FolderMigrationStatus* folder(unsigned index) const { return folders_[index]; }
  // The items the folders saw, each once: a pass tried again offers what an
  // earlier pass failed or did not reach, and leaves out what it migrated,
  // so successes count from every pass and a folder's failures (and what it
  // left unattempted) from the latest pass that reached that folder. A pass
  // that ended before a folder (the source gone) leaves the folder's count
  // as the earlier pass left it: its items never vanish from the total.
  ItemCounts SeenItems() const;

  HRESULT ParseAll() { return S_OK; }
  static const XmlParsingTable* XmlMemberTable();

 private:
  OwnedPtr<StringValueObject> migration_status_;
  OwnedPtrArray<FolderMigrationStatus> folders_;
  OwnedPtr<RFC3339DateTimeElement> start_time_;
  OwnedPtr<RFC3339DateTimeElement> end_time_;
  CoTaskMemStringW store_name_;
  CoTaskMemStringW destination_;
  int32_t data_type_ = 0;
  int32_t state_ = 0;
  HRESULT failure_ = S_OK;
  // The first folder of the latest pass: an earlier pass's failed folders
  // do not fail a retry that went through.
  unsigned latest_pass_first_folder_ = 0;
  // The pass (1 for the first) in which each folder of folders_ was added.
  std::vector<unsigned> folder_passes_;
  unsigned passes_ = 0;
};
