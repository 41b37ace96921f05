// The template of new database files: the first caller builds while the
// others wait, an abandoned build passes to the next caller, and a copy is
// the first taken file whole, its write-ahead log included.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "masterdb_fixture.h"
#include "migration_db/db_file_template.h"
#include "support/file_probe.h"

namespace {

constexpr auto kWatchdog = std::chrono::seconds(20);

class DbFileTemplateTest : public MasterDbTest {
 protected:
  // A WAL file with one table and `rows` rows, the last ones only in its log.
  RefPtr<SqliteDatabase> MakeFile(const std::string& path, int rows) {
    RefPtr<SqliteDatabase> database(new SqliteDatabase());
    EXPECT_EQ(S_OK, database->Open(path.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    EXPECT_EQ(S_OK, database->SetJournal(SqliteJournal::kWal));
    EXPECT_EQ(S_OK, database->Exec("CREATE TABLE T (V INTEGER)"));
    for (int i = 0; i < rows; ++i) EXPECT_EQ(S_OK, database->Exec("INSERT INTO T VALUES (7)"));
    return database;
  }
};

TEST_F(DbFileTemplateTest, TheFirstCallerBuildsAndLaterOnesGetCopiesOfItsFile) {
  DbFileTemplate from;
  const std::string first = DbPath("first.db");
  bool build = false;
  EXPECT_EQ(S_FALSE, from.WriteCopy(first.c_str(), &build));
  EXPECT_TRUE(build);
  EXPECT_FALSE(std::filesystem::exists(first));
  RefPtr<SqliteDatabase> database = MakeFile(first, 3);
  ASSERT_EQ(S_OK, from.Take(database.get(), first.c_str()));
  EXPECT_TRUE(from.taken());

  for (const char* name : {"copy1.db", "copy2.db"}) {
    const std::string copy = DbPath(name);
    build = true;
    ASSERT_EQ(S_OK, from.WriteCopy(copy.c_str(), &build)) << name;
    EXPECT_FALSE(build);
    EXPECT_EQ(std::vector<std::string>{"3"}, Rows(copy, "SELECT count(*) FROM T"));
    EXPECT_EQ(std::vector<std::string>{"wal"}, Rows(copy, "PRAGMA journal_mode"));
    EXPECT_EQ(std::vector<std::string>{"ok"}, Rows(copy, "PRAGMA integrity_check"));
    EXPECT_EQ(0600u, FileModeBits(copy));
  }
  EXPECT_EQ(E_INVALIDARG, from.WriteCopy("", &build));
  EXPECT_EQ(E_INVALIDARG, from.WriteCopy(first.c_str(), nullptr));
}

// A second caller waits for the build under way: a taken file gives it a
// copy, an abandoned build makes it the builder. A failed take abandons.
TEST_F(DbFileTemplateTest, CallersWaitForTheBuildUnderWay) {
  for (const bool taken : {true, false}) {
    DbFileTemplate from;
    const std::string first = DbPath(taken ? "taken.db" : "abandoned.db");
    bool build = false;
    ASSERT_EQ(S_FALSE, from.WriteCopy(first.c_str(), &build));
    ASSERT_TRUE(build);
    const std::string second = DbPath(taken ? "waited.db" : "next.db");
    std::future<std::pair<HRESULT, bool>> waiter = std::async(std::launch::async, [&from, &second] {
      bool second_build = false;
      const HRESULT hr = from.WriteCopy(second.c_str(), &second_build);
      return std::make_pair(hr, second_build);
    });
    EXPECT_EQ(std::future_status::timeout, waiter.wait_for(std::chrono::milliseconds(100)));
    if (taken) {
      RefPtr<SqliteDatabase> database = MakeFile(first, 2);
      ASSERT_EQ(S_OK, from.Take(database.get(), first.c_str()));
    } else {
      from.Abandon();
    }
    if (waiter.wait_for(kWatchdog) != std::future_status::ready) {
      from.Abandon();
      FAIL() << "the waiting caller was never released";
    }
    const std::pair<HRESULT, bool> result = waiter.get();
    EXPECT_EQ(taken ? S_OK : S_FALSE, result.first);
    EXPECT_EQ(!taken, result.second);
    EXPECT_EQ(taken, std::filesystem::exists(second));
    if (taken) {
      EXPECT_EQ(std::vector<std::string>{"2"}, Rows(second, "SELECT count(*) FROM T"));
    }
  }

  DbFileTemplate from;
  bool build = false;
  ASSERT_EQ(S_FALSE, from.WriteCopy(DbPath("gone.db").c_str(), &build));
  RefPtr<SqliteDatabase> database = MakeFile(DbPath("real.db"), 1);
  EXPECT_NE(S_OK, from.Take(database.get(), DbPath("missing.db").c_str()));
  EXPECT_FALSE(from.taken());
  ASSERT_EQ(S_FALSE, from.WriteCopy(DbPath("again.db").c_str(), &build));
  EXPECT_TRUE(build);
  from.Abandon();
}

}  // namespace
