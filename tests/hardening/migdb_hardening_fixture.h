// The fixture of the migration database hardening tests: a fresh database
// folder per test (the log folder under a temporary folder), optionally the
// process tracer writing every line, and raw reads of the files that go
// around the code under test.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "migration/db_objects/db_connection.h"
#include "migration/migration_db.h"
#include "migration/migration_engine_flags.h"
#include "platform/code_page.h"
#include "support/temp_folder.h"
#include "support/trace_capture.h"
#include "utilities/core/binary_value.h"
#include "utilities/core/co_task_mem_string.h"

class MigDbHardeningTest : public ::testing::Test {
 protected:
  // Tests that read the trace start the tracer; the others run without one.
  explicit MigDbHardeningTest(bool trace = false) : trace_enabled_(trace) {}

  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    setenv("XDG_DATA_HOME", temp_.File("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", temp_.File("config").c_str(), 1);
    FLAGS_reporting_load_sql = false;
    FLAGS_enable_error_reports = true;
    SetReportViewFolderForTesting("");
    if (trace_enabled_) {
      ASSERT_TRUE(trace_.Start(temp_.path()));
    }
    ASSERT_EQ(S_OK, MigrationDb::GetMigrationDbPath(folder_.Receive()));
    folder_utf8_ = Utf16ToUtf8(folder_.get());
  }

  std::string DbPath(const std::string& name) const { return folder_utf8_ + "/" + name; }
  std::string MasterPath() const { return DbPath("migration_db.db"); }

  // The files of the database folder whose names contain the text.
  std::vector<std::string> FilesWith(const std::string& text) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_utf8_)) {
      const std::string name = entry.path().filename().string();
      if (name.find(text) != std::string::npos) names.push_back(name);
    }
    return names;
  }

  // The rows of a query on a file, read with SQLite directly; each row's
  // values joined with "|", NULL as "NULL". A failure gives one "error: ..." row.
  static std::vector<std::string> Rows(const std::string& path, const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      rows.push_back(std::string("error: ") + sqlite3_errmsg(db));
      sqlite3_close(db);
      return rows;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      int rc = SQLITE_ROW;
      while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
          if (i > 0) row += "|";
          const unsigned char* text = sqlite3_column_text(statement, i);
          row += text == nullptr ? "NULL" : reinterpret_cast<const char*>(text);
        }
        rows.push_back(row);
      }
      if (rc != SQLITE_DONE) rows.push_back(std::string("error: ") + sqlite3_errmsg(db));
    } else {
      rows.push_back(std::string("error: ") + sqlite3_errmsg(db));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
  }

  // Runs SQL on a file with SQLite directly; false on failure.
  static bool ExecRaw(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
  }

  static BinaryValue Key(int value) {
    const BYTE bytes[4] = {static_cast<BYTE>(value >> 24), static_cast<BYTE>(value >> 16),
                           static_cast<BYTE>(value >> 8), static_cast<BYTE>(value)};
    return BinaryValue(bytes, 4);
  }

  bool trace_enabled_;
  TempFolder temp_;
  TraceCapture trace_;
  CoTaskMemStringW folder_;
  std::string folder_utf8_;
};

class MigDbTracedTest : public MigDbHardeningTest {
 protected:
  MigDbTracedTest() : MigDbHardeningTest(true) {}
};
