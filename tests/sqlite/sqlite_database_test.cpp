#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "support/sqlite_query.h"
#include "support/temp_folder.h"
#include "support/trace_capture.h"
#include "utilities/sqlite/sqlite_database.h"
#include "utilities/sqlite/sqlite_result.h"
#include "utilities/sqlite/sqlite_statement.h"

namespace {

// The tests start without a database file, which SQLite creates only when SQLITE_OPEN_CREATE is
// given.
constexpr int kReadWriteCreate = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

class SqliteDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    ASSERT_TRUE(trace_.Start(folder_.path()));
    path_ = folder_.File("test.db");
  }
  TempFolder folder_;
  TraceCapture trace_;
  std::string path_;
};

// Goes by stat alone: a folder counts as present, and any failure of the call reads as absent.
bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST(SqliteResultTest, FacilityCombinesTheSqliteCode) {
  // The SQLite code fills the low 16 bits under 0x80BE. SQLITE_BUSY is 5, which gives 0x80BE0005.
  // Extended codes keep their upper byte: SQLITE_CONSTRAINT_UNIQUE is 19 + 8 * 256 = 2067, or
  // 0x813, and the abort by rollback is 4 + 2 * 256 = 516, or 0x204.
  EXPECT_EQ(MakeHresult(0x80BE0005), HresultFromSqlite(SQLITE_BUSY));
  EXPECT_EQ(HR_SQLITE_BUSY, HresultFromSqlite(SQLITE_BUSY));
  EXPECT_EQ(MakeHresult(0x80BE0813), HresultFromSqlite(SQLITE_CONSTRAINT_UNIQUE));
  EXPECT_EQ(MakeHresult(0x80BE0204), HR_SQLITE_ABORT_ROLLBACK);
}

TEST_F(SqliteDatabaseTest, OpenSetsTheConnectionModes) {
  RefPtr<SqliteDatabase> database = OpenTestDatabase(path_);
  ASSERT_TRUE(database);
  EXPECT_EQ(1, QueryInt(database.get(), "PRAGMA synchronous"));  // NORMAL
  EXPECT_EQ("persist", QueryText(database.get(), "PRAGMA journal_mode"));
  // 2 stands for MEMORY: temporary tables and indexes are kept out of files.
  EXPECT_EQ(2, QueryInt(database.get(), "PRAGMA temp_store"));
  EXPECT_EQ(1u, trace_.LinesWith("Synchronous mode for sqlite is PRAGMA synchronous = 1").size());

  // PERSIST keeps the journal file beside the database after a commit.
  ASSERT_EQ(S_OK, database->Exec("CREATE TABLE t (v INTEGER)"));
  ASSERT_EQ(S_OK, database->Exec("INSERT INTO t VALUES (1)"));
  EXPECT_TRUE(FileExists(path_ + "-journal"));
  EXPECT_EQ(S_OK, database->Close());
}

// The write-ahead log: a commit goes to the log (no journal file), and the
// file stays in that mode for every later connection.
TEST_F(SqliteDatabaseTest, WalJournalLogsCommitsAndStaysWithTheFile) {
  {
    RefPtr<SqliteDatabase> database = OpenTestDatabase(path_);
    ASSERT_TRUE(database);
    ASSERT_EQ(S_OK, database->SetJournal(SqliteJournal::kWal));
    EXPECT_EQ("wal", QueryText(database.get(), "PRAGMA journal_mode"));
    EXPECT_EQ(1, QueryInt(database.get(), "PRAGMA synchronous"));  // NORMAL: commits do not sync
    ASSERT_EQ(S_OK, database->Exec("CREATE TABLE t (v INTEGER)"));
    ASSERT_EQ(S_OK, database->Exec("INSERT INTO t VALUES (1)"));
    EXPECT_TRUE(FileExists(path_ + "-wal"));
    EXPECT_FALSE(FileExists(path_ + "-journal"));
  }
  // Closed without a checkpoint: the log stays for the next connection.
  EXPECT_TRUE(FileExists(path_ + "-wal"));
  // A connection asking for the rollback journal keeps the file's log:
  // leaving it could only wait for every other connection.
  RefPtr<SqliteDatabase> again = OpenTestDatabase(path_);
  ASSERT_TRUE(again);
  EXPECT_EQ("wal", QueryText(again.get(), "PRAGMA journal_mode"));
  EXPECT_EQ(S_OK, again->SetJournal(SqliteJournal::kPersist));
  EXPECT_EQ("wal", QueryText(again.get(), "PRAGMA journal_mode"));
  // Row 1 was committed by the first connection, so this read shows that the log it left is picked
  // up.
  EXPECT_EQ(1, QueryInt(again.get(), "SELECT v FROM t"));
  EXPECT_EQ(S_OK, again->Close());
  EXPECT_EQ(HR_INVALID_STATE, again->SetJournal(SqliteJournal::kWal));
}

