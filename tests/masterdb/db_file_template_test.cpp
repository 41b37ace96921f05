// The template of new database files: nothing to copy before a file was
// taken, the first file taken stays the template, and a copy is that file
// whole, its write-ahead log included.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>

#include "masterdb_fixture.h"
#include "migration/db_file_template.h"
#include "support/file_probe.h"

namespace {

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

TEST_F(DbFileTemplateTest, CopiesTheFirstTakenFileWholeAndNothingBefore) {
  DbFileTemplate from;
  const std::string copy = DbPath("copy.db");
  EXPECT_FALSE(from.taken());
  EXPECT_EQ(S_FALSE, from.WriteCopy(copy.c_str()));
  EXPECT_FALSE(std::filesystem::exists(copy));

  const std::string first = DbPath("first.db");
  RefPtr<SqliteDatabase> database = MakeFile(first, 3);
  ASSERT_EQ(S_OK, from.Take(database.get(), first.c_str()));
  EXPECT_TRUE(from.taken());
  const std::string second = DbPath("second.db");
  RefPtr<SqliteDatabase> other = MakeFile(second, 5);
  ASSERT_EQ(S_OK, from.Take(other.get(), second.c_str()));

  ASSERT_EQ(S_OK, from.WriteCopy(copy.c_str()));
  EXPECT_EQ(std::vector<std::string>{"3"}, Rows(copy, "SELECT count(*) FROM T"));
  EXPECT_EQ(std::vector<std::string>{"wal"}, Rows(copy, "PRAGMA journal_mode"));
  EXPECT_EQ(0600u, FileModeBits(copy));
  EXPECT_EQ(std::vector<std::string>{"ok"}, Rows(copy, "PRAGMA integrity_check"));

  EXPECT_EQ(E_INVALIDARG, from.Take(nullptr, first.c_str()));
  EXPECT_EQ(E_INVALIDARG, from.WriteCopy(""));
}

}  // namespace
