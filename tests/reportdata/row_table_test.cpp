// The row tables of the report pages: a table whose rows are appended one by
// one must write the same text as the table MakeTable builds with its cells
// filled afterwards, for every count of cells against columns.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "migration/db_providers/migration_data_provider.h"
#include "migration/reports/html_arena.h"
#include "migration/reports/html_element.h"
#include "migration/reports/page_providers.h"

namespace {

// A row of numbered text cells; the links of the second cell carry its row.
class NumberedRow : public MigrationDataProvider {
 public:
  NumberedRow(int row, size_t cells) : row_(row), cells_(cells) {}

  const std::vector<std::u16string>& GetColumnTitles() const override { return titles_; }

 protected:
  HRESULT BuildCells(const PageParameters&) override {
    for (size_t i = 0; i < cells_; ++i) {
      const std::u16string text = u"r" + std::u16string(1, static_cast<char16_t>(u'0' + row_)) + u"c" +
                                  std::u16string(1, static_cast<char16_t>(u'a' + i));
      const HRESULT hr = AddLinkOrTextCell(i == 1, u"user_summary.html?row=" + text, text);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

 private:
  int row_;
  size_t cells_;
  std::vector<std::u16string> titles_;
};

std::string Write(const HtmlNode& node) {
  HtmlUtf8Writer writer;
  node.Accept(&writer);
  return writer.TakeText();
}

std::vector<std::u16string> Titles(uint32_t count) {
  std::vector<std::u16string> titles;
  for (uint32_t i = 0; i < count; ++i) titles.push_back(u"T" + std::u16string(1, static_cast<char16_t>(u'a' + i)));
  return titles;
}

// The table of the rows as MakeTable builds it, each row filled in place.
std::string ReferenceTable(const std::vector<std::u16string>& titles, int rows, size_t cells) {
  HtmlElement* table = MakeTable(1, 100, static_cast<uint32_t>(rows), static_cast<uint32_t>(titles.size()), u"", titles);
  EXPECT_NE(nullptr, table);
  if (table == nullptr) return std::string();
  for (int r = 1; r <= rows; ++r) {
    RefPtr<NumberedRow> row(new NumberedRow(r, cells));
    EXPECT_EQ(S_OK, row->AddRowToTable(table, static_cast<uint32_t>(r), {}));
    EXPECT_EQ(0u, row->GetCellCount());
  }
  std::string text = Write(*table);
  table->Release();
  return text;
}

std::string AppendedTable(const std::vector<std::u16string>& titles, int rows, size_t cells) {
  RefPtr<HtmlElement> body(new HtmlElement(u"body"));
  std::vector<RefPtr<NumberedRow>> held;
  std::vector<MigrationDataProvider*> plain;
  for (int r = 1; r <= rows; ++r) {
    held.emplace_back(new NumberedRow(r, cells));
    plain.push_back(held.back().get());
  }
  EXPECT_EQ(S_OK, AppendRowTableOf(body.get(), titles, plain, {}));
  for (const RefPtr<NumberedRow>& row : held) EXPECT_EQ(0u, row->GetCellCount());
  EXPECT_EQ(1u, body->GetChildCount());
  return body->GetChildCount() == 1 ? Write(*body->GetChild(0)) : std::string();
}

struct RowTableCase {
  const char* what;
  uint32_t columns;
  int rows;
  size_t cells;
};

TEST(RowTableTest, AppendedRowsWriteWhatFilledCellsWrite) {
  const RowTableCase cases[] = {
      {"as many cells as columns", 4, 3, 4},
      {"fewer cells: the last columns stay empty", 4, 2, 2},
      {"more cells: the extra ones are dropped", 3, 2, 5},
      {"no rows", 4, 0, 4},
      {"one column", 1, 3, 1},
      {"the most columns", kMaxTableColumns, 2, kMaxTableColumns},
      {"more columns than a table gets cells for", kMaxTableColumns + 1, 2, 3},
      {"no columns", 0, 2, 3},
  };
  for (const bool in_arena : {false, true}) {
    for (const RowTableCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (in_arena ? " (arena)" : " (heap)"));
      std::unique_ptr<HtmlArenaScope> arena(in_arena ? new HtmlArenaScope() : nullptr);
      const std::vector<std::u16string> titles = Titles(c.columns);
      const std::string reference = ReferenceTable(titles, c.rows, c.cells);
      EXPECT_EQ(reference, AppendedTable(titles, c.rows, c.cells));
      // The reference shows the cells it is meant to: a link in the second
      // column, the first cell of the last row.
      if (c.rows > 0 && c.columns >= 2 && c.columns <= kMaxTableColumns) {
        EXPECT_NE(std::string::npos, reference.find("<a href=\"user_summary.html?row=r1cb\">"));
        EXPECT_NE(std::string::npos, reference.find("r" + std::to_string(c.rows) + "ca"));
      }
    }
  }
}

}  // namespace
