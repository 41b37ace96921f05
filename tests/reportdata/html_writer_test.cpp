// The HTML tree and its writer: exact output, escaping, attribute order, and
// the table builders.
#include <gtest/gtest.h>

#include <string>

#include "migration/reports/html_element.h"
#include "platform/code_page.h"

namespace {

// The UTF-8 writer's text, which must be the UTF-16 writer's converted.
std::string Write(const HtmlNode& node) {
  HtmlWriter writer;
  node.Accept(&writer);
  HtmlUtf8Writer utf8_writer;
  node.Accept(&utf8_writer);
  EXPECT_EQ(Utf16ToUtf8(writer.GetText()), utf8_writer.GetText());
  return utf8_writer.TakeText();
}

// Counts the elements of a name in a tree.
int Count(const HtmlNode* node, const std::u16string& name) {
  int count = 0;
  const auto* element = static_cast<const HtmlElement*>(node);
  if (element->name() == name) ++count;
  for (size_t i = 0; i < node->GetChildCount(); ++i) count += Count(node->GetChild(i), name);
  return count;
}

TEST(HtmlWriterTest, TheDocumentSkeletonIsWrittenLineByLine) {
  HtmlElement* document = MakeDocument(u"Message Details", new HtmlElement(u"body"));
  ASSERT_NE(nullptr, document);
  EXPECT_EQ(
      "<html>\n"
      "  <head>\n"
      "    <meta content=\"text/html;charset=UTF-8\" http-equiv=\"content-type\">\n"
      "    </meta>\n"
      "    <title>Message Details\n"
      "    </title>\n"
      "  </head>\n"
      "  <body>\n"
      "  </body>\n"
      "</html>\n",
      Write(*document));
  document->Release();
}

TEST(HtmlWriterTest, TextsAndAttributeValuesAreEscaped) {
  EXPECT_EQ(u"a&#9;b&lt;c&amp;d&quot;e&gt;f&#10;&#31;\u00e9", HtmlEscape(u"a\tb<c&d\"e>f\n\x1f\u00e9"));
  HtmlElement link(u"a", u"x<y & \"z\"");
  link.SetAttribute(u"href", u"p?a=1&b=\"<2>\"");
  EXPECT_EQ("<a href=\"p?a=1&amp;b=&quot;&lt;2&gt;&quot;\">x&lt;y &amp; &quot;z&quot;\n</a>\n", Write(link));
  // A text node writes only its text; an empty one only the indentation.
  HtmlElement list(u"li");
  list.AddChild(new HtmlElement(u"", u"tab\there"));
  list.AddChild(new HtmlElement(u""));
  EXPECT_EQ("<li>\n  tab&#9;here\n  \n</li>\n", Write(list));
}

TEST(HtmlWriterTest, TheUtf8WriterConvertsAsTheConverterDoes) {
  // Texts that are not ASCII: two- to four-byte characters, a pair split by
  // an escaped character, lone halves at the start and end of a text, next
  // to an entity and in an attribute value.
  const std::u16string texts[] = {
      u"caf\u00e9 \u20ac \U0001F600 end",
      std::u16string(u"a") + char16_t{0xD83D} + u"<" + char16_t{0xDE00} + u"b",
      std::u16string(1, char16_t{0xDC00}) + u"x" + char16_t{0xD800},
      std::u16string(u"&") + char16_t{0xDBFF} + u"\t\u00fc",
  };
  for (const std::u16string& text : texts) {
    HtmlElement element(u"p", text);
    element.SetAttribute(u"title", text);
    element.AddChild(new HtmlElement(u"", text));
    HtmlWriter writer;
    element.Accept(&writer);
    HtmlUtf8Writer utf8_writer;
    element.Accept(&utf8_writer);
    EXPECT_EQ(Utf16ToUtf8(writer.GetText()), utf8_writer.GetText());
  }
  HtmlElement euro(u"b", u"\u20ac<");
  EXPECT_EQ("<b>\xe2\x82\xac&lt;\n</b>\n", Write(euro));
  HtmlElement lone(u"b", std::u16string(1, char16_t{0xD800}) + u">");
  EXPECT_EQ("<b>\xef\xbf\xbd&gt;\n</b>\n", Write(lone));
}

TEST(HtmlWriterTest, AttributesAreWrittenInNameOrderOneValuePerName) {
  HtmlElement table(u"table");
  table.SetAttribute(u"width", u"100%");
  table.SetAttribute(u"border", u"2");
  table.SetAttribute(u"border", u"1");
  EXPECT_EQ("<table border=\"1\" width=\"100%\">\n</table>\n", Write(table));
}

TEST(HtmlWriterTest, TablesGetCellsOnlyForOneToTwentyFourColumns) {
  struct Case {
    uint32_t rows, columns;
    int tr, td;
  };
  const Case cases[] = {{3, 4, 4, 12}, {3, 24, 4, 72}, {3, 25, 1, 0}, {0, 4, 1, 0}, {2, 0, 1, 0}};
  for (const Case& c : cases) {
    HtmlElement* table = MakeTable(1, 100, c.rows, c.columns, u"", {u"A", u"B"});
    ASSERT_NE(nullptr, table);
    ASSERT_EQ(3u, table->GetChildCount());
    EXPECT_EQ(u"caption", static_cast<HtmlElement*>(table->GetChild(0))->name());
    EXPECT_EQ(u"thead", static_cast<HtmlElement*>(table->GetChild(1))->name());
    EXPECT_EQ(u"tbody", static_cast<HtmlElement*>(table->GetChild(2))->name());
    EXPECT_EQ(2, Count(table, u"th"));
    EXPECT_EQ(c.tr, Count(table, u"tr")) << c.rows << "x" << c.columns;
    EXPECT_EQ(c.td, Count(table, u"td")) << c.rows << "x" << c.columns;
    table->Release();
  }
  HtmlElement* bare = MakeTable(0, 0, 1, 1, u"", {});
  EXPECT_EQ("<table>\n  <caption>\n  </caption>\n  <thead>\n    <tr>\n    </tr>\n  </thead>\n  <tbody>\n"
            "    <tr>\n      <td>\n      </td>\n    </tr>\n  </tbody>\n</table>\n",
            Write(*bare));
  bare->Release();
}

TEST(HtmlWriterTest, SetCellAttachesOnlyToAnExistingCellOfAThreeChildTable) {
  HtmlElement* table = MakeTable(0, 0, 3, 4, u"", {});
  SetCell(table, 2, 3, {new HtmlElement(u"", u"x"), new HtmlElement(u"b")});
  HtmlNode* cell = table->GetChild(2)->GetChild(1)->GetChild(2);
  EXPECT_EQ(2u, cell->GetChildCount());
  // Row 4 of 3 and column 5 of 4 attach nothing (and the nodes are freed:
  // the sanitizer build finds a leak otherwise).
  SetCell(table, 4, 1, {new HtmlElement(u"", u"lost")});
  SetCell(table, 1, 5, {new HtmlElement(u"", u"lost")});
  EXPECT_EQ(0, Count(table, u"") - 1);
  // A table that got a fourth child is not a table of MakeTable any more.
  table->AddChild(new HtmlElement(u"tfoot"));
  SetCell(table, 1, 1, {new HtmlElement(u"i")});
  EXPECT_EQ(0, Count(table, u"i"));
  table->Release();
}

TEST(HtmlWriterTest, ListsHoldOneItemPerText) {
  HtmlElement* list = MakeList({u"one", u"<two>"});
  EXPECT_EQ("<ul>\n  <li>one\n  </li>\n  <li>&lt;two&gt;\n  </li>\n</ul>\n", Write(*list));
  list->Release();
}

}  // namespace
