// One source user's connection to the IMAP server: one checked, logged-in
// session (imap_connection.h), the user's folders to migrate in their
// fixed order, and one IMAPFolderWrapper per folder. Every folder is
// attached to that one session, so opening a folder only selects it: no
// folder opens a connection of its own. The store remembers which mailbox
// is selected; a folder wrapper asks it to select its own mailbox again
// before it reads (SelectFolder). A select that fails because the
// connection is gone connects and logs in again once; when that fails too
// the result is 0x80040115, on which the engine runs the user again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/hresult.h"
#include "utilities/core/holders.h"
#include "platform/ref_counted.h"

struct mailstorage;
struct mailfolder;
struct mailimap_mailbox_list;
struct clist_s;
typedef struct clist_s clist;
class HashTable;
class EnableLibetpanLogging;
class IMAPFolderWrapper;
class IMAPMigrationConfig;
class IMAPMigrationDB;

// The mail service's special folders (its folder list holds only these).
enum ImapFolderKind : int32_t {
  kImapFolderAllMail = 0,
  kImapFolderSpam = 1,
  kImapFolderTrash = 2,
};

// The order of a folder list: the INBOX entry goes last and the sent-mail
// entry (a name of SentFolderNames without regard to case, else the first
// name containing "Sent" or "sent") first. Returns the indices of the names
// in their new order; a list of fewer than two names keeps its order.
std::vector<size_t> SentFirstInboxLastOrder(const std::vector<std::string>& raw_names);

class IMAPStoreWrapper : public RefCounted {
 public:
  // Connects and logs the user on, builds the folder list and stands on
  // its first folder. E_INVALIDARG for an empty user or a null config.
  static HRESULT CreateInstance(const char16_t* user, IMAPMigrationConfig* config, IMAPStoreWrapper** wrapper);

  // Both cursors to the first folder.
  HRESULT Reset();
  // The next folder; has_current false after the last.
  HRESULT MoveNext(bool* has_current);
  // The folder under the cursor, selected on the server.
  HRESULT GetCurrent(IMAPFolderWrapper** folder);
  HRESULT GetFolderCount(int32_t* count);

  // Connects and logs on again, then attaches and selects the folder.
  // 0x80040115 when that fails.
  HRESULT ReconnectToImapServer(mailfolder** folder);
  // Selects the folder's mailbox on the session unless it is the selected
  // one (attaching the folder to the session first when a reconnect left
  // it without one). A select refused because the connection is gone (or
  // the login with it) reconnects once.
  HRESULT SelectFolder(mailfolder* folder);
  // After a SELECT: S_OK, or kImapCountBeyondBounds (said on the console,
  // the selection forgotten) when its answer counts beyond 32 bits.
  HRESULT CheckSelectedCounts(mailfolder* folder, const EnableLibetpanLogging& capture);
  // After another answer about the folder (raw name): S_OK, or
  // kImapCountBeyondBounds, said on the console as ReportNumberBeyond32Bits
  // says it, when the answer holds a number beyond 32 bits.
  HRESULT CheckAnswerNumbers(const char* raw_folder, const EnableLibetpanLogging& capture);
  // Says on the console (and at level E in the trace) that the folder is
  // not migrated because the server answered the number (named as
  // FindNumberBeyond32Bits names it); kImapCountBeyondBounds.
  HRESULT ReportNumberBeyond32Bits(const char* raw_folder, const std::string& number);
  // Counts the selections made on the session (a reconnect's included),
  // so a folder can tell whether its mailbox was selected again since it
  // last looked.
  uint64_t selection_count() const { return selections_; }

  // A bare connection for the validators: the storage is handed out
  // whatever the connect gave (the result), and freed with
  // DisconnectFromImapServer.
  static HRESULT CreateStorageAndConnectToImapServer(const char16_t* user, IMAPMigrationConfig* config,
                                                     mailstorage** storage);
  static HRESULT DisconnectFromImapServer(mailstorage* storage);
  // Whether the host (UTF-8) is the mail service's IMAP host.
  static bool IsLetroImapHost(const char* host);

  // The folder list's raw names in order (for reports and tests).
  std::vector<std::string> FolderNames() const;
  // The kinds of the mail service's folders, in list order.
  const std::vector<int32_t>& folder_kinds() const { return kinds_; }
  const std::u16string& list_reference() const { return list_reference_; }
  // The IMAP user the store's session is logged in as (or acts for).
  const std::u16string& user() const { return wide_user_; }
  bool is_letro() const { return letro_; }

 private:
  IMAPStoreWrapper();
  ~IMAPStoreWrapper() override;

  HRESULT InitFolderList();
  // Finds the names of the list that cannot name exactly one folder: those
  // DecodeFolderNameExactly refuses, those whose label would be beyond the
  // service's limits, and every folder shown under a name an earlier folder
  // of the list is already shown under.
  void FindRefusedNames();
  // One LIST of every folder under the reference; libetpan's protocol code.
  int ListAll(const std::string& reference, clist** list);
  HRESULT InitEssentialFolderListForLetro();
  HRESULT MoveInboxToEndOfFolderListAndSentToBeginning();
  HRESULT FilterInvalidFolders();
  HRESULT DeleteEstimationDB();
  HRESULT OpenDatabases(IMAPMigrationDB** estimation);
  // Shares the storage's session with the folder, as libetpan shares it
  // with INBOX.
  HRESULT AttachFolder(mailfolder* folder);
  // The server has no mailbox selected that the store knows of.
  void ForgetSelection();

  mailstorage* storage_ = nullptr;
  std::vector<mailimap_mailbox_list*> folders_;
  // Per folder of the list: why its name is refused (null: it is not).
  std::vector<const char*> refusals_;
  size_t cursor_ = 0;
  std::vector<int32_t> kinds_;
  std::string user_name_;
  std::u16string wide_user_;
  RefPtr<IMAPMigrationDB> user_db_;
  bool estimation_running_ = false;
  bool estimation_finished_ = false;
  int32_t search_caps_ = 0;
  bool letro_ = false;
  RefPtr<HashTable> excluded_;
  std::u16string list_reference_;
  bool administrator_login_ = false;
  RefPtr<IMAPMigrationConfig> config_;
  std::string selected_;
  uint64_t selections_ = 0;
};
