/*
 * Gives each database test a private folder and direct access to the files in it. SetUp()
 * redirects the user folders to a temporary one and resets the flags before it asks for the
 * database path, which the path helpers then build on. Rows() and ColumnNames() open a read-only
 * connection per call and close it again, while ExecOn() writes through the database wrapper.
 */
#include "masterdb_fixture.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "migration_db/db_objects/db_connection.h"
#include "migration_db/migration_db.h"
#include "migration_db/migration_engine_flags.h"
#include "platform/code_page.h"
#include "platform/known_folders.h"
#include "support/sqlite_query.h"

void MasterDbTest::SetUp() {
  ASSERT_TRUE(temp_.ok());
  // Both variables must be set before the path is requested below, or it would resolve to the real
  // user's folders.
  setenv("XDG_DATA_HOME", temp_.File("data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", temp_.File("config").c_str(), 1);
  FLAGS_reporting_load_sql = false;
  FLAGS_enable_error_reports = true;
  SetReportViewFolderForTesting("");
  ASSERT_EQ(S_OK, MigrationDb::GetMigrationDbPath(folder_.Receive()));
  folder_utf8_ = Utf16ToUtf8(folder_.get());
}

void MasterDbTest::TearDown() {
  // Reset here too, because a failed ASSERT can leave a test before it restores a flag.
  FLAGS_reporting_load_sql = false;
  FLAGS_enable_error_reports = true;
  SetReportViewFolderForTesting("");
}

RefPtr<SqliteDatabase> MasterDbTest::Open(const std::string& path) { return OpenTestDatabase(path); }

void MasterDbTest::ExecOn(const std::string& path, const char* sql) {
  RefPtr<SqliteDatabase> database = Open(path);
  ASSERT_TRUE(database);
  ASSERT_EQ(S_OK, database->Exec(sql)) << sql;
  // Closed explicitly, so the change is complete before the test opens the file again.
  ASSERT_EQ(S_OK, database->Close());
}

std::vector<std::string> MasterDbTest::ColumnNames(const std::string& path, const std::string& sql) {
  std::vector<std::string> names;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      // Preparing is enough to learn the names; the query is never stepped. A failure gives an
      // empty list.
      for (int i = 0; i < sqlite3_column_count(statement); ++i) names.push_back(sqlite3_column_name(statement, i));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return names;
}

std::vector<std::string> MasterDbTest::Rows(const std::string& path, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  // Read-only mode never creates a missing file; the result is then empty.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
          if (i > 0) row += "|";
          const unsigned char* text = sqlite3_column_text(statement, i);
          // A NULL has no text pointer to append, so the word takes its place.
          row += sqlite3_column_type(statement, i) == SQLITE_NULL ? "NULL" : reinterpret_cast<const char*>(text);
        }
        rows.push_back(row);
      }
    } else {
      // A bad query yields its message as a row, which cannot pass for an empty result.
      rows.push_back(std::string("prepare failed: ") + sqlite3_errmsg(db));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return rows;
}

std::string MasterDbTest::CopyViewFilesTo(const std::string& name) const {
  std::string program;
  GetProgramPath(&program);
  // Cuts the program's name off: "/a/b/test" becomes "/a/b".
  const std::string installed = program.substr(0, program.rfind('/'));
  const std::string folder = temp_.File(name);
  std::filesystem::create_directories(folder);
  for (int32_t i = 0; i < kReportViewFileCount; ++i) {
    const std::string file = GetReportViewFileName(i);
    // Overwriting lets a test restore changed files by calling again with the same name.
    std::filesystem::copy_file(installed + "/" + file, folder + "/" + file,
                               std::filesystem::copy_options::overwrite_existing);
  }
  return folder;
}

std::string MasterDbTest::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void MasterDbTest::WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}
