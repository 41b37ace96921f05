// A migration database with a small schema of the tests' own, and a fixture
// that points the log folder (and the settings) at a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "migration_db/migration_db.h"
#include "platform/code_page.h"
#include "support/temp_folder.h"
#include "support/trace_capture.h"
#include "utilities/core/co_task_mem_string.h"

class TestDb : public MigrationDb {
 public:
  ~TestDb() override { Close(); }
  void Close() override { ++closes; }
  HRESULT ValidateDb(SqliteDatabase* database, bool* valid) override {
    static const char* const kTables[] = {"Items", "Meta"};
    return DoTablesExist(database, kTables, 2, valid);
  }
  HRESULT CreateTables(SqliteDatabase* database) override {
    ++creates;
    HRESULT hr = database->Exec("CREATE TABLE Items (id INTEGER PRIMARY KEY, name TEXT)");
    if (SUCCEEDED(hr)) hr = database->Exec("CREATE TABLE Meta (key TEXT, value TEXT)");
    return hr;
  }
  HRESULT UpdateViews(SqliteDatabase* database) override {
    ++view_updates;
    return database->Exec("CREATE VIEW IF NOT EXISTS ItemNames AS SELECT name FROM Items");
  }

  int closes = 0;
  int creates = 0;
  int view_updates = 0;
};

class MigrationDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    setenv("XDG_DATA_HOME", temp_.File("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", temp_.File("config").c_str(), 1);
    // The log folder (and with it the databases' folder) is <temp>/logs.
    ASSERT_TRUE(trace_.Start(temp_.path()));
    ASSERT_EQ(S_OK, MigrationDb::GetMigrationDbPath(folder_.Receive()));
    folder_utf8_ = Utf16ToUtf8(folder_.get());
  }

  std::string PathOf(const std::string& name) const { return folder_utf8_ + "/" + name; }

  TempFolder temp_;
  TraceCapture trace_;
  CoTaskMemStringW folder_;
  std::string folder_utf8_;
};
