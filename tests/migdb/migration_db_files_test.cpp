#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "migration_db/db_file_ops.h"
#include "migration_db/db_file_template.h"
#include "migration_db/migration_db.h"
#include "platform/code_page.h"
#include "migration_db_fixture.h"
#include "support/sqlite_query.h"
#include "utilities/sqlite/scoped_transaction.h"
#include "utilities/sqlite/sqlite_result.h"

namespace {

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> FilesWith(const std::string& folder, const std::string& part) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(part) != std::string::npos) names.push_back(name);
  }
  return names;
}

time_t FixedClock() { return 1704164645; }  // 2024-01-02T03:04:05Z

// A database file with content in a format the test schema does not accept.
void MakeForeignDatabase(const std::string& path) {
  RefPtr<SqliteDatabase> database = OpenTestDatabase(path);
  ASSERT_TRUE(database);
  ASSERT_EQ(S_OK, database->Exec("CREATE TABLE Items (id INTEGER PRIMARY KEY, name TEXT)"));
  ASSERT_EQ(S_OK, database->Exec("INSERT INTO Items (name) VALUES ('progress')"));
  ASSERT_EQ(S_OK, database->Close());
}

TEST_F(MigrationDbTest, NewDatabaseIsCreatedAndReopened) {
  {
    TestDb db;
    ASSERT_EQ(S_OK, db.InitDb(folder_.get(), u"user@example.com"));
    EXPECT_EQ(1, db.creates);
    EXPECT_EQ(1, db.view_updates);
    ASSERT_NE(nullptr, db.database());
    ASSERT_EQ(S_OK, db.database()->Exec("INSERT INTO Items (name) VALUES ('kept')"));
    bool exists = false;
    ASSERT_EQ(S_OK, db.database()->DoesTableExist("ItemNames", &exists));
    EXPECT_TRUE(exists);
  }
  TestDb again;
  ASSERT_EQ(S_OK, again.InitDb(folder_.get(), u"user@example.com"));
  EXPECT_EQ(0, again.creates);
  EXPECT_EQ(1, again.view_updates);
  EXPECT_EQ("kept", QueryText(again.database(), "SELECT name FROM ItemNames"));
  EXPECT_TRUE(FilesWith(folder_utf8_, ".unsupported-").empty());
  EXPECT_EQ(E_INVALIDARG, again.InitDb(folder_.get(), u""));
  EXPECT_EQ(E_INVALIDARG, again.InitDb(nullptr, u"x"));
}

TEST_F(MigrationDbTest, InvalidMasterFileIsSetAsideAndRebuilt) {
  SetDbFileClock(FixedClock);
  const std::string master = PathOf("migration_db.db");
  MakeForeignDatabase(master);
  ASSERT_TRUE(FileExists(master + "-journal"));
  const std::string foreign = ReadFile(master);

  TestDb db;
  ASSERT_EQ(S_OK, db.InitDb(folder_.get(), kMasterDbFileName));
  EXPECT_EQ(1, db.creates);
  EXPECT_EQ(0, QueryInt(db.database(), "SELECT count(*) FROM Items"));

  // The old file and its journal keep their content under the new name.
  const std::string aside = master + ".unsupported-20240102T030405Z";
  ASSERT_TRUE(FileExists(aside));
  EXPECT_EQ(1u, trace_.LinesWith("Db " + master + " is in unsupported format. Moved it to " + aside +
                                 ". It will be rebuilt.")
                    .size());
  EXPECT_TRUE(trace_.LinesWith("Deleting...").empty());
  EXPECT_TRUE(FileExists(aside + "-journal"));
  // Set aside as it was: not switched to the write-ahead log first.
  EXPECT_EQ(foreign, ReadFile(aside));
  {
    RefPtr<SqliteDatabase> old = OpenTestDatabase(aside);
    ASSERT_TRUE(old);
    EXPECT_EQ("progress", QueryText(old.get(), "SELECT name FROM Items"));
  }

  // Set aside again within the same second: a second name, nothing replaced.
  ASSERT_EQ(S_OK, db.CloseDb());
  ASSERT_EQ(S_OK, MigrationDb::DeleteDb(master.c_str()));
  MakeForeignDatabase(master);
  TestDb rebuilt;
  ASSERT_EQ(S_OK, rebuilt.InitDb(folder_.get(), kMasterDbFileName));
  EXPECT_TRUE(FileExists(aside + "-2"));
  EXPECT_TRUE(FileExists(aside));
  SetDbFileClock(nullptr);
}

