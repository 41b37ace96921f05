#include "support/rendered_page.h"

#include <gtest/gtest.h>

namespace {

std::string Collapse(const std::string& text) {
  std::string out;
  bool blank = false;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      // A run of blanks is only noted here and written as one space before the next other
      // character, so blanks at either end vanish: " a \n b " becomes "a b".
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
  // libxml2 hands back an allocated copy, so the text is copied into the string before xmlFree
  // releases it.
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
  // A malformed expression fails the test here without ending it. An expression that yields a
  // number or a string has no node set, so it visits no node.
  EXPECT_NE(nullptr, result) << xpath;
  if (result != nullptr && result->nodesetval != nullptr) {
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) on_node(result->nodesetval->nodeTab[i]);
  }
  xmlXPathFreeObject(result);
  xmlXPathFreeContext(context);
}

}  // namespace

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
    // XPath positions start at 1, hence the loop from 1 up to and including count: td[1], td[2]
    // and so on.
    const std::string cell = row + "[" + std::to_string(i) + "]";
    if (Count(cell + "/a") == 1) {
      // Beside its link, the cell's own first non-blank text must be ">". A link "Runs" to
      // "main.html" is then listed as "Runs -> main.html".
      EXPECT_EQ(">", Text(cell + "/text()[normalize-space()!='']")) << "cell " << i;
      cells.push_back(Text(cell + "/a") + " -> " + Text(cell + "/a/@href"));
    } else {
      cells.push_back(Text(cell));
    }
  }
  return cells;
}
