#include "migration_db/db_objects/db_connection.h"

#include <sqlite3.h>

#include <atomic>
#include <map>
#include <new>
#include <sstream>
#include <string>

#include "migration_db/migration_db.h"
#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/known_folders.h"
#include "platform/win_format.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/critical_section.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

DEFINE_bool(reporting_load_sql, false,
            u"To force loading all the reporting SQL files every time the application is run.");

namespace {

constexpr const char* kReportViewFileNames[kReportViewFileCount] = {
    "01_error.sql", "02_user.sql", "03_run.sql", "04_folder.sql", "05_message.sql"};

// The page cache of a connection (32 MiB at most, taken as pages are read).
constexpr char kReadCacheSizePragma[] = "PRAGMA cache_size = -32768";

// The master database's files first, then the users' files.
constexpr int32_t kLoadOrder[kReportViewFileCount] = {0, 2, 1, 3, 4};

// The statements of the view files read so far. A list, once in the map, is
// never changed, so the pointers handed out stay valid.
struct StatementMap {
  CriticalSection lock;
  std::map<int32_t, SqlStatementList> files;
  std::atomic<bool> complete{false};
  std::string folder_override;
};

StatementMap& GetStatementMap() {
  static StatementMap map;
  return map;
}

HRESULT GetReportViewFolder(std::string* folder) {
  StatementMap& map = GetStatementMap();
  if (!map.folder_override.empty()) {
    *folder = map.folder_override;
    return S_OK;
  }
  std::string program;
  const HRESULT hr = GetProgramPath(&program);
  if (FAILED(hr)) return hr;
  const size_t slash = program.rfind('/');
  *folder = slash == std::string::npos ? std::string(".") : program.substr(0, slash);
  return S_OK;
}

bool FileExists(const std::string& path) {
  FileInfo info;
  return GetFileSystem()->Stat(path, true, &info) == 0 && info.kind != FileKind::kMissing;
}

}  // namespace

const char* GetReportViewFileName(int32_t file_index) {
  if (file_index < 0 || file_index >= kReportViewFileCount) return nullptr;
  return kReportViewFileNames[file_index];
}

void SetReportViewFolderForTesting(const std::string& folder) {
  StatementMap& map = GetStatementMap();
  CriticalSectionLock guard(map.lock);
  map.folder_override = folder;
  map.files.clear();
  map.complete = false;
}

DbConnection::~DbConnection() {
  CloseDB();
  database_.Release();
}

HRESULT DbConnection::CreateInstance(const char16_t* database_name, DbConnection** connection) {
  FRAME_BEGIN("DbConnection::CreateInstance", TRACE_CAT_MIGRATION);
  if (connection != nullptr) *connection = nullptr;
  FRAME_CHECK_ARG(connection != nullptr);
  CoTaskMemStringW folder;
  FRAME_CHECK_HR(MigrationDb::GetMigrationDbPath(folder.Receive()));
  const bool master = database_name == nullptr || database_name[0] == u'\0';
  const char16_t* name = master ? kMasterDbFileName : database_name;
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Opening DB connection. Path=%s, DB=%s", folder.get(), name);
  CoTaskMemStringA path;
  FRAME_CHECK_HR(MigrationDb::GetDbFileName(folder.get(), name, path.Receive()));
  if (!FileExists(path.get())) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Failed to find file. Path=%s, DB=%s", folder.get(), name);
    FRAME_FAIL_NO_ASSERT(HR_FILE_NOT_FOUND);
  }
  RefPtr<DbConnection> created(new (std::nothrow) DbConnection());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  created->database_.Attach(new (std::nothrow) SqliteDatabase());
  if (!created->database_) FRAME_FAIL(E_OUTOFMEMORY);
  // The wrapper makes every call on the connection under its connection
  // lock, so SQLite's own lock around each call (each column read of a row)
  // would only repeat it.
  FRAME_CHECK_HR(created->database_->Open(path.get(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX));
  // A report page reads most of the master database through a connection of
  // its own, the list of every user of all runs some pages several times
  // over: with the default cache (2 MiB) those pages are read from the file
  // again. Should the pragma fail, the default cache serves.
  static_cast<void>(created->database_->Exec(kReadCacheSizePragma));
  created->open_ = true;
  created->master_ = master;
  *connection = created.Detach();
  FRAME_RETURN();
}

HRESULT DbConnection::CloseDB() {
  FRAME_BEGIN("DbConnection::CloseDB", TRACE_CAT_MIGRATION);
  if (!database_) FRAME_RETURN();
  FRAME_CHECK_HR(database_->Close());
  database_.Release();
  open_ = false;
  FRAME_RETURN();
}

HRESULT DbConnection::Prepare(SqliteStatement* statement, const char* sql) {
  FRAME_BEGIN("DbConnection::Prepare", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(statement != nullptr);
  FRAME_CHECK_ARG(sql != nullptr);
  if (!database_) FRAME_FAIL(HR_INVALID_STATE);
  Tracer* tracer = GetGlobalTracer();
  if (Tracer::IsEnabled(tracer, TRACE_LEVEL_VERBOSE, TRACE_CAT_MIGRATION)) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Executing: %S", sql);
  }
  FRAME_CHECK_HR(statement->PrepareQuery(database_.get(), sql));
  FRAME_RETURN();
}

