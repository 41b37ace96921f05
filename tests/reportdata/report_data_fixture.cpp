/*
 * Turns the details list of a provider into strings that tests can compare. Both helpers fetch the
 * list, take the third child of each line, and release the list once the strings are copied out;
 * one keeps the markup, the other only the text.
 */
#include "report_data_fixture.h"

namespace {

std::string Write(const HtmlNode& node) {
  HtmlWriter writer;
  node.Accept(&writer);
  return Utf16ToUtf8(writer.GetText());
}

}  // namespace

std::vector<std::string> ReportDataTest::Cells(MigrationDataProvider* provider, const PageParameters& parameters) {
  std::vector<std::string> cells;
  HtmlElement* list = nullptr;
  EXPECT_EQ(S_OK, provider->GetDetailsList(parameters, &list));
  // A failed EXPECT does not end the function, so a missing list has to be caught here before it
  // is used.
  if (list == nullptr) return cells;
  for (size_t i = 0; i < list->GetChildCount(); ++i) {
    const HtmlNode* line = list->GetChild(i);
    EXPECT_EQ(3u, line->GetChildCount());
    // A line of another shape fails the check above and adds no cell, so later cells move up.
    if (line->GetChildCount() == 3) cells.push_back(Write(*line->GetChild(2)));
  }
  list->Release();
  return cells;
}

std::vector<std::string> ReportDataTest::CellTexts(MigrationDataProvider* provider,
                                                   const PageParameters& parameters) {
  std::vector<std::string> texts;
  HtmlElement* list = nullptr;
  EXPECT_EQ(S_OK, provider->GetDetailsList(parameters, &list));
  if (list == nullptr) return texts;
  for (size_t i = 0; i < list->GetChildCount(); ++i) {
    const auto* cell = static_cast<const HtmlElement*>(list->GetChild(i)->GetChild(2));
    // A "font" cell holds its link; the link's text is the value.
    if (cell->name() == u"font" && cell->GetChildCount() == 1) cell = static_cast<const HtmlElement*>(cell->GetChild(0));
    texts.push_back(Utf16ToUtf8(cell->text()));
  }
  list->Release();
  return texts;
}
