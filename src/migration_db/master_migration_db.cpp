/*
 * Keeps the master database: its schema and report views, and the rows for runs, their users,
 * results, item counts and error codes. Row changes go through statements cached in statements_,
 * picked by a Statement value and bound by a lambda. Changes to a user's status or times run in a
 * scoped transaction from BeginNamed, which takes effect only when Commit is reached. The inserts
 * of AddMigration and AddMigrationUser must come first, because the later updates only change rows
 * that exist. GetUnfinishedRuns finds the runs whose result or end time is still NULL.
 */
#include "migration_db/master_migration_db.h"

#include <new>
#include <string>

#include "migration_db/db_objects/db_connection.h"
#include "migration_db/db_objects/user_aggregation_task.h"
#include "migration_db/error_code_text.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/critical_section.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/tracer.h"

namespace {

// The schema, created in this order.
constexpr const char* kCreateTables[] = {
    "CREATE TABLE Migrations (MigrationId          INTEGER PRIMARY KEY AUTOINCREMENT, MigrationDisplayName TEXT "
    "NOT NULL, StartTime            INTEGER NOT NULL, EndTime              INTEGER, ErrorCode            TEXT)",
    "CREATE TABLE MigrationUsers (MigrationId            INTEGER NOT NULL, Username               TEXT NOT NULL, "
    "MigrationStatus        INTEGER NOT NULL DEFAULT 0, Active                 INTEGER DEFAULT 1, EmailTotalCount   "
    "     INTEGER, EmailSuccessCount      INTEGER, EmailFailCount         INTEGER, EmailFailPermanent     INTEGER, "
    "CalTotalCount          INTEGER, CalSuccessCount        INTEGER, CalFailCount           INTEGER, "
    "CalFailPermanent       INTEGER, ContactTotalCount      INTEGER, ContactSuccessCount    INTEGER, "
    "ContactFailCount       INTEGER, ContactFailPermanent   INTEGER, EmailMigStartTime      INTEGER, "
    "EmailMigEndTime        INTEGER, ErrorCode              TEXT, PRIMARY KEY            (MigrationId, Username))",
    "CREATE TABLE MigrationUserErrors (MigrationId INTEGER NOT NULL, ErrorCode TEXT NOT NULL, Username TEXT NOT "
    "NULL, NumOccurances INTEGER)",
    "CREATE INDEX MigrationUserErrorsIndex ON MigrationUserErrors(MigrationId, ErrorCode, Username)",
    "CREATE TABLE Errors (ErrorCode TEXT NOT NULL, ErrorType INTEGER NOT NULL, ErrorDesc TEXT NOT NULL, "
    "ErrorDetails TEXT NOT NULL, PRIMARY KEY(ErrorCode) ON CONFLICT REPLACE)",
};

// Each user's items once, in the state of the latest run that touched them:
// what the aggregate reports show, since the rows of MigrationUsers count
// only what each run did. Made on every open, so that a database of an
// earlier version gets it too.
constexpr const char kCreateUserTotals[] =
    "CREATE TABLE IF NOT EXISTS MigrationUserTotals (Username TEXT NOT NULL PRIMARY KEY, MigrationId INTEGER NOT "
    "NULL, EmailTotalCount INTEGER, EmailSuccessCount INTEGER, EmailFailCount INTEGER, EmailFailPermanent INTEGER, "
    "CalTotalCount INTEGER, CalSuccessCount INTEGER, CalFailCount INTEGER, CalFailPermanent INTEGER, "
    "ContactTotalCount INTEGER, ContactSuccessCount INTEGER, ContactFailCount INTEGER, ContactFailPermanent "
    "INTEGER)";

// The SQL of each cached statement. The id of a new run is read from the
// connection that inserted it, never looked up by its name.
constexpr const char* kStatementSql[MasterMigrationDbImpl::kStatementCount] = {
    "BEGIN IMMEDIATE TRANSACTION",
    "COMMIT TRANSACTION",
    "ROLLBACK TRANSACTION",
    "INSERT INTO Migrations (MigrationDisplayName, StartTime) VALUES (?, ?)",
    "UPDATE Migrations SET    EndTime = ? WHERE  MigrationId = ?",
    "UPDATE Migrations SET    ErrorCode = ? WHERE  MigrationId = ?",
    "SELECT last_insert_rowid()",
    "INSERT into MigrationUsers (MigrationId, Username, MigrationStatus) VALUES (?, ?, ?)",
    "UPDATE MigrationUsers SET MigrationStatus = ? , ErrorCode = ? WHERE MigrationId = ? AND Username = ?",
    "UPDATE MigrationUsers SET  MigrationStatus = ? , ErrorCode = ? , EmailTotalCount = ? ,  EmailSuccessCount = ? "
    ", EmailFailCount = ? , EmailFailPermanent = ? ,  CalTotalCount = ? , CalSuccessCount = ? , CalFailCount = ? ,  "
    "CalFailPermanent = ? , ContactTotalCount = ? , ContactSuccessCount = ? ,  ContactFailCount = ? , "
    "ContactFailPermanent = ? WHERE  MigrationId = ? AND Username = ?",
    "UPDATE MigrationUsers SET EmailMigStartTime = ? WHERE MigrationId = ? AND Username = ?",
    "UPDATE MigrationUsers SET EmailMigEndTime = ? WHERE MigrationId = ? AND Username = ?",
    "DELETE FROM MigrationUsers WHERE Username = ?",
    "INSERT INTO MigrationUserErrors (MigrationId, ErrorCode, Username, NumOccurances) VALUES (?, ?, ?, ?)",
    "DELETE FROM MigrationUserErrors WHERE Username = ?",
    "INSERT INTO Errors (ErrorCode, ErrorType, ErrorDesc, ErrorDetails) VALUES (?, ?, ?, ?)",
    "INSERT OR REPLACE INTO MigrationUserTotals (Username, MigrationId, EmailTotalCount, EmailSuccessCount, "
    "EmailFailCount, EmailFailPermanent, CalTotalCount, CalSuccessCount, CalFailCount, CalFailPermanent, "
    "ContactTotalCount, ContactSuccessCount, ContactFailCount, ContactFailPermanent) VALUES (?, ?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?)",
    "DELETE FROM MigrationUserTotals WHERE Username = ?",
};

// The twelve count columns of MigrationUsers from the three kinds' counts:
// total, uploaded, all failures, permanent failures.
void CountColumns(const ItemCounts& email, const ItemCounts& calendar, const ItemCounts& contacts,
                  int32_t (&values)[12]) {
  // The third value of each kind includes the fourth: total 10, uploaded 7, temporary 2 and
  // permanent 1 become 10, 7, 3, 1. The order email, calendar, contacts must match the column
  // order in the SQL of kSetUserStatusAndCounts and kSetUserTotals, since the values are bound by
  // position alone.
  int next = 0;
  for (const ItemCounts* kind : {&email, &calendar, &contacts}) {
    values[next++] = kind->total;
    values[next++] = kind->success;
    values[next++] = kind->temporary_failures + kind->permanent_failures;
    values[next++] = kind->permanent_failures;
  }
}

// Binds ?first, ?first + 1, ... to the values, as 32-bit integers.
HRESULT BindInts(SqliteStatement* statement, int first, const int32_t* values, int count) {
  // SQLite numbers its parameters from 1. With first at 3 and count at 12 this fills parameters 3
  // to 14, and the first failing bind ends it.
  for (int i = 0; i < count; ++i) {
    const HRESULT hr = statement->BindArg(first + i, values[i]);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace

// The cache is handed the SQL as a plain array and is later asked by Statement value, so the
// entries of kStatementSql and the enumerators must stay in the same order when one is added or
// moved.
MasterMigrationDbImpl::MasterMigrationDbImpl() : statements_(kStatementSql, kStatementCount) {}

// The destructor body runs before members and base classes are destroyed, so the cached statements
// are finalized while the rest of the object still exists.
MasterMigrationDbImpl::~MasterMigrationDbImpl() { Close(); }

void MasterMigrationDbImpl::Close() { statements_.FinalizeAll(); }

// Opens the master database and hands the caller one reference to it. The result is set to null
// before anything can fail, so a failed call never leaves an old pointer in the caller's variable.
HRESULT MasterMigrationDbImpl::CreateInstance(IMigrationMasterDb** master_db) {
  FRAME_BEGIN("MasterMigrationDbImpl::CreateInstance", TRACE_CAT_MIGRATION);
  if (master_db != nullptr) *master_db = nullptr;
  FRAME_CHECK_ARG(master_db != nullptr);
  MasterMigrationDbImpl* created = nullptr;
  FRAME_CHECK_HR(CreateAndInitializeDb(&created));
  // Holds the new object from here on, so that a failing check below releases it.
  RefPtr<IMigrationMasterDb> holder(created);
  SqliteStatement* statement = nullptr;
  // The three transaction statements are prepared now, so that a problem with them shows when the
  // database is opened and not at the first update. The pointer is not used, because the cache
  // keeps the statements.
  FRAME_CHECK_HR(created->Prepared(kBegin, &statement));
  FRAME_CHECK_HR(created->Prepared(kCommit, &statement));
  FRAME_CHECK_HR(created->Prepared(kRollback, &statement));
  *master_db = holder.Detach();
  FRAME_RETURN();
}

HRESULT MasterMigrationDbImpl::CreateAndInitializeDb(MasterMigrationDbImpl** master_db) {
  FRAME_BEGIN("MasterMigrationDbImpl::CreateAndInitializeDb", TRACE_CAT_MIGRATION);
  if (master_db != nullptr) *master_db = nullptr;
  FRAME_CHECK_ARG(master_db != nullptr);
  RefPtr<MasterMigrationDbImpl> created(new (std::nothrow) MasterMigrationDbImpl());
  // The nothrow form of new answers with null instead of an exception, which is turned into a
  // result code like every other failure here.
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  CoTaskMemStringW folder;
  FRAME_CHECK_HR(GetMigrationDbPath(folder.Receive()));
  FRAME_CHECK_HR(created->InitDb(folder.get(), kMasterDbFileName));
  *master_db = created.Detach();
  FRAME_RETURN();
}

// Opens the database as CreateInstance does, but lets go of the object on return. What counts is
// that the open succeeded.
HRESULT MasterMigrationDbImpl::EnsureMasterMigrationDbExists() {
  FRAME_BEGIN("MasterMigrationDbImpl::EnsureMasterMigrationDbExists", TRACE_CAT_MIGRATION);
  RefPtr<MasterMigrationDbImpl> created;
  FRAME_CHECK_HR(CreateAndInitializeDb(created.Receive()));
  FRAME_RETURN();
}

// Tells a usable master database from one that lacks its tables. Missing tables are an answer and
// not an error: the method then succeeds with valid still false. A failure code means that the
// check itself, or the reload of the error views, did not work.
HRESULT MasterMigrationDbImpl::ValidateDb(SqliteDatabase* database, bool* valid) {
  FRAME_BEGIN("MasterMigrationDbImpl::ValidateDb", TRACE_CAT_MIGRATION);
  if (valid != nullptr) *valid = false;
  FRAME_CHECK_ARG(database != nullptr && valid != nullptr);
  static const char* const kRequired[] = {"Migrations", "MigrationUsers"};
  bool all_exist = false;
  FRAME_CHECK_HR(DoTablesExist(database, kRequired, 2, &all_exist));
  if (!all_exist) FRAME_RETURN();
  FRAME_CHECK_HR(DbConnection::LoadSqlFileInDb(true, kReportViewErrors, database));
  *valid = true;
  FRAME_RETURN();
}

HRESULT MasterMigrationDbImpl::CreateTables(SqliteDatabase* database) {
  FRAME_BEGIN("MasterMigrationDbImpl::CreateTables", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(database != nullptr);
  // The order of the array counts, because the index on MigrationUserErrors can only be made once
  // that table exists. The first failing statement ends the creation. MigrationUserTotals is not
  // in the array, since UpdateViews makes it.
  for (const char* sql : kCreateTables) FRAME_CHECK_HR(database->Exec(sql));
  FRAME_CHECK_HR(DbConnection::LoadSqlFileInDb(false, kReportViewErrors, database));
  FRAME_RETURN();
}

HRESULT MasterMigrationDbImpl::UpdateViews(SqliteDatabase* database) {
  FRAME_BEGIN("MasterMigrationDbImpl::UpdateViews", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(database != nullptr);
  // IF NOT EXISTS leaves a table that is already there alone, with its rows and its columns. A
  // column added to kCreateUserTotals would therefore not reach a database that has the table.
  FRAME_CHECK_HR(database->Exec(kCreateUserTotals));
  bool exists = false;
  // ViewRunDetails stands for the whole set of views: its presence is passed on to the loader as
  // the sign that the error and user views are there already.
  FRAME_CHECK_HR(database->DoesTableExist("ViewRunDetails", &exists));
  FRAME_CHECK_HR(DbConnection::LoadSqlFileInDb(exists, kReportViewErrors, database));
  FRAME_CHECK_HR(DbConnection::LoadSqlFileInDb(exists, kReportViewUsers, database));
  bool run_views_exist = false;
  if (exists) {
    bool old = true;
    FRAME_CHECK_HR(IsUsingOldViewRunAgregate(database, &old));
    run_views_exist = !old;
  }
  FRAME_CHECK_HR(DbConnection::LoadSqlFileInDb(run_views_exist, kReportViewRuns, database));
  FRAME_RETURN();
}

// Looks at the definition that SQLite keeps for ViewRunAggregate in sqlite_master and reports
// whether it lacks the status condition searched for.
HRESULT MasterMigrationDbImpl::IsUsingOldViewRunAgregate(SqliteDatabase* database, bool* old) {
  FRAME_BEGIN("MasterMigrationDbImpl::IsUsingOldViewRunAgregate", TRACE_CAT_MIGRATION);
  if (old != nullptr) *old = false;
  FRAME_CHECK_ARG(database != nullptr && old != nullptr);
  SqliteStatement statement;
  // LIKE compares with the stored text of the view, so the blanks in "MigrationStatus IN (3, 6)"
  // count. Writing that condition differently in the view file would change the answer here.
  FRAME_CHECK_HR(statement.PrepareQuery(
      database, "SELECT sql from sqlite_master where name ='ViewRunAggregate' and sql like '%MigrationStatus IN (3, 6)%'"));
  // Step sets done when there is no row. No row means that no view of that name holds the
  // condition, so old becomes true, also when the view does not exist at all.
  bool done = true;
  FRAME_CHECK_HR(statement.Step(&done));
  *old = done;
  FRAME_RETURN();
}

// Takes the connection's lock for as long as the caller's lock object lives, or fails with
// HR_INVALID_STATE when no database is open.
HRESULT MasterMigrationDbImpl::LockDatabase(CriticalSectionLock* lock) {
  if (database() == nullptr) return HR_INVALID_STATE;
  return database()->LockConnection(lock);
}

// The statement handed out stays the property of the cache: callers use it but do not finalize it,
// and it is gone after Close.
HRESULT MasterMigrationDbImpl::Prepared(Statement which, SqliteStatement** statement) {
  return statements_.Get(database(), which, statement);
}

// Gets all three statements ready before the transaction begins, so that once it is open neither
// the commit nor the rollback can fail for want of a prepared statement. BEGIN IMMEDIATE asks for
// the write lock at once, so a conflict with another writer shows here and not halfway through the
// changes.
HRESULT MasterMigrationDbImpl::BeginNamed(ScopedTransaction* transaction, const char16_t* name) {
  SqliteStatement* begin = nullptr;
  SqliteStatement* commit = nullptr;
  SqliteStatement* rollback = nullptr;
  HRESULT hr = Prepared(kBegin, &begin);
  if (SUCCEEDED(hr)) hr = Prepared(kCommit, &commit);
  if (SUCCEEDED(hr)) hr = Prepared(kRollback, &rollback);
  if (SUCCEEDED(hr)) hr = transaction->Begin(begin, commit, rollback, database(), name);
  return hr;
}

HRESULT MasterMigrationDbImpl::AddMigration(const char16_t* display_name, int64_t start_time, int32_t* migration_id) {
  FRAME_BEGIN("MasterMigrationDbImpl::AddMigration", TRACE_CAT_MIGRATION);
  if (migration_id != nullptr) *migration_id = 0;
  FRAME_CHECK_ARG(!IsEmpty(display_name));
  FRAME_CHECK_ARG(migration_id != nullptr);
  // The insert and the read of its row id must not let another thread's
  // insert in between.
  CriticalSectionLock lock;
  FRAME_CHECK_HR(LockDatabase(&lock));
  // Only the name and the start time are written. EndTime and ErrorCode stay NULL, and
  // GetUnfinishedRuns relies on this to recognise a run that has not been closed.
  FRAME_CHECK_HR(statements_.Exec(database(), kInsertRun, [&](SqliteStatement* statement) {
    HRESULT hr = statement->BindArg(1, display_name);
    if (SUCCEEDED(hr)) hr = statement->BindArg(2, start_time);
    return hr;
  }));
  bool found = false;
  int32_t id = 0;
  FRAME_CHECK_HR(statements_.LookupId(database(), kLastRunId, nullptr, &found, &id));
  if (!found) FRAME_FAIL(E_FAIL);
  *migration_id = id;
  FRAME_RETURN();
}

HRESULT MasterMigrationDbImpl::SetMigrationEndTime(int32_t migration_id, int64_t end_time) {
  FRAME_BEGIN("MasterMigrationDbImpl::SetMigrationEndTime", TRACE_CAT_MIGRATION);
  // SQLite treats an UPDATE that matches no row as a success, so an unknown run id is not reported
  // by the statement itself.
  FRAME_CHECK_HR(statements_.Exec(database(), kSetEndTime, [&](SqliteStatement* statement) {
    HRESULT hr = statement->BindArg(1, end_time);
    if (SUCCEEDED(hr)) hr = statement->BindArg(2, migration_id);
    return hr;
  }));
  FRAME_RETURN();
}

// Collects the runs that lack a result or an end time, and the users of those that lack a result.
// A run that lacks just its end time therefore appears in runs but has no entries in users.
HRESULT MasterMigrationDbImpl::GetUnfinishedRuns(std::vector<UnfinishedRun>* runs,
                                                 std::vector<UnfinishedRunUser>* users) {
  FRAME_BEGIN("MasterMigrationDbImpl::GetUnfinishedRuns", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(runs != nullptr && users != nullptr);
  // Both lists are emptied first, so nothing from an earlier call remains. When a later step
  // fails, they hold the rows read up to then.
  runs->clear();
  users->clear();
  // Held over both queries, so that no other thread that takes this lock can change the tables
  // between them and make the two lists disagree.
  CriticalSectionLock lock;
  FRAME_CHECK_HR(LockDatabase(&lock));
  {
    // The inner block ends the first statement before the second query is prepared.
    SqliteStatement statement;
    // The LEFT JOIN keeps a run without users: COUNT gives 0 for it, and IFNULL turns the NULL of
    // SUM and MAX into 0. The comparison inside SUM is 1 or 0 for each user, so users with status
    // 5, 6 and 2 give 3 users, of whom 2 have ended.
    FRAME_CHECK_HR(statement.PrepareQuery(
        database(),
        "SELECT m.MigrationId, m.ErrorCode IS NOT NULL, COUNT(u.Username), "
        "IFNULL(SUM(u.MigrationStatus IN (5, 6)), 0), IFNULL(MAX(u.EmailMigEndTime), 0) FROM Migrations m "
        "LEFT JOIN MigrationUsers u ON u.MigrationId = m.MigrationId WHERE m.ErrorCode IS NULL OR m.EndTime IS NULL "
        "GROUP BY m.MigrationId ORDER BY m.MigrationId"));
    for (bool done = false;;) {
      FRAME_CHECK_HR(statement.Step(&done));
      if (done) break;
      UnfinishedRun run;
      int32_t has_result = 0;
      FRAME_CHECK_HR(statement.GetColumn(0, &run.migration_id));
      FRAME_CHECK_HR(statement.GetColumn(1, &has_result));
      FRAME_CHECK_HR(statement.GetColumn(2, &run.users));
      FRAME_CHECK_HR(statement.GetColumn(3, &run.ended_users));
      FRAME_CHECK_HR(statement.GetColumnOrNull(4, &run.last_user_end));
      run.has_result = has_result != 0;
      runs->push_back(run);
    }
  }
  SqliteStatement statement;
  // The order by rowid lists a run's users as they were inserted. The table has a rowid beside its
  // two-column primary key because it is not declared WITHOUT ROWID.
  FRAME_CHECK_HR(statement.PrepareQuery(
      database(),
      "SELECT u.MigrationId, u.Username, u.MigrationStatus FROM MigrationUsers u JOIN Migrations m ON "
      "m.MigrationId = u.MigrationId WHERE m.ErrorCode IS NULL ORDER BY u.MigrationId, u.rowid"));
  for (bool done = false;;) {
    FRAME_CHECK_HR(statement.Step(&done));
    if (done) break;
    UnfinishedRunUser user;
    FRAME_CHECK_HR(statement.GetColumn(0, &user.migration_id));
    FRAME_CHECK_HR(statement.GetColumnOrNull(1, &user.user_name));
    FRAME_CHECK_HR(statement.GetColumn(2, &user.status));
    users->push_back(std::move(user));
  }
  FRAME_RETURN();
}

// Stores the result as text, a success included: S_OK is written as "0x00000000". The column is
// then no longer NULL, which is how GetUnfinishedRuns sees that the run has a result.
HRESULT MasterMigrationDbImpl::SetMigrationStatus(int32_t migration_id, HRESULT result) {
  FRAME_BEGIN("MasterMigrationDbImpl::SetMigrationStatus", TRACE_CAT_MIGRATION);
  const std::u16string code = ErrorCodeTextWide(result);
  FRAME_CHECK_HR(statements_.Exec(database(), kSetRunResult, [&](SqliteStatement* statement) {
    HRESULT hr = statement->BindArg(1, code.c_str());
    if (SUCCEEDED(hr)) hr = statement->BindArg(2, migration_id);
    return hr;
  }));
  FRAME_RETURN();
}

HRESULT MasterMigrationDbImpl::AddMigrationUser(int32_t migration_id, const char16_t* user_name) {
  FRAME_BEGIN("MasterMigrationDbImpl::AddMigrationUser", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(!IsEmpty(user_name));
  // The primary key is the pair of run and user name, so adding a user twice to one run fails on
  // the constraint. The count columns stay NULL until UpdateMigrationUserStatus fills them.
  FRAME_CHECK_HR(statements_.Exec(database(), kInsertUser, [&](SqliteStatement* statement) {
    HRESULT hr = statement->BindArg(1, migration_id);
    if (SUCCEEDED(hr)) hr = statement->BindArg(2, user_name);
    if (SUCCEEDED(hr)) hr = statement->BindArg(3, kUserStatusAdded);
    return hr;
  }));
  FRAME_RETURN();
}

HRESULT MasterMigrationDbImpl::DeleteMigrationUser(const char16_t* user_name) {
  FRAME_BEGIN("MasterMigrationDbImpl::DeleteMigrationUser", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(!IsEmpty(user_name));
  // The SQL filters by user name alone, so the rows of every run go. Names are compared exactly,
  // upper and lower case included, because the columns have no other collation. Each DELETE is a
  // statement of its own, and outside an open transaction SQLite commits it by itself.
  for (const Statement which : {kDeleteUser, kDeleteUserErrors, kDeleteUserTotals}) {
    FRAME_CHECK_HR(statements_.Exec(database(), which,
                                    [&](SqliteStatement* statement) { return statement->BindArg(1, user_name); }));
  }
  FRAME_RETURN();
}

HRESULT MasterMigrationDbImpl::UpdateMigrationUserStatus(int32_t migration_id, const char16_t* user_name,
                                                         int32_t status, UserAggregationTask* counts) {
  // S_OK is not "leave as it is": the user's ErrorCode is overwritten with "0x00000000".
  return UpdateMigrationUserStatus(migration_id, user_name, status, S_OK, counts);
}

// Writes a user's status and result and, when counts are given, the run's item counts, its error
// rows and the user's totals, all in one transaction. A return before Commit leaves none of it in
// the database.
HRESULT MasterMigrationDbImpl::UpdateMigrationUserStatus(int32_t migration_id, const char16_t* user_name,
                                                         int32_t status, HRESULT result,
                                                         UserAggregationTask* counts) {
  FRAME_BEGIN("MasterMigrationDbImpl::UpdateMigrationUserStatus", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(!IsEmpty(user_name));
  ScopedTransaction transaction;
  FRAME_CHECK_HR(BeginNamed(&transaction, u"UpdateMigrationUserStatus"));
  const std::u16string code = ErrorCodeTextWide(result);
  // Without counts the shorter UPDATE is used, so item counts written earlier stay as they are.
  if (counts == nullptr) {
    FRAME_CHECK_HR(statements_.Exec(database(), kSetUserStatus, [&](SqliteStatement* statement) {
      HRESULT hr = statement->BindArg(1, status);
      if (SUCCEEDED(hr)) hr = statement->BindArg(2, code.c_str());
      if (SUCCEEDED(hr)) hr = statement->BindArg(3, migration_id);
      if (SUCCEEDED(hr)) hr = statement->BindArg(4, user_name);
      return hr;
    }));
  } else {
    int32_t values[12];
    CountColumns(counts->email(), counts->calendar(), counts->contacts(), values);
    FRAME_CHECK_HR(statements_.Exec(database(), kSetUserStatusAndCounts, [&](SqliteStatement* statement) {
      // Parameters 1 and 2 are status and result, 3 to 14 the twelve counts, and 15 and 16 the key
      // in the WHERE clause. A new count column shifts the last two numbers.
      HRESULT hr = statement->BindArg(1, status);
      if (SUCCEEDED(hr)) hr = statement->BindArg(2, code.c_str());
      if (SUCCEEDED(hr)) hr = BindInts(statement, 3, values, 12);
      if (SUCCEEDED(hr)) hr = statement->BindArg(15, migration_id);
      if (SUCCEEDED(hr)) hr = statement->BindArg(16, user_name);
      return hr;
    }));
    // Each error row joins this transaction; the first failure leaves the
    // whole update to the rollback.
    for (const UserErrorCount& error : counts->errors()) {
      // These rows take the run id and user name from counts, not from the arguments, so both must
      // name the same run and user. An entry with an empty code would fail the argument check and
      // with it the whole update. The table has no unique key, so a second call with the same
      // counts adds the rows again.
      FRAME_CHECK_HR(AddMigrationUserError(counts->migration_id(), error.error_code.c_str(), counts->user_name(),
                                           error.count));
    }
    // When the latest states could not be read, the user's row in MigrationUserTotals is left
    // alone and not overwritten with zeros.
    if (counts->has_latest()) {
      int32_t totals[12];
      CountColumns(counts->latest_email(), counts->latest_calendar(), counts->latest_contacts(), totals);
      FRAME_CHECK_HR(statements_.Exec(database(), kSetUserTotals, [&](SqliteStatement* statement) {
        // Here the user name comes first and the run id second, unlike in the UPDATE above.
        // Username is the table's primary key, so INSERT OR REPLACE keeps one row for a user, with
        // the id of the run that wrote it last.
        HRESULT hr = statement->BindArg(1, user_name);
        if (SUCCEEDED(hr)) hr = statement->BindArg(2, migration_id);
        if (SUCCEEDED(hr)) hr = BindInts(statement, 3, totals, 12);
        return hr;
      }));
    }
  }
  FRAME_CHECK_HR(transaction.Commit());
  FRAME_RETURN();
}

// Runs one cached statement in a transaction of its own scope. Each step runs only if the one
// before succeeded, and the first failure is returned without a commit.
HRESULT MasterMigrationDbImpl::ExecInNamedTransaction(const char16_t* transaction_name, Statement which,
                                                      const CachedStatements::BindValues& bind) {
  ScopedTransaction transaction;
  HRESULT hr = BeginNamed(&transaction, transaction_name);
  if (SUCCEEDED(hr)) hr = statements_.Exec(database(), which, bind);
  if (SUCCEEDED(hr)) hr = transaction.Commit();
  return hr;
}

// Shared by the start and end times. It fits only statements whose parameters are time, run id and
// user name in that order, as in kSetEmailStart and kSetEmailEnd.
HRESULT MasterMigrationDbImpl::UpdateUserTime(Statement which, const char16_t* transaction_name,
                                              int32_t migration_id, const char16_t* user_name, int64_t time) {
  return ExecInNamedTransaction(transaction_name, which, [&](SqliteStatement* statement) {
    HRESULT hr = statement->BindArg(1, time);
    if (SUCCEEDED(hr)) hr = statement->BindArg(2, migration_id);
    if (SUCCEEDED(hr)) hr = statement->BindArg(3, user_name);
    return hr;
  });
}

HRESULT MasterMigrationDbImpl::SetEmailMigrationStartTime(int32_t migration_id, const char16_t* user_name,
                                                          int64_t time) {
  FRAME_BEGIN("MasterMigrationDbImpl::SetEmailMigrationStartTime", TRACE_CAT_MIGRATION);
  FRAME_CHECK_HR(UpdateUserTime(kSetEmailStart, u"UpdateUserEmailMigStartTime", migration_id, user_name, time));
  FRAME_RETURN();
}

HRESULT MasterMigrationDbImpl::SetEmailMigrationEndTime(int32_t migration_id, const char16_t* user_name,
                                                        int64_t time) {
  FRAME_BEGIN("MasterMigrationDbImpl::SetEmailMigrationEndTime", TRACE_CAT_MIGRATION);
  // GetUnfinishedRuns takes the latest of these times among a run's users as the last sign of
  // activity in that run.
  FRAME_CHECK_HR(UpdateUserTime(kSetEmailEnd, u"UpdateUserEmailMigEndTime", migration_id, user_name, time));
  FRAME_RETURN();
}

HRESULT MasterMigrationDbImpl::AddMigrationUserError(int32_t migration_id, const char16_t* error_code,
                                                     const char16_t* user_name, int32_t count) {
  FRAME_BEGIN("MasterMigrationDbImpl::AddMigrationUserError", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(!IsEmpty(error_code));
  FRAME_CHECK_ARG(!IsEmpty(user_name));
  // Called alone, this insert is committed here; called from UpdateMigrationUserStatus, it is part
  // of that update.
  FRAME_CHECK_HR(ExecInNamedTransaction(u"AddMigrationUserError", kInsertUserError, [&](SqliteStatement* statement) {
    HRESULT hr = statement->BindArg(1, migration_id);
    if (SUCCEEDED(hr)) hr = statement->BindArg(2, error_code);
    if (SUCCEEDED(hr)) hr = statement->BindArg(3, user_name);
    if (SUCCEEDED(hr)) hr = statement->BindArg(4, count);
    return hr;
  }));
  FRAME_RETURN();
}

HRESULT MasterMigrationDbImpl::AddError(const char16_t* error_code, int32_t error_type, const char16_t* description,
                                        const char16_t* details) {
  FRAME_BEGIN("MasterMigrationDbImpl::AddError", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(!IsEmpty(error_code));
  FRAME_CHECK_ARG(!IsEmpty(description));
  // The key of Errors is declared ON CONFLICT REPLACE, so adding a code again replaces its type
  // and texts instead of failing. Code and description are checked above, while details is passed
  // on as given.
  FRAME_CHECK_HR(statements_.Exec(database(), kInsertErrorText, [&](SqliteStatement* statement) {
    HRESULT hr = statement->BindArg(1, error_code);
    if (SUCCEEDED(hr)) hr = statement->BindArg(2, error_type);
    if (SUCCEEDED(hr)) hr = statement->BindArg(3, description);
    if (SUCCEEDED(hr)) hr = statement->BindArg(4, details);
    return hr;
  }));
  FRAME_RETURN();
}

// StartTxn, CommitTxn and RollbackTxn leave the span of a transaction to the caller. Unlike the
// scoped one from BeginNamed, it is not tied to a method's scope, so each start needs a matching
// commit or rollback.
HRESULT MasterMigrationDbImpl::StartTxn() {
  FRAME_BEGIN("MasterMigrationDbImpl::StartTxn", TRACE_CAT_MIGRATION);
  FRAME_CHECK_HR(StartTransaction());
  FRAME_RETURN();
}

HRESULT MasterMigrationDbImpl::CommitTxn() {
  FRAME_BEGIN("MasterMigrationDbImpl::CommitTxn", TRACE_CAT_MIGRATION);
  FRAME_CHECK_HR(CommitTransaction());
  FRAME_RETURN();
}

HRESULT MasterMigrationDbImpl::RollbackTxn() {
  FRAME_BEGIN("MasterMigrationDbImpl::RollbackTxn", TRACE_CAT_MIGRATION);
  FRAME_CHECK_HR(RollbackTransaction());
  FRAME_RETURN();
}
