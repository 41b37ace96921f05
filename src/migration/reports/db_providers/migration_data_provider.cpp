/*
 * Renders a query result as a table row or a title list, and opens the databases that queries
 * read. BuildCells, supplied by each type, fills cells_ when it is empty; TakeCells then moves the
 * cells to a renderer, which must place or release every one. Rendering leaves the provider
 * without cells, so rendering again builds them anew. For the master database, a thread-local
 * pointer to the innermost scope lets queries share a connection.
 */
#include "migration/reports/db_providers/migration_data_provider.h"

#include <new>

#include "migration_db/migration_db.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"

MigrationDataProvider::~MigrationDataProvider() {
  for (HtmlNode* cell : cells_) cell->Release();
}

HRESULT MigrationDataProvider::AddCell(HtmlNode* cell) {
  // MakeTextCell gives null when memory runs out; turning that into an error here keeps null out
  // of cells_, which the release loops rely on.
  if (cell == nullptr) return E_OUTOFMEMORY;
  cells_.push_back(cell);
  return S_OK;
}

HRESULT MigrationDataProvider::EnsureCells(const PageParameters& parameters) {
  if (!cells_.empty()) return S_OK;
  cells_.reserve(GetColumnTitles().size());
  const HRESULT hr = BuildCells(parameters);
  if (FAILED(hr)) {
    // A half-built row must go: the next call would find cells_ non-empty and take it for
    // complete.
    for (HtmlNode* cell : cells_) cell->Release();
    cells_.clear();
  }
  return hr;
}

HRESULT MigrationDataProvider::TakeCells(const PageParameters& parameters, std::vector<HtmlNode*>* cells) {
  // Emptied first, so that the swap leaves cells_ empty and a failure leaves the caller nothing to
  // release.
  cells->clear();
  const HRESULT hr = EnsureCells(parameters);
  if (SUCCEEDED(hr)) cells->swap(cells_);
  return hr;
}

