// The fixture of the database tests: a fresh migration database folder per
// test (through the log folder under a temporary folder), the flags at their
// defaults, and raw SQLite access to check what the databases hold.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"
#include "utilities/sqlite/sqlite_database.h"

class MasterDbTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The path of a file in the migration database folder.
  std::string DbPath(const std::string& name) const { return folder_utf8_ + "/" + name; }
  std::string MasterPath() const { return DbPath("migration_db.db"); }

  // A read-write connection of the test's own to a database file.
  static RefPtr<SqliteDatabase> Open(const std::string& path);
  // Runs SQL on a file through a connection of the test's own.
  static void ExecOn(const std::string& path, const char* sql);
  // The column names of the result of a query.
  static std::vector<std::string> ColumnNames(const std::string& path, const std::string& sql);
  // The rows of a query, each row's values joined with "|" (NULL as "NULL").
  static std::vector<std::string> Rows(const std::string& path, const std::string& sql);

  // A folder of view files: copies of the installed ones, for tests that
  // change or remove one.
  std::string CopyViewFilesTo(const std::string& name) const;
  static std::string ReadFile(const std::string& path);
  static void WriteFile(const std::string& path, const std::string& content);

  TempFolder temp_;
  CoTaskMemStringW folder_;
  std::string folder_utf8_;
};
