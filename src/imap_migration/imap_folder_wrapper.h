// One folder of a user on the IMAP server, attached to the user's one
// session (IMAPStoreWrapper). It owns its libetpan folder and keeps the
// store, and with it the connection, alive. Before it reads anything it
// asks the store to select its mailbox again (EnsureSelected), since
// another folder may have been selected on the session meanwhile.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/hresult.h"
#include "utilities/core/holders.h"
#include "utilities/core/ref_counted.h"

struct mailfolder;
class HashTable;
class IMAPMigrationDB;
class IMAPStoreWrapper;

// Writes "/" for every hierarchy delimiter of a decoded name (nothing to do
// for a delimiter of 0 or "/").
void ShowDelimiterAsSlash(std::u16string* name, char delimiter);

class IMAPFolderWrapper : public RefCounted {
 public:
  // Takes the folder over on success. E_INVALIDARG for an empty raw name
  // or a null folder, user database or out.
  static HRESULT CreateInstance(IMAPStoreWrapper* store, const char* raw_name, char delimiter, mailfolder* folder,
                                IMAPMigrationDB* user_db, IMAPMigrationDB* estimation_db, bool estimation_running,
                                bool estimation_finished, int32_t search_caps, bool letro, HashTable* excluded,
                                const std::u16string* list_reference, IMAPFolderWrapper** wrapper);
  // Decodes a raw (modified UTF-7) folder name.
  static HRESULT ConvertFolderName(const char* raw_name, std::u16string* name);

  // The decoded name with the hierarchy delimiter shown as "/".
  HRESULT GetFolderName(std::u16string* name) const;
  // Selects this folder's mailbox on the session when it is not selected.
  HRESULT EnsureSelected();

  // The libetpan folder (owned here) and its store.
  mailfolder* folder() const { return folder_; }
  IMAPStoreWrapper* store() const { return store_.get(); }
  const std::u16string& decoded_name() const { return name_; }
  IMAPMigrationDB* user_db() const { return user_db_.get(); }
  IMAPMigrationDB* estimation_db() const { return estimation_db_.get(); }

  // Set by the store for the mail service's Spam and Trash folders.
  bool is_spam = false;
  bool is_trash = false;

 private:
  IMAPFolderWrapper() = default;
  ~IMAPFolderWrapper() override;

  mailfolder* folder_ = nullptr;
  RefPtr<IMAPStoreWrapper> store_;
  std::u16string name_;
  RefPtr<IMAPMigrationDB> user_db_;
  RefPtr<IMAPMigrationDB> estimation_db_;
  bool estimation_running_ = false;
  bool estimation_finished_ = false;
  int32_t search_caps_ = 0;
  char16_t delimiter_ = 0;
  bool letro_ = false;
  HashTable* excluded_ = nullptr;
  const std::u16string* list_reference_ = nullptr;
};
