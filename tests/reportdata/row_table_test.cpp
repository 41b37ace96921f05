// The row tables of the report pages: a table whose rows are written when the
// page is written must read as the table MakeTable builds with its cells
// filled afterwards, for every count of cells against columns, and the user
// rows that skip the cells must read as the rows their cells make.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "migration/reports/db_providers/db_user_provider.h"
#include "migration/reports/db_providers/migration_data_provider.h"
#include "migration/reports/html_arena.h"
#include "migration/reports/html_element.h"
#include "migration/reports/page_providers.h"
#include "platform/code_page.h"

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
  EXPECT_EQ(S_OK, writer.status());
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

struct UserRow {
  std::u16string name;
  const char16_t* error_code;
  int32_t failed_emails;
};

// The users of the table: links whose values need encoding, texts that need
// escaping, and the cells of failed users with and without an error code.
std::vector<RefPtr<UserDataProvider>> MakeUsers() {
  const UserRow rows[] = {
      {u"alice@example.com", u"", 0},
      {u"carol@example.com", u"0x80041066", 2},
      {u"50%off&show=all#x@example.com", u"0x00000001", 1},
      {u"<img src=x onerror=\"document.title='x'\">", u"0x8004DEAD", 0},
      {u"J\u00f6rg \u20ac \U0001F600", u"", 3},
      {std::u16string(u"lone ") + char16_t{0xD800} + u" half", u"0x80070005", 1},
      {u"", u"", 0},
  };
  std::vector<RefPtr<UserDataProvider>> users;
  int32_t count = 0;
  for (const UserRow& row : rows) {
    RefPtr<UserDataProvider> user(new UserDataProvider());
    user->user_name = row.name;
    user->status_text = UserDataProvider::GetStatusText(count % 8);
    user->error_code = row.error_code;
    user->failed_emails = row.failed_emails;
    user->total_emails = 100 + count;
    user->processed_emails = -count;
    user->total_calendar_events = INT32_MAX - count;
    user->processed_contacts = INT32_MIN + count;
    ++count;
    users.push_back(std::move(user));
  }
  return users;
}

TEST(RowTableTest, UserRowsWrittenStraightReadAsTheRowsTheirCellsMake) {
  const PageParameters parameter_sets[] = {
      {{u"run_id", u"2"}, {u"show", u"all"}},
      {{u"run_id", u"0"}},
      {{u"run_id", u"2"}, {u"error_id", u"0x80041066"}},
      {{u"run_id", u" 7x"}, {u"show", u"fail&more"}, {u"user_id", u"someone else"}},
      {},
  };
  for (const bool in_arena : {false, true}) {
    for (const PageParameters& parameters : parameter_sets) {
      SCOPED_TRACE(Utf16ToUtf8(FormatParameters(parameters)) + (in_arena ? " (arena)" : " (heap)"));
      std::unique_ptr<HtmlArenaScope> arena(in_arena ? new HtmlArenaScope() : nullptr);
      // The reference: each user's cells as nodes in a table of MakeTable.
      const std::vector<RefPtr<UserDataProvider>> cell_users = MakeUsers();
      const std::vector<std::u16string>& titles = cell_users[0]->GetColumnTitles();
      RefPtr<HtmlElement> reference(MakeTable(1, 100, static_cast<uint32_t>(cell_users.size()),
                                              static_cast<uint32_t>(titles.size()), u"", titles));
      ASSERT_TRUE(reference);
      for (size_t i = 0; i < cell_users.size(); ++i) {
        EXPECT_EQ(S_OK, cell_users[i]->AddRowToTable(reference.get(), static_cast<uint32_t>(i + 1), parameters));
      }
      const std::string expected = Write(*reference);
      // The reference links and escapes.
      EXPECT_NE(std::string::npos, expected.find("user_id=50%25off%26show%3Dall%23x%40example.com"));
      EXPECT_NE(std::string::npos, expected.find("&lt;img src=x onerror=&quot;document.title='x'&quot;&gt;"));
      EXPECT_NE(std::string::npos, expected.find("<font color=\"red\">Failed with"));

      const std::vector<RefPtr<UserDataProvider>> written_users = MakeUsers();
      std::vector<MigrationDataProvider*> plain;
      for (const RefPtr<UserDataProvider>& user : written_users) plain.push_back(user.get());
      RefPtr<HtmlElement> body(new HtmlElement(u"body"));
      ASSERT_EQ(S_OK, AppendRowTableOf(body.get(), titles, plain, parameters));
      ASSERT_EQ(1u, body->GetChildCount());
      // Written twice, in UTF-8 and in UTF-16: the same text each time.
      EXPECT_EQ(expected, Write(*body->GetChild(0)));
      HtmlWriter utf16;
      body->GetChild(0)->Accept(&utf16);
      EXPECT_EQ(S_OK, utf16.status());
      EXPECT_EQ(expected, Utf16ToUtf8(utf16.GetText()));
      for (const RefPtr<UserDataProvider>& user : written_users) EXPECT_EQ(0u, user->GetCellCount());
    }
  }
}

}  // namespace
