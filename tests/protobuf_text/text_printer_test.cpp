/*
 * Checks the text written for messages and unknown fields, and that this text can be parsed back
 * without loss. The first tests compare the printer's output with literal text under its layout
 * and escaping settings. The unknown field tests build wire data by hand, since such fields have
 * no descriptor and their form follows from the wire type alone. The last test passes random
 * messages between this library and google::protobuf as text, with serialized bytes as the common
 * measure. Several messages are built with Parsed, so those tests depend on the parser too.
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
#include "protobuf/stubs/strutil.h"
#include "protobuf/unknown_field_set.h"
#include "text_test_util.h"

namespace {

namespace pb = vorlix::protobuf;
namespace gpb = google::protobuf;
using pbtext::Fixtures;

// A failed parse is recorded with its text and the message is still returned, because ASSERT
// cannot be used in a function that returns a value.
std::unique_ptr<pb::Message> Parsed(const std::string& type, const std::string& text) {
  auto message = Fixtures::Get().New(type);
  EXPECT_TRUE(pb::TextFormat::ParseFromString(text, message.get())) << text;
  return message;
}

// Output order does not follow the input: Grp is written after r_i32 in the text but is expected
// before it in every layout.
TEST(TextPrinterTest, LayoutOfFields) {
  auto message = Parsed("vorlix.text.Kinds",
                        "i32: -1 x { s: \"a\\n\\\"\" x { b: true } } r_i32: [1, 2] Grp { a: 3 } r_e: GREEN "
                        "[vorlix.text.ext_point] { a: 1 }");
  struct Case {
    const char* name;
    // Counted in levels of two spaces, added in front of every line.
    int indent;
    bool single_line;
    // Joins repeated scalars and enums into one bracketed list, even for a single element as in
    // r_e: [GREEN].
    bool short_repeated;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"plain", 0, false, false,
       "i32: -1\nx {\n  s: \"a\\n\\\"\"\n  x {\n    b: true\n  }\n}\nGrp {\n  a: 3\n}\nr_i32: 1\nr_i32: 2\n"
       "r_e: GREEN\n[vorlix.text.ext_point] {\n  a: 1\n}\n"},
      {"indent level 1", 1, false, false,
       "  i32: -1\n  x {\n    s: \"a\\n\\\"\"\n    x {\n      b: true\n    }\n  }\n  Grp {\n    a: 3\n  }\n"
       "  r_i32: 1\n  r_i32: 2\n  r_e: GREEN\n  [vorlix.text.ext_point] {\n    a: 1\n  }\n"},
      {"single line", 0, true, false,
       "i32: -1 x { s: \"a\\n\\\"\" x { b: true } } Grp { a: 3 } r_i32: 1 r_i32: 2 r_e: GREEN "
       "[vorlix.text.ext_point] { a: 1 } "},
      {"short repeated", 0, true, true,
       "i32: -1 x { s: \"a\\n\\\"\" x { b: true } } Grp { a: 3 } r_i32: [1, 2] r_e: [GREEN] "
       "[vorlix.text.ext_point] { a: 1 } "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new printer per case keeps settings apart; the message can be shared because printing does
    // not change it.
    pb::TextFormat::Printer printer;
    printer.SetInitialIndentLevel(c.indent);
    printer.SetSingleLineMode(c.single_line);
    printer.SetUseShortRepeatedPrimitives(c.short_repeated);
    std::string text;
    EXPECT_TRUE(printer.PrintToString(*message, &text));
    EXPECT_EQ(c.text, text);
  }
}

// Prints a value without its field name. The index selects an element of a repeated field and is
// -1 for a singular one. The same string is passed each time, and each call replaces its contents.
TEST(TextPrinterTest, FieldValueToString) {
  auto message = Parsed("vorlix.text.Kinds", "x { i32: 1 x { u32: 2 } } r_s: 'a' r_s: '\\xff' db: 0.1 fl: 0.1");
  const pb::Descriptor* type = message->GetDescriptor();
  pb::TextFormat::Printer printer;
  std::string text;
  printer.PrintFieldValueToString(*message, type->FindFieldByName("r_s"), 1, &text);
  EXPECT_EQ("\"\\377\"", text);
  // With this setting, bytes of 0x80 and above are written as they are, so 0xff is no longer
  // turned into \377, although alone it is not valid UTF-8.
  printer.SetUseUtf8StringEscaping(true);
  printer.PrintFieldValueToString(*message, type->FindFieldByName("r_s"), 1, &text);
  EXPECT_EQ("\"\xff\"", text);
  printer.PrintFieldValueToString(*message, type->FindFieldByName("db"), -1, &text);
  EXPECT_EQ("0.1", text);
  // The float must be printed with float precision; widened to double first, it would show as
  // 0.10000000149011612.
  printer.PrintFieldValueToString(*message, type->FindFieldByName("fl"), -1, &text);
  EXPECT_EQ("0.1", text);
  printer.SetInitialIndentLevel(2);
  printer.PrintFieldValueToString(*message, type->FindFieldByName("x"), -1, &text);
  // A message value is printed as its fields, with no braces around them. Level 2 gives four
  // spaces, and the nested x adds two more for its content.
  EXPECT_EQ("    i32: 1\n    x {\n      u32: 2\n    }\n", text);
}

TEST(TextPrinterTest, UnknownFields) {
  pb::UnknownFieldSet unknown;
  unknown.AddVarint(1, 18446744073709551615u);
  // Fixed32 values print as eight hex digits and fixed64 values as sixteen, padded with zeros,
  // whereas varints print as unsigned decimals.
  unknown.AddFixed32(2, 0xabc);
  unknown.AddFixed64(3, 0x1234);
  // The length is passed because the data contains zero bytes; as a plain C string it would end
  // after the fourth byte.
  unknown.AddLengthDelimited(4, std::string("\x08\x05\x15\x01\x00\x00\x00", 7));  // 1: 5, 2: fixed32 1
  // These bytes decode as the tag 255, which is field 31 with wire type 7. That type does not
  // exist, so the value is printed as a string and not as a block.
  unknown.AddLengthDelimited(5, "\xff\x01");                                      // no field set
  // Empty data could pass as a message without fields, but is expected as an empty string.
  unknown.AddLengthDelimited(6, "");
  pb::UnknownFieldSet* group = unknown.AddGroup(7);
  group->AddVarint(8, 9);

  pb::TextFormat::Printer printer;
  std::string text;
  EXPECT_TRUE(printer.PrintUnknownFieldsToString(unknown, &text));
  EXPECT_EQ(
      "1: 18446744073709551615\n2: 0x00000abc\n3: 0x0000000000001234\n4 {\n  1: 5\n  2: 0x00000001\n}\n"
      "5: \"\\377\\001\"\n6: \"\"\n7 {\n  8: 9\n}\n",
      text);
  printer.SetSingleLineMode(true);
  EXPECT_TRUE(printer.PrintUnknownFieldsToString(unknown, &text));
  EXPECT_EQ(
      "1: 18446744073709551615 2: 0x00000abc 3: 0x0000000000001234 4 { 1: 5 2: 0x00000001 } "
      "5: \"\\377\\001\" 6: \"\" 7 { 8: 9 } ",
      text);

  // Printed with the message's own fields.
  auto message = Parsed("vorlix.text.Kinds", "i32: 1");
  // The printer is still in single-line mode from above. The unknown field follows the known one,
  // under its number.
  message->GetReflection()->MutableUnknownFields(message.get())->AddFixed32(50, 7);
  EXPECT_TRUE(printer.PrintToString(*message, &text));
  EXPECT_EQ("i32: 1 50: 0x00000007 ", text);
}

// Field 1 holding field 1 holding ... `depth` levels, then a varint.
std::string DeepBlock(int depth) {
  // 0x10 is field 2 with wire type 0, a varint, and 0x07 is its value.
  std::string bytes = "\x10\x07";  // 2: 7
  for (int i = 0; i < depth; ++i) {
    pb::UnknownFieldSet level;
    // Wraps the bytes so far as field 1 of a new outer level. One round turns 10 07 into 0a 02 10
    // 07: the tag, the length 2, then the old bytes.
    level.AddLengthDelimited(1, bytes);
    level.SerializeToString(&bytes);
  }
  return bytes;
}

TEST(TextPrinterTest, DeepUnknownBlocksStopAtTheLimit) {
  pbtest::RunWithWatchdog(std::chrono::seconds(60), [] {
    pb::UnknownFieldSet unknown;
    // Parsing sees only the outermost field; the inner levels stay plain bytes until the printer
    // tries to read them as messages.
    ASSERT_TRUE(unknown.ParseFromString(DeepBlock(200)));
    pb::TextFormat::Printer printer;
    printer.SetSingleLineMode(true);
    std::string text;
    EXPECT_TRUE(printer.PrintUnknownFieldsToString(unknown, &text));
    // 100 blocks, then the 101st level's bytes as a string.
    std::string expected;
    for (int i = 0; i < 100; ++i) expected += "1 { ";
    // Opening 100 of the 200 levels leaves the content of DeepBlock(100) in the innermost block.
    // Its single field holds the bytes that must appear as an escaped string.
    std::string rest = DeepBlock(100);
    pb::UnknownFieldSet inner;
    ASSERT_TRUE(inner.ParseFromString(rest));
    expected += "1: \"" + pb::CEscape(inner.field(0).length_delimited()) + "\" ";
    for (int i = 0; i < 100; ++i) expected += "} ";
    EXPECT_EQ(expected, text);

    // A block of exactly 100 levels prints whole.
    ASSERT_TRUE(unknown.ParseFromString(DeepBlock(99)));
    EXPECT_TRUE(printer.PrintUnknownFieldsToString(unknown, &text));
    // No quote means that no level was left as a string, and 2: 7 shows that the innermost one was
    // reached.
    EXPECT_EQ(std::string::npos, text.find('"'));
    EXPECT_NE(std::string::npos, text.find("2: 7"));
  });
}

// NaNs of any payload become the one quiet NaN the text gives back.
void CanonicalNaNs(gpb::Message* message) {
  const gpb::Reflection* reflection = message->GetReflection();
  std::vector<const gpb::FieldDescriptor*> fields;
  // ListFields returns only fields that are set. This matters for the recursion below, since
  // MutableMessage on an unset field would create it and change the message.
  reflection->ListFields(*message, &fields);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const gpb::FieldDescriptor* field : fields) {
    const bool repeated = field->is_repeated();
    const int count = repeated ? reflection->FieldSize(*message, field) : 1;
    for (int i = 0; i < count; ++i) {
      switch (field->cpp_type()) {
        case gpb::FieldDescriptor::CPPTYPE_DOUBLE:
          if (std::isnan(repeated ? reflection->GetRepeatedDouble(*message, field, i)
                                  : reflection->GetDouble(*message, field))) {
            repeated ? reflection->SetRepeatedDouble(message, field, i, nan) : reflection->SetDouble(message, field, nan);
          }
          break;
        case gpb::FieldDescriptor::CPPTYPE_FLOAT:
          if (std::isnan(repeated ? reflection->GetRepeatedFloat(*message, field, i)
                                  : reflection->GetFloat(*message, field))) {
            const float fnan = std::numeric_limits<float>::quiet_NaN();
            repeated ? reflection->SetRepeatedFloat(message, field, i, fnan)
                     : reflection->SetFloat(message, field, fnan);
          }
          break;
        case gpb::FieldDescriptor::CPPTYPE_MESSAGE:
          // Goes down into each submessage, so NaNs are replaced at any depth.
          CanonicalNaNs(repeated ? reflection->MutableRepeatedMessage(message, field, i)
                                 : reflection->MutableMessage(message, field));
          break;
        default:
          break;
      }
    }
  }
}

// Each seed makes three trips, all of which must give back the same bytes: our text through our
// parser, our text through the reference parser, and the reference text through our parser.
TEST(TextPrinterTest, RoundTripsAgainstTheReference) {
  const std::vector<std::string> types = {"vorlix.text.Kinds", "vorlix.text.Point"};
  const int rounds = 1000 * pbtest::DiffScale();
  // The reference complains about strings that are not UTF-8 and ours warns
  // of the deprecated field; neither matters here.
  testing::internal::CaptureStderr();
  // One seed; a failed step ends it (ASSERT returns from the lambda only).
  auto round_trip = [&](int seed) {
    // Even seeds use Kinds and odd seeds use Point.
    const std::string& type = types[static_cast<size_t>(seed) % types.size()];
    SCOPED_TRACE(type + " seed " + std::to_string(seed));
    auto reference = Fixtures::Get().reference().NewMessage(type);
    pbref::RandomFiller(static_cast<uint64_t>(seed)).Fill(reference.get());
    // Unknown fields print under bare numbers, which gives a parser no field name to restore them
    // by, so they are dropped before the expected bytes are taken.
    reference->DiscardUnknownFields();
    // Must run before serializing: text writes every NaN as nan, so any other payload would make
    // the bytes differ.
    CanonicalNaNs(reference.get());
    const std::string bytes = reference->SerializePartialAsString();

    auto ours = Fixtures::Get().New(type);
    ASSERT_TRUE(ours->ParsePartialFromString(bytes));
    std::string text;
    ASSERT_TRUE(pb::TextFormat::PrintToString(*ours, &text));

    pb::TextFormat::Parser parser;
    parser.AllowPartialMessage(true);
    auto back = Fixtures::Get().New(type);
    ASSERT_TRUE(parser.ParseFromString(text, back.get())) << text;
    // Comparing bytes and not fields also requires both libraries to write fields in the same
    // order.
    EXPECT_EQ(bytes, back->SerializePartialAsString());

    gpb::TextFormat::Parser reference_parser;
    reference_parser.AllowPartialMessage(true);
    auto from_our_text = Fixtures::Get().reference().NewMessage(type);
    ASSERT_TRUE(reference_parser.ParseFromString(text, from_our_text.get())) << text;
    EXPECT_EQ(bytes, from_our_text->SerializePartialAsString());

    std::string reference_text;
    ASSERT_TRUE(gpb::TextFormat::PrintToString(*reference, &reference_text));
    auto from_reference_text = Fixtures::Get().New(type);
    ASSERT_TRUE(parser.ParseFromString(reference_text, from_reference_text.get())) << reference_text;
    EXPECT_EQ(bytes, from_reference_text->SerializePartialAsString());
  };
  // HasFailure also sees EXPECT failures, so the loop stops after the first bad seed instead of
  // repeating its errors.
  for (int seed = 0; seed < rounds && !HasFailure(); ++seed) round_trip(seed);
  // Ends the capture started above and drops the text. It is reached after a failed ASSERT too,
  // since that leaves only the lambda.
  testing::internal::GetCapturedStderr();
}

}  // namespace
