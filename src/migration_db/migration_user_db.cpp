/*
 * Stores one user's migration history in a SQLite file named from the user name: folders, items
 * with their status in each run, and details of failures. CreateInstance builds the object and
 * initializes its database; the other methods bind values to prepared statements held in
 * statements_ and chosen by index. Callers get a folder id first, then an item's run id, and use
 * these to set the status or add failure rows. The failure tables refer to an item by that run id
 * alone.
 */
#include "migration_db/migration_user_db.h"

#include <iterator>
#include <new>

#include "migration_db/db_file_template.h"
#include "migration_db/db_objects/db_connection.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

// Run in order, so each index comes after its table. The indexes are not unique: only the lookup
// made before an insert keeps a folder name or an item of a run from getting a second row. In the
// failure tables UNIQUE with REPLACE keeps one row per item, so a second failure of run id 7
// replaces the first.
constexpr const char* kCreateTables[] = {
    "CREATE TABLE Folders (FolderId INTEGER PRIMARY KEY AUTOINCREMENT, FolderName TEXT NOT NULL, FolderType "
    "INTEGER NOT NULL)",
    "CREATE INDEX FolderIndex ON Folders(FolderName)",
    "CREATE TABLE Messages (MessageRunId INTEGER PRIMARY KEY AUTOINCREMENT, MigrationId INTEGER NOT NULL, FolderId "
    "INTEGER NOT NULL, MessageKey BLOB NOT NULL, MigrationStatus INTEGER NOT NULL, ErrorCode TEXT)",
    "CREATE INDEX MessageIndex ON Messages(MigrationId, FolderId, MessageKey)",
    "CREATE TABLE FailedMessages (MessageRunId INTEGER, FailureTime INTEGER, ErrorDesc TEXT, Request BLOB, Response "
    "BLOB, UNIQUE(MessageRunId) ON CONFLICT REPLACE)",
    "CREATE TABLE FailedEmailMessages (MessageRunId INTEGER, SenderEmailAddress TEXT, ReceiverEmailAddress TEXT, "
    "Subject TEXT, SentTime INTEGER, UNIQUE(MessageRunId) ON CONFLICT REPLACE)",
    "CREATE TABLE FailedCalendarMessages (MessageRunId INTEGER, Organizer TEXT, Attendees TEXT, Title TEXT, "
    "StartTime INTEGER, EndTime INTEGER, UNIQUE(MessageRunId) ON CONFLICT REPLACE)",
    "CREATE TABLE FailedContactMessages (MessageRunId INTEGER, FullName TEXT, EmailAddress TEXT, "
    "UNIQUE(MessageRunId) ON CONFLICT REPLACE)",
};

// Must change together with kCreateTables. Only names are listed, so a file whose tables have the
// right names but other columns is not told apart by this list.
constexpr const char* kRequiredTables[] = {"Folders",
                                           "Messages",
                                           "FailedMessages",
                                           "FailedEmailMessages",
                                           "FailedCalendarMessages",
                                           "FailedContactMessages"};

