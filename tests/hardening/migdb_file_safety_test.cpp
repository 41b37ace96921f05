// What the migration databases do with their files: a file that is not a
// database is set aside and rebuilt, never kept failing nor deleted, and the
// files (logs and journals included) are readable by their owner only.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "migdb_hardening_fixture.h"
#include "migration_db/db_file_ops.h"
#include "migration_db/master_migration_db.h"
#include "migration_db/migration_user_db.h"
#include "support/faulty_file_system.h"

namespace {

constexpr size_t kJunkBytes = 4096;

std::string Junk() {
  std::string bytes(kJunkBytes, '\0');
  uint32_t state = 0x2545F491u;
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

unsigned ModeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0xFFFF;
  return st.st_mode & 0777;
}

time_t FixedClock() { return 1700000000; }  // 2023-11-14T22:13:20Z

class FileSafetyTest : public MigDbTracedTest {
 protected:
  void SetUp() override {
    MigDbTracedTest::SetUp();
    SetDbFileClock(FixedClock);
  }
  void TearDown() override { SetDbFileClock(nullptr); }

 public:
  HRESULT OpenMaster() {
    RefPtr<IMigrationMasterDb> master;
    const HRESULT hr = MasterMigrationDbImpl::CreateInstance(master.Receive());
    if (SUCCEEDED(hr)) hr_add_ = master->AddMigration(u"run", 1, &id_);
    if (SUCCEEDED(hr) && while_open_) while_open_();
    return hr;
  }
  HRESULT OpenUser() {
    RefPtr<IMigrationUserDb> user;
    const HRESULT hr = MigrationUserDbImpl::CreateInstance(folder_.get(), u"ann", user.Receive());
    if (SUCCEEDED(hr)) {
      // A new folder each time, so each open adds a row.
      UserDbFolderRecord folder;
      const std::u16string name = u"store/Folder " + Utf8ToUtf16(std::to_string(++user_opens_));
      folder.folder_name.Assign(name.c_str());
      bool found = false;
      hr_add_ = user->AddAndGetFolderId(&folder, &found, &id_);
      if (while_open_) while_open_();
    }
    return hr;
  }

 protected:
  HRESULT hr_add_ = E_FAIL;
  int32_t id_ = 0;
  int user_opens_ = 0;
  // Runs while an open helper still holds its database.
  std::function<void()> while_open_;
};

struct DatabaseCase {
  const char* name;
  const char* file;
  HRESULT (FileSafetyTest::*open)();
  const char* table;
};

const DatabaseCase kDatabases[] = {
    {"master", "migration_db.db", &FileSafetyTest::OpenMaster, "Migrations"},
    {"user", "ann", &FileSafetyTest::OpenUser, "Folders"},
};

TEST_F(FileSafetyTest, AFileOfJunkIsSetAsideAndRebuilt) {
  const std::string junk = Junk();
  for (const DatabaseCase& database : kDatabases) {
    SCOPED_TRACE(database.name);
    const std::string path = DbPath(database.file);
    WriteAll(path, junk);

    ASSERT_EQ(S_OK, (this->*database.open)());
    EXPECT_EQ(S_OK, hr_add_);
    EXPECT_EQ(1, id_);

    // The junk is kept, byte for byte, under the set-aside name.
    const std::string aside = path + ".unsupported-20231114T221320Z";
    EXPECT_EQ(junk, ReadAll(aside));
    EXPECT_EQ(std::vector<std::string>{std::string(database.file) + ".unsupported-20231114T221320Z"},
              FilesWith(std::string(database.file) + ".unsupported"));
    EXPECT_EQ(1u, trace_.LinesWith("Moved it to " + aside).size());
    // A new database stands in its place, with the row just written.
    EXPECT_EQ(std::vector<std::string>{"1"}, Rows(path, std::string("SELECT count(*) FROM ") + database.table));
    // The next open keeps it.
    ASSERT_EQ(S_OK, (this->*database.open)());
    EXPECT_EQ(std::vector<std::string>{"2"}, Rows(path, std::string("SELECT count(*) FROM ") + database.table));
    EXPECT_EQ(1u, FilesWith(std::string(database.file) + ".unsupported").size());
  }
}

TEST_F(FileSafetyTest, DatabasesAndTheirLogsAreTheOwnersOnly) {
  const mode_t previous = umask(0);
  for (const DatabaseCase& database : kDatabases) {
    SCOPED_TRACE(database.name);
    const std::string path = DbPath(database.file);
    // The write-ahead log and its index exist while the database is open;
    // they hold the same data.
    int checked = 0;
    while_open_ = [&] {
      ++checked;
      EXPECT_EQ(std::vector<std::string>{"wal"}, Rows(path, "PRAGMA journal_mode"));
      EXPECT_EQ(0600u, ModeOf(path));
      EXPECT_EQ(0600u, ModeOf(path + "-wal"));
      EXPECT_EQ(0600u, ModeOf(path + "-shm"));
    };
    ASSERT_EQ(S_OK, (this->*database.open)());
    ASSERT_EQ(S_OK, hr_add_);
    EXPECT_EQ(1, checked);
    EXPECT_EQ(0600u, ModeOf(path));
  }
  umask(previous);
}

// Side files left behind (a log another connection keeps, a journal of an
// earlier version) lose their group and other permissions on the next open.
TEST_F(FileSafetyTest, AnExistingOpenFileIsMadeTheOwnersOnly) {
  ASSERT_EQ(S_OK, OpenMaster());
  sqlite3* holder = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(MasterPath().c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(holder, "SELECT count(*) FROM Migrations", nullptr, nullptr, nullptr));
  WriteAll(MasterPath() + "-journal", "");
  ASSERT_EQ(0, chmod(MasterPath().c_str(), 0644));
  for (const std::string_view suffix : kDbSideFileSuffixes) {
    ASSERT_EQ(0, chmod((MasterPath() + std::string(suffix)).c_str(), 0666)) << suffix;
  }
  ASSERT_EQ(S_OK, OpenMaster());
  EXPECT_EQ(0600u, ModeOf(MasterPath()));
  for (const std::string_view suffix : kDbSideFileSuffixes) {
    EXPECT_EQ(0600u, ModeOf(MasterPath() + std::string(suffix))) << suffix;
  }
  sqlite3_close(holder);
}

// The file system refuses the new database file (full disk, no permission):
// the open fails with that error, traced, and leaves nothing behind; once the
// file system works again the database is made as usual.
TEST_F(FileSafetyTest, ADatabaseFileThatCannotBeCreatedFailsTheOpen) {
  for (const int error : {ENOSPC, EACCES}) {
    SCOPED_TRACE(error);
    {
      FaultyFileSystem files;
      files.LimitToPathsUnder(MasterPath());
      files.FailNth(FileOp::kOpen, 1, error, true);
      EXPECT_EQ(HresultFromErrno(error), OpenMaster());
      EXPECT_TRUE(files.Failed());
    }
    EXPECT_TRUE(FilesWith("migration_db.db").empty());
  }
  EXPECT_FALSE(trace_.LinesWith("MigrationDb::CreateDb").empty());
  ASSERT_EQ(S_OK, OpenMaster());
  EXPECT_EQ(S_OK, hr_add_);
  EXPECT_EQ(0600u, ModeOf(MasterPath()));
}

}  // namespace
