// The read side of the migration databases: a read-only connection to the
// master database or to one user's database, the report queries prepared on
// it, and the report view files that create the report views.
#pragma once

#include <cstdint>
#include <string>

#include "utilities/commandlineflags/flags.h"
#include "migration_db/db_objects/sql_file_splitter.h"
#include "platform/hresult.h"
#include "utilities/core/holders.h"
#include "platform/ref_counted.h"
#include "utilities/sqlite/sqlite_database.h"
#include "utilities/sqlite/sqlite_statement.h"

DECLARE_bool(reporting_load_sql);

// The report view files, by index; they lie beside the running program.
constexpr int32_t kReportViewErrors = 0;   // "01_error.sql", master database
constexpr int32_t kReportViewUsers = 1;    // "02_user.sql", master database
constexpr int32_t kReportViewRuns = 2;     // "03_run.sql", master database
constexpr int32_t kReportViewFolders = 3;  // "04_folder.sql", each user's database
constexpr int32_t kReportViewItems = 4;    // "05_message.sql", each user's database
constexpr int32_t kReportViewFileCount = 5;

// The file name of a view file index, or null for an unknown index.
const char* GetReportViewFileName(int32_t file_index);

// A view file that failed to open.
constexpr HRESULT HR_REPORT_VIEW_FILE_UNREADABLE = MakeHresult(0x80042087);

class DbConnection : public RefCounted {
 public:
  // Opens, read-only, the database of that file name in the migration
  // database folder; an empty or null name opens the master database. A
  // missing file is 0x80070002: the read side never creates a database.
  static HRESULT CreateInstance(const char16_t* database_name, DbConnection** connection);

  // Closes the database and drops it; S_OK without one.
  HRESULT CloseDB();
  // Prepares the SQL text on the connection.
  HRESULT Prepare(SqliteStatement* statement, const char* sql);
  // "select * from <view or table>".
  HRESULT PrepareAll(SqliteStatement* statement, const char* name);
  // "select * from <view> where MigrationId = <run id>".
  HRESULT PrepareRunId(SqliteStatement* statement, const char* view, int32_t run_id);
  // The row of Errors whose ErrorCode the caller binds to parameter 1.
  HRESULT PrepareError(SqliteStatement* statement);

  // Runs the statements of a view file into a database, each view after a
  // DROP VIEW IF EXISTS of it. With views_exist set nothing runs unless the
  // flag reporting_load_sql is set.
  static HRESULT LoadSqlFileInDb(bool views_exist, int32_t file_index, SqliteDatabase* database);
  // The statements of a view file. The files are read once per process; a
  // file that could not be read is tried again at the next call. The list
  // belongs to the process-wide map and lives until the process ends.
  static HRESULT ParseSqlFile(int32_t file_index, const SqlStatementList** statements);
  // Reads one view file into the map (ParseSqlFile only).
  static HRESULT LoadSqlFileInMap(int32_t file_index);
  // Runs a file's statements in order, each view after a DROP VIEW IF
  // EXISTS of it; the first failure ends it.
  static HRESULT RunSqlStatements(const SqlStatementList& statements, SqliteDatabase* database);

  bool is_open() const { return open_; }
  bool is_master() const { return master_; }
  SqliteDatabase* database() const { return database_.get(); }

 private:
  DbConnection() = default;
  ~DbConnection() override;

  RefPtr<SqliteDatabase> database_;
  bool open_ = false;
  bool master_ = false;
};

// Tests: read the view files from another folder (empty: beside the program)
// and forget the files read so far.
void SetReportViewFolderForTesting(const std::string& folder);