// Every database keeps a write-ahead log with small pages: a commit appends
// the pages it changed to the log, with no sync and no journal file.
TEST_F(MigrationDbTest, DatabasesKeepAWriteAheadLog) {
  const std::string path = PathOf("user@example.com");
  {
    TestDb db;
    ASSERT_EQ(S_OK, db.InitDb(folder_.get(), u"user@example.com"));
    EXPECT_EQ("wal", QueryText(db.database(), "PRAGMA journal_mode"));
    EXPECT_EQ(1, QueryInt(db.database(), "PRAGMA synchronous"));  // NORMAL
    EXPECT_EQ(1024, QueryInt(db.database(), "PRAGMA page_size"));
    ASSERT_EQ(S_OK, db.StartTransaction());
    ASSERT_EQ(S_OK, db.database()->Exec("INSERT INTO Items (name) VALUES ('logged')"));
    ASSERT_EQ(S_OK, db.CommitTransaction());
    EXPECT_TRUE(FileExists(path + "-wal"));
    EXPECT_FALSE(FileExists(path + "-journal"));
  }
  // Closing leaves the log beside the file (folding it in would sync on the
  // closing thread); the next connection reads the rows from it.
  EXPECT_TRUE(FileExists(path + "-wal"));
  RefPtr<SqliteDatabase> raw = OpenTestDatabase(path);
  ASSERT_TRUE(raw);
  EXPECT_EQ("wal", QueryText(raw.get(), "PRAGMA journal_mode"));
  EXPECT_EQ("logged", QueryText(raw.get(), "SELECT name FROM Items"));
}

// A file an earlier version kept with a rollback journal is switched once it
// is found valid, rows and all.
TEST_F(MigrationDbTest, ARollbackJournalDatabaseIsSwitchedWithItsRows) {
  const std::string path = PathOf("older");
  {
    RefPtr<SqliteDatabase> older = OpenTestDatabase(path);
    ASSERT_TRUE(older);
    ASSERT_EQ(S_OK, older->Exec("CREATE TABLE Items (id INTEGER PRIMARY KEY, name TEXT)"));
    ASSERT_EQ(S_OK, older->Exec("CREATE TABLE Meta (key TEXT, value TEXT)"));
    ASSERT_EQ(S_OK, older->Exec("INSERT INTO Items (name) VALUES ('kept')"));
    ASSERT_EQ("persist", QueryText(older.get(), "PRAGMA journal_mode"));
  }
  TestDb db;
  ASSERT_EQ(S_OK, db.InitDb(folder_.get(), u"older"));
  EXPECT_EQ(0, db.creates);
  EXPECT_EQ("wal", QueryText(db.database(), "PRAGMA journal_mode"));
  EXPECT_EQ("kept", QueryText(db.database(), "SELECT name FROM Items"));
}