HRESULT MigrationDataProvider::AddRowToTable(HtmlNode* table, uint32_t row, const PageParameters& parameters) {
  FRAME_BEGIN("MigrationDataProvider::AddRowToTable", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(table != nullptr);
  // The cells move into the table: none is owned twice.
  std::vector<HtmlNode*> cells;
  FRAME_CHECK_HR(TakeCells(parameters, &cells));
  // Table columns count from 1, so cells[0] goes to column 1.
  for (size_t i = 0; i < cells.size(); ++i) SetCell(table, row, static_cast<uint32_t>(i + 1), cells[i]);
  FRAME_RETURN();
}

HRESULT MigrationDataProvider::AppendRowTo(HtmlNode* table_body, uint32_t columns, const PageParameters& parameters) {
  FRAME_BEGIN("MigrationDataProvider::AppendRowTo", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(table_body != nullptr);
  std::vector<HtmlNode*> cells;
  FRAME_CHECK_HR(TakeCells(parameters, &cells));
  // Each cell goes into its "td" as soon as that is made, while both are
  // still in the cache: a large table is built in one pass.
  RefPtr<HtmlElement> row(new (std::nothrow) HtmlElement(u"tr"));
  if (row) row->ReserveChildren(columns);
  // Runs to the larger of the two counts: with 5 cells and 3 columns the last two cells are
  // released, with 3 cells and 5 columns the last two "td" elements are made with a null cell.
  for (size_t i = 0; i < cells.size() || i < columns; ++i) {
    HtmlNode* cell = i < cells.size() ? cells[i] : nullptr;
    HtmlElement* column = row && i < columns ? new (std::nothrow) HtmlElement(u"td") : nullptr;
    if (column == nullptr) {
      // The loop goes on after a failed allocation because this function owns the remaining cells
      // and must still place or release them.
      if (cell != nullptr) cell->Release();
      continue;
    }
    column->AddChild(cell);
    row->AddChild(column);
  }
  // A "td" that could not be made leaves the row short; the row is then dropped whole and the
  // table body stays unchanged.
  if (!row || row->GetChildCount() != columns) FRAME_FAIL(E_OUTOFMEMORY);
  table_body->AddChild(row.Detach());
  FRAME_RETURN();
}

HRESULT MigrationDataProvider::WriteRow(HtmlUtf8TextWriter* writer, uint32_t columns, RowLinks* links) {
  FRAME_BEGIN("MigrationDataProvider::WriteRow", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(writer != nullptr && links != nullptr);
  RefPtr<HtmlElement> body(new (std::nothrow) HtmlElement(u"tbody"));
  if (!body) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR(AppendRowTo(body.get(), columns, links->parameters));
  HtmlUtf8Writer row(writer->out(), writer->indentation());
  // AppendRowTo succeeded, so child 0 is the new row; the "tbody" only carries it and is not
  // written.
  body->GetChild(0)->Accept(&row);
  FRAME_CHECK_HR(row.status());
  FRAME_RETURN();
}

HRESULT MigrationDataProvider::GetDetailsList(const PageParameters& parameters, HtmlElement** list) {
  FRAME_BEGIN("MigrationDataProvider::GetDetailsList", TRACE_CAT_MIGRATION);
  // Cleared before any other step, so a caller that passed a valid pointer reads null after a
  // failure.
  if (list != nullptr) *list = nullptr;
  FRAME_CHECK_ARG(list != nullptr);
  std::vector<HtmlNode*> cells;
  FRAME_CHECK_HR(TakeCells(parameters, &cells));
  RefPtr<HtmlElement> created(new (std::nothrow) HtmlElement(u"ul"));
  const std::vector<std::u16string>& titles = GetColumnTitles();
  bool complete = static_cast<bool>(created);
  for (size_t i = 0; i < cells.size(); ++i) {
    HtmlElement* line = complete && i < titles.size() ? new (std::nothrow) HtmlElement(u"li") : nullptr;
    HtmlNode* title = line != nullptr ? MakeTextCell(titles[i]) : nullptr;
    HtmlNode* colon = line != nullptr ? MakeTextCell(u": ") : nullptr;
    // After one failure complete stays false and line stays null, so each later cell is only
    // released. A cell beyond the last title takes the same path and fails the whole list.
    if (line == nullptr || title == nullptr || colon == nullptr) {
      complete = false;
      if (title != nullptr) title->Release();
      if (colon != nullptr) colon->Release();
      if (line != nullptr) line->Release();
      cells[i]->Release();
      continue;
    }
    line->AddChild(title);
    line->AddChild(colon);
    line->AddChild(cells[i]);
    created->AddChild(line);
  }
  if (!complete) FRAME_FAIL(E_OUTOFMEMORY);
  *list = created.Detach();
  FRAME_RETURN();
}

HtmlNode* MigrationDataProvider::MakeTextCell(std::u16string_view text) {
  return new (std::nothrow) HtmlElement(std::u16string_view(), text);
}

HtmlNode* MigrationDataProvider::MakeLinkOrTextCell(bool is_link, std::u16string_view target,
                                                    std::u16string_view text) {
  return is_link ? MakeLink(target, text) : MakeTextCell(text);
}

// The parameters are held by reference, so the caller's map must outlive this object.
RowLinks::RowLinks(const PageParameters& page_parameters)
    : parameters(page_parameters), values(LinkParameters(page_parameters)) {}

PageParameters LinkParameters(const PageParameters& parameters) {
  PageParameters p = parameters;
  // The lookup adds a missing key to the copy, so an absent "show" and an empty one both become
  // "all".
  std::u16string& show = p[kParamShow];
  if (show.empty()) show = u"all";
  return p;
}

ReportPage ChooseFlowPage(const PageParameters& parameters, ReportPage error_page, ReportPage main_page) {
  return GetErrorId(parameters).empty() ? main_page : error_page;
}

namespace {

thread_local MasterDatabaseScope* current_master_scope = nullptr;

}  // namespace

// Scopes form a stack through outer_, so they must end on their own thread in the reverse order of
// opening.
MasterDatabaseScope::MasterDatabaseScope() : outer_(current_master_scope) { current_master_scope = this; }

MasterDatabaseScope::~MasterDatabaseScope() { current_master_scope = outer_; }

HRESULT OpenMasterDatabase(RefPtr<DbConnection>* connection) {
  connection->Release();
  MasterDatabaseScope* scope = current_master_scope;
  // Only the innermost scope is asked: a nested scope opens its own connection even when the outer
  // one holds one already.
  if (scope != nullptr && scope->connection_) {
    connection->Assign(scope->connection_.get());
    return S_OK;
  }
  const HRESULT hr = DbConnection::CreateInstance(u"", connection->Receive());
  // A failure is tried again by the next query, as without a scope.
  if (SUCCEEDED(hr) && scope != nullptr) scope->connection_.Assign(connection->get());
  return hr;
}

// The connection is not kept for later calls: a MasterDatabaseScope serves the master database
// only.
HRESULT OpenUserDatabase(const PageParameters& parameters, RefPtr<DbConnection>* connection) {
  FRAME_BEGIN("OpenUserDatabase", TRACE_CAT_MIGRATION);
  connection->Release();
  const std::u16string user_id = GetUserId(parameters);
  // An empty name would open the master database.
  if (user_id.empty()) FRAME_FAIL_NO_ASSERT(E_INVALIDARG);
  CoTaskMemStringW database_name;
  FRAME_CHECK_HR_NO_ASSERT(MigrationDb::GetDbName(user_id.c_str(), database_name.Receive()));
  FRAME_CHECK_HR_NO_ASSERT(DbConnection::CreateInstance(database_name.get(), connection->Receive()));
  FRAME_RETURN();
}
