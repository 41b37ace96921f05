/*
 * Reads error rows from the master database and turns them into table rows for the report pages.
 * The list methods choose a view by run id, and ReadErrors copies each row into a provider object
 * through Create; BuildCells later renders such an object as cells. A database that cannot be
 * opened or a view that cannot be prepared gives an empty result with S_OK, so a page shows no
 * errors instead of failing.
 */
#include "migration/reports/db_providers/db_error_provider.h"

#include <new>

#include "platform/code_page.h"
#include "platform/win_format.h"
#include "utilities/core/function_frame.h"

// The order must match the order in which BuildCells adds its cells: four texts, then the users
// and the messages affected.
const std::vector<std::u16string>& ErrorDataProvider::GetColumnTitles() const {
  static const std::vector<std::u16string> titles = {u"Error Code",        u"Severity",       u"Error Summary",
                                                     u"Error Description", u"Users Affected", u"Messages Affected"};
  return titles;
}

HRESULT ErrorDataProvider::BuildCells(const PageParameters& parameters) {
  FRAME_BEGIN("ErrorDataProvider::BuildCells", TRACE_CAT_MIGRATION);
  // A copy, because the link needs this row's error code added while the caller's parameters stay
  // as they are for the other rows.
  PageParameters p = parameters;
  for (const std::u16string* text : {&error_code, &severity, &summary, &description}) {
    FRAME_CHECK_HR(AddTextCell(*text));
  }
  p[kParamErrorId] = error_code;
  // The count becomes a link when the row has a user list and at least one user; a count of 0, or
  // a history row, stays plain text.
  FRAME_CHECK_HR(AddLinkOrTextCell(users_listed && users_affected > 0, BuildPageUrl(ReportPage::kErrorUserList, p),
                                   FormatInt(users_affected)));
  FRAME_CHECK_HR(AddTextCell(FormatInt(messages_affected)));
  FRAME_RETURN();
}

HRESULT DbErrorProvider::Create(const DbObjectError& row, DbErrorProvider** error) {
  if (error == nullptr) return E_INVALIDARG;
  *error = nullptr;
  // The nothrow form turns a failed allocation into E_OUTOFMEMORY, the one failure ReadErrors
  // passes on.
  DbErrorProvider* created = new (std::nothrow) DbErrorProvider();
  if (created == nullptr) return E_OUTOFMEMORY;
  created->error_code = row.error_code;
  created->description = row.description;
  created->summary = row.summary;
  created->severity = FormatInt(row.severity);
  created->users_affected = row.users_affected;
  created->messages_affected = row.messages_affected;
  *error = created;
  return S_OK;
}

// Appends to the list without clearing it, which the callers do beforehand. Since Receive supplies
// a valid output, Create can fail here just for lack of memory.
HRESULT DbErrorProvider::ReadErrors(SqliteStatement* statement, ProviderList<DbErrorProvider>* list) {
  DbObjectError row;
  const HRESULT hr = ReadRows(statement, &row, [list](const DbObjectError& read) {
    RefPtr<DbErrorProvider> error;
    const HRESULT created = Create(read, error.Receive());
    if (SUCCEEDED(created)) list->push_back(std::move(error));
    return created;
  });
  // A row of the wrong shape ends the list with the rows before it.
  return hr == E_OUTOFMEMORY ? hr : S_OK;
}