// The position of a text is its statement index, so the order must match the enumerators such as
// kInsertFolder. Too many entries do not compile, but a missing one leaves a null pointer at the
// end. Parameters are numbered from left to right, and the bind code below relies on those
// numbers. Status 2 is what counts as migrated; the two queries that test for it leave out
// MigrationId and so look across all runs.
constexpr const char* kStatementSql[MigrationUserDbImpl::kStatementCount] = {
    "INSERT into Folders (FolderName, FolderType) VALUES (?, ?)",
    "SELECT FolderId FROM Folders WHERE FolderName = ?",
    "INSERT INTO Messages (MigrationId, FolderId, MessageKey, MigrationStatus) VALUES (?, ?, ?, ?)",
    "UPDATE Messages SET MigrationStatus = ?, ErrorCode = ? WHERE MigrationId = ? AND FolderId = ? AND MessageKey = ?",
    // The same row found by its id: no search of the item index.
    "UPDATE Messages SET MigrationStatus = ?, ErrorCode = ? WHERE MigrationId = ? AND FolderId = ? AND MessageKey = ? "
    "AND MessageRunId = ?",
    "SELECT MessageRunId FROM Messages WHERE MigrationId = ? AND FolderId = ? AND MessageKey = ?",
    "SELECT MessageRunId FROM Messages WHERE FolderId = ? AND MessageKey = ? AND MigrationStatus = 2 LIMIT 1",
    "SELECT MessageKey FROM Messages WHERE FolderId = ? AND MigrationStatus = 2",
    "INSERT into FailedMessages (MessageRunId, FailureTime, ErrorDesc, Request, Response) VALUES (?, ?, ?, ?, ?)",
    "INSERT into FailedEmailMessages (MessageRunId, SenderEmailAddress, ReceiverEmailAddress, Subject, SentTime) "
    "VALUES (?, ?, ?, ?, ?)",
    "INSERT into FailedCalendarMessages (MessageRunId, Organizer, Attendees, Title, StartTime, EndTime) VALUES (?, "
    "?, ?, ?, ?, ?)",
    "INSERT into FailedContactMessages (MessageRunId, FullName, EmailAddress) VALUES (?, ?, ?)",
};

// Passes the size along with the bytes, so a key that contains a zero byte is not cut short.
HRESULT BindKey(SqliteStatement* statement, int parameter, const BinaryValue& key) {
  return statement->BindArg(parameter, key.size(), static_cast<const void*>(key.data()));
}

// Binds run id, folder id and key to ?first, ?first + 1 and ?first + 2.
HRESULT BindItem(SqliteStatement* statement, int first, int32_t migration_id, int32_t folder_id,
                 const BinaryValue& key) {
  // With first = 1 the item fills ?1 to ?3, as in the insert; with first = 3 it fills ?3 to ?5,
  // after the status and error code of the updates. The first failed bind skips the rest and is
  // returned.
  HRESULT hr = statement->BindArg(first, migration_id);
  if (SUCCEEDED(hr)) hr = statement->BindArg(first + 1, folder_id);
  if (SUCCEEDED(hr)) hr = BindKey(statement, first + 2, key);
  return hr;
}

}  // namespace

// Only hands over the SQL texts; the database is set up later, by InitDb in CreateInstance.
MigrationUserDbImpl::MigrationUserDbImpl() : statements_(kStatementSql, kStatementCount) {}

// One template serves all instances in the process. It is built at the first call and the caller
// must not delete it.
DbFileTemplate* MigrationUserDbImpl::file_template() {
  static DbFileTemplate shared;
  return &shared;
}

// Statements are finalized here because the base class, which supplies database(), is destroyed
// only after this body has run.
MigrationUserDbImpl::~MigrationUserDbImpl() { Close(); }

// SQLite cannot fully close a connection that still has unfinalized statements, so this must come
// before the database is closed.
void MigrationUserDbImpl::Close() { statements_.FinalizeAll(); }

HRESULT MigrationUserDbImpl::CreateInstance(const char16_t* folder, const char16_t* user_name,
                                            IMigrationUserDb** user_db) {
  FRAME_BEGIN("MigrationUserDbImpl::CreateInstance", TRACE_CAT_MIGRATION);
  if (user_db != nullptr) *user_db = nullptr;
  FRAME_CHECK_ARG(folder != nullptr && folder[0] != u'\0');
  FRAME_CHECK_ARG(user_name != nullptr && user_name[0] != u'\0');
  FRAME_CHECK_ARG(user_db != nullptr);
  // The RefPtr releases the half-built object if naming or opening the file fails; Detach hands
  // the reference to the caller only after success.
  RefPtr<MigrationUserDbImpl> created(new (std::nothrow) MigrationUserDbImpl());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  CoTaskMemStringW file_name;
  FRAME_CHECK_HR(GetDbName(user_name, file_name.Receive()));
  FRAME_CHECK_HR(created->InitDb(folder, file_name.get()));
  *user_db = created.Detach();
  FRAME_RETURN();
}