HRESULT DbConnection::PrepareAll(SqliteStatement* statement, const char* name) {
  FRAME_BEGIN("DbConnection::PrepareAll", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(statement != nullptr);
  FRAME_CHECK_ARG(name != nullptr && name[0] != '\0');
  const std::string sql = std::string("select * from ") + name;
  FRAME_CHECK_HR(Prepare(statement, sql.c_str()));
  FRAME_RETURN();
}

HRESULT DbConnection::PrepareRunId(SqliteStatement* statement, const char* view, int32_t run_id) {
  FRAME_BEGIN("DbConnection::PrepareRunId", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(statement != nullptr);
  FRAME_CHECK_ARG(view != nullptr && view[0] != '\0');
  std::string sql;
  if (FormatNarrow(&sql, "select * from %s where %s = %d", view, "MigrationId", run_id) < 0) FRAME_FAIL(E_FAIL);
  FRAME_CHECK_HR(Prepare(statement, sql.c_str()));
  FRAME_RETURN();
}

HRESULT DbConnection::PrepareError(SqliteStatement* statement) {
  FRAME_BEGIN("DbConnection::PrepareError", TRACE_CAT_MIGRATION);
  FRAME_CHECK_HR(Prepare(statement, "select * from Errors where ErrorCode = ?"));
  FRAME_RETURN();
}

HRESULT DbConnection::LoadSqlFileInDb(bool views_exist, int32_t file_index, SqliteDatabase* database) {
  FRAME_BEGIN("DbConnection::LoadSqlFileInDb", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(database != nullptr);
  if (views_exist && !FLAGS_reporting_load_sql) {
    TRACE_FRAME(TRACE_LEVEL_INFO,
                u"Not loading SQL files, because --reporting_load_sql is %s and the views%s already exist.",
                u"disabled", u"");
    FRAME_RETURN();
  }
  const SqlStatementList* statements = nullptr;
  FRAME_CHECK_HR(ParseSqlFile(file_index, &statements));
  // A file runs as one transaction of its own when the caller has none
  // open: one journal write for the whole file, and a file that fails part
  // way leaves nothing of it behind. The connection lock keeps other
  // threads' statements out of it.
  CriticalSectionLock lock;
  FRAME_CHECK_HR(database->LockConnection(&lock));
  bool in_transaction = false;
  FRAME_CHECK_HR(database->GetExplicitTransactionOpen(&in_transaction));
  if (!in_transaction) FRAME_CHECK_HR(database->Exec("BEGIN TRANSACTION"));
  const HRESULT hr = RunSqlStatements(*statements, database);
  if (!in_transaction) {
    if (FAILED(hr)) {
      database->Exec("ROLLBACK TRANSACTION");
    } else {
      FRAME_CHECK_HR(database->Exec("COMMIT TRANSACTION"));
    }
  }
  FRAME_CHECK_HR(hr);
  FRAME_RETURN();
}

HRESULT DbConnection::RunSqlStatements(const SqlStatementList& statements, SqliteDatabase* database) {
  FRAME_BEGIN("DbConnection::RunSqlStatements", TRACE_CAT_MIGRATION);
  for (const std::string& statement : statements) {
    std::string drop;
    if (GetDropViewStatement(statement, &drop)) {
      TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Executing query: %S", drop.c_str());
      FRAME_CHECK_HR(database->Exec(drop.c_str()));
    }
    TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Executing query: %S", statement.c_str());
    FRAME_CHECK_HR(database->Exec(statement.c_str()));
  }
  FRAME_RETURN();
}

HRESULT DbConnection::ParseSqlFile(int32_t file_index, const SqlStatementList** statements) {
  FRAME_BEGIN("DbConnection::ParseSqlFile", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(statements != nullptr && *statements == nullptr);
  FRAME_CHECK_ARG(GetReportViewFileName(file_index) != nullptr);
  StatementMap& map = GetStatementMap();
  HRESULT load_result = S_OK;
  CriticalSectionLock guard;
  if (!map.complete.load(std::memory_order_acquire)) {
    guard.Lock(&map.lock);
    // Every file not read yet is tried, so a file that was missing is read
    // as soon as it is there; one missing file keeps the others usable.
    bool all_read = true;
    for (const int32_t index : kLoadOrder) {
      if (map.files.count(index) != 0) continue;
      const HRESULT hr = LoadSqlFileInMap(index);
      if (FAILED(hr)) {
        all_read = false;
        if (index == file_index) load_result = hr;
      }
    }
    if (all_read) map.complete.store(true, std::memory_order_release);
  }
  const auto found = map.files.find(file_index);
  if (found == map.files.end()) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Failed to find SQL file %S", GetReportViewFileName(file_index));
    FRAME_FAIL(FAILED(load_result) ? load_result : E_FAIL);
  }
  *statements = &found->second;
  FRAME_RETURN();
}

HRESULT DbConnection::LoadSqlFileInMap(int32_t file_index) {
  FRAME_BEGIN("DbConnection::LoadSqlFileInMap", TRACE_CAT_MIGRATION);
  const char* file_name = GetReportViewFileName(file_index);
  FRAME_CHECK_ARG(file_name != nullptr);
  StatementMap& map = GetStatementMap();
  CriticalSectionLock guard(map.lock);
  FRAME_CHECK_ARG(map.files.count(file_index) == 0);
  std::string folder;
  FRAME_CHECK_HR(GetReportViewFolder(&folder));
  const std::string path = JoinPath(folder, file_name);
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Loading SQL file %S", path.c_str());
  std::string content;
  if (ReadWholeFile(path, &content) != 0) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Failed to open %S", path.c_str());
    FRAME_FAIL(HR_REPORT_VIEW_FILE_UNREADABLE);
  }
  std::istringstream in(content);
  SqlStatementList statements;
  if (FAILED(SplitSqlStatements(in, &statements))) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Failed to open %S", path.c_str());
    FRAME_FAIL(HR_REPORT_VIEW_FILE_UNREADABLE);
  }
  for (const std::string& statement : statements) {
    TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Loading SQL: %S", statement.c_str());
  }
  map.files.emplace(file_index, std::move(statements));
  FRAME_RETURN();
}