// Other connections to a database the run holds open (a report, the source's
// resume check, a second object of the run) open and read it at once, even
// while the run's transaction is open, and see only what was committed.
TEST_F(MigrationDbTest, OtherConnectionsWorkBesideAnOpenTransaction) {
  TestDb writer;
  ASSERT_EQ(S_OK, writer.InitDb(folder_.get(), u"shared"));
  ASSERT_EQ(S_OK, writer.database()->Exec("INSERT INTO Items (name) VALUES ('committed')"));
  ASSERT_EQ(S_OK, writer.StartTransaction());
  ASSERT_EQ(S_OK, writer.database()->Exec("INSERT INTO Items (name) VALUES ('pending')"));

  TestDb second;
  ASSERT_EQ(S_OK, second.InitDb(folder_.get(), u"shared"));
  EXPECT_EQ(0, second.creates);
  EXPECT_EQ("wal", QueryText(second.database(), "PRAGMA journal_mode"));
  EXPECT_EQ(1, QueryInt(second.database(), "SELECT count(*) FROM Items"));
  RefPtr<SqliteDatabase> reader(new SqliteDatabase());
  ASSERT_EQ(S_OK, reader->Open(PathOf("shared").c_str(), SQLITE_OPEN_READONLY));
  EXPECT_EQ("wal", QueryText(reader.get(), "PRAGMA journal_mode"));
  EXPECT_EQ(1, QueryInt(reader.get(), "SELECT count(*) FROM Items"));

  ASSERT_EQ(S_OK, writer.CommitTransaction());
  EXPECT_EQ(2, QueryInt(second.database(), "SELECT count(*) FROM Items"));
  EXPECT_EQ(2, QueryInt(reader.get(), "SELECT count(*) FROM Items"));
  // The second connection writes too, once the first is done.
  ASSERT_EQ(S_OK, second.StartTransaction());
  ASSERT_EQ(S_OK, second.database()->Exec("INSERT INTO Items (name) VALUES ('second')"));
  ASSERT_EQ(S_OK, second.CommitTransaction());
  EXPECT_EQ(3, QueryInt(writer.database(), "SELECT count(*) FROM Items"));
  EXPECT_EQ(S_OK, reader->Close());
}

// The side files go with their database, so no log or journal is ever
// applied to the new file made in its place; one that cannot go puts
// everything back.
TEST_F(MigrationDbTest, SetAsideTakesTheSideFilesAlong) {
  SetDbFileClock(FixedClock);
  const std::string path = PathOf("someone");
  const std::string aside = path + ".unsupported-20240102T030405Z";
  WriteFile(path, "content");
  for (const std::string_view suffix : kDbSideFileSuffixes) WriteFile(path + std::string(suffix), std::string(suffix));

  // A log of that name is already there: nothing moves, nothing is replaced.
  WriteFile(aside + "-wal", "other");
  std::string moved;
  EXPECT_EQ(HresultFromErrno(EEXIST), SetDbFileAside(path.c_str(), &moved));
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ("content", ReadFile(path));
  for (const std::string_view suffix : kDbSideFileSuffixes) {
    EXPECT_EQ(std::string(suffix), ReadFile(path + std::string(suffix))) << suffix;
  }
  EXPECT_EQ("other", ReadFile(aside + "-wal"));
  EXPECT_FALSE(FileExists(aside));
  EXPECT_FALSE(FileExists(aside + "-journal"));

  ASSERT_EQ(0, std::remove((aside + "-wal").c_str()));
  ASSERT_EQ(S_OK, SetDbFileAside(path.c_str(), &moved));
  EXPECT_EQ(aside, moved);
  EXPECT_EQ("content", ReadFile(aside));
  for (const std::string_view suffix : kDbSideFileSuffixes) {
    EXPECT_EQ(std::string(suffix), ReadFile(aside + std::string(suffix))) << suffix;
    EXPECT_FALSE(FileExists(path + std::string(suffix))) << suffix;
  }
  SetDbFileClock(nullptr);
}

TEST_F(MigrationDbTest, SetAsideNamesTheNewFile) {
  SetDbFileClock(FixedClock);
  const std::string path = PathOf("someone");
  WriteFile(path, "content");
  std::string aside;
  ASSERT_EQ(S_OK, SetDbFileAside(path.c_str(), &aside));
  EXPECT_EQ(path + ".unsupported-20240102T030405Z", aside);
  EXPECT_EQ("content", ReadFile(aside));
  EXPECT_FALSE(FileExists(path));
  EXPECT_EQ(HR_FILE_NOT_FOUND, SetDbFileAside(path.c_str(), &aside));
  EXPECT_TRUE(aside.empty());
  SetDbFileClock(nullptr);
}