// A missing table is reported through valid; the HRESULT tells whether the check itself could be
// made.
HRESULT MigrationUserDbImpl::ValidateDb(SqliteDatabase* database, bool* valid) {
  FRAME_BEGIN("MigrationUserDbImpl::ValidateDb", TRACE_CAT_MIGRATION);
  FRAME_CHECK_HR(DoTablesExist(database, kRequiredTables, std::size(kRequiredTables), valid));
  FRAME_RETURN();
}

HRESULT MigrationUserDbImpl::CreateTables(SqliteDatabase* database) {
  FRAME_BEGIN("MigrationUserDbImpl::CreateTables", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(database != nullptr);
  // Stops at the first failure and opens no transaction of its own, so earlier statements are
  // undone only if the caller has one open. The statements lack IF NOT EXISTS and therefore fail
  // on a file that already has these tables.
  for (const char* sql : kCreateTables) FRAME_CHECK_HR(database->Exec(sql));
  FRAME_RETURN();
}

HRESULT MigrationUserDbImpl::UpdateViews(SqliteDatabase* database) {
  FRAME_BEGIN("MigrationUserDbImpl::UpdateViews", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(database != nullptr);
  bool exists = false;
  // Asked once, before either load, so both files get the same answer even if the first load
  // changes the views. The one view stands for the whole set.
  FRAME_CHECK_HR(database->DoesTableExist("ViewMessageDetails", &exists));
  FRAME_CHECK_HR(DbConnection::LoadSqlFileInDb(exists, kReportViewFolders, database));
  FRAME_CHECK_HR(DbConnection::LoadSqlFileInDb(exists, kReportViewItems, database));
  FRAME_RETURN();
}

// Looks the name up, inserts it if missing, then looks it up again, because AddFolder does not
// return the new id. On success found means that folder_id is usable, not that the folder was
// there before. Only the name is compared: if "Inbox" is stored with type 1, a call with type 2
// returns the same id and leaves type 1 in place.
HRESULT MigrationUserDbImpl::AddAndGetFolderId(UserDbFolderRecord* folder, bool* found, int32_t* folder_id) {
  FRAME_BEGIN("MigrationUserDbImpl::AddAndGetFolderId", TRACE_CAT_MIGRATION);
  if (found != nullptr) *found = false;
  if (folder_id != nullptr) *folder_id = 0;
  FRAME_CHECK_ARG(folder != nullptr && folder->folder_name.get() != nullptr && folder->folder_name.get()[0] != u'\0');
  FRAME_CHECK_ARG(found != nullptr && folder_id != nullptr);
  FRAME_CHECK_HR(GetFolderId(folder->folder_name.get(), found, folder_id));
  if (*found) FRAME_RETURN();
  FRAME_CHECK_HR(AddFolder(folder));
  FRAME_CHECK_HR(GetFolderId(folder->folder_name.get(), found, folder_id));
  FRAME_RETURN();
}

// Inserts without looking for an existing name; AddAndGetFolderId does that first.
HRESULT MigrationUserDbImpl::AddFolder(UserDbFolderRecord* folder) {
  FRAME_BEGIN("MigrationUserDbImpl::AddFolder", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(folder != nullptr);
  const HRESULT hr = statements_.Exec(database(), kInsertFolder, [folder](SqliteStatement* statement) {
    HRESULT bound = statement->BindArg(1, folder->folder_name.get());
    if (SUCCEEDED(bound)) bound = statement->BindArg(2, folder->folder_type);
    return bound;
  });
  // Handled by hand instead of with FRAME_CHECK_HR so that the trace can carry the folder's name
  // and type.
  if (FAILED(hr)) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"SQLITE Add folder with folder name %s and type %d failed. (Error code:%x)",
                folder->folder_name.get(), folder->folder_type, static_cast<unsigned>(hr));
    FRAME_FAIL(hr);
  }
  FRAME_RETURN();
}

// An unknown name is a success with found false and id 0, which AddAndGetFolderId takes as the
// sign to insert. SQLite compares this column byte by byte, so "Inbox" and "INBOX" are two
// folders.
HRESULT MigrationUserDbImpl::GetFolderId(const char16_t* folder_name, bool* found, int32_t* folder_id) {
  FRAME_BEGIN("MigrationUserDbImpl::GetFolderId", TRACE_CAT_MIGRATION);
  if (found != nullptr) *found = false;
  if (folder_id != nullptr) *folder_id = 0;
  FRAME_CHECK_ARG(folder_name != nullptr && folder_name[0] != u'\0');
  FRAME_CHECK_ARG(found != nullptr && folder_id != nullptr);
  FRAME_CHECK_HR(statements_.LookupId(
      database(), kFindFolder, [folder_name](SqliteStatement* statement) { return statement->BindArg(1, folder_name); },
      found, folder_id));
  FRAME_RETURN();
}

// Adds a row at each call, without checking for an existing one. ErrorCode is not part of the
// insert and stays NULL until SetMigrationStatusForMessage writes it.
HRESULT MigrationUserDbImpl::AddMessage(UserDbMessageRecord* message) {
  FRAME_BEGIN("MigrationUserDbImpl::AddMessage", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(message != nullptr);
  int64_t row_id = 0;
  FRAME_CHECK_HR(statements_.Insert(
      database(), kInsertItem,
      [message](SqliteStatement* statement) {
        HRESULT hr = BindItem(statement, 1, message->migration_id, message->folder_id, message->message_key);
        if (SUCCEEDED(hr)) hr = statement->BindArg(4, message->migration_status);
        return hr;
      },
      &row_id));
  // Writing the id back into the caller's record lets a later SetMigrationStatusForMessage with
  // the same record find the row by id.
  message->message_run_id = static_cast<int32_t>(row_id);
  FRAME_RETURN();
}

// Searches one run only: an item recorded in run 1 is not found when asked for with run 2. Use
// IsMessageMigrated to ask across runs.
HRESULT MigrationUserDbImpl::GetMessageRunId(int32_t migration_id, int32_t folder_id, BinaryValue* message_key,
                                             bool* found, int32_t* message_run_id) {
  FRAME_BEGIN("MigrationUserDbImpl::GetMessageRunId", TRACE_CAT_MIGRATION);
  if (found != nullptr) *found = false;
  if (message_run_id != nullptr) *message_run_id = 0;
  FRAME_CHECK_ARG(message_key != nullptr);
  FRAME_CHECK_ARG(found != nullptr && message_run_id != nullptr);
  FRAME_CHECK_HR(statements_.LookupId(
      database(), kFindItem,
      [&](SqliteStatement* statement) { return BindItem(statement, 1, migration_id, folder_id, *message_key); },
      found, message_run_id));
  FRAME_RETURN();
}

// True if the item reached status 2 in any run, so a later run can tell that it was already done.
// Rows with another status do not count.
HRESULT MigrationUserDbImpl::IsMessageMigrated(int32_t folder_id, const BinaryValue& message_key, bool* migrated) {
  FRAME_BEGIN("MigrationUserDbImpl::IsMessageMigrated", TRACE_CAT_MIGRATION);
  if (migrated != nullptr) *migrated = false;
  FRAME_CHECK_ARG(migrated != nullptr);
  int32_t message_run_id = 0;
  // Only whether a row was found matters; the id is fetched because LookupId needs somewhere to
  // put it. The folder is ?1 and the key ?2 here, so BindItem does not fit.
  FRAME_CHECK_HR(statements_.LookupId(
      database(), kFindMigratedItem,
      [&](SqliteStatement* statement) {
        HRESULT hr = statement->BindArg(1, folder_id);
        if (SUCCEEDED(hr)) hr = BindKey(statement, 2, message_key);
        return hr;
      },
      migrated, &message_run_id));
  FRAME_RETURN();
}

// Answers for a whole folder what IsMessageMigrated answers for one item. A key migrated in
// several runs appears once in the set. After a failure partway, keys may hold the rows read so
// far.
HRESULT MigrationUserDbImpl::GetMigratedMessageKeys(int32_t folder_id, std::unordered_set<std::string>* keys) {
  FRAME_BEGIN("MigrationUserDbImpl::GetMigratedMessageKeys", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(keys != nullptr);
  keys->clear();
  FRAME_CHECK_HR(statements_.ForEachRow(
      database(), kListMigratedItems, [folder_id](SqliteStatement* statement) { return statement->BindArg(1, folder_id); },
      [keys](SqliteStatement* statement) {
        const void* data = nullptr;
        uint32_t size = 0;
        // SQLite owns the column's bytes only until the statement moves on, so they are copied
        // into the set at once, with their size to keep zero bytes. A null or empty key is
        // skipped.
        const HRESULT hr = statement->GetColumnOrNull(0, &data, &size);
        if (SUCCEEDED(hr) && size > 0) keys->emplace(static_cast<const char*>(data), size);
        return hr;
      }));
  FRAME_RETURN();
}

// Returns the item's row in this run, adding it if needed; found is true in both cases. An
// existing row keeps its stored status, and its id goes only to message_run_id, not into the
// record. AddMessage fills in the record's own id for a new row.
HRESULT MigrationUserDbImpl::AddAndGetMessageRunId(UserDbMessageRecord* message, bool* found,
                                                   int32_t* message_run_id) {
  FRAME_BEGIN("MigrationUserDbImpl::AddAndGetMessageRunId", TRACE_CAT_MIGRATION);
  if (found != nullptr) *found = false;
  if (message_run_id != nullptr) *message_run_id = 0;
  FRAME_CHECK_ARG(message != nullptr);
  FRAME_CHECK_ARG(found != nullptr && message_run_id != nullptr);
  FRAME_CHECK_HR(GetMessageRunId(message->migration_id, message->folder_id, &message->message_key, found,
                                 message_run_id));
  if (*found) FRAME_RETURN();
  FRAME_CHECK_HR(AddMessage(message));
  *message_run_id = message->message_run_id;
  *found = true;
  FRAME_RETURN();
}

// The schema declares no foreign key, so nothing checks that message_run_id names a row of
// Messages; get the id from AddAndGetMessageRunId first.
HRESULT MigrationUserDbImpl::AddFailedMessage(UserDbFailedMessageRecord* failure) {
  FRAME_BEGIN("MigrationUserDbImpl::AddFailedMessage", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(failure != nullptr);
  FRAME_CHECK_HR(statements_.Exec(database(), kInsertFailure, [failure](SqliteStatement* statement) {
    HRESULT hr = statement->BindArg(1, failure->message_run_id);
    if (SUCCEEDED(hr)) hr = statement->BindArg(2, failure->failure_time);
    if (SUCCEEDED(hr)) hr = statement->BindArg(3, failure->error_description.get());
    if (SUCCEEDED(hr)) hr = statement->BindArg(4, failure->request.get());
    if (SUCCEEDED(hr)) hr = statement->BindArg(5, failure->response.get());
    return hr;
  }));
  FRAME_RETURN();
}

// Holds the mail-specific part of a failure; the general part goes into FailedMessages through a
// separate call. A caller that needs both rows or neither must put the two calls in one
// transaction.
HRESULT MigrationUserDbImpl::AddFailedEmailMessage(UserDbFailedEmailRecord* failure) {
  FRAME_BEGIN("MigrationUserDbImpl::AddFailedEmailMessage", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(failure != nullptr);
  FRAME_CHECK_HR(statements_.Exec(database(), kInsertFailedEmail, [failure](SqliteStatement* statement) {
    HRESULT hr = statement->BindArg(1, failure->message_run_id);
    if (SUCCEEDED(hr)) hr = statement->BindArg(2, failure->sender.get());
    if (SUCCEEDED(hr)) hr = statement->BindArg(3, failure->receivers.get());
    if (SUCCEEDED(hr)) hr = statement->BindArg(4, failure->subject.get());
    if (SUCCEEDED(hr)) hr = statement->BindArg(5, failure->sent_time);
    return hr;
  }));
  FRAME_RETURN();
}

HRESULT MigrationUserDbImpl::AddFailedCalendarMessage(UserDbFailedCalendarRecord* failure) {
  FRAME_BEGIN("MigrationUserDbImpl::AddFailedCalendarMessage", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(failure != nullptr);
  FRAME_CHECK_HR(statements_.Exec(database(), kInsertFailedEvent, [failure](SqliteStatement* statement) {
    // The numbers follow the column list of the insert. Start and end time are both integers, so
    // swapping them would bind without an error.
    HRESULT hr = statement->BindArg(1, failure->message_run_id);
    if (SUCCEEDED(hr)) hr = statement->BindArg(2, failure->organizer.c_str());
    if (SUCCEEDED(hr)) hr = statement->BindArg(3, failure->attendees.c_str());
    if (SUCCEEDED(hr)) hr = statement->BindArg(4, failure->title.get());
    if (SUCCEEDED(hr)) hr = statement->BindArg(5, failure->start_time);
    if (SUCCEEDED(hr)) hr = statement->BindArg(6, failure->end_time);
    return hr;
  }));
  FRAME_RETURN();
}

HRESULT MigrationUserDbImpl::AddFailedContactsMessage(UserDbFailedContactRecord* failure) {
  FRAME_BEGIN("MigrationUserDbImpl::AddFailedContactsMessage", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(failure != nullptr);
  FRAME_CHECK_HR(statements_.Exec(database(), kInsertFailedContact, [failure](SqliteStatement* statement) {
    // Each bind runs only if the one before it succeeded, so the first failure is what the
    // statement runner gets back.
    HRESULT hr = statement->BindArg(1, failure->message_run_id);
    if (SUCCEEDED(hr)) hr = statement->BindArg(2, failure->full_name.get());
    if (SUCCEEDED(hr)) hr = statement->BindArg(3, failure->email_address.c_str());
    return hr;
  }));
  FRAME_RETURN();
}

// Overwrites the status and error code together, so an old error code does not outlive a new
// status. In SQLite an update that matches no row is not an error, so success does not prove that
// the item was there.
HRESULT MigrationUserDbImpl::SetMigrationStatusForMessage(UserDbMessageRecord* message) {
  FRAME_BEGIN("MigrationUserDbImpl::SetMigrationStatusForMessage", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(message != nullptr);
  // Zero can stand for "no id" because SQLite's automatic ids start at 1. The update by id still
  // compares run, folder and key, so an id that belongs to another item changes nothing.
  const bool by_id = message->message_run_id != 0;
  FRAME_CHECK_HR(
      statements_.Exec(database(), by_id ? kSetItemStatusById : kSetItemStatus, [message, by_id](SqliteStatement* statement) {
        HRESULT hr = statement->BindArg(1, message->migration_status);
        if (SUCCEEDED(hr)) hr = statement->BindArg(2, message->error_code.c_str());
        if (SUCCEEDED(hr)) hr = BindItem(statement, 3, message->migration_id, message->folder_id, message->message_key);
        // Only the update by id has a sixth parameter; binding it on the other one would fail as
        // out of range.
        if (SUCCEEDED(hr) && by_id) hr = statement->BindArg(6, message->message_run_id);
        return hr;
      }));
  FRAME_RETURN();
}

// Groups the writes that follow. Without an open transaction SQLite commits each statement on its
// own, which is slower and can leave an item's rows half written.
HRESULT MigrationUserDbImpl::StartTxn() {
  FRAME_BEGIN("MigrationUserDbImpl::StartTxn", TRACE_CAT_MIGRATION);
  FRAME_CHECK_HR(StartTransaction());
  FRAME_RETURN();
}

// Until this succeeds, the writes made since StartTxn are not permanent.
HRESULT MigrationUserDbImpl::CommitTxn() {
  FRAME_BEGIN("MigrationUserDbImpl::CommitTxn", TRACE_CAT_MIGRATION);
  FRAME_CHECK_HR(CommitTransaction());
  FRAME_RETURN();
}

// Undoes rows, not records in memory: a run id that AddMessage stored during the transaction no
// longer names a row, and a status update by that id would match nothing. Get the ids again
// afterwards.
HRESULT MigrationUserDbImpl::RollbackTxn() {
  FRAME_BEGIN("MigrationUserDbImpl::RollbackTxn", TRACE_CAT_MIGRATION);
  FRAME_CHECK_HR(RollbackTransaction());
  FRAME_RETURN();
}
