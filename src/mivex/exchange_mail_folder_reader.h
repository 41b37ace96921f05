// Reads which folders of a mailbox a mail migration would visit, for the
// user-folders validator: the IPM root first, then the folders of container
// class "IPF.Note" or without container class, each only below such
// folders, leaving out top-level folders whose name is excluded by the run.
// The reader is an interface so the validator is tied to no one walk of the
// folder tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/hresult.h"
#include "utilities/core/ref_counted.h"

class IMsgStore;

// The folder type of the mailbox's Junk E-mail folder.
constexpr int32_t kMailFolderTypeJunkEmail = 5;

struct MailFolderEntry {
  std::u16string display_name;
  // kMailFolderTypeJunkEmail for the Junk E-mail folder, else 0.
  int32_t folder_type = 0;
  bool is_root = false;
};

class IMailFolderReader : public RefCounted {
 public:
  // The store's mail folders, the root first; `excluded_top_level` names
  // compare without regard to case. A failure means the tree could not be
  // read (the list is then empty).
  virtual HRESULT ReadMailFolders(IMsgStore* store, const std::vector<std::u16string>& excluded_top_level,
                                  std::vector<MailFolderEntry>* folders) = 0;
};

// The reader over a walk of the store's folders from its IPM root (the
// Junk E-mail folder is the fifth entry of the store's additional special
// folder ids).
class MailboxFolderWalkReader : public IMailFolderReader {
 public:
  static HRESULT CreateInstance(IMailFolderReader** out);

  HRESULT ReadMailFolders(IMsgStore* store, const std::vector<std::u16string>& excluded_top_level,
                          std::vector<MailFolderEntry>* folders) override;

 private:
  MailboxFolderWalkReader() = default;
  ~MailboxFolderWalkReader() override = default;
};
