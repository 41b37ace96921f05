// The fixture of the migration database hardening tests: the database tests'
// fixture (a fresh database folder per test, raw reads of the files), with
// the process tracer writing every line where a test reads the trace.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "masterdb/masterdb_fixture.h"
#include "migration_db/migration_db.h"
#include "platform/code_page.h"
#include "support/trace_capture.h"
#include "utilities/core/binary_value.h"

class MigDbHardeningTest : public MasterDbTest {
 protected:
  // Tests that read the trace start the tracer; the others run without one.
  explicit MigDbHardeningTest(bool trace = false) : trace_enabled_(trace) {}

  void SetUp() override {
    MasterDbTest::SetUp();
    if (!trace_enabled_) return;
    // The tracer's log folder holds the databases' folder: find it again.
    ASSERT_TRUE(trace_.Start(temp_.path()));
    ASSERT_EQ(S_OK, MigrationDb::GetMigrationDbPath(folder_.Receive()));
    folder_utf8_ = Utf16ToUtf8(folder_.get());
  }

  // The files of the database folder whose names contain the text.
  std::vector<std::string> FilesWith(const std::string& text) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_utf8_)) {
      const std::string name = entry.path().filename().string();
      if (name.find(text) != std::string::npos) names.push_back(name);
    }
    return names;
  }

  // The one integer a query on a file gives; -1 when it gives anything else.
  static int Count(const std::string& path, const char* sql) {
    const std::vector<std::string> rows = Rows(path, sql);
    if (rows.size() != 1 || rows[0].empty() || rows[0].find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(rows[0]);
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
  TraceCapture trace_;
};

class MigDbTracedTest : public MigDbHardeningTest {
 protected:
  MigDbTracedTest() : MigDbHardeningTest(true) {}
};
