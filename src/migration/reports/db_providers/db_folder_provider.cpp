/*
 * Reads the folders of one user's database and turns each row into a line of a report table.
 * GetFolderDataList and GetFolderData take the aggregate view for a run id of 0 or less and the
 * per-run view otherwise, then hand their rows to Create, which derives the counts and the status.
 * BuildCells later renders those fields and compares the very strings that Create stored. Apart
 * from a null output pointer or lack of memory, trouble while reading shows as missing rows, not
 * as an error.
 */
#include "migration/reports/db_providers/db_folder_provider.h"

#include <new>

#include "platform/win_format.h"
#include "utilities/core/function_frame.h"

namespace {

// The index is the folder type of the database row and of the link parameter, so the order is
// fixed. ItemDataProvider::PrepareItems picks its view with the same numbers.
constexpr const char16_t* kTypeNames[] = {u"EMail", u"Calendar", u"Contacts"};

}  // namespace

const std::vector<std::u16string>& FolderDataProvider::GetColumnTitles() const {
  static const std::vector<std::u16string> titles = {u"Folder",          u"Folder Type",        u"Migration Status",
                                                     u"Total Messages", u"Processed Messages", u"Failed Messages"};
  return titles;
}

HRESULT FolderDataProvider::BuildCells(const PageParameters& parameters) {
  FRAME_BEGIN("FolderDataProvider::BuildCells", TRACE_CAT_MIGRATION);
  PageParameters p = LinkParameters(parameters);
  p[kParamFolderId] = FormatInt(folder_id);
  for (int32_t type = 0; type < 3; ++type) {
    // Maps the name back to its number, so "Calendar" puts 1 into the link. An empty name matches
    // nothing and leaves the parameter as LinkParameters returned it.
    if (type_name == kTypeNames[type]) p[kParamFolderType] = FormatInt(type);
  }
  // Every folder links to its details page; a failed one's in the error
  // flow.
  const ReportPage details = status_text == u"failed"
                                 ? ChooseFlowPage(parameters, ReportPage::kErrorFolderDetails, ReportPage::kFolderDetails)
                                 : ReportPage::kFolderDetails;
  FRAME_CHECK_HR(AddLinkOrTextCell(true, BuildPageUrl(details, p), folder_name));
  FRAME_CHECK_HR(AddTextCell(type_name));
  FRAME_CHECK_HR(AddTextCell(status_text));
  // The cells must follow the order of GetColumnTitles, here the last three columns.
  for (const int32_t count : {total, processed, failed}) FRAME_CHECK_HR(AddTextCell(FormatInt(count)));
  FRAME_RETURN();
}

HRESULT DbFolderProvider::Create(const DbObjectFolder& row, DbFolderProvider** folder) {
  if (folder == nullptr) return E_INVALIDARG;
  *folder = nullptr;
  DbFolderProvider* created = new (std::nothrow) DbFolderProvider();
  if (created == nullptr) return E_OUTOFMEMORY;
  created->folder_id = row.folder_id;
  created->folder_name = row.folder_name;
  // Another type keeps the defaults of the class, an empty name and -1, and never indexes
  // kTypeNames.
  if (row.folder_type >= 0 && row.folder_type < 3) {
    created->type_name = kTypeNames[row.folder_type];
    created->folder_type = row.folder_type;
  }
  created->failed = row.failed + row.failed_permanently;
  created->status_text = created->failed > 0 ? u"failed" : u"passed";
  created->total = row.total;
  // Failed messages count as processed: total 10 with 3 not processed, 1 failed and 1 failed
  // permanently gives processed 7, failed 2 and the status "failed".
  created->processed = row.total - row.not_processed;
  *folder = created;
  return S_OK;
}

HRESULT DbFolderProvider::GetFolderDataList(const PageParameters& parameters, ProviderList<DbFolderProvider>* list) {
  FRAME_BEGIN("DbFolderProvider::GetFolderDataList", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(list != nullptr);
  list->clear();
  const int32_t run_id = GetRunId(parameters);
  RefPtr<DbConnection> connection;
  if (FAILED(OpenUserDatabase(parameters, &connection))) FRAME_RETURN();
  SqliteStatement statement;
  const HRESULT prepared = run_id <= 0 ? connection->PrepareAll(&statement, "ViewFolderAggregateDetails")
                                       : connection->PrepareRunId(&statement, "ViewFolderDetails", run_id);
  if (FAILED(prepared)) FRAME_RETURN();
  DbObjectFolder row;
  const HRESULT hr = ReadRows(&statement, &row, [list](const DbObjectFolder& read) {
    RefPtr<DbFolderProvider> folder;
    const HRESULT created = Create(read, folder.Receive());
    if (SUCCEEDED(created)) list->push_back(std::move(folder));
    return created;
  });
  // Other read errors keep the folders listed so far and are not passed on.
  if (hr == E_OUTOFMEMORY) FRAME_FAIL(hr);
  FRAME_RETURN();
}

HRESULT DbFolderProvider::GetFolderData(const PageParameters& parameters, DbFolderProvider** folder) {
  FRAME_BEGIN("DbFolderProvider::GetFolderData", TRACE_CAT_MIGRATION);
  if (folder != nullptr) *folder = nullptr;
  FRAME_CHECK_ARG(folder != nullptr);
  const int32_t run_id = GetRunId(parameters);
  std::string sql;
  if (run_id <= 0) {
    FormatNarrow(&sql, "select * from ViewFolderAggregateDetails where FolderId = %d", GetFolderId(parameters));
  } else {
    FormatNarrow(&sql, "select * from ViewFolderDetails where MigrationId = %d and FolderId = %d", run_id,
                 GetFolderId(parameters));
  }
  RefPtr<DbConnection> connection;
  if (FAILED(OpenUserDatabase(parameters, &connection))) FRAME_RETURN();
  SqliteStatement statement;
  if (FAILED(connection->Prepare(&statement, sql.c_str()))) FRAME_RETURN();
  DbObjectFolder row;
  ScopedStatementReset cursor(&statement);
  // No row and an unreadable row end alike, with *folder still null.
  if (row.TryGetObjectFromCursor(&cursor) != S_OK) FRAME_RETURN();
  FRAME_CHECK_HR(Create(row, folder));
  FRAME_RETURN();
}
