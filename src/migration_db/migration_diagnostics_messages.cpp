/*
 * Turns a failure code into readable text by looking it up in the master database. GetErrorMessage
 * makes the key, calls Initialize to open the shared connection on first use, then runs the one
 * prepared query under the lock and copies the result for the caller. If any of this fails, it
 * falls back to a text built from the code itself.
 */
#include "migration_db/migration_diagnostics_messages.h"

#include <memory>
#include <new>
#include <string>

#include "migration_db/db_objects/db_connection.h"
#include "migration_db/db_objects/db_object_error.h"
#include "migration_db/error_code_text.h"
#include "migration_db/master_migration_db.h"
#include "platform/win_format.h"
#include "utilities/core/critical_section.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/task_mem_text.h"

namespace {

// The process-wide lookup: the connection and its prepared error query.
struct ErrorLookup {
  CriticalSection lock;
  bool initialized = false;
  RefPtr<DbConnection> connection;
  // Declared after connection so that it is destroyed first, while its connection still exists.
  std::unique_ptr<SqliteStatement> statement;
};

ErrorLookup& GetErrorLookup() {
  static ErrorLookup lookup;
  return lookup;
}

char16_t* Duplicate(const char16_t* text) {
  char16_t* copy = nullptr;
  CoTaskMemStrDup(text, &copy);
  return copy;
}

// The row's details text, or S_FALSE when the code has no row.
HRESULT LookUp(const std::string& key, std::u16string* details) {
  // The caller must hold the lookup's lock after a successful Initialize, because the one
  // statement carries the bound key and the cursor.
  ErrorLookup& lookup = GetErrorLookup();
  ScopedStatementReset reset(lookup.statement.get());
  HRESULT hr = lookup.statement->BindArg(1, key.c_str());
  if (FAILED(hr)) return hr;
  DbObjectErrorInfo row;
  hr = row.TryGetObjectFromCursor(&reset);
  if (hr != S_OK) return hr;
  details->assign(row.details());
  return S_OK;
}

}  // namespace

HRESULT MigrationDiagnosticsMessages::Initialize() {
  FRAME_BEGIN("MigrationDiagnosticsMessages::Initialize", TRACE_CAT_MIGRATION);
  ErrorLookup& lookup = GetErrorLookup();
  CriticalSectionLock guard(lookup.lock);
  if (lookup.initialized) FRAME_RETURN();
  FRAME_CHECK_HR(MasterMigrationDbImpl::EnsureMasterMigrationDbExists());
  RefPtr<DbConnection> connection;
  FRAME_CHECK_HR(DbConnection::CreateInstance(u"", connection.Receive()));
  // A statement stays bound to the connection it was first prepared on.
  std::unique_ptr<SqliteStatement> statement(new (std::nothrow) SqliteStatement());
  if (!statement) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR(connection->PrepareError(statement.get()));
  // Published only once all steps have succeeded; an earlier failure leaves initialized false and
  // the shared fields untouched.
  lookup.statement = std::move(statement);
  lookup.connection = std::move(connection);
  lookup.initialized = true;
  FRAME_RETURN();
}

char16_t* MigrationDiagnosticsMessages::GetErrorMessage(HRESULT code) {
  const std::string key = ErrorCodeText(code);
  std::u16string details;
  HRESULT hr = Initialize();
  if (SUCCEEDED(hr)) {
    CriticalSectionLock guard(GetErrorLookup().lock);
    hr = LookUp(key, &details);
  }
  // Tests for S_OK, not SUCCEEDED, because S_FALSE means no row and must reach the fallback.
  if (hr == S_OK) {
    if (char16_t* text = Duplicate(details.c_str())) return text;
  }
  std::u16string unknown;
  // The code is padded to eight hex digits: 5 gives "Unknown Error 0x00000005".
  if (FormatWide(&unknown, u"%s 0x%08x", u"Unknown Error", static_cast<unsigned>(code)) >= 0) {
    if (char16_t* text = Duplicate(unknown.c_str())) return text;
  }
  return Duplicate(u"Unknown Error");
}