// Where the log cannot be had, the connection keeps a rollback journal and
// works: a memory database, and a read-only connection (which follows the
// file and never switches it).
TEST_F(SqliteDatabaseTest, WalFallsBackWhereItCannotBeHad) {
  RefPtr<SqliteDatabase> memory = OpenTestDatabase(":memory:");
  ASSERT_TRUE(memory);
  // Falling back is a success with a trace line and not an error, so a caller that can live with
  // either journal has nothing to handle.
  EXPECT_EQ(S_OK, memory->SetJournal(SqliteJournal::kWal));
  EXPECT_EQ("memory", QueryText(memory.get(), "PRAGMA journal_mode"));
  EXPECT_EQ(1u, trace_.LinesWith("Sqlite could not use WAL (mode memory)").size());
  EXPECT_EQ(S_OK, memory->Exec("CREATE TABLE t (v)"));

  {
    // A read-only open cannot create the file, so a writer makes it first and is gone before the
    // reader comes.
    RefPtr<SqliteDatabase> writer = OpenTestDatabase(path_);
    ASSERT_TRUE(writer);
    ASSERT_EQ(S_OK, writer->Exec("CREATE TABLE t (v INTEGER)"));
  }
  RefPtr<SqliteDatabase> reader(new SqliteDatabase());
  ASSERT_EQ(S_OK, reader->Open(path_.c_str(), SQLITE_OPEN_READONLY));
  EXPECT_EQ(S_OK, reader->SetJournal(SqliteJournal::kWal));
  EXPECT_NE("wal", QueryText(reader.get(), "PRAGMA journal_mode"));
  EXPECT_EQ(0, QueryInt(reader.get(), "SELECT count(*) FROM t"));
  EXPECT_EQ(S_OK, reader->Close());
  EXPECT_FALSE(FileExists(path_ + "-wal"));
}

TEST_F(SqliteDatabaseTest, SecondOpenFailsAndKeepsTheWorkingConnection) {
  RefPtr<SqliteDatabase> database = OpenTestDatabase(path_);
  ASSERT_TRUE(database);
  ASSERT_EQ(S_OK, database->Exec("CREATE TABLE t (v INTEGER)"));

  // An open object refuses its own path as well as another one. For the other path the refusal has
  // to come before SQLite is asked, or an empty other.db could be left behind.
  EXPECT_EQ(HR_INVALID_STATE, database->Open(path_.c_str(), kReadWriteCreate));
  EXPECT_EQ(HR_INVALID_STATE, database->Open(folder_.File("other.db").c_str(), kReadWriteCreate));
  EXPECT_FALSE(FileExists(folder_.File("other.db")));

  EXPECT_EQ(S_OK, database->Exec("INSERT INTO t VALUES (7)"));
  EXPECT_EQ(7, QueryInt(database.get(), "SELECT v FROM t"));
}

TEST_F(SqliteDatabaseTest, ClosedDatabaseStaysClosed) {
  RefPtr<SqliteDatabase> database = OpenTestDatabase(path_);
  ASSERT_TRUE(database);
  ASSERT_EQ(S_OK, database->Close());
  EXPECT_EQ(HR_INVALID_STATE, database->Close());
  SqliteStatement statement;
  EXPECT_EQ(HR_INVALID_STATE, statement.PrepareQuery(database.get(), "SELECT 1"));
  EXPECT_EQ(HR_INVALID_STATE, database->Exec("SELECT 1"));
  // Starts as true to show that the out value is cleared when the call fails.
  bool exists = true;
  EXPECT_EQ(HR_INVALID_STATE, database->DoesTableExist("t", &exists));
  EXPECT_FALSE(exists);
  // An object is opened at most once.
  EXPECT_EQ(HR_INVALID_STATE, database->Open(path_.c_str(), kReadWriteCreate));
}

