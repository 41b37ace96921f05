// The pieces without a server: the header field matcher, the header value
// lookup with unfolding, the labels attribute parser, label decoding and
// the message iterator's window rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap_migration/header_field_match.h"
#include "imap_migration/imap_migration_adapters.h"
#include "imap_migration/letro_labels_parser.h"
#include "imap_migration/letro_libetpan_utils.h"
#include "imap_migration/mime_header_parser.h"
#include "platform/code_page.h"
#include "utilities/core/holders.h"

namespace {

// The table keeps the positions where a name may count: at the start of the block or right after a
// line end, in either case of letters, with blanks allowed only between the name and its colon. An
// empty block and an empty name both give false without an error.
TEST(HeaderFieldMatchTest, FindsWholeFieldNamesAtLineStartsOnly) {
  struct Case {
    const char* block;
    const char* name;
    bool found;
  };
  const Case cases[] = {
      {"To: a\r\n\r\n", "To", true},
      {"to: a\r\n\r\n", "To", true},
      {"TO : a\r\n\r\n", "To", true},
      {"To\t: a\r\n\r\n", "To", true},
      {"Subject: x\r\nTo: a\r\n\r\n", "To", true},
      // Another field whose name starts with the name.
      {"Topic: a\r\n\r\n", "To", false},
      // A field that ends with the name.
      {"Reply-To: a\r\n\r\n", "To", false},
      {"X-Original-From: a\r\n\r\n", "From", false},
      {"Resent-Date: a\r\n\r\n", "Date", false},
      // The name inside a folded line or a value.
      {"Subject: x\r\n To: a\r\n\r\n", "To", false},
      {"Subject: To: a\r\n\r\n", "To", false},
      // No colon after the name.
      {"To a\r\n\r\n", "To", false},
      {"", "To", false},
      {"To: a", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.found, HasHeaderField(c.block, c.name)) << c.block << " / " << c.name;
  }
  // The result is the offset just past the colon: "Subject: x" with its line end takes 12 bytes
  // and "To:" three more, which makes 15. The blank before the value is still ahead of that
  // offset, so trimming is left to the caller.
  EXPECT_EQ(15u, FindHeaderFieldValue("Subject: x\r\nTo: a\r\n", "To"));
}

// The value starts as "unchanged" so that the case with no Subject field proves something: a
// missing field must give S_OK and overwrite the output with an empty string.
std::u16string FieldOf(const std::string& block, const std::string& name) {
  RefPtr<MimeHeaderParser> parser;
  EXPECT_EQ(S_OK, MimeHeaderParser::CreateInstance(block, parser.Receive()));
  std::u16string value = u"unchanged";
  EXPECT_EQ(S_OK, parser->GetFieldValue(name, &value));
  return value;
}

TEST(MimeHeaderParserTest, ValuesAreUnfoldedTrimmedAndDecodedLeniently) {
  struct Case {
    std::string block;
    std::string name;
    std::u16string value;
  };
  const Case cases[] = {
      // The first line of the block has no line end before it.
      {"Subject: first\r\nTo: b\r\n\r\n", "Subject", u"first"},
      {"From: a\r\nSubject:   spaced   \r\n\r\n", "Subject", u"spaced"},
      // Folded over two and three lines: one space at each fold.
      {"Subject: one\r\n\ttwo\r\nTo: b\r\n\r\n", "Subject", u"one two"},
      {"Subject: one\r\n two\r\n   three\r\nTo: b\r\n\r\n", "Subject", u"one two three"},
      {"To: b\r\nSubject: last\r\n folded\r\n\r\n", "Subject", u"last folded"},
      // Case of the name does not matter; a longer name is another field.
      {"subject: lower\r\n\r\n", "Subject", u"lower"},
      {"Subjects: other\r\nSubject: mine\r\n\r\n", "Subject", u"mine"},
      {"Reply-To: r\r\nTo: t\r\n\r\n", "To", u"t"},
      {"From: a\r\n\r\n", "Subject", u""},
      {"Subject: caf\xC3\xA9\r\n\r\n", "Subject", u"caf\u00E9"},
      // A Windows-1252 byte is no UTF-8: U+FFFD, the rest kept.
      {"Subject: caf\xE9 ok\r\n\r\n", "Subject", u"caf\uFFFD ok"},
      // The last line lacks its line end: nothing past the block is read.
      {"Subject: cut", "Subject", u"cut"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, FieldOf(c.block, c.name)) << c.block;
}

TEST(MimeHeaderParserTest, RawBytesKeepTheZoneAndLongValuesAreCut) {
  RefPtr<MimeHeaderParser> parser;
  // The zone stands on the folded line. The line end and the blank after it become one space, so a
  // date parser that gets these bytes still sees +0200.
  ASSERT_EQ(S_OK, MimeHeaderParser::CreateInstance("Date: Tue, 6 Jun 2023 10:15:00\r\n +0200\r\n\r\n",
                                                   parser.Receive()));
  std::string bytes;
  EXPECT_EQ(S_OK, parser->GetFieldBytes("Date", &bytes));
  EXPECT_EQ("Tue, 6 Jun 2023 10:15:00 +0200", bytes);

  // The value passes the limit by 100 bytes. Each x is one byte and one UTF-16 unit, so the byte
  // limit can be compared with the length of the decoded text. Reaching exactly the limit also
  // shows that the blank after the colon takes no place in it.
  const std::string huge = "Subject: " + std::string(kMaxHeaderValueBytes + 100, 'x') + "\r\n\r\n";
  ASSERT_EQ(S_OK, MimeHeaderParser::CreateInstance(huge, parser.Receive()));
  std::u16string value;
  EXPECT_EQ(S_OK, parser->GetFieldValue("Subject", &value));
  EXPECT_EQ(kMaxHeaderValueBytes, value.size());
}

TEST(MimeHeaderParserTest, BadArguments) {
  RefPtr<MimeHeaderParser> parser;
  // An empty block is refused when the parser is created, while the plain matcher above takes one
  // and finds nothing.
  EXPECT_EQ(E_INVALIDARG, MimeHeaderParser::CreateInstance("", parser.Receive()));
  EXPECT_EQ(E_INVALIDARG, MimeHeaderParser::CreateInstance("To: a\r\n", nullptr));
  ASSERT_EQ(S_OK, MimeHeaderParser::CreateInstance("To: a\r\n\r\n", parser.Receive()));
  std::u16string value;
  // An empty name is a caller's error, unlike a name that is absent from the block, which gives
  // S_OK and an empty value.
  EXPECT_EQ(E_INVALIDARG, parser->GetFieldValue("", &value));
  EXPECT_EQ(E_INVALIDARG, parser->GetFieldValue("To", nullptr));
  EXPECT_EQ(E_INVALIDARG, parser->GetFieldBytes("To", nullptr));
}

// Runs the attribute parser from index 0 and, if asked, hands out where the index stands
// afterwards, whether or not the parse succeeded.
bool ParseLabels(const std::string& text, std::vector<std::string>* labels, size_t* end = nullptr) {
  FixedLabelText source(text.data(), text.size());
  size_t index = 0;
  const bool parsed = ParseLetroLabelsAttribute(&source, &index, labels);
  if (end != nullptr) *end = index;
  return parsed;
}

TEST(LetroLabelsParserTest, ReadsAtomsFlagsQuotedStringsAndLiterals) {
  struct Case {
    std::string text;
    std::vector<std::string> labels;
  };
  // In the last case the literal announces 5 bytes, exactly "A (b)", so the closing parenthesis
  // inside it must not end the list. The two blanks after it separate labels and make no empty
  // label.
  const Case cases[] = {
      {"X-LT-LABELS ()", {}},
      {"x-lt-labels (Work)", {"Work"}},
      {"X-LT-LABELS (\\Inbox \\Important Work/Projects)", {"\\Inbox", "\\Important", "Work/Projects"}},
      {"X-LT-LABELS (\"My Label\" \"quote\\\"d\" \"back\\\\slash\")", {"My Label", "quote\"d", "back\\slash"}},
      {"X-LT-LABELS (&AOQ-rger [bracket])", {"&AOQ-rger", "[bracket]"}},
      {"X-LT-LABELS ({5}\r\nA (b)  Next)", {"A (b)", "Next"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> labels;
    size_t end = 0;
    // The tail stands for the rest of a FETCH answer. The parser has to stop right behind its own
    // closing parenthesis, at 14 for "X-LT-LABELS ()", so that the next item can be read from
    // there.
    EXPECT_TRUE(ParseLabels(c.text + " UID 4)", &labels, &end)) << c.text;
    EXPECT_EQ(c.labels, labels) << c.text;
    EXPECT_EQ(c.text.size(), end) << c.text;
  }
}

TEST(LetroLabelsParserTest, RefusesBrokenListsWithoutConsumingAnything) {
  // Among these are literals that announce more bytes than follow (9 with three left, 99999999
  // with one), a size that is no number, a quote inside an atom, a backslash with no name and a
  // line end inside a quoted string.
  const char* const broken[] = {
      "X-LT-LABELS",          "X-LT-LABELS (Work",     "X-LT-LABELS Work",     "X-GM-LABELS (Work)",
      "X-LT-LABELS (\"open)", "X-LT-LABELS ({9}\r\nab)", "X-LT-LABELS ({x}\r\na)", "X-LT-LABELS (a\"b)",
      "X-LT-LABELS ({99999999}\r\n)", "X-LT-LABELS (\\)", "X-LT-LABELS (\"a\r\n\")", "",
  };
  for (const char* text : broken) {
    // The stale entry shows that a refusal empties the caller's list, also when the text fails at
    // its first character.
    std::vector<std::string> labels = {"stale"};
    FixedLabelText source(text, std::string(text).size());
    size_t end = 0;
    EXPECT_FALSE(ParseLetroLabelsAttribute(&source, &end, &labels)) << text;
    EXPECT_TRUE(labels.empty()) << text;
    // The index stays at the start after a refusal, even when labels were already read, so the
    // same text can still be tried as something else.
    EXPECT_EQ(0u, end) << text;
  }
}

TEST(LetroLabelsTest, DecodingDropsOneBackslashAndReadsModifiedUtf7) {
  struct Case {
    const char* raw;
    std::u16string name;
  };
  // Only the first backslash goes, so two become one and a lone one leaves an empty name with
  // S_OK. The letters AOQ between & and - are base64 for the UTF-16 unit 00E4.
  const Case cases[] = {
      {"\\Inbox", u"Inbox"}, {"\\Important", u"Important"}, {"Work/Projects", u"Work/Projects"},
      {"&AOQ-rger", u"\u00E4rger"}, {"\\\\Double", u"\\Double"}, {"\\", u""},
  };
  for (const Case& c : cases) {
    std::u16string name;
    EXPECT_EQ(S_OK, DecodeLetroLabel(c.raw, &name)) << c.raw;
    EXPECT_EQ(c.name, name) << c.raw;
  }
  std::u16string name;
  EXPECT_EQ(E_INVALIDARG, DecodeLetroLabel(nullptr, &name));
  clist* labels = nullptr;
  EXPECT_EQ(E_INVALIDARG, TryGetLtLabelsExtensionData(nullptr, &labels));
}

TEST(MessageWindowTest, WindowsOf2000FromTheTopWithTheRangeBit) {
  struct Case {
    int32_t caps;
    uint32_t total;
    std::vector<std::pair<uint32_t, uint32_t>> windows;
  };
  // Bit 0x08 alone decides: 0x0F walks in windows, 0x07 takes everything at once. With 4500
  // messages the first low end is 4500 - 2000 + 1 = 2501, the next top is 2500, and the last
  // window holds the remaining 500.
  const Case cases[] = {
      {0x08, 4500, {{2501, 4500}, {501, 2500}, {1, 500}}},
      {0x0F, 4500, {{2501, 4500}, {501, 2500}, {1, 500}}},
      {0x07, 4500, {{1, 4500}}},
      {0x08, 2000, {{1, 2000}}},
      {0x08, 2001, {{2, 2001}, {1, 1}}},
      {0x08, 0, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<uint32_t, uint32_t>> windows;
    // The loop ends when a window reaches down to 1, as the next top is then 0. WindowLow must not
    // return 0: low - 1 would wrap to the highest 32-bit number and the walk would not end there.
    for (uint32_t top = c.total; top > 0;) {
      const uint32_t low = IMAPMigrationMessageIterator::WindowLow(top, c.caps);
      windows.emplace_back(low, top);
      top = low - 1;
    }
    EXPECT_EQ(c.windows, windows) << c.total;
  }
}

}  // namespace