TEST_F(MigrationDbTest, TheLongestUserFileNameCanStillBeSetAside) {
  SetDbFileClock(FixedClock);
  // The longest name a user's file can have, with a two-byte letter where
  // the kept part of the name has to end.
  std::string name(212, 'a');
  name.append("\xC3\xA9").append(33, 'a');
  const std::string path = PathOf(name);
  MakeForeignDatabase(path);

  TestDb db;
  ASSERT_EQ(S_OK, db.InitDb(folder_.get(), Utf8ToUtf16(name).c_str()));
  EXPECT_EQ(1, db.creates);

  // The kept name is cut to fit, before the letter rather than inside it.
  std::string kept(212, 'a');
  kept.append(".unsupported-20240102T030405Z");
  const std::string aside = PathOf(kept);
  EXPECT_TRUE(FileExists(aside));
  EXPECT_TRUE(FileExists(aside + "-journal"));
  ASSERT_EQ(S_OK, db.CloseDb());
  ASSERT_EQ(S_OK, MigrationDb::DeleteDb(path.c_str()));
  MakeForeignDatabase(path);
  TestDb again;
  ASSERT_EQ(S_OK, again.InitDb(folder_.get(), Utf8ToUtf16(name).c_str()));
  EXPECT_TRUE(FileExists(aside + "-2-journal"));
  SetDbFileClock(nullptr);
}

TEST_F(MigrationDbTest, EmptyFileIsRebuiltInPlace) {
  const std::string path = PathOf("empty user");
  WriteFile(path, "");
  TestDb db;
  ASSERT_EQ(S_OK, db.InitDb(folder_.get(), u"empty user"));
  EXPECT_EQ(1, db.creates);
  EXPECT_TRUE(FilesWith(folder_utf8_, ".unsupported-").empty());
  EXPECT_EQ(1u, trace_.LinesWith("Db " + path + " does not exist or is in unsupported format. Deleting... It will be rebuilt.")
                    .size());
}

// A file SQLite cannot read as a database would fail every run: it is set
// aside like a file of another format, never deleted, and rebuilt.
TEST_F(MigrationDbTest, FileThatIsNotADatabaseIsSetAsideAndRebuilt) {
  SetDbFileClock(FixedClock);
  const std::string path = PathOf("broken");
  const std::string garbage(8192, 'g');
  WriteFile(path, garbage);
  TestDb db;
  EXPECT_EQ(S_OK, db.InitDb(folder_.get(), u"broken"));
  SetDbFileClock(nullptr);
  ASSERT_NE(nullptr, db.database());
  EXPECT_EQ(1, db.creates);
  const std::string aside = path + ".unsupported-20240102T030405Z";
  EXPECT_EQ(garbage, ReadFile(aside));
  EXPECT_EQ(1u, trace_.LinesWith("Moved it to " + aside).size());
  EXPECT_EQ(0, QueryInt(db.database(), "SELECT count(*) FROM Items"));
}

// New files of the kind are copies of a template.
class TemplatedTestDb : public TestDb {
 public:
  explicit TemplatedTestDb(DbFileTemplate* from) : from_(from) {}

 protected:
  DbFileTemplate* file_template() override { return from_; }

 private:
  DbFileTemplate* from_;
};

