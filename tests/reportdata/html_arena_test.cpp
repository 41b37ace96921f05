// The memory of element trees: trees made in an arena scope write exactly as
// trees made on the heap, nodes may outlive their scope and mix with nodes of
// other arenas, and the writer's text can be read while it grows. The
// sanitizer build turns any node used after its memory went into a failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "migration/reports/html_arena.h"
#include "migration/reports/html_element.h"
#include "platform/code_page.h"

namespace {

// A page-like tree: a document with a table of rows, links, escaped and
// non-ASCII texts, attributes replaced after the fact.
HtmlElement* MakeSampleTree(int rows) {
  HtmlElement* body = new HtmlElement(u"body");
  HtmlElement* table = MakeTable(1, 100, static_cast<uint32_t>(rows), 3, u"caption <1>", {u"A", u"B", u"C"});
  for (int r = 1; r <= rows; ++r) {
    const std::u16string name = u"user" + Utf8ToUtf16(std::to_string(r)) + u"@example.test";
    SetCell(table, static_cast<uint32_t>(r), 1, MakeLink(u"user_summary.html?user_id=" + name + u"&x=\"y\"", name));
    SetCell(table, static_cast<uint32_t>(r), 2, new HtmlElement(u"", u"caf\u00e9 \U0001F600 \t<&>"));
    HtmlElement* font = new HtmlElement(u"font", u"Failed with ");
    font->SetAttribute(u"color", u"blue");
    font->SetAttribute(u"color", u"red");
    SetCell(table, static_cast<uint32_t>(r), 3, font);
  }
  body->AddChild(table);
  body->AddChild(MakeList({u"one", std::u16string(1, char16_t{0xD800}) + u"two"}));
  return MakeDocument(u"Sample", body);
}

std::string WriteUtf8(const HtmlNode& node) {
  HtmlUtf8Writer writer;
  node.Accept(&writer);
  return writer.TakeText();
}

std::u16string WriteUtf16(const HtmlNode& node) {
  HtmlWriter writer;
  node.Accept(&writer);
  return writer.GetText();
}

TEST(HtmlArenaTest, TreesMadeInAScopeWriteAsTreesMadeOnTheHeap) {
  HtmlElement* heap_tree = MakeSampleTree(300);
  const std::string expected = WriteUtf8(*heap_tree);
  const std::u16string expected16 = WriteUtf16(*heap_tree);
  heap_tree->Release();
  ASSERT_NE(std::string::npos, expected.find("user300@example.test"));
  {
    HtmlArenaScope scope;
    HtmlElement* arena_tree = MakeSampleTree(300);
    EXPECT_EQ(expected, WriteUtf8(*arena_tree));
    EXPECT_EQ(expected16, WriteUtf16(*arena_tree));
    EXPECT_EQ(Utf16ToUtf8(expected16), expected);
    arena_tree->Release();
  }
}

TEST(HtmlArenaTest, NodesOutliveTheirScopeAndMixWithOtherArenas) {
  HtmlElement* outer_node = nullptr;
  HtmlElement* inner_node = nullptr;
  HtmlElement* heap_node = new HtmlElement(u"div", u"heap");
  {
    HtmlArenaScope outer;
    outer_node = new HtmlElement(u"ul");
    {
      HtmlArenaScope inner;
      inner_node = new HtmlElement(u"li", u"inner");
      // A stack element made in the scope keeps its arena too.
      HtmlElement local(u"b", u"a text long enough to leave the string's own buffer");
      local.SetAttribute(u"title", u"another text long enough to need memory of its own");
      outer_node->AddChild(inner_node);
    }
    // The inner scope has ended; its node is alive inside the outer one's.
    outer_node->AddChild(new HtmlElement(u"li", u"outer"));
  }
  // Both scopes have ended: the nodes still grow, take heap nodes and write.
  inner_node->SetAttribute(u"class", u"a class name long enough to need memory of its own");
  heap_node->AddChild(outer_node);
  for (int i = 0; i < 100; ++i) inner_node->AddChild(new HtmlElement(u"", u"x"));
  const std::string text = WriteUtf8(*heap_node);
  EXPECT_EQ(0u, text.find("<div>heap\n  <ul>\n    <li class=\"a class name long enough to need memory of its own\">"
                          "inner\n      x\n"));
  EXPECT_NE(std::string::npos, text.find("    <li>outer\n    </li>\n  </ul>\n</div>\n"));
  heap_node->Release();

  // A heap tree takes children made in a scope that has ended.
  HtmlElement* heap_parent = new HtmlElement(u"p");
  {
    HtmlArenaScope scope;
    for (int i = 0; i < 1000; ++i) heap_parent->AddChild(new HtmlElement(u"i", std::u16string(40, u'z')));
  }
  EXPECT_EQ(1000u, heap_parent->GetChildCount());
  EXPECT_EQ(std::u16string(40, u'z'), static_cast<HtmlElement*>(heap_parent->GetChild(999))->text());
  heap_parent->Release();
}

TEST(HtmlArenaTest, LargePiecesAndManyNodesFitTheArena) {
  HtmlArenaScope scope;
  // A child list and a text larger than a block of the arena.
  HtmlElement* parent = new HtmlElement(u"tbody");
  parent->ReserveChildren(100000);
  const std::u16string long_text(200000, u'a');
  parent->AddChild(new HtmlElement(u"td", long_text));
  for (int i = 0; i < 100000 - 1; ++i) parent->AddChild(new HtmlElement(u"td"));
  EXPECT_EQ(100000u, parent->GetChildCount());
  EXPECT_EQ(long_text, static_cast<HtmlElement*>(parent->GetChild(0))->text());
  const std::string text = WriteUtf8(*parent);
  EXPECT_EQ(std::string("<tbody>\n  <td>") + std::string(200000, 'a') + "\n  </td>\n", text.substr(0, 200023));
  parent->Release();
}

TEST(HtmlArenaTest, TheWriterTextCanBeReadWhileItGrows) {
  HtmlElement first(u"a", u"\u00e9");
  HtmlElement second(u"b", u"x");
  HtmlUtf8Writer writer;
  first.Accept(&writer);
  EXPECT_EQ("<a>\xc3\xa9\n</a>\n", writer.GetText());
  second.Accept(&writer);
  EXPECT_EQ("<a>\xc3\xa9\n</a>\n<b>x\n</b>\n", writer.GetText());
  EXPECT_EQ("<a>\xc3\xa9\n</a>\n<b>x\n</b>\n", writer.TakeText());
  // Taken: the writer starts again from nothing.
  second.Accept(&writer);
  EXPECT_EQ("<b>x\n</b>\n", writer.TakeText());
  EXPECT_EQ("", writer.GetText());
}

}  // namespace
