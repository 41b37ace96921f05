#include "report_pages_fixture.h"

#include <stdlib.h>
#include <time.h>

#include "migration/db_objects/db_connection.h"
#include "migration/db_providers/migration_data_factory.h"
#include "migration/reports/page_controller.h"
#include "migration/reports/url_split.h"
#include "platform/code_page.h"
#include "platform/task_memory.h"

namespace {

std::string Collapse(const std::string& text) {
  std::string out;
  bool blank = false;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

std::string NodeText(xmlNodePtr node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return Collapse(text);
}

// Runs the expression and hands each selected node to on_node.
template <typename OnNode>
void ForEachNode(htmlDocPtr document, const std::string& xpath, OnNode on_node) {
  if (document == nullptr) return;
  xmlXPathContextPtr context = xmlXPathNewContext(document);
  xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), context);
  EXPECT_NE(nullptr, result) << xpath;
  if (result != nullptr && result->nodesetval != nullptr) {
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) on_node(result->nodesetval->nodeTab[i]);
  }
  xmlXPathFreeObject(result);
  xmlXPathFreeContext(context);
}

}  // namespace

std::string Utf8(const char16_t* text) { return Utf16ToUtf8(text); }

std::set<std::string> TextSet(const std::vector<std::string>& texts) { return {texts.begin(), texts.end()}; }

RenderedPage::RenderedPage(HRESULT result, std::string html) : result_(result), html_(std::move(html)) {
  if (html_.empty()) return;
  document_ = htmlReadMemory(html_.data(), static_cast<int>(html_.size()), nullptr, "UTF-8",
                             HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
}

RenderedPage::~RenderedPage() {
  if (document_ != nullptr) xmlFreeDoc(document_);
}

std::vector<std::string> RenderedPage::Texts(const std::string& xpath) const {
  std::vector<std::string> texts;
  ForEachNode(document_, xpath, [&](xmlNodePtr node) { texts.push_back(NodeText(node)); });
  return texts;
}

std::string RenderedPage::Text(const std::string& xpath) const {
  const std::vector<std::string> texts = Texts(xpath);
  return texts.empty() ? "<none>" : texts.front();
}

size_t RenderedPage::Count(const std::string& xpath) const {
  size_t count = 0;
  ForEachNode(document_, xpath, [&](xmlNodePtr) { ++count; });
  return count;
}

std::vector<std::string> RenderedPage::Names(const std::string& xpath) const {
  std::vector<std::string> names;
  ForEachNode(document_, xpath, [&](xmlNodePtr node) { names.emplace_back(reinterpret_cast<const char*>(node->name)); });
  return names;
}

std::vector<std::string> RenderedPage::Breadcrumb() const {
  std::vector<std::string> cells;
  const std::string row = "/html/body/table[@border='0']/tbody/tr/td";
  const size_t count = Count(row);
  for (size_t i = 1; i <= count; ++i) {
    const std::string cell = row + "[" + std::to_string(i) + "]";
    if (Count(cell + "/a") == 1) {
      EXPECT_EQ(">", Text(cell + "/text()[normalize-space()!='']")) << "cell " << i;
      cells.push_back(Text(cell + "/a") + " -> " + Text(cell + "/a/@href"));
    } else {
      cells.push_back(Text(cell));
    }
  }
  return cells;
}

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
  EXPECT_EQ(users.size(), rows.size());
  EXPECT_EQ(users, TextSet(rows));
  return page;
}