// A purge killed between deleting a database and its log leaves the log
// alone under the name. The next file made there (a copy of the template)
// starts empty: the old log's rows are never applied to it.
TEST_F(MigrationDbTest, ANewFileIgnoresTheLogOfTheFileDeletedBeforeIt) {
  DbFileTemplate from;
  const std::string path = PathOf("user@example.com");
  {
    TemplatedTestDb db(&from);
    ASSERT_EQ(S_OK, db.InitDb(folder_.get(), u"user@example.com"));
    EXPECT_EQ(1, db.creates);
    ASSERT_EQ(S_OK, db.StartTransaction());
    ASSERT_EQ(S_OK, db.database()->Exec("INSERT INTO Items (name) VALUES ('stale')"));
    ASSERT_EQ(S_OK, db.CommitTransaction());
  }
  ASSERT_TRUE(from.taken());
  const std::string log = ReadFile(path + "-wal");
  ASSERT_FALSE(log.empty());
  ASSERT_EQ(S_OK, MigrationDb::DeleteDb(path.c_str()));
  WriteFile(path + "-wal", log);
  WriteFile(path + "-journal", "journal");

  TemplatedTestDb again(&from);
  ASSERT_EQ(S_OK, again.InitDb(folder_.get(), u"user@example.com"));
  EXPECT_EQ(0, again.creates);
  EXPECT_EQ(0, QueryInt(again.database(), "SELECT count(*) FROM Items"));
  EXPECT_FALSE(FileExists(path + "-journal"));
  ASSERT_EQ(S_OK, again.StartTransaction());
  ASSERT_EQ(S_OK, again.database()->Exec("INSERT INTO Items (name) VALUES ('new')"));
  ASSERT_EQ(S_OK, again.CommitTransaction());
  EXPECT_EQ("new", QueryText(again.database(), "SELECT group_concat(name) FROM Items"));
  EXPECT_EQ("ok", QueryText(again.database(), "PRAGMA integrity_check"));
  EXPECT_TRUE(FilesWith(folder_utf8_, ".unsupported-").empty());
}

TEST_F(MigrationDbTest, DeleteDbRemovesTheFileThenItsSideFiles) {
  const std::string path = PathOf("user");
  WriteFile(path, "db");
  for (const std::string_view suffix : kDbSideFileSuffixes) WriteFile(path + std::string(suffix), "side");
  ASSERT_EQ(S_OK, MigrationDb::DeleteDb(path.c_str()));
  EXPECT_FALSE(FileExists(path));
  for (const std::string_view suffix : kDbSideFileSuffixes) EXPECT_FALSE(FileExists(path + std::string(suffix))) << suffix;

  // Any of them may be missing.
  WriteFile(path, "db");
  WriteFile(path + "-wal", "log");
  ASSERT_EQ(S_OK, MigrationDb::DeleteDb(path.c_str()));
  EXPECT_FALSE(FileExists(path));
  EXPECT_FALSE(FileExists(path + "-wal"));

  // Without the database file the journal stays.
  WriteFile(path + "-journal", "journal");
  EXPECT_EQ(S_OK, MigrationDb::DeleteDb(path.c_str()));
  EXPECT_TRUE(FileExists(path + "-journal"));

  EXPECT_EQ(S_OK, MigrationDb::DeleteDb(PathOf("missing/folder/user").c_str()));
  EXPECT_EQ(E_INVALIDARG, MigrationDb::DeleteDb(""));
  EXPECT_EQ(E_INVALIDARG, MigrationDb::DeleteDb(nullptr));

  // A failure other than a missing file is reported.
  const std::string folder = PathOf("a folder");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  const HRESULT hr = MigrationDb::DeleteDb(folder.c_str());
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(7u, HRESULT_FACILITY(hr));
  EXPECT_TRUE(FileExists(folder));
  EXPECT_EQ(1u, trace_.LinesWith("deleting db file " + folder + ": ").size());
}

