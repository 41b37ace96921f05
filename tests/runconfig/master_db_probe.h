// Reads of the master migration database of the test's log folder.
#pragma once

#include <filesystem>
#include <string>

#include "migration_db/migration_db.h"
#include "platform/code_page.h"
#include "support/sqlite_query.h"
#include "utilities/core/co_task_mem_string.h"

inline std::string MasterDbPath() {
  CoTaskMemStringW folder;
  if (FAILED(MigrationDb::GetMigrationDbPath(folder.Receive()))) return std::string();
  return Utf16ToUtf8(folder.get()) + "/migration_db.db";
}

// The integer of a query; -1 without a row (or a file).
inline int32_t MasterDbInt(const std::string& sql) {
  if (!std::filesystem::exists(MasterDbPath())) return -1;
  RefPtr<SqliteDatabase> database = OpenTestDatabase(MasterDbPath());
  return database ? QueryInt(database.get(), sql.c_str()) : -1;
}