TEST_F(SqliteDatabaseTest, NeverOpenedDatabaseRefusesWork) {
  RefPtr<SqliteDatabase> database(new SqliteDatabase());
  EXPECT_EQ(HR_INVALID_STATE, database->Close());
  EXPECT_EQ(HR_INVALID_STATE, database->Exec("SELECT 1"));
  bool open = true;
  EXPECT_EQ(HR_INVALID_STATE, database->GetExplicitTransactionOpen(&open));
  // Tried on an object that was not opened before, so the refusal is about the null path and not
  // about the state.
  EXPECT_EQ(E_INVALIDARG, database->Open(nullptr, kReadWriteCreate));
}

int g_retry_sleeps = 0;
uint32_t g_retry_slept_ms = 0;
// Takes the place of the real sleep: it counts the calls and adds up the time asked for, and
// returns at once. The totals are global, so a test sets those it checks to zero first.
void CountRetrySleep(uint32_t milliseconds) {
  ++g_retry_sleeps;
  g_retry_slept_ms += milliseconds;
}

// Retrying is for a file that cannot be opened yet; without its folder there
// is nothing to wait for.
TEST_F(SqliteDatabaseTest, CantOpenInAMissingFolderFailsWithoutRetrying) {
  g_retry_sleeps = 0;
  g_retry_slept_ms = 0;
  SetSqliteRetrySleep(CountRetrySleep);
  RefPtr<SqliteDatabase> database(new SqliteDatabase());
  const HRESULT hr = database->Open(folder_.File("missing/folder/test.db").c_str(), kReadWriteCreate);
  // The counter is taken out before anything is checked, so it is not left in place for later
  // tests whatever the checks find.
  SetSqliteRetrySleep(nullptr);

  EXPECT_EQ(HresultFromSqlite(SQLITE_CANTOPEN), hr);
  EXPECT_EQ(0, g_retry_sleeps);
  // 14 is SQLITE_CANTOPEN; the trace gives the plain SQLite code and not the HRESULT made from it.
  EXPECT_EQ(1u, trace_.LinesWith("missing/folder/test.db result = 14").size());
  EXPECT_EQ(HR_INVALID_STATE, database->Exec("SELECT 1"));
}

TEST(CantOpenRetryTest, OnlyCantOpenIsRetried) {
  g_retry_sleeps = 0;
  SetSqliteRetrySleep(CountRetrySleep);
  CantOpenRetry retry;
  EXPECT_FALSE(retry.ShouldRetry(SQLITE_BUSY));
  EXPECT_FALSE(retry.ShouldRetry(SQLITE_OK));
  EXPECT_TRUE(retry.ShouldRetry(SQLITE_CANTOPEN));
  // An extended code is judged by its low byte: SQLITE_CANTOPEN_ISDIR is 14 + 2 * 256 = 526, which
  // is still a failure to open.
  EXPECT_TRUE(retry.ShouldRetry(SQLITE_CANTOPEN_ISDIR));
  SetSqliteRetrySleep(nullptr);
  // ShouldRetry does the waiting itself before it answers true. Of the four calls two were
  // retried, so there are two sleeps of one interval each.
  EXPECT_EQ(2, g_retry_sleeps);
  EXPECT_EQ(2 * kCantOpenRetryIntervalMs, retry.waited_ms());
}

