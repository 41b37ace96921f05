/*
 * Checks how TextFormat::Parser turns text into messages, what it reports and where it places the
 * report. Most tests take a new message of a named type from Fixtures, parse a text into it and
 * compare the message, printed back by SingleLine, with the expected text. Errors and warnings are
 * read from a RecordingCollector given to the parser or, without one, from the captured log.
 * Collectors, finders and location trees are handed over by pointer, so they must outlive the
 * parse calls that use them. The last test also runs google::protobuf on the same text and
 * compares serialized bytes.
 */
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "pb_test_util.h"
#include "protobuf/descriptor.h"
#include "protobuf/message.h"
#include "protobuf/text_format.h"
#include "text_test_util.h"

namespace {

namespace pb = vorlix::protobuf;
using pbtext::Fixtures;
using pbtext::RecordingCollector;

// Single-line mode ends every field with a space, which is why expected results end in one and an
// empty message gives "". The check is EXPECT because ASSERT needs a void function; on failure the
// text is still returned and compared.
std::string SingleLine(const pb::Message& message) {
  pb::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  std::string text;
  EXPECT_TRUE(printer.PrintToString(message, &text));
  return text;
}

// One row of the table below: an input, the parser setting, and everything the parse should leave
// behind.
struct ParseCase {
  const char* name;
  const char* type;
  std::string text;
  // Turns unknown names from errors into warnings and lets the parser skip their values.
  bool allow_unknown;
  // The expected return value. A false here does not mean an empty result, since fields stored
  // before the error stay in the message.
  bool ok;
  std::string result;  // the message afterwards, printed on one line
  // Entries read "line:column: text", both counted from zero. A missing required field has no
  // place in the text and is reported at -1:0.
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

// Full type names, used both to create messages and inside the expected error texts.
const char kKinds[] = "vorlix.text.Kinds";
const char kRequired[] = "vorlix.text.Required";

TEST(TextParserTest, CasesThroughACollector) {
  // Columns show which token the parser stood on. In "i32: 2147483648" the number is rejected
  // before it is consumed, so the error is at 0:5, its first digit; with a minus sign it moves to
  // 0:6, past the sign. In "e: BLUE" the name is consumed before the lookup fails, so the error is
  // at 0:7, the end of the text. Unknown and repeated fields are likewise reported just after the
  // name, as 1:3 for the second "i32".
  const std::vector<ParseCase> cases = {
      {"empty text", kKinds, "", false, true, "", {}, {}},
      {"empty text, required fields", kRequired, "", false, false, "",
       {"-1:0: Message missing required fields: a, b"}, {}},
      {"missing nested required", kRequired, "a: 1 b: 2 child { a: 3 }", false, false, "a: 1 b: 2 child { a: 3 } ",
       {"-1:0: Message missing required fields: child.b"}, {}},
      {"field twice", kKinds, "i32: 1\ni32: 2", false, false, "i32: 1 ",
       {"1:3: Non-repeated field \"i32\" is specified multiple times."}, {}},
      {"repeated twice and short form", kKinds, "r_i32: 1 r_i32: [2, 3]", false, true, "r_i32: 1 r_i32: 2 r_i32: 3 ",
       {}, {}},
      {"empty short form", kKinds, "r_i32: []", false, false, "", {"0:8: Expected integer."}, {}},
      {"short form needs commas", kKinds, "r_i32: [1 2]", false, false, "r_i32: 1 ",
       {"0:10: Expected \",\", found \"2\"."}, {}},
      {"braces without colon, angles after one", kKinds, "x { i32: 1 } r_x: < i32: 2 >", false, true,
       "x { i32: 1 } r_x { i32: 2 } ", {}, {}},
      {"brace closed by angle", kKinds, "x { i32: 1 >", false, false, "x { i32: 1 } ",
       {"0:11: Expected \"}\", found \">\"."}, {}},
      {"scalar needs colon", kKinds, "i32 1", false, false, "", {"0:4: Expected \":\", found \"1\"."}, {}},
      {"bools", kKinds, "r_b: true r_b: t r_b: false r_b: f r_b: 0 r_b: 1", false, true,
       "r_b: true r_b: true r_b: false r_b: false r_b: false r_b: true ", {}, {}},
      {"bool True", kKinds, "b: True", false, false, "",
       {"0:7: Invalid value for boolean field \"b\". Value: \"True\"."}, {}},
      {"bool 2", kKinds, "b: 2", false, false, "", {"0:3: Integer out of range."}, {}},
      {"int32 too large", kKinds, "i32: 2147483648", false, false, "", {"0:5: Integer out of range."}, {}},
      {"int32 most negative", kKinds, "i32: -2147483648", false, true, "i32: -2147483648 ", {}, {}},
      {"int32 below range", kKinds, "i32: -2147483649", false, false, "", {"0:6: Integer out of range."}, {}},
      {"int64 most negative", kKinds, "i64: -9223372036854775808 u64: 18446744073709551615", false, true,
       "i64: -9223372036854775808 u64: 18446744073709551615 ", {}, {}},
      {"int64 below range", kKinds, "i64: -9223372036854775809", false, false, "",
       {"0:6: Integer out of range."}, {}},
      {"uint32 negative", kKinds, "u32: -1", false, false, "", {"0:5: Expected integer."}, {}},
      {"hex and octal", kKinds, "u32: 0xffffffff s32: -010", false, true, "u32: 4294967295 s32: -8 ", {}, {}},
      {"doubles", kKinds, "r_db: Infinity r_db: -inf r_db: NaN r_db: 1f r_db: 2 r_db: -.5e1 r_db: INF", false, true,
       "r_db: inf r_db: -inf r_db: nan r_db: 1 r_db: 2 r_db: -5 r_db: inf ", {}, {}},
      {"double from identifier", kKinds, "db: foo", false, false, "", {"0:4: Expected double."}, {}},
      {"float narrowed", kKinds, "fl: 1.5f", false, true, "fl: 1.5 ", {}, {}},
      {"enum by name and number", kKinds, "r_e: GREEN r_e: 1 r_e: -4", false, true,
       "r_e: GREEN r_e: RED r_e: NEGATIVE ", {}, {}},
      {"enum unknown number", kKinds, "e: 7", false, false, "",
       {"0:4: Unknown enumeration value of \"7\" for field \"e\"."}, {}},
      {"enum unknown name", kKinds, "e: BLUE", false, false, "",
       {"0:7: Unknown enumeration value of \"BLUE\" for field \"e\"."}, {}},
      {"enum from string", kKinds, "e: \"RED\"", false, false, "", {"0:3: Expected integer or identifier."}, {}},
      {"adjacent strings", kKinds, "s: \"ab\" 'cd'\n \"\\x41\"", false, true, "s: \"abcdA\" ", {}, {}},
      {"string from number", kKinds, "s: 1", false, false, "", {"0:3: Expected string."}, {}},
      {"separators and comments", kKinds, "i32: 1; # comment\nu32: 2, s: 'x' # end", false, true,
       "i32: 1 u32: 2 s: \"x\" ", {}, {}},
      {"group by type name", kKinds, "Grp { a: 1 } RGrp { a: 2 } RGrp { a: 3 }", false, true,
       "Grp { a: 1 } RGrp { a: 2 } RGrp { a: 3 } ", {}, {}},
      {"group by field name", kKinds, "grp { a: 1 }", false, false, "",
       {"0:4: Message type \"vorlix.text.Kinds\" has no field named \"grp\"."}, {}},
      {"extensions", kKinds, "[vorlix.text.ext_i32]: 5 [vorlix.text.ext_point] { a: 1 }", false, true,
       "[vorlix.text.ext_i32]: 5 [vorlix.text.ext_point] { a: 1 } ", {}, {}},
      {"unknown extension", kKinds, "[vorlix.text.nope]: 5", false, false, "",
       {"0:18: Extension \"vorlix.text.nope\" is not defined or is not an extension of \"vorlix.text.Kinds\"."}, {}},
      {"unknown field", kKinds, "i32: 1 zz: 2", false, false, "i32: 1 ",
       {"0:9: Message type \"vorlix.text.Kinds\" has no field named \"zz\"."}, {}},
      {"unknown fields skipped", kKinds,
       "zz: 2; yy { a: 'x' 'y' b < c: -inf > [d.e]: -nan }, ww: -3.5 i32: 7 [vorlix.text.nope]: ident", true, true,
       "i32: 7 ", {},
       {"0:2: Message type \"vorlix.text.Kinds\" has no field named \"zz\".",
        "0:10: Message type \"vorlix.text.Kinds\" has no field named \"yy\".",
        "0:54: Message type \"vorlix.text.Kinds\" has no field named \"ww\".",
        "0:86: Extension \"vorlix.text.nope\" is not defined or is not an extension of \"vorlix.text.Kinds\"."}},
      {"unknown value -foo", kKinds, "zz: -foo", true, false, "", {"0:5: Invalid float number: foo"},
       {"0:2: Message type \"vorlix.text.Kinds\" has no field named \"zz\"."}},
      {"deprecated field", kKinds, "old: 1", false, true, "old: 1 ", {},
       {"0:6: text format contains deprecated field \"old\""}},
      {"tokenizer error fails the parse", kKinds, "i32: 1 s: \"abc", false, false, "i32: 1 s: \"abc\" ",
       {"0:14: String literals cannot cross line boundaries."}, {}},
      {"missing value at end", kKinds, "i32:", false, false, "", {"0:4: Expected integer."}, {}},
  };
  for (const ParseCase& c : cases) {
    // The checks below are shared by all rows, so the trace is what tells which row failed.
    SCOPED_TRACE(c.name);
    // Message, collector and parser are made anew for each row, so no setting or recorded error
    // carries over to the next.
    auto message = Fixtures::Get().New(c.type);
    RecordingCollector collector;
    pb::TextFormat::Parser parser;
    parser.RecordErrorsTo(&collector);
    parser.AllowUnknownField(c.allow_unknown);
    EXPECT_EQ(c.ok, parser.ParseFromString(c.text, message.get()));
    // Compared after failed parses too: "i32: 1 zz: 2" fails at zz but must still hold i32: 1.
    EXPECT_EQ(c.result, SingleLine(*message));
    // Whole vectors are compared, so an extra, missing or reordered report fails the row as well.
    EXPECT_EQ(c.errors, collector.errors);
    EXPECT_EQ(c.warnings, collector.warnings);
  }
}

// If the second parse merged instead of replacing, i32 and s from the first text would still be
// printed beside u32.
TEST(TextParserTest, ParseClearsTheMessageFirst) {
  auto message = Fixtures::Get().New(kKinds);
  ASSERT_TRUE(pb::TextFormat::ParseFromString("i32: 1 s: 'a'", message.get()));
  ASSERT_TRUE(pb::TextFormat::ParseFromString("u32: 2", message.get()));
  EXPECT_EQ("u32: 2 ", SingleLine(*message));
}

// Field b is left out. Without the setting, the same type fails with a missing required fields
// error, as the table above shows.
TEST(TextParserTest, AllowPartial) {
  auto message = Fixtures::Get().New(kRequired);
  pb::TextFormat::Parser parser;
  parser.AllowPartialMessage(true);
  EXPECT_TRUE(parser.ParseFromString("a: 1", message.get()));
  EXPECT_EQ("a: 1 ", SingleLine(*message));
}

TEST(TextParserTest, ErrorsGoToTheLogWithoutACollector) {
  auto message = Fixtures::Get().New(kKinds);
  std::string log = pbtest::CaptureLog([&] {
    EXPECT_FALSE(pb::TextFormat::ParseFromString("i32: 1\nu32: 2\n\ni64: x", message.get()));
  });
  EXPECT_NE(std::string::npos, log.find("[libprotobuf ERROR")) << log;
  EXPECT_NE(std::string::npos, log.find("Error parsing text-format vorlix.text.Kinds: 4:6: Expected integer.\n"))
      << log;

  // A missing required field has no position, and here the log leaves the numbers out instead of
  // printing -1:0.
  auto required = Fixtures::Get().New(kRequired);
  log = pbtest::CaptureLog([&] { EXPECT_FALSE(pb::TextFormat::ParseFromString("a: 1", required.get())); });
  EXPECT_NE(std::string::npos,
            log.find("Error parsing text-format vorlix.text.Required: Message missing required fields: b\n"))
      << log;

  pb::TextFormat::Parser parser;
  parser.AllowUnknownField(true);
  log = pbtest::CaptureLog([&] { EXPECT_TRUE(parser.ParseFromString("\n  zz: 1", message.get())); });
  EXPECT_NE(std::string::npos, log.find("[libprotobuf WARNING")) << log;
  EXPECT_NE(std::string::npos,
            log.find("Warning parsing text-format vorlix.text.Kinds: 2:5: Message type \"vorlix.text.Kinds\" has no "
                     "field named \"zz\"."))
      << log;
}

TEST(TextParserTest, FinderResolvesExtensions) {
  // Completes a short name before looking it up in the pool, so ext_i32 becomes
  // vorlix.text.ext_i32.
  class ShortNames : public pb::TextFormat::Finder {
   public:
    const pb::FieldDescriptor* FindExtension(pb::Message*, const std::string& name) const override {
      return Fixtures::Get().pool().FindExtensionByName("vorlix.text." + name);
    }
  };
  ShortNames finder;
  pb::TextFormat::Parser parser;
  parser.SetFinder(&finder);
  auto message = Fixtures::Get().New(kKinds);
  EXPECT_TRUE(parser.ParseFromString("[ext_i32]: 3", message.get()));
  // The finder affects parsing only; the printer writes the full extension name.
  EXPECT_EQ("[vorlix.text.ext_i32]: 3 ", SingleLine(*message));
  RecordingCollector collector;
  parser.RecordErrorsTo(&collector);
  // The full name now gets the prefix a second time and is not found. This shows that the finder
  // replaces the default lookup, with no fallback to it.
  EXPECT_FALSE(parser.ParseFromString("[vorlix.text.ext_i32]: 3", message.get()));
  ASSERT_EQ(1u, collector.errors.size());
}

// Locations are zero-based pairs of line and column, taken at the start of the field name, and are
// looked up by field and occurrence index.
TEST(TextParserTest, ParseInfoTreeRecordsPositions) {
  auto message = Fixtures::Get().New(kKinds);
  const pb::Descriptor* type = message->GetDescriptor();
  pb::TextFormat::ParseInfoTree tree;
  pb::TextFormat::Parser parser;
  parser.WriteLocationsTo(&tree);
  ASSERT_TRUE(parser.ParseFromString("i32: 1\n  r_x { i32: 2 }\n r_x {\n\tu32: 3 }", message.get()));
  EXPECT_EQ(std::make_pair(0, 0), tree.GetLocation(type->FindFieldByName("i32"), 0));
  EXPECT_EQ(std::make_pair(1, 2), tree.GetLocation(type->FindFieldByName("r_x"), 0));
  EXPECT_EQ(std::make_pair(2, 1), tree.GetLocation(type->FindFieldByName("r_x"), 1));
  // There are only two r_x entries, so index 2 has no location and gives -1 for both parts.
  EXPECT_EQ(std::make_pair(-1, -1), tree.GetLocation(type->FindFieldByName("r_x"), 2));
  // Each occurrence of a message field has its own nested tree, in which its inner fields are
  // looked up. Index 1 is the second r_x.
  pb::TextFormat::ParseInfoTree* second = tree.GetTreeForNested(type->FindFieldByName("r_x"), 1);
  ASSERT_NE(nullptr, second);
  // The tab before u32 moves the column from 0 to the next multiple of eight, giving 8 and not 1.
  EXPECT_EQ(std::make_pair(3, 8), second->GetLocation(type->FindFieldByName("u32"), 0));
  EXPECT_EQ(nullptr, tree.GetTreeForNested(type->FindFieldByName("r_x"), 2));
}

// Writes all openings, then all closings. Passing "" for one of them gives an unbalanced half,
// which lets a case put other text in the middle or leave the levels open.
std::string Nested(int depth, const std::string& open, const std::string& close) {
  std::string text;
  // The cast comes before the multiplication so that the product is computed in size_t; a million
  // "x {" need 3000000 bytes.
  text.reserve(static_cast<size_t>(depth) * (open.size() + close.size()));
  for (int i = 0; i < depth; ++i) text += open;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

// Known fields and skipped unknown fields share one limit of 100 levels. Very deep input must end
// in an ordinary error, not exhaust the stack.
TEST(TextParserTest, NestingDepthIsLimited) {
  pbtest::RunWithWatchdog(std::chrono::seconds(60), [] {
    struct Case {
      const char* name;
      std::string text;
      bool allow_unknown;
      bool ok;
      std::string error;
    };
    // Each "x {" is three characters, so the 101st brace is at 100 * 3 + 2 = 302, where the error
    // is expected. The last case opens 50 known and 51 unknown levels and fails at the same
    // column, which shows that skipping does not start a new count. Bare braces fail much earlier,
    // because a field name is expected before the second one.
    const std::vector<Case> cases = {
        {"100 levels", Nested(100, "x {", "}"), false, true, ""},
        {"101 levels", Nested(101, "x {", "}"), false, false, "0:302: Message nesting is deeper than 100 levels."},
        {"101 levels in angles", Nested(101, "x <", ">"), false, false,
         "0:302: Message nesting is deeper than 100 levels."},
        {"a million levels", std::string(1000000, '{'), false, false, "0:0: Expected identifier."},
        {"a million x {", Nested(1000000, "x {", ""), false, false,
         "0:302: Message nesting is deeper than 100 levels."},
        {"100 levels skipped", Nested(100, "z {", "}"), true, true, ""},
        {"101 levels skipped", Nested(101, "z {", "}"), true, false,
         "0:302: Message nesting is deeper than 100 levels."},
        {"a million levels skipped", "z " + std::string(1000000, '{'), true, false, "0:3: Expected identifier."},
        {"a million z {", Nested(1000000, "z {", ""), true, false,
         "0:302: Message nesting is deeper than 100 levels."},
        {"skipped below known", Nested(50, "x {", "") + Nested(51, "z {", "}") + Nested(50, "", "}"), true, false,
         "0:302: Message nesting is deeper than 100 levels."},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto message = Fixtures::Get().New(kKinds);
      RecordingCollector collector;
      pb::TextFormat::Parser parser;
      parser.RecordErrorsTo(&collector);
      parser.AllowUnknownField(c.allow_unknown);
      EXPECT_EQ(c.ok, parser.ParseFromString(c.text, message.get()));
      if (c.ok) {
        EXPECT_TRUE(collector.errors.empty());
      } else {
        // ASSERT guards front(), which is undefined on an empty vector. It returns from the
        // lambda, so the remaining cases are then not run.
        ASSERT_FALSE(collector.errors.empty());
        // Only the first error is compared; the parser may report more after it.
        EXPECT_EQ(c.error, collector.errors.front());
      }
    }
  });
}

}  // namespace

namespace {

// A float field takes the double's value rounded to the nearest float as
// the reference does: a value just above the largest float that rounds to
// it gives the largest float, one beyond that an infinity of its sign.
TEST(TextParserTest, FloatsNarrowLikeTheReference) {
  // The largest float is about 3.40282347e38. 3.4028235e38 lies just above it and 3.4028234e38
  // just below, and both round to it. -1e300 is far out of range and becomes minus infinity, while
  // 1e-50 is below half the smallest subnormal float and becomes zero.
  const std::string text = "fl: 3.4028235e38 r_fl: -1e300 r_fl: 3.4028234e38 r_fl: 1e-50 r_fl: -inf";
  auto ours = Fixtures::Get().New(kKinds);
  ASSERT_TRUE(pb::TextFormat::ParseFromString(text, ours.get()));
  const pb::Reflection* reflection = ours->GetReflection();
  const pb::Descriptor* type = ours->GetDescriptor();
  EXPECT_EQ(reflection->GetFloat(*ours, type->FindFieldByName("fl")), std::numeric_limits<float>::max());
  const pb::FieldDescriptor* repeated = type->FindFieldByName("r_fl");
  EXPECT_EQ(reflection->GetRepeatedFloat(*ours, repeated, 0), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(reflection->GetRepeatedFloat(*ours, repeated, 1), std::numeric_limits<float>::max());
  EXPECT_EQ(reflection->GetRepeatedFloat(*ours, repeated, 2), 0.0f);

  auto reference = Fixtures::Get().reference().NewMessage(kKinds);
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, reference.get()));
  // Comparing bytes covers every element, including the final -inf that has no check of its own
  // above.
  EXPECT_EQ(ours->SerializePartialAsString(), reference->SerializePartialAsString());
}

}  // namespace
