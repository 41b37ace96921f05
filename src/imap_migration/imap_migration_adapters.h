// The IMAP source as the upload path walks it: thin adapters of the mail
// source interfaces (migration/engine/migration_source_i.h) over the connection,
// folder and message wrappers. Each is created by its CreateInstance with
// one reference for the caller and holds the wrapper it adapts (and through
// it the connection). Out-parameters are cleared first; a null out or
// required argument is E_INVALIDARG.
#pragma once

#include <cstdint>
#include <vector>

#include "migration/engine/migration_source_i.h"
#include "platform/hresult.h"
#include "utilities/core/holders.h"

class DateTime;
class IMAPFolderWrapper;
class IMAPMessageWrapper;
class IMAPMigrationConfig;
class IMAPStoreWrapper;

// The user's mailbox: the connection and the folder paths the upload path
// labels mail with.
class IMAPMigrationStore : public IMigrationStore {
 public:
  // Connects the user (IMAPStoreWrapper::CreateInstance); its failure is
  // returned. E_INVALIDARG for an empty user.
  static HRESULT CreateInstance(const char16_t* user, IMAPMigrationConfig* config, IMAPMigrationStore** store);
  // With a reference.
  HRESULT GetUnderlyingStore(IMAPStoreWrapper** store);

  int32_t GetStoreType() override { return kMigrationStoreTypeImap; }
  // The IMAP source has no root folder object: E_NOTIMPL.
  HRESULT GetRootFolder(IMigrationFolder** root) override;
  // The folder's path relative to the path prefix; the decoded name itself
  // for a folder outside the prefix (or with no relative path). under_root
  // is true whenever the call succeeds.
  HRESULT GetFullFolderPath(IMigrationFolder* folder, bool* under_root, char16_t** path) override;

 private:
  IMAPMigrationStore() = default;
  ~IMAPMigrationStore() override;

  RefPtr<IMAPStoreWrapper> store_;
  bool administrator_login_ = false;
};

// The folders of the connection, in its order.
class IMAPMigrationFolderIterator : public IMigrationFolderIterator {
 public:
  static HRESULT CreateInstance(IMAPStoreWrapper* store, IMAPMigrationFolderIterator** iterator);

  HRESULT Reset(bool* has_current) override;
  HRESULT MoveNext(bool* has_current) override;
  // Selects the folder on the server.
  HRESULT GetCurrent(IMigrationFolder** folder) override;
  HRESULT GetFolderCount(int32_t* count) override;

 private:
  IMAPMigrationFolderIterator() = default;
  ~IMAPMigrationFolderIterator() override;

  RefPtr<IMAPStoreWrapper> store_;
};

class IMAPMigrationMessageIterator;

// One selected folder.
class IMAPMigrationFolder : public IMigrationFolder {
 public:
  static HRESULT CreateInstance(IMAPFolderWrapper* folder, IMAPMigrationFolder** created);
  // The IMAP folder behind a source folder; null for any other kind.
  static IMAPMigrationFolder* FromInterface(IMigrationFolder* folder);
  // The folder's messages still to migrate, within the dates.
  static HRESULT GetFilteredMessagesIterator(IMigrationFolder* folder, const void* migration_guid,
                                             const DateTime* start, const DateTime* end,
                                             IMigrationMessageIterator** iterator);

  // There is no message-store folder behind an IMAP folder: E_NOTIMPL.
  HRESULT GetUnderlyingFolder(IMAPIFolder** folder) override;
  // The IMAP folder wrapper, with a reference.
  HRESULT GetUnderlyingFolder(IMAPFolderWrapper** folder);

 private:
  IMAPMigrationFolder() = default;
  ~IMAPMigrationFolder() override;

  RefPtr<IMAPFolderWrapper> folder_;
};

// A folder's messages in windows of at most 2,000 message numbers, from
// the highest down (or, after an estimation of the same run, of positions
// in the estimation database); a window with nothing left to migrate is
// skipped. The count is the number that pass the folder's filters over all
// windows, computed at creation.
class IMAPMigrationMessageIterator : public IMigrationMessageIterator {
 public:
  static constexpr uint32_t kWindowSize = 2000;

