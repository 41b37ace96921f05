/*
 * Stores in one SQLite file per name which message UIDs of which folder have been recorded,
 * together with the UIDVALIDITY they belong to. CreateInstance turns the name into a path, opens
 * or creates the file and adds missing tables; the other methods then run prepared statements that
 * are cached by index. CheckUidValidity should run for a folder before its recorded UIDs are
 * relied on, since it drops those recorded under another value. Folder names and UIDs go through
 * the same two bind helpers everywhere, so written and looked-up keys match byte for byte. Close
 * finalizes the statements before the connection goes.
 */
#include "imap_migration/imap_migration_db.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "migration_db/db_file_ops.h"
#include "migration/engine/migration_common.h"
#include "migration_db/migration_db.h"
#include "platform/code_page.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/digests.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/tracer.h"

namespace {

constexpr char kMigratedMessagesTable[] = "MigratedMessagesTable";
constexpr char kUidValidityTable[] = "FolderUidValidity";
// The key over folder and UID allows one row per message, and ON CONFLICT IGNORE turns a second
// insert of the same pair into a successful no-op. AddMessageId relies on this and does not look
// first.
constexpr char kCreateMigratedMessagesTable[] =
    "CREATE TABLE MigratedMessagesTable (FolderName BLOB NOT NULL, MessageId UNSIGNED INTEGER NOT NULL, "
    "PRIMARY KEY(FolderName, MessageId) ON CONFLICT IGNORE)";
constexpr char kCreateUidValidityTable[] =
    "CREATE TABLE FolderUidValidity (FolderName BLOB PRIMARY KEY, UidValidity INTEGER NOT NULL)";

// These values index kStatementSql, so both lists must keep the same order; a new statement goes
// before kStatementCount, which sizes the array.
enum Statement : size_t {
  kHasMessageId,
  kHasFolderMigrationStarted,
  kGetMessageCountInFolder,
  kAddMessageId,
  kProcessMessageIds,
  kGetUidValidity,
  kDeleteFolderMessages,
  kSetUidValidity,
  kStatementCount,
};

// The order of the question marks is the parameter numbering used by the callers, starting at 1.
// Changing a statement means checking its bind code as well.
constexpr const char* kStatementSql[kStatementCount] = {
    "SELECT COUNT(MessageId) From MigratedMessagesTable WHERE FolderName = ? AND MessageId = ?",
    "SELECT COUNT(*) From MigratedMessagesTable WHERE FolderName = ? LIMIT 1",
    "SELECT COUNT(*) From MigratedMessagesTable WHERE FolderName = ?",
    "INSERT INTO MigratedMessagesTable (FolderName, MessageId) VALUES (?, ?)",
    "SELECT MessageId From MigratedMessagesTable WHERE FolderName = ? ORDER BY MessageId LIMIT ? OFFSET ?",
    "SELECT UidValidity From FolderUidValidity WHERE FolderName = ?",
    "DELETE FROM MigratedMessagesTable WHERE FolderName = ?",
    "INSERT OR REPLACE INTO FolderUidValidity (FolderName, UidValidity) VALUES (?, ?)",
};

constexpr char kDbFolderName[] = "migration_db";
constexpr char kFilePrefix[] = "_";
constexpr char kFileSuffix[] = ".db";
constexpr char kJournalSuffix[] = "-journal";
// "-" and 8 hex digits.
constexpr size_t kCrcSuffixBytes = 9;

bool IsEmpty(const char* text) { return text == nullptr || text[0] == '\0'; }

// The folder name as the bytes of its UTF-16LE text, without a terminator.
HRESULT BindFolder(SqliteStatement* statement, int parameter, const char16_t* folder) {
  const size_t chars = std::char_traits<char16_t>::length(folder);
  // Two bytes per UTF-16 unit, low byte first whatever the machine's byte order: "INBOX" becomes
  // 10 bytes starting 49 00 4E 00. SQLite compares blobs byte by byte, so "Inbox" and "INBOX" are
  // different folders here.
  std::string bytes(chars * 2, '\0');
  for (size_t i = 0; i < chars; ++i) {
    bytes[2 * i] = static_cast<char>(folder[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(folder[i] >> 8);
  }
  return statement->BindArg(parameter, static_cast<uint32_t>(bytes.size()), bytes.data());
}

// A UID (or UIDVALIDITY) as the signed 32-bit integer of its bits.
HRESULT BindUid(SqliteStatement* statement, int parameter, uint32_t uid) {
  // UID 4294967295 is stored as -1 and becomes 4294967295 again when the reader casts it back.
  // Sorting uses the stored value, so UIDs from 2147483648 up come before the smaller ones.
  return statement->BindArg(parameter, static_cast<int32_t>(uid));
}

HRESULT DeleteFile(const std::string& path) {
  DWORD error = 0;
  return DeleteDbFile(path.c_str(), &error);
}

}  // namespace

IMAPMigrationDB::IMAPMigrationDB() : statements_(kStatementSql, kStatementCount) {}

// Also covers an object whose creation failed halfway; Close accepts a missing connection.
IMAPMigrationDB::~IMAPMigrationDB() { Close(); }

HRESULT IMAPMigrationDB::GetDbPath(char16_t** folder) {
  FRAME_BEGIN("IMAPMigrationDB::GetDbPath", TRACE_CAT_MIGRATION);
  if (folder != nullptr) *folder = nullptr;
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_HR(MigrationCommon::CreateMigrationLogSubfolder(u"migration_db", folder));
  FRAME_RETURN();
}

HRESULT IMAPMigrationDB::FixUserNameForFileSystemPath(char* text) {
  return MigrationDb::FixUserNameForFileSystemPath(text);
}

// The result depends only on the name and folder, so CreateInstance, a later run and DeleteDb all
// arrive at the same file without the path being stored anywhere.
HRESULT IMAPMigrationDB::GetDbFileName(const char* name, const char* folder, std::string* file_name) {
  FRAME_BEGIN("IMAPMigrationDB::GetDbFileName", TRACE_CAT_MIGRATION);
  if (file_name != nullptr) file_name->clear();
  FRAME_CHECK_ARG(!IsEmpty(name) && !IsEmpty(folder) && file_name != nullptr);
  const std::string original(name);
  // The fix works in place on a copy, because the original is still needed, both to see whether
  // anything changed and as input to the checksum.
  std::string fixed = original;
  FRAME_CHECK_HR(FixUserNameForFileSystemPath(fixed.data()));
  // Room for the name when the journal's file name is to fit 255 bytes.
  constexpr size_t kRoom =
      kMaxFileNameBytes - (sizeof(kFilePrefix) - 1) - (sizeof(kFileSuffix) - 1) - (sizeof(kJournalSuffix) - 1);
  // With a limit of 255 bytes, less 1 for "_", 3 for ".db" and 8 for "-journal", the name has 243
  // bytes of room. One of 243 bytes that needed no fixing goes in unmarked; one of 244 is marked
  // and cut.
  const bool marked = fixed != original || fixed.size() > kRoom;
  std::string suffix = kFileSuffix;
  if (marked) {
    uint32_t crc = 0;
    // Taken over the original bytes and not the fixed ones: "dom\ann" and "dom/ann" look the same
    // once fixed, and only the checksum of the originals tells their files apart.
    FRAME_CHECK_HR(Crc32(reinterpret_cast<const BYTE*>(original.data()), static_cast<unsigned>(original.size()), &crc));
    char hex[kCrcSuffixBytes + 1];
    std::snprintf(hex, sizeof(hex), "-%08x", crc);
    suffix = std::string(hex) + kFileSuffix;
    // The cut leaves 243 - 9 = 234 bytes for the name, so the journal's name is at most 1 + 234 +
    // 9 + 3 + 8 = 255 bytes. A name already shorter than that is marked without losing anything.
    CutUtf8(&fixed, kRoom - kCrcSuffixBytes);
  }
  *file_name = std::string(folder) + "/" + kFilePrefix + fixed + suffix;
  FRAME_RETURN();
}

HRESULT IMAPMigrationDB::GetEstimationFileName(const char* user, std::string* estimation_name) {
  FRAME_BEGIN("IMAPMigrationDB::GetEstimationFileName", TRACE_CAT_MIGRATION);
  if (estimation_name != nullptr) estimation_name->clear();
  FRAME_CHECK_ARG(!IsEmpty(user) && estimation_name != nullptr);
  // The user's name goes in as it is: GetDbFileName fixes the whole name
  // and marks a fixed one, so two users whose names fix alike keep apart
  // estimation files too.
  *estimation_name = "_" + std::string(user) + "-estimation";
  FRAME_RETURN();
}

HRESULT IMAPMigrationDB::CreateInstance(const char* name, const char* folder, IMAPMigrationDB** database) {
  FRAME_BEGIN("IMAPMigrationDB::CreateInstance", TRACE_CAT_MIGRATION);
  if (database != nullptr) *database = nullptr;
  FRAME_CHECK_ARG(!IsEmpty(name) && !IsEmpty(folder) && database != nullptr);
  RefPtr<IMAPMigrationDB> created(new (std::nothrow) IMAPMigrationDB());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  std::string path;
  FRAME_CHECK_HR(GetDbFileName(name, folder, &path));
  RefPtr<SqliteDatabase> connection(new (std::nothrow) SqliteDatabase());
  if (!connection) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR(MakeDbFilePrivate(path.c_str()));
  // An existing file is opened with its rows intact, which is how a later run finds the UIDs
  // recorded by an earlier one.
  FRAME_CHECK_HR(connection->Open(path.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
  created->database_ = std::move(connection);
  created->file_name_ = Utf8ToUtf16(path);
  const HRESULT hr = created->CreateTables();
  if (FAILED(hr)) {
    // The connection is closed before its files are deleted. The result of DeleteDb is ignored so
    // that the caller sees the error that made the set-up fail.
    created->Close();
    DeleteDb(name, folder);
    FRAME_FAIL(hr);
  }
  *database = created.Detach();
  FRAME_RETURN();
}

// Each table is looked for separately, so a file that holds only one of them gets the other and
// keeps its rows.
HRESULT IMAPMigrationDB::CreateTables() {
  FRAME_BEGIN("IMAPMigrationDB::CreateTables", TRACE_CAT_MIGRATION);
  bool exists = false;
  FRAME_CHECK_HR(database_->DoesTableExist(kMigratedMessagesTable, &exists));
  if (!exists) FRAME_CHECK_HR(database_->Exec(kCreateMigratedMessagesTable));
  FRAME_CHECK_HR(database_->DoesTableExist(kUidValidityTable, &exists));
  if (!exists) FRAME_CHECK_HR(database_->Exec(kCreateUidValidityTable));
  FRAME_RETURN();
}

HRESULT IMAPMigrationDB::DeleteDb(const char* name, const char* folder) {
  FRAME_BEGIN("IMAPMigrationDB::DeleteDb", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(!IsEmpty(name) && !IsEmpty(folder));
  std::string path;
  FRAME_CHECK_HR(GetDbFileName(name, folder, &path));
  // The journal is tried only once the database file has been deleted; a failure of the first ends
  // the condition.
  if (FAILED(DeleteFile(path)) || FAILED(DeleteFile(path + kJournalSuffix))) {
    FRAME_SUCCEEDED(S_FALSE);
  }
  FRAME_RETURN();
}

HRESULT IMAPMigrationDB::DeleteDbByFileName(const char16_t* file_name) {
  FRAME_BEGIN("IMAPMigrationDB::DeleteDbByFileName", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(!IsEmpty(file_name));
  const std::string path = Utf16ToUtf8(file_name);
  if (FAILED(DeleteFile(path))) FRAME_FAIL_NO_ASSERT(E_FAIL);
  if (FAILED(DeleteFile(path + kJournalSuffix))) FRAME_FAIL_NO_ASSERT(E_FAIL);
  FRAME_RETURN();
}

HRESULT IMAPMigrationDB::HasMessageId(const char16_t* folder, uint32_t uid, bool* has) {
  FRAME_BEGIN("IMAPMigrationDB::HasMessageId", TRACE_CAT_MIGRATION);
  if (has != nullptr) *has = false;
  FRAME_CHECK_ARG(!IsEmpty(folder) && has != nullptr);
  bool found = false;
  int32_t count = 0;
  // The folder and UID together are the primary key, so the count is 0 or 1.
  FRAME_CHECK_HR(statements_.LookupId(
      database_.get(), kHasMessageId,
      [&](SqliteStatement* statement) {
        const HRESULT hr = BindFolder(statement, 1, folder);
        return FAILED(hr) ? hr : BindUid(statement, 2, uid);
      },
      &found, &count));
  *has = found && count == 1;
  FRAME_RETURN();
}

HRESULT IMAPMigrationDB::AddMessageId(const char16_t* folder, uint32_t uid) {
  FRAME_BEGIN("IMAPMigrationDB::AddMessageId", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(!IsEmpty(folder));
  // Success does not tell whether a row was added, because a pair that is already recorded is
  // ignored by the table.
  const HRESULT hr = statements_.Exec(database_.get(), kAddMessageId, [&](SqliteStatement* statement) {
    const HRESULT bound = BindFolder(statement, 1, folder);
    return FAILED(bound) ? bound : BindUid(statement, 2, uid);
  });
  if (FAILED(hr)) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"SQLITE Add Message failed for args %s:%u (Error code:%x)", folder, uid,
                static_cast<unsigned>(hr));
    FRAME_FAIL_NO_ASSERT(hr);
  }
  FRAME_RETURN();
}

HRESULT IMAPMigrationDB::HasFolderMigrationStarted(const char16_t* folder, bool* started) {
  FRAME_BEGIN("IMAPMigrationDB::HasFolderMigrationStarted", TRACE_CAT_MIGRATION);
  if (started != nullptr) *started = false;
  FRAME_CHECK_ARG(!IsEmpty(folder) && started != nullptr);
  bool found = false;
  int32_t count = 0;
  // An aggregate returns one row even for an unknown folder, so a found row proves nothing by
  // itself; the count has to be above 0.
  FRAME_CHECK_HR(statements_.LookupId(
      database_.get(), kHasFolderMigrationStarted,
      [&](SqliteStatement* statement) { return BindFolder(statement, 1, folder); }, &found, &count));
  *started = found && count > 0;
  FRAME_RETURN();
}

HRESULT IMAPMigrationDB::GetMessageCountInFolder(const char16_t* folder, uint32_t* count) {
  FRAME_BEGIN("IMAPMigrationDB::GetMessageCountInFolder", TRACE_CAT_MIGRATION);
  if (count != nullptr) *count = 0;
  FRAME_CHECK_ARG(!IsEmpty(folder) && count != nullptr);
  bool found = false;
  int32_t rows = 0;
  FRAME_CHECK_HR(statements_.LookupId(
      database_.get(), kGetMessageCountInFolder,
      [&](SqliteStatement* statement) { return BindFolder(statement, 1, folder); }, &found, &rows));
  if (found) *count = static_cast<uint32_t>(rows);
  FRAME_RETURN();
}

// Positions are turned into LIMIT and OFFSET: first 11 and last 20 give LIMIT 10 OFFSET 10. A
// range reaching past the recorded rows is no error; the sink just gets fewer UIDs, or none.
HRESULT IMAPMigrationDB::ProcessMessageIds(const char16_t* folder, uint32_t first, uint32_t last, UidSink* uids) {
  FRAME_BEGIN("IMAPMigrationDB::ProcessMessageIds", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(!IsEmpty(folder) && uids != nullptr && first >= 1 && last >= first);
  FRAME_CHECK_ARG(database_);
  // The statement is cached and shared, so the connection stays locked from binding to the last
  // row. The sink's AddUID therefore runs under this lock and should be quick.
  CriticalSectionLock lock;
  FRAME_CHECK_HR(database_->LockConnection(&lock));
  SqliteStatement* statement = nullptr;
  FRAME_CHECK_HR(statements_.Get(database_.get(), kProcessMessageIds, &statement));
  // Resets the statement on every way out, including a failed step or sink. Being declared after
  // the lock, it is destroyed first, so the reset still happens under the lock.
  ScopedStatementReset reset(statement);
  FRAME_CHECK_HR(BindFolder(statement, 1, folder));
  // Computed in 64 bits: first 1 and last 4294967295 give a limit of 4294967295, which a signed
  // 32-bit value cannot hold.
  FRAME_CHECK_HR(statement->BindArg(2, static_cast<int64_t>(last) - first + 1));
  FRAME_CHECK_HR(statement->BindArg(3, static_cast<int64_t>(first) - 1));
  while (true) {
    bool done = false;
    FRAME_CHECK_HR(statement->Step(&done));
    if (done) break;
    int32_t uid = 0;
    FRAME_CHECK_HR(statement->GetColumn(0, &uid));
    // A failing sink ends the read, and UIDs it took before that stay with it.
    FRAME_CHECK_HR(uids->AddUID(static_cast<uint32_t>(uid)));
  }
  FRAME_RETURN();
}

HRESULT IMAPMigrationDB::CheckUidValidity(const char16_t* folder, uint32_t uid_validity, bool* reset) {
  FRAME_BEGIN("IMAPMigrationDB::CheckUidValidity", TRACE_CAT_MIGRATION);
  if (reset != nullptr) *reset = false;
  FRAME_CHECK_ARG(!IsEmpty(folder) && reset != nullptr);
  auto bind_folder = [&](SqliteStatement* statement) { return BindFolder(statement, 1, folder); };
  bool found = false;
  int32_t stored = 0;
  FRAME_CHECK_HR(statements_.LookupId(database_.get(), kGetUidValidity, bind_folder, &found, &stored));
  // Compared as unsigned values, since a UIDVALIDITY of 2147483648 or more is stored as a negative
  // number. An equal value leaves the database untouched.
  if (found && static_cast<uint32_t>(stored) == uid_validity) FRAME_RETURN();
  if (found) {
    // The folder's rows go before its new value is stored: a failure in
    // between finds the old value again next time and repeats the reset.
    FRAME_CHECK_HR(statements_.Exec(database_.get(), kDeleteFolderMessages, bind_folder));
    TRACE_FRAME(TRACE_LEVEL_WARNING,
                u"UIDVALIDITY of folder %s changed from %u to %u: its migrated-message records were dropped.", folder,
                static_cast<uint32_t>(stored), uid_validity);
    *reset = true;
  }
  // Reached for a folder seen for the first time as well as for a changed value; INSERT OR REPLACE
  // serves both. In the first case *reset stays false, as no records were dropped.
  FRAME_CHECK_HR(statements_.Exec(database_.get(), kSetUidValidity, [&](SqliteStatement* statement) {
    const HRESULT hr = BindFolder(statement, 1, folder);
    return FAILED(hr) ? hr : BindUid(statement, 2, uid_validity);
  }));
  FRAME_RETURN();
}

HRESULT IMAPMigrationDB::Close() {
  FRAME_BEGIN("IMAPMigrationDB::Close", TRACE_CAT_MIGRATION);
  // SQLite refuses to close a connection that still has unfinalized statements, so these go first.
  statements_.FinalizeAll();
  // The connection is dropped after a successful close, so a second call, such as the destructor's
  // after an explicit Close, finds none and succeeds.
  if (database_) {
    FRAME_CHECK_HR(database_->Close());
    database_.Release();
  }
  FRAME_RETURN();
}