TEST_F(SqliteDatabaseTest, DoesTableExistCountsTablesViewsAndIndexes) {
  RefPtr<SqliteDatabase> database = OpenTestDatabase(path_);
  ASSERT_TRUE(database);
  ASSERT_EQ(S_OK, database->Exec("CREATE TABLE Items (v TEXT)"));
  ASSERT_EQ(S_OK, database->Exec("CREATE VIEW ItemView AS SELECT v FROM Items"));
  ASSERT_EQ(S_OK, database->Exec("CREATE INDEX ItemIndex ON Items (v)"));

  const struct {
    const char* name;
    bool exists;
  } cases[] = {
      {"Items", true},           {"ItemView", true}, {"ItemIndex", true}, {"Missing", false},
      {"Items' OR '1'='1", false},  // bound as a value, never part of the SQL
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected answer, so a call that leaves it unwritten fails the
    // check.
    bool exists = !c.exists;
    EXPECT_EQ(S_OK, database->DoesTableExist(c.name, &exists)) << c.name;
    EXPECT_EQ(c.exists, exists) << c.name;
  }
  EXPECT_EQ(E_INVALIDARG, database->DoesTableExist(nullptr, nullptr));
}

TEST_F(SqliteDatabaseTest, ExecReportsSqliteFailuresInItsFacility) {
  RefPtr<SqliteDatabase> database = OpenTestDatabase(path_);
  ASSERT_TRUE(database);
  ASSERT_EQ(S_OK, database->Exec("CREATE TABLE t (v INTEGER UNIQUE)"));
  ASSERT_EQ(S_OK, database->Exec("INSERT INTO t VALUES (1)"));
  // The connection reports extended codes: the plain one would be SQLITE_CONSTRAINT, which does
  // not say which rule was broken.
  EXPECT_EQ(HresultFromSqlite(SQLITE_CONSTRAINT_UNIQUE), database->Exec("INSERT INTO t VALUES (1)"));
  EXPECT_EQ(HresultFromSqlite(SQLITE_ERROR), database->Exec("NOT SQL AT ALL"));
  EXPECT_EQ(HresultFromSqlite(SQLITE_ERROR), database->Exec("SELECT * FROM missing"));
  EXPECT_EQ(E_INVALIDARG, database->Exec(nullptr));
  // SQLite prepares blank text without an error and hands back no statement, so this has to be
  // caught as a bad argument.
  EXPECT_EQ(E_INVALIDARG, database->Exec("   "));
  EXPECT_EQ(1, QueryInt(database.get(), "SELECT count(*) FROM t"));
}

TEST_F(SqliteDatabaseTest, FileOfAnotherKindIsNotADatabase) {
  {
    std::ofstream garbage(path_, std::ios::binary);
    // The content matters: SQLite takes an empty file for a new database, but refuses one that
    // does not begin with its own header.
    garbage << std::string(4096, 'x');
  }
  RefPtr<SqliteDatabase> database(new SqliteDatabase());
  HRESULT hr = database->Open(path_.c_str(), kReadWriteCreate);
  // SQLite may put off reading the header until the file is first used, so Open can still succeed.
  // The first query then has to bring the error, and either place is accepted.
  if (SUCCEEDED(hr)) {
    bool exists = false;
    hr = database->DoesTableExist("t", &exists);
  }
  EXPECT_EQ(HresultFromSqlite(SQLITE_NOTADB), hr);
}

TEST_F(SqliteDatabaseTest, ExplicitTransactionIsSeen) {
  RefPtr<SqliteDatabase> database = OpenTestDatabase(path_);
  ASSERT_TRUE(database);
  bool open = true;
  ASSERT_EQ(S_OK, database->GetExplicitTransactionOpen(&open));
  EXPECT_FALSE(open);
  // Begun with plain SQL and no transaction object, so the answer has to come from the
  // connection's state in SQLite.
  ASSERT_EQ(S_OK, database->Exec("BEGIN TRANSACTION"));
  ASSERT_EQ(S_OK, database->GetExplicitTransactionOpen(&open));
  EXPECT_TRUE(open);
  ASSERT_EQ(S_OK, database->Exec("ROLLBACK TRANSACTION"));
  ASSERT_EQ(S_OK, database->GetExplicitTransactionOpen(&open));
  EXPECT_FALSE(open);
}

// Needs no fixture, as a memory database has neither folder nor path.
TEST(SqliteMemoryDatabaseTest, MemoryDatabaseOpens) {
  RefPtr<SqliteDatabase> database = OpenTestDatabase(":memory:");
  ASSERT_TRUE(database);
  EXPECT_EQ(S_OK, database->Exec("CREATE TABLE t (v)"));
  EXPECT_EQ(S_OK, database->Close());
}

}  // namespace