  static HRESULT CreateInstance(IMAPFolderWrapper* folder, const void* migration_guid, const DateTime* start,
                                const DateTime* end, IMAPMigrationMessageIterator** iterator);

  HRESULT Reset(bool* has_current) override;
  // A failing folder move is returned, never taken for the end of the walk.
  HRESULT MoveNext(bool* has_current) override;
  // With retry after a failed GetCurrent (and no move since), that failure
  // again without a second fetch.
  HRESULT GetCurrent(bool retry, IMigrationMessage** message) override;
  // The current UID's four bytes, least significant first; E_UNEXPECTED
  // after the last message.
  HRESULT GetCurrentId(const BYTE** id, uint32_t* length) override;
  HRESULT GetMessageCount(int32_t* count) override;

  // The lowest number of the window whose highest number is `top`.
  static uint32_t WindowLow(uint32_t top, int32_t search_caps);

 private:
  IMAPMigrationMessageIterator() = default;
  ~IMAPMigrationMessageIterator() override;

  HRESULT InitMessageCount();
  HRESULT MoveToNextNonEmptyRange(bool* found);

  RefPtr<IMAPFolderWrapper> folder_;
  const void* migration_guid_ = nullptr;
  const DateTime* start_ = nullptr;
  const DateTime* end_ = nullptr;
  int32_t message_count_ = 0;
  uint32_t next_top_ = 0;
  bool ended_ = false;
  bool has_remembered_ = false;
  HRESULT remembered_ = S_OK;
  BYTE current_id_[4] = {0, 0, 0, 0};
};

// One message.
class IMAPMigrationMessage : public IMigrationMessage {
 public:
  static HRESULT CreateInstance(IMAPMessageWrapper* message, IMAPMigrationMessage** created);
  // The IMAP message behind a source message; null for any other kind.
  static IMAPMigrationMessage* FromInterface(IMigrationMessage* message);
  // With a reference.
  HRESULT GetUnderlyingMessage(IMAPMessageWrapper** message);
  // The message's MIME bytes (IMAPMessageWrapper::GetMime), given back with
  // FreeMimeOutput.
  HRESULT GetMimeStream(char** bytes, size_t* length);
  HRESULT FreeMimeOutput(char* bytes);

  HRESULT GetMessageFlags(bool* found, uint32_t* flags) override;
  HRESULT GetMessageStatus(bool* found, int32_t* status) override;
  HRESULT GetMessageSubject(char16_t** subject) override;
  // The current time when the message has no usable Date.
  HRESULT GetMessageSentTime(FILETIME* sent_time) override;
  // Always the current time.
  HRESULT GetMessageReceivedTime(FILETIME* received_time) override;
  HRESULT GetMessageSize(int32_t* size) override;
  HRESULT GetAttachmentNames(char16_t** names) override;
  // "<folder>:<UID>", or the UID alone for an empty folder name.
  HRESULT GetEmailFriendlyDescription(bool show_subject, const char16_t* folder_name,
                                      char16_t** description) override;
  HRESULT FetchLabels(LabelList* labels) override;
  HRESULT GetMessageId(BinaryValue* id) override;
  // No Message-ID is read: S_OK and no text.
  HRESULT GetMessageIdMimeHeader(char16_t** header) override;
  // Always mail.
  HRESULT GetMessageType(int32_t* type) override;
  HRESULT GetSender(char16_t** sender) override;
  HRESULT GetRecipientList(char16_t** recipients) override;

 private:
  IMAPMigrationMessage() = default;
  ~IMAPMigrationMessage() override;

  RefPtr<IMAPMessageWrapper> message_;
};

// Records messages as migrated in the user's IMAP database.
class IMAPMigrationSupport : public IMigrationSupport {
 public:
  static HRESULT CreateInstance(IMAPMigrationSupport** support);

  // Key 0 records the message (its folder and UID); any other key is
  // E_FAIL and records nothing. The GUID is not used.
  HRESULT SetPropertyGuid(IMigrationMessage* message, int32_t key, const GUID* guid) override;

 private:
  IMAPMigrationSupport() = default;
  ~IMAPMigrationSupport() override = default;
};
