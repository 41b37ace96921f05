/*
 * Prepares the surroundings of each page test and turns links into parsed pages. SetUp redirects
 * the data, configuration and trace folders before it writes the sample databases, because their
 * location depends on those settings. Render then passes a link through the URL splitter and a
 * fresh PageController, and the remaining helpers search or check the page it returns.
 */
#include "report_pages_fixture.h"

#include <stdlib.h>
#include <time.h>

#include "migration_db/db_objects/db_connection.h"
#include "migration/reports/db_providers/migration_data_factory.h"
#include "migration/reports/page_controller.h"
#include "migration/reports/url_split.h"
#include "platform/code_page.h"
#include "platform/task_memory.h"

std::string Utf8(const char16_t* text) { return Utf16ToUtf8(text); }

std::set<std::string> TextSet(const std::vector<std::string>& texts) { return {texts.begin(), texts.end()}; }

void ReportPagesTest::SetUp() {
  ASSERT_TRUE(temp_.ok());
  setenv("XDG_DATA_HOME", temp_.File("data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", temp_.File("config").c_str(), 1);
  setenv("TZ", "UTC", 1);
  tzset();
  SetReportViewFolderForTesting("");
  // The databases live under the log folder, which the trace moves.
  ASSERT_TRUE(trace_.Start(temp_.File("trace")));
  ASSERT_EQ(S_OK, WriteSampleReports(&runs_));
  // Links in the tests name run_id=2 outright, so the sample runs must get exactly these numbers.
  ASSERT_EQ(1, runs_.first_run);
  ASSERT_EQ(2, runs_.second_run);
  RegisterDataProviders();
}

void ReportPagesTest::TearDown() { trace_.Stop(); }

std::unique_ptr<RenderedPage> ReportPagesTest::Render(const std::string& link) {
  std::u16string page_name;
  PageParameters parameters;
  EXPECT_EQ(S_OK, SplitUrl(Utf8ToUtf16(link), &page_name, &parameters)) << link;
  PageController controller;
  char16_t* html = nullptr;
  const HRESULT hr = controller.GetPage(page_name, parameters, &html);
  std::string text = html != nullptr ? Utf16ToUtf8(html) : "";
  CoTaskMemFree(html);
  return std::make_unique<RenderedPage>(hr, std::move(text));
}

std::string ReportPagesTest::LinkNamed(const RenderedPage& page, const std::string& text) {
  for (size_t i = 1; i <= page.Count("//a"); ++i) {
    // XPath counts from 1, and the parentheses make the index run over the whole document instead
    // of over each parent's own links.
    const std::string link = "(//a)[" + std::to_string(i) + "]";
    if (page.Text(link) == text) return page.Text(link + "/@href");
  }
  return "";
}

std::unique_ptr<RenderedPage> ReportPagesTest::ExpectUserRows(const std::string& link,
                                                              const std::set<std::string>& users) {
  auto page = Render(link);
  EXPECT_EQ(S_OK, page->result());
  const std::vector<std::string> rows = page->Texts("//table[@border='1']/tbody/tr/td[1]");
  // The set comparison below drops duplicates, so a user listed twice shows only in the row count.
  EXPECT_EQ(users.size(), rows.size());
  EXPECT_EQ(users, TextSet(rows));
  return page;
}