TEST_F(MigrationDbTest, PurgeDbDeletesOnlyThatUsersFiles) {
  {
    TestDb master;
    ASSERT_EQ(S_OK, master.InitDb(folder_.get(), kMasterDbFileName));
    TestDb user;
    ASSERT_EQ(S_OK, user.InitDb(folder_.get(), u"a b"));
  }
  ASSERT_TRUE(FileExists(PathOf("a b")));
  // "a/b" blanks to "a b" but has a file of its own: purging it (a forced
  // restart of that user) leaves "a b" alone.
  EXPECT_EQ(S_OK, MigrationDb::PurgeDb(u"a/b"));
  ASSERT_TRUE(FileExists(PathOf("a b")));
  // What a killed run leaves beside a database.
  for (const std::string_view suffix : kDbSideFileSuffixes) {
    WriteFile(PathOf("a b" + std::string(suffix)), "");
    WriteFile(PathOf("migration_db.db" + std::string(suffix)), "");
  }

  EXPECT_EQ(S_OK, MigrationDb::PurgeDb(u"a b"));
  EXPECT_FALSE(FileExists(PathOf("a b")));
  for (const std::string_view suffix : kDbSideFileSuffixes) {
    EXPECT_FALSE(FileExists(PathOf("a b" + std::string(suffix)))) << suffix;
    EXPECT_TRUE(FileExists(PathOf("migration_db.db" + std::string(suffix)))) << suffix;
  }
  EXPECT_TRUE(FileExists(PathOf("migration_db.db")));

  EXPECT_EQ(S_OK, MigrationDb::PurgeDb(u"nobody@example.com"));
  EXPECT_EQ(E_INVALIDARG, MigrationDb::PurgeDb(u".."));
  EXPECT_EQ(E_INVALIDARG, MigrationDb::PurgeDb(nullptr));
  EXPECT_TRUE(FileExists(PathOf("migration_db.db")));
}

TEST_F(MigrationDbTest, TransactionsRunOnTheKeptConnection) {
  TestDb db;
  EXPECT_EQ(HR_INVALID_STATE, db.StartTransaction());
  EXPECT_EQ(HR_INVALID_STATE, db.CommitTransaction());
  EXPECT_EQ(HR_INVALID_STATE, db.RollbackTransaction());
  ASSERT_EQ(S_OK, db.InitDb(folder_.get(), u"txn"));
  SqliteDatabase* connection = db.database();

  ASSERT_EQ(S_OK, db.StartTransaction());
  ASSERT_EQ(S_OK, connection->Exec("INSERT INTO Items (name) VALUES ('one')"));
  ASSERT_EQ(S_OK, db.CommitTransaction());
  ASSERT_EQ(S_OK, db.StartTransaction());
  ASSERT_EQ(S_OK, connection->Exec("INSERT INTO Items (name) VALUES ('two')"));
  ASSERT_EQ(S_OK, db.RollbackTransaction());
  EXPECT_EQ(1, QueryInt(connection, "SELECT count(*) FROM Items"));

  // A scoped transaction nested in it that rolls back undoes the whole.
  ASSERT_EQ(S_OK, db.StartTransaction());
  ASSERT_EQ(S_OK, connection->Exec("INSERT INTO Items (name) VALUES ('three')"));
  {
    SqliteStatement begin, commit, rollback;
    ASSERT_EQ(S_OK, begin.PrepareQuery(connection, "BEGIN"));
    ASSERT_EQ(S_OK, commit.PrepareQuery(connection, "COMMIT"));
    ASSERT_EQ(S_OK, rollback.PrepareQuery(connection, "ROLLBACK"));
    ScopedTransaction nested;
    ASSERT_EQ(S_OK, nested.Begin(&begin, &commit, &rollback, connection, u"nested"));
    ASSERT_TRUE(nested.IsNested());
    ASSERT_EQ(S_OK, nested.Rollback());
  }
  EXPECT_EQ(HR_SQLITE_ABORT_ROLLBACK, db.CommitTransaction());
  EXPECT_EQ(1, QueryInt(connection, "SELECT count(*) FROM Items"));
  ASSERT_EQ(S_OK, db.StartTransaction());
  EXPECT_EQ(S_OK, db.CommitTransaction());

  ASSERT_EQ(S_OK, db.CloseDb());
  EXPECT_EQ(S_OK, db.CloseDb());
  EXPECT_EQ(nullptr, db.database());
  EXPECT_EQ(HR_INVALID_STATE, db.StartTransaction());
}

}  // namespace