HRESULT DbErrorProvider::GetErrorDataList(const PageParameters& parameters, ProviderList<DbErrorProvider>* list) {
  FRAME_BEGIN("DbErrorProvider::GetErrorDataList", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(list != nullptr);
  list->clear();
  const int32_t run_id = GetRunId(parameters);
  RefPtr<DbConnection> connection;
  if (FAILED(OpenMasterDatabase(&connection))) FRAME_RETURN();
  SqliteStatement statement;
  // Any id of 0 or less reads all runs here, unlike GetRunFilteredList, where a negative id gives
  // no rows.
  const HRESULT prepared = run_id <= 0 ? connection->PrepareAll(&statement, "ViewErrorAggregateDetails")
                                       : connection->PrepareRunId(&statement, "ViewErrorDetails", run_id);
  if (FAILED(prepared)) FRAME_RETURN();
  FRAME_CHECK_HR(ReadErrors(&statement, list));
  FRAME_RETURN();
}

HRESULT DbErrorProvider::GetRunFilteredList(const PageParameters& parameters, const char* view,
                                            const char* aggregate_view, ProviderList<DbErrorProvider>* list) {
  FRAME_BEGIN("DbErrorProvider::GetRunFilteredList", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(list != nullptr);
  list->clear();
  const int32_t run_id = GetRunId(parameters);
  // With both views given, run 7 reads the run view, run 0 the aggregate view and run -1 nothing.
  // With a null run view, run 7 also gives an empty list, so the null never reaches PrepareRunId.
  if (run_id < 0 || (run_id > 0 && view == nullptr)) FRAME_RETURN();
  RefPtr<DbConnection> connection;
  if (FAILED(OpenMasterDatabase(&connection))) FRAME_RETURN();
  SqliteStatement statement;
  const HRESULT prepared =
      run_id == 0 ? connection->PrepareAll(&statement, aggregate_view)
                  : connection->PrepareRunId(&statement, view, run_id);
  if (FAILED(prepared)) FRAME_RETURN();
  FRAME_CHECK_HR(ReadErrors(&statement, list));
  FRAME_RETURN();
}

HRESULT DbErrorProvider::GetErrorUserList(const PageParameters& parameters, ProviderList<DbErrorProvider>* list) {
  return GetRunFilteredList(parameters, "ViewErrorUserDetails", "ViewErrorUserAggregateDetails", list);
}

HRESULT DbErrorProvider::GetErrorRunList(const PageParameters& parameters, ProviderList<DbErrorProvider>* list) {
  return GetRunFilteredList(parameters, "ViewErrorRunDetails", "ViewErrorRunAggregateDetails", list);
}

// Passing no run view confines the history to run 0.
HRESULT DbErrorProvider::GetErrorHistoryList(const PageParameters& parameters, ProviderList<DbErrorProvider>* list) {
  const HRESULT hr = GetRunFilteredList(parameters, nullptr, "ViewErrorHistoryDetails", list);
  // A null list has already been refused by the call above, but its error code still has to be
  // returned, so the loop is skipped. Clearing users_listed makes BuildCells show the count
  // without a link.
  if (list != nullptr) {
    for (const RefPtr<DbErrorProvider>& error : *list) error->users_listed = false;
  }
  return hr;
}

HRESULT DbErrorProvider::GetErrorData(const PageParameters& parameters, DbErrorProvider** error) {
  FRAME_BEGIN("DbErrorProvider::GetErrorData", TRACE_CAT_MIGRATION);
  // Cleared before the argument check, so each early return below leaves the caller with null,
  // meaning no such error.
  if (error != nullptr) *error = nullptr;
  FRAME_CHECK_ARG(error != nullptr);
  const int32_t run_id = GetRunId(parameters);
  std::string sql;
  if (run_id <= 0) {
    sql = "select * from ViewErrorAggregateDetails where ErrorCode = ?";
  } else {
    // The run id is a number and can be formatted into the text; the error code is text from the
    // page's parameters and is bound instead, so quotes in it cannot change the statement.
    FormatNarrow(&sql, "select * from ViewErrorDetails where MigrationId = %d and ErrorCode = ?", run_id);
  }
  RefPtr<DbConnection> connection;
  if (FAILED(OpenMasterDatabase(&connection))) FRAME_RETURN();
  SqliteStatement statement;
  if (FAILED(connection->Prepare(&statement, sql.c_str()))) FRAME_RETURN();
  // A named local keeps the UTF-8 bytes alive while the row is read below.
  const std::string error_id = Utf16ToUtf8(GetErrorId(parameters));
  FRAME_CHECK_HR(statement.BindArg(1, error_id.c_str()));
  DbObjectError row;
  ScopedStatementReset cursor(&statement);
  // One row at most is read. No match and a failed read both end here, with S_OK and a null
  // object.
  if (row.TryGetObjectFromCursor(&cursor) != S_OK) FRAME_RETURN();
  FRAME_CHECK_HR(Create(row, error));
  FRAME_RETURN();
}
