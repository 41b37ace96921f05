// The base of the seven report data providers: each query result is an
// object of the provider's own class that renders its row as table cells or
// as a list of "title: value" lines; and the rules every query follows when
// it opens a database and reads rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "migration_db/db_objects/db_connection.h"
#include "migration/reports/html_element.h"
#include "migration/reports/page_url.h"
#include "platform/hresult.h"
#include "utilities/core/holders.h"
#include "platform/ref_counted.h"

// The data types, the keys of the provider registry.
enum ReportDataType : int32_t {
  kDataTypeRun = 0,
  kDataTypeUser = 1,
  kDataTypeFolder = 2,
  kDataTypeMail = 3,
  kDataTypeCalendar = 4,
  kDataTypeContact = 5,
  kDataTypeError = 6,
};

// The objects a list query returns; the caller owns them.
template <typename T>
using ProviderList = std::vector<RefPtr<T>>;

// What the rows of one table share while they are written: the page's
// parameters, and the values of LinkParameters(parameters) for links,
// encoded once; a row sets the values that are its own before each link.
struct RowLinks {
  explicit RowLinks(const PageParameters& page_parameters);

  const PageParameters& parameters;
  LinkValues values;
  // The link being built, its memory kept from row to row.
  std::string url;
};

class MigrationDataProvider : public RefCounted {
 public:
  // Releases the cells that no table or list took.
  ~MigrationDataProvider() override;

  // The type's column titles, in column order; one cell per title.
  virtual const std::vector<std::u16string>& GetColumnTitles() const = 0;
  // Moves the cells into the row (counted from 1) of a table that MakeTable
  // built; cells of a row the table does not have are released.
  virtual HRESULT AddRowToTable(HtmlNode* table, uint32_t row, const PageParameters& parameters);
  // Appends a new row of `columns` cells to the table body and moves the
  // cells into it, as AddRowToTable does with a row that MakeTable built.
  HRESULT AppendRowTo(HtmlNode* table_body, uint32_t columns, const PageParameters& parameters);
  // Writes the row that AppendRowTo appends, as the tree writer writes it.
  // This builds the cells as nodes and writes them; a type whose tables run
  // to thousands of rows writes its cells straight.
  virtual HRESULT WriteRow(HtmlUtf8TextWriter* writer, uint32_t columns, RowLinks* links);
  // A new "ul" with one "li" per title: the title, ": " and the cell, which
  // moves into the list.
  virtual HRESULT GetDetailsList(const PageParameters& parameters, HtmlElement** list);
  // Builds the cells when there are none (they move out when rendered).
  virtual HRESULT EnsureCells(const PageParameters& parameters);

  // A text node, or a link with the text when is_link is set.
  static HtmlNode* MakeTextCell(std::u16string_view text);
  static HtmlNode* MakeLinkOrTextCell(bool is_link, std::u16string_view target, std::u16string_view text);

  // The cells waiting to be rendered.
  size_t GetCellCount() const { return cells_.size(); }

 protected:
  // Appends the type's cells in title order. Link parameters go into a copy
  // of the caller's map.
  virtual HRESULT BuildCells(const PageParameters& parameters) = 0;
  // Appends a cell; E_OUTOFMEMORY for a null one.
  HRESULT AddCell(HtmlNode* cell);
  HRESULT AddTextCell(std::u16string_view text) { return AddCell(MakeTextCell(text)); }
  HRESULT AddLinkOrTextCell(bool is_link, std::u16string_view target, std::u16string_view text) {
    return AddCell(MakeLinkOrTextCell(is_link, target, text));
  }

 private:
  // Builds the cells when there are none and hands them over: the caller
  // owns them, the provider keeps none.
  HRESULT TakeCells(const PageParameters& parameters, std::vector<HtmlNode*>* cells);

  std::vector<HtmlNode*> cells_;
};

// The error flow's page when the caller's parameters hold a non-empty
// error_id, else the main flow's page.
// The page's parameters for a link of one of its rows: a page reached
// without "show" (the run's summary) links as the list of all users would.
PageParameters LinkParameters(const PageParameters& parameters);
ReportPage ChooseFlowPage(const PageParameters& parameters, ReportPage error_page, ReportPage main_page);

// Opens the master database read-only. While a MasterDatabaseScope is open
// on the thread, the first successful opening serves every later one of the
// scope.
HRESULT OpenMasterDatabase(RefPtr<DbConnection>* connection);

// The queries of one page share one connection to the master database
// instead of each opening the file and reading its schema again. Scopes
// nest; the connection closes when the scope and its last user are done.
class MasterDatabaseScope {
 public:
  MasterDatabaseScope();
  ~MasterDatabaseScope();
  MasterDatabaseScope(const MasterDatabaseScope&) = delete;
  MasterDatabaseScope& operator=(const MasterDatabaseScope&) = delete;

 private:
  friend HRESULT OpenMasterDatabase(RefPtr<DbConnection>* connection);

  MasterDatabaseScope* outer_;
  RefPtr<DbConnection> connection_;
};
// Opens the database of the user named by "user_id", whose file name the
// database writer derives with MigrationDb::GetDbName; a name that it
// refuses opens nothing (E_INVALIDARG).
HRESULT OpenUserDatabase(const PageParameters& parameters, RefPtr<DbConnection>* connection);

// Reads the rows of a prepared statement into the row object and hands each
// to on_row; the first failing step, row or on_row ends it (with that
// result) and the rows handed on before stay. The statement is reset.
template <typename Row, typename OnRow>
HRESULT ReadRows(SqliteStatement* statement, Row* row, OnRow on_row) {
  ScopedStatementReset cursor(statement);
  for (;;) {
    HRESULT hr = row->TryGetObjectFromCursor(&cursor);
    if (hr != S_OK) return SUCCEEDED(hr) ? S_OK : hr;
    hr = on_row(*row);
    if (FAILED(hr)) return hr;
  }
}
