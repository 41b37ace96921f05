// JSON strings are read and written whole: NULs and unpaired surrogate
// escapes keep the rest of the text, and raw control characters are refused.

#include <gtest/gtest.h>

#include <string>

#include "platform/memory_stream.h"
#include "support/stream_bytes.h"
#include "utilities/core/counted_string.h"
#include "utilities/core/holders.h"
#include "utilities/json_parser.h"
#include "utilities/rfc3339_date_time_value.h"
#include "utilities/string_property.h"

namespace {

// {name: text} of a string map.
struct Label {
  CountedStringW name;
  CountedStringW text;
  // Nothing has to be derived from the two texts, so there is nothing that could fail.
  HRESULT ParseAll() { return S_OK; }
  static const JsonParsingTable* JsonMemberTable() {
    // The key node receives the member name of a map entry and the self node its value, so {"k":
    // "v"} becomes a Label with name "k" and text "v". The tables are static because the caller
    // gets a pointer to them.
    static constexpr JsonParsingNode kNodes[] = {
        JsonMapKeyNode(MAPPED_MEMBER(Label, name)),
        JsonSelfStringNode(MAPPED_MEMBER(Label, text)),
    };
    static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
    return &kTable;
  }
};

struct Note {
  CountedStringW text;
  OwnedPtrArray<StringProperty> lines;
  OwnedPtrArray<Label> labels;
  OwnedPtr<RFC3339DateTimeValue> updated;
  // An absent time is fine. A present one must parse, and its error becomes the result for the
  // whole note.
  HRESULT ParseAll() { return updated ? updated->ParseAll() : S_OK; }
  static const JsonParsingTable* JsonMemberTable() {
    static constexpr JsonParsingNode kNodes[] = {
        JsonStringNode("text", MAPPED_MEMBER(Note, text)),
        JsonStringArrayNode("lines", MAPPED_MEMBER(Note, lines)),
        JsonStringMapNode("labels", MAPPED_MEMBER(Note, labels)),
        JsonStringObjectNode("updated", MAPPED_MEMBER(Note, updated)),
    };
    static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
    return &kTable;
  }
};

// Replaces whatever out held, also on failure; it is then empty, which the tests for refused input
// rely on.
HRESULT Parse(const std::string& json, OwnedPtr<Note>* out) {
  RefPtr<MemoryStream> stream = StreamOf(json);
  Note* parsed = nullptr;
  const HRESULT hr = JsonParser::ParseObjectFromJson(stream.get(), &parsed);
  out->Reset(parsed);
  return hr;
}

// The text is assigned only on success, so json keeps its former value after an error.
HRESULT Write(const Note& note, std::string* json) {
  RefPtr<MemoryStream> stream;
  const HRESULT hr = JsonParser::BuildJsonFromObject(&note, stream.Receive());
  if (SUCCEEDED(hr)) *json = BytesOf(stream.get());
  return hr;
}

// Takes single units so that a 0 counts as a character; building from a plain literal would stop
// at the first NUL.
std::u16string U16(std::initializer_list<char16_t> units) { return std::u16string(units); }

struct StringCase {
  const char* label;
  // A std::string and not a pointer, since the raw NUL row needs its five bytes given by explicit
  // length.
  std::string json_text;  // between the quotes of {"text": "..."}
  bool accepted;
  std::u16string expected;
};

const StringCase kStringCases[] = {
    {"escaped NUL inside", "ab\\u0000cd", true, U16({u'a', u'b', 0, u'c', u'd'})},
    {"escaped NUL only", "\\u0000", true, U16({0})},
    {"NUL at the end", "x\\u0000", true, U16({u'x', 0})},
    {"high surrogate then letter", "\\ud800\\u0041", true, U16({0xFFFD, u'A'})},
    {"high surrogate then raw letter", "\\ud800x", true, U16({0xFFFD, u'x'})},
    {"high surrogate at the end", "a\\uD800", true, U16({u'a', 0xFFFD})},
    {"two high surrogates then low", "\\ud800\\ud83d\\ude00", true, U16({0xFFFD, 0xD83D, 0xDE00})},
    {"low surrogate first", "\\udc00\\ud800", true, U16({0xFFFD, 0xFFFD})},
    {"high surrogate then escaped NUL", "\\udbff\\u0000", true, U16({0xFFFD, 0})},
    {"pair", "\\ud83d\\ude00", true, u"\U0001F600"},
    {"pair in upper case", "\\uDBFF\\uDFFF", true, u"\U0010FFFF"},
    {"escaped backslash before u", "\\\\ud800", true, u"\\ud800"},
    {"slash inside a string", "a/b\\/c", true, u"a/b/c"},
    {"DEL is no control character", "\x7f", true, U16({0x7F})},
    {"two-byte UTF-8", "caf\xc3\xa9", true, u"caf\u00e9"},
    {"raw NUL", std::string("ab\0cd", 5), false, u""},
    {"raw start of heading", "a\x01", false, u""},
    {"raw tab", "a\tb", false, u""},
    {"raw line feed", "a\nb", false, u""},
    {"raw unit separator", "\x1f", false, u""},
    {"bad escape", "\\q", false, u""},
};

TEST(JsonExactStrings, StringsAreReadWholeAndWrittenBack) {
  for (const StringCase& c : kStringCases) {
    SCOPED_TRACE(c.label);
    OwnedPtr<Note> note;
    const HRESULT hr = Parse("{\"text\": \"" + c.json_text + "\"}", &note);
    if (!c.accepted) {
      // Refused text gives no partly filled object: the pointer is empty as well.
      EXPECT_EQ(hr, E_FAIL);
      EXPECT_FALSE(note);
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    ASSERT_FALSE(note->text.IsNull());
    EXPECT_EQ(std::u16string(note->text.view()), c.expected);
    EXPECT_EQ(note->text.Length(), c.expected.size());

    // Written and read again, the text is the same.
    std::string json;
    ASSERT_EQ(Write(*note, &json), S_OK);
    // Control characters must come out escaped; the line feed is let through because the writer
    // may put it between tokens. Without the cast, UTF-8 bytes from 0x80 up could be negative and
    // fail the comparison.
    for (const char byte : json) EXPECT_TRUE(byte == '\n' || static_cast<unsigned char>(byte) >= 0x20) << json;
    OwnedPtr<Note> again;
    ASSERT_EQ(Parse(json, &again), S_OK) << json;
    // Holds for the replaced surrogates too: the first reading already turned them into U+FFFD,
    // which is ordinary text the second time.
    EXPECT_EQ(std::u16string(again->text.view()), c.expected) << json;
  }
}

TEST(JsonExactStrings, NulInStringsOfArraysAndMapsSurvives) {
  OwnedPtr<Note> note;
  ASSERT_EQ(Parse(R"({"lines": ["x\u0000y", "\u0000"], "labels": {"k": "v\u0000w"}})", &note), S_OK);
  ASSERT_EQ(note->lines.GetCount(), 2u);
  EXPECT_EQ(std::u16string(note->lines[0]->value.view()), U16({u'x', 0, u'y'}));
  // A string of one NUL has length 1 and must not be taken for an empty one.
  EXPECT_EQ(std::u16string(note->lines[1]->value.view()), U16({0}));
  ASSERT_EQ(note->labels.GetCount(), 1u);
  EXPECT_EQ(std::u16string(note->labels[0]->text.view()), U16({u'v', 0, u'w'}));

  std::string json;
  ASSERT_EQ(Write(*note, &json), S_OK);
  EXPECT_NE(json.find(R"("x\u0000y")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("v\u0000w")"), std::string::npos) << json;
  OwnedPtr<Note> again;
  ASSERT_EQ(Parse(json, &again), S_OK);
  ASSERT_EQ(again->lines.GetCount(), 2u);
  EXPECT_EQ(std::u16string(again->lines[0]->value.view()), U16({u'x', 0, u'y'}));
  EXPECT_EQ(std::u16string(again->labels[0]->text.view()), U16({u'v', 0, u'w'}));
}

TEST(JsonExactStrings, MapNamesWithNulAreReadButNotWrittenAsAnotherName) {
  OwnedPtr<Note> note;
  ASSERT_EQ(Parse(R"({"labels": {"a\u0000b": "text"}})", &note), S_OK);
  ASSERT_EQ(note->labels.GetCount(), 1u);
  EXPECT_EQ(std::u16string(note->labels[0]->name.view()), U16({u'a', 0, u'b'}));
  std::string json;
  // Reading keeps the three-unit name, but writing it fails. Cutting the name at the NUL would
  // give "a", which could clash with another member.
  EXPECT_EQ(Write(*note, &json), E_INVALIDARG);
}

TEST(JsonExactStrings, TimeTextWithNulIsRefused) {
  OwnedPtr<Note> note;
  EXPECT_EQ(Parse(R"({"updated": "2020-01-15T10:00:00Z"})", &note), S_OK);
  // The part before the NUL is a valid time, so a reader that stopped there would accept the text.
  // The note from the line before is dropped as well.
  EXPECT_EQ(Parse(R"({"updated": "2020-01-15T10:00:00Z\u0000 and more"})", &note), E_INVALIDARG);
  EXPECT_FALSE(note);
}

TEST(CountedString, KeepsNulsAndTellsAbsentFromEmpty) {
  CountedStringW text;
  EXPECT_TRUE(text.IsNull());
  EXPECT_EQ(text.Length(), 0u);
  EXPECT_TRUE(text.view().empty());

  // The length is given because the literal alone would end at its NUL after one character.
  ASSERT_EQ(text.Assign(std::u16string_view(u"a\0b", 3)), S_OK);
  EXPECT_EQ(text.Length(), 3u);
  EXPECT_EQ(text.view(), std::u16string_view(u"a\0b", 3));
  EXPECT_EQ(text.get()[3], u'\0');  // terminated after the last character

  // From its own buffer, growing past the first capacity.
  const std::u16string long_text(40, u'z');
  ASSERT_EQ(text.Assign(long_text), S_OK);
  // The source lies inside the string's own buffer, one unit further on. Assign must cope with
  // that overlap: 40 letters less the first leave 39.
  ASSERT_EQ(text.Assign(text.view().substr(1)), S_OK);
  EXPECT_EQ(text.view(), std::u16string(39, u'z'));

  // An empty text is present with length 0, whereas an absent one has length 0 and IsNull true;
  // Length alone cannot tell them apart.
  ASSERT_EQ(text.Assign(u""), S_OK);
  EXPECT_FALSE(text.IsNull());
  EXPECT_EQ(text.Length(), 0u);

  CountedStringW moved(std::move(text));
  EXPECT_FALSE(moved.IsNull());
  EXPECT_TRUE(text.IsNull());  // a moved-from string is absent
  EXPECT_EQ(text.Length(), 0u);

  // The cast selects the pointer overload. A null pointer is no error here: it returns S_OK and
  // makes the string absent again.
  ASSERT_EQ(moved.Assign(static_cast<const char16_t*>(nullptr)), S_OK);
  EXPECT_TRUE(moved.IsNull());
  EXPECT_EQ(moved.Length(), 0u);
}

}  // namespace
