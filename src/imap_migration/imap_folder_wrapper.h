// One folder of a user on the IMAP server, attached to the user's one
// session (IMAPStoreWrapper). It owns its libetpan folder and keeps the
// store, and with it the connection, alive. Before it reads anything it
// asks the store to select its mailbox again (EnsureSelected), since
// another folder may have been selected on the session meanwhile.
//
// For one window of the folder's messages it builds the list of UIDs still
// to migrate: a UID SEARCH with the server type's keys (imap_search_keys.h),
// or, in a migration that follows an estimation of the same run, the UIDs
// the estimation recorded; then the UIDs already recorded as migrated go,
// and on the mail service the messages whose labels the run excludes. An
// estimation records what is left. The messages are handed out from the
// highest UID of the window down. On servers that search by size, the
// window's messages above the size limit are found by a second search and
// handed out marked oversize, so they are counted and reported as too
// large rather than left out unseen. The flags of the window's messages are
// read together at its first message (ImapWindowFlags), so each message
// then costs the server one fetch, of its text.
#pragma once

#include <libetpan/clist.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "imap_migration/imap_window_flags.h"
#include "platform/hresult.h"
#include "utilities/core/holders.h"
#include "platform/ref_counted.h"

struct mailfolder;
struct mailmessage;
struct mail_flags;
struct mailimap;
class DateTime;
class HashTable;
class IMAPMessageWrapper;
class IMAPMigrationDB;
class IMAPStoreWrapper;

// Writes "/" for every hierarchy delimiter of a decoded name (nothing to do
// for a delimiter of 0 or "/").
void ShowDelimiterAsSlash(std::u16string* name, char delimiter);

// The number of messages the folder's windows cover: what EXISTS says, but
// never more than the UIDs below UIDNEXT (0: not given) leave room for, so
// an absurd count cannot plan millions of searches.
uint32_t BoundedMessageTotal(uint32_t exists, uint32_t uid_next);
// The sequence number of the selected folder's last message ("SEARCH *"),
// never above exists; exists when the search fails.
uint32_t LastSequenceNumber(mailimap* session, uint32_t exists);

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
  // Selects this folder's mailbox on the session when it is not selected,
  // and checks the folder's UIDVALIDITY against the user's database (a new
  // one drops the folder's recorded UIDs: they name other messages now).
  // The check runs once a selection: UIDVALIDITY cannot change within one.
  HRESULT EnsureSelected();

  // Builds the UID list of one window: message numbers first..last, or
  // positions first..last of the estimation database after an estimation;
  // the cursor stands on the list's last UID. Failures are traced "Error
  // while processing folder %s".
  HRESULT InitWithMessageFilter(const DateTime* start, const DateTime* end, uint32_t first, uint32_t last);
  // The size of the space InitWithMessageFilter's first and last come from.
  uint32_t GetTotalMessageCount() const;
  // Cursor to the last UID; E_UNEXPECTED without a list.
  HRESULT Reset();
  // Cursor one UID towards the list's head; has_current false after the
  // first. E_UNEXPECTED when the cursor stands nowhere.
  HRESULT MoveNext(bool* has_current);
  // The message under the cursor with its flags. The first call of a
  // window reads the flags of all its messages; when that read fails, this
  // message fails with it and the window's later messages read their own.
  // A message the window's read did not answer reads its own flags. A
  // flags read that finds the connection gone reconnects once and reads
  // again. 0x80040115 when the connection was lost for good.
  HRESULT GetCurrent(IMAPMessageWrapper** message);
  // The UID under the cursor; E_UNEXPECTED when it stands nowhere.
  HRESULT GetCurrentUid(uint32_t* uid) const;
  // The number of UIDs in the list; E_UNEXPECTED without a list.
  HRESULT GetMessageCount(int32_t* count) const;
  // Appends the list's UIDs from the last to the first.
  HRESULT AppendUidsToList(std::vector<uint32_t>* uids) const;
  // Frees the UID list.
  void Clear();

  // The libetpan folder (owned here) and its store.
  mailfolder* folder() const { return folder_; }
  IMAPStoreWrapper* store() const { return store_.get(); }
  const std::u16string& decoded_name() const { return name_; }
  IMAPMigrationDB* user_db() const { return user_db_.get(); }
  IMAPMigrationDB* estimation_db() const { return estimation_db_.get(); }

  // Set by the store for the mail service's Spam and Trash folders.
  bool is_spam = false;
  bool is_trash = false;

  char delimiter() const { return static_cast<char>(delimiter_); }
  int32_t search_caps() const { return search_caps_; }
  bool estimation_finished() const { return estimation_finished_; }

 private:
  IMAPFolderWrapper() = default;
  ~IMAPFolderWrapper() override;

  mailimap* Session() const;
  HRESULT CheckUidValidity();
  HRESULT InitFromEstimationDB(uint32_t first, uint32_t last);
  // The window's UIDs; a connection found broken is reconnected once and
  // searched again.
  HRESULT SearchWindowReconnecting(const DateTime* start, const DateTime* end, uint32_t first, uint32_t last);
  // A lost connection is reported only when report_loss is set (else the
  // caller mends it).
  HRESULT SearchWindow(const DateTime* start, const DateTime* end, uint32_t first, uint32_t last, bool report_loss);
  HRESULT RunUidSearch(const DateTime* start, const DateTime* end, uint32_t first, uint32_t last, bool above_limit,
                       bool report_loss, clist** uids);
  HRESULT FilterUidsFoundInDB();
  HRESULT FilterUidsOfExcludedMessages();
  HRESULT FillEstimationDB();
  // Whether input waits on the connection that no command asked for.
  bool ServerSpokeUnasked() const;
  // A new connection with the mailbox selected and its UIDVALIDITY checked.
  HRESULT Reconnect();
  HRESULT ReadWindowFlags();
  // Whether the UID is above the size limit: found so by the size search,
  // or declared so by the server in the window's flags read.
  bool IsOversize(uint32_t uid) const;
  HRESULT FetchMessage(uint32_t uid, bool capture_flags, mailmessage** message, mail_flags** flags, int* code);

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
  uint32_t message_total_ = 0;
  clist* uids_ = nullptr;
  clistiter* cursor_ = nullptr;
  // UIDs of the list above the size limit.
  std::set<uint32_t> oversize_;
  // The flags of the list's messages not handed out yet, once read.
  ImapWindowFlags window_flags_;
  bool window_flags_read_ = false;
  // The store's selection whose UIDVALIDITY was last checked (0: none).
  uint64_t checked_selection_ = 0;
};
