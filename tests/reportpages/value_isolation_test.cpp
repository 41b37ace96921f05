// A value of a report page that holds a bidirectional override or isolate (a
// folder name from a mailbox) stands in an isolate of its own, so that it
// cannot reorder what the page shows after it; a title and a text area,
// where no element may stand, keep their text as it is.
#include <gtest/gtest.h>

#include <string>

#include "migration/reports/html_text_writer.h"
#include "platform/code_page.h"

namespace {

TEST(ValueIsolationTest, ValuesWithDirectionControlsAreIsolated) {
  const struct {
    const char16_t* element;
    std::u16string text;
    std::u16string written;
  } cases[] = {
      {u"td", u"Inbox\u202Egnp.exe", u"<td><bdi>Inbox\u202Egnp.exe</bdi>\n"},
      {u"td", u"a\u2067b\u2069 <c>", u"<td><bdi>a\u2067b\u2069 &lt;c&gt;</bdi>\n"},
      {u"a", u"mark\u200F", u"<a><bdi>mark\u200F</bdi>\n"},
      {u"td", u"Plain folder", u"<td>Plain folder\n"},
      {u"title", u"Folder: x\u202E", u"<title>Folder: x\u202E\n"},
      {u"textarea", u"x\u202Ey", u"<textarea>x\u202Ey\n"},
  };
  for (const auto& c : cases) {
    std::u16string out;
    HtmlTextWriter writer(&out);
    writer.Open(c.element, c.text);
    EXPECT_EQ(out, c.written) << Utf16ToUtf8(c.text);
    // The UTF-8 writer writes the same.
    std::string utf8;
    HtmlUtf8TextWriter narrow(&utf8);
    narrow.Open(c.element, c.text);
    EXPECT_EQ(utf8, Utf16ToUtf8(c.written));
  }
}

TEST(ValueIsolationTest, TextNodesOutsideATextAreaAreIsolatedToo) {
  std::u16string out;
  HtmlTextWriter writer(&out);
  writer.Open(u"textarea");
  writer.TextLine(u"kept\u202E");
  writer.Close(u"textarea");
  writer.Open(u"td");
  writer.TextLine(u"name\u202E");
  writer.Close(u"td");
  EXPECT_EQ(out, u"<textarea>\n  kept\u202E\n</textarea>\n<td>\n  <bdi>name\u202E</bdi>\n</td>\n");
}

}  // namespace
