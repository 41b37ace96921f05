// Escaping, number text, substitution and printf-style appending.
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "pb_test_util.h"
#include "protobuf/stubs/stringprintf.h"
#include "protobuf/stubs/strutil.h"
#include "protobuf/stubs/substitute.h"

namespace pb = vorlix::protobuf;
using pbtest::Bytes;
using pbtest::CaptureLog;

namespace {

// Each row goes through both escapers and back through the unescaper. The two outputs differ just
// in bytes from 0x80 up: 0xE9 becomes \351 (3*64 + 5*8 + 1 = 233) in one and stays a raw byte in
// the other. Octal escapes are expected with three digits, so a digit that follows one in the text
// cannot be read as part of it.
TEST(ProtobufStrings, Escape) {
  struct Case {
    std::string input, escaped, keep_high;
  } cases[] = {
      {Bytes({'\t', 'A', 0x01, 0xE9}), "\\tA\\001\\351", "\\tA\\001\xE9"},
      {"\n\r\"'\\", "\\n\\r\\\"\\'\\\\", "\\n\\r\\\"\\'\\\\"},
      {Bytes({0x00, 0x7F, 0x20, 0x7E, 0x80}), "\\000\\177 ~\\200", "\\000\\177 ~\x80"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pb::CEscape(c.input), c.escaped);
    EXPECT_EQ(pb::CEscapeKeepHighBytes(c.input), c.keep_high);
    // The fully escaped form is the one fed back, so the round trip must restore even the NUL byte
    // that opens the third row.
    EXPECT_EQ(pb::UnescapeCEscapeString(c.escaped), c.input);
  }
  // Two characters for the tab, one for A and four for each octal escape: 2 + 1 + 4 + 4 = 11.
  EXPECT_EQ(pb::CEscape(Bytes({'\t', 'A', 0x01, 0xE9})).size(), 11u);
}

// The numeric rows pin where an escape ends. Octal takes at most three digits, so \0012 is byte 1
// followed by a plain 2, and \777 is 511, cut to 0xFF. Hex has no such limit: \X1ff takes all
// three digits and keeps the low eight bits.
TEST(ProtobufStrings, Unescape) {
  struct Case {
    const char* input;
    std::string output;
  } cases[] = {
      {"a\\x41\\101\\q", "aAA"},  // an unknown escape is dropped
      {"abc\\", "abc"},           // a lone backslash at the end ends the text
      {"\\a\\b\\f\\n\\r\\t\\v\\\\\\?\\'\\\"", "\a\b\f\n\r\t\v\\?'\""},
      {"\\x\\x4", Bytes({0x04})},  // "x" without a hex digit gives nothing
      {"\\X1ff", Bytes({0xFF})},   // every hex digit that follows, kept to 8 bits
      {"\\777\\0012", Bytes({0xFF, 0x01, '2'})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pb::UnescapeCEscapeString(c.input), c.output) << c.input;
    // In place: the same result in the source buffer.
    std::string buffer = c.input;
    // Source and destination may be the same buffer because no escape is shorter than the byte it
    // yields, so writing need not overtake reading.
    int length = pb::UnescapeCEscapeSequences(buffer.data(), buffer.data());
    EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(length)), c.output) << c.input;
    // The returned length leaves out the terminator, which still has to be written. For "abc" with
    // a lone backslash, index 3 held that backslash before the call.
    EXPECT_EQ(buffer[static_cast<size_t>(length)], '\0');
  }
}

TEST(ProtobufStrings, IntegerText) {
  // The minimum has no positive counterpart in its own type, so a conversion cannot simply negate
  // it and print the digits.
  EXPECT_EQ(pb::IntegerToText(std::numeric_limits<pb::int64>::min()), "-9223372036854775808");
  EXPECT_EQ(pb::IntegerToText(std::numeric_limits<pb::int64>::max()), "9223372036854775807");
  EXPECT_EQ(pb::IntegerToText(std::numeric_limits<pb::int32>::min()), "-2147483648");
  EXPECT_EQ(pb::IntegerToText(std::numeric_limits<pb::uint64>::max()), "18446744073709551615");
  // This is 2^32, the first value that no longer fits 32 bits. The next line has a long run of
  // inner zeros, which a conversion working in groups of digits must not drop.
  EXPECT_EQ(pb::IntegerToText(pb::uint64{4294967296}), "4294967296");
  EXPECT_EQ(pb::IntegerToText(pb::uint64{1000000000000000007}), "1000000000000000007");
  EXPECT_EQ(pb::IntegerToText(pb::uint32{4294967295u}), "4294967295");
  EXPECT_EQ(pb::IntegerToText(pb::int32{0}), "0");
  EXPECT_EQ(pb::IntegerToText(pb::int32{-7}), "-7");
  EXPECT_EQ(pb::IntegerToText(pb::int32{-10}), "-10");
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i) {
    // The shift by 0 to 63 spreads the values over all magnitudes. It keeps the sign, so a shift
    // by 63 leaves 0 or -1.
    pb::int64 value = static_cast<pb::int64>(random()) >> (random() % 64);
    EXPECT_EQ(pb::IntegerToText(value), std::to_string(value));
    EXPECT_EQ(pb::IntegerToText(static_cast<pb::int32>(value)), std::to_string(static_cast<pb::int32>(value)));
    EXPECT_EQ(pb::IntegerToText(static_cast<pb::uint64>(value)), std::to_string(static_cast<pb::uint64>(value)));
  }
  char right[pb::kInt32BufferRightSize];
  // The text is placed against the right end and the returned pointer marks its start. "-42" fills
  // indexes 8 to 10 with the terminator at 11. The longest int32 text, -2147483648, has 11
  // characters and would start at index 0.
  char* start = pb::Int32ToBufferRight(-42, right);
  EXPECT_STREQ(start, "-42");
  EXPECT_EQ(start + 3, right + 11);
  char hex[20];
  // The last argument is the number of digits: eight pads 0xABCDEF with two zeros, while two keeps
  // the low digits of 0x1234 and drops the 12.
  EXPECT_STREQ(pb::HexToBuffer(0xABCDEF, hex, 8), "00abcdef");
  EXPECT_STREQ(pb::HexToBuffer(0x1234, hex, 2), "34");
}

TEST(ProtobufStrings, FloatingPointText) {
  EXPECT_EQ(pb::DoubleToText(0.1), "0.1");
  EXPECT_EQ(pb::DoubleToText(0.1 + 0.2), "0.30000000000000004");  // needs 17 digits
  EXPECT_EQ(pb::DoubleToText(1e300), "1e+300");
  EXPECT_EQ(pb::DoubleToText(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(pb::DoubleToText(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(pb::DoubleToText(std::nan("")), "nan");
  // A float needs its own conversion: 0.1f widened to double is about 0.10000000149, which would
  // print with many more digits.
  EXPECT_EQ(pb::FloatToText(0.1f), "0.1");
  EXPECT_EQ(pb::FloatToText(-std::numeric_limits<float>::infinity()), "-inf");
  // Eight digits print this float as the text of its neighbour.
  EXPECT_EQ(pb::FloatToText(1.00000075e-36f), "1.00000075e-36");
  // The eight-digit text reads back as a different float, so the ninth digit expected above is
  // required.
  EXPECT_EQ(std::strtof("1.0000008e-36", nullptr) == 1.00000075e-36f, false);
}

TEST(ProtobufStrings, EveryFloatTextReadsBackAsTheSameFloat) {
  std::mt19937 random(11);
  int count = 200000 * pbtest::DiffScale();
  for (int i = 0; i < count; ++i) {
    // Random bit patterns reach every exponent, subnormals included. The cast matters because the
    // generator's result type may be wider than 32 bits and bit_cast needs equal sizes.
    float value = std::bit_cast<float>(static_cast<pb::uint32>(random()));
    // A NaN compares unequal even to itself, so it would fail the comparison below.
    if (!std::isfinite(value)) continue;
    std::string text = pb::FloatToText(value);
    ASSERT_EQ(std::strtof(text.c_str(), nullptr), value) << text;
  }
}

// The ',' radix of a German locale compiled into the build tree.
class GermanLocale : public testing::Test {
 protected:
  void SetUp() override {
    // The variable must be set before setlocale, since the C library consults it when it looks for
    // the locale's files.
    ASSERT_EQ(setenv("LOCPATH", PB_TEST_LOCALE_DIR, 1), 0);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "locale missing in " PB_TEST_LOCALE_DIR;
    char text[16];
    // Proves that printf really writes a comma now. Otherwise the test could pass without meeting
    // the foreign radix. A failed ASSERT here also keeps the test body from running.
    std::snprintf(text, sizeof(text), "%.1f", 1.5);
    ASSERT_STREQ(text, "1,5");
  }
  // The locale belongs to the whole process, so tests that run later would inherit the comma
  // without this reset.
  void TearDown() override { std::setlocale(LC_NUMERIC, "C"); }
};

TEST_F(GermanLocale, NumberTextStaysWithThePoint) {
  EXPECT_EQ(pb::DoubleToText(1.5), "1.5");
  EXPECT_EQ(pb::DoubleToText(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(pb::FloatToText(0.1f), "0.1");
  const char* text = "1.5";
  const char* end = nullptr;
  EXPECT_EQ(pb::ParseDoubleCLocale(text, &end), 1.5);
  EXPECT_EQ(end, text + 3);
  const char* tail = "2.25e1x";
  EXPECT_EQ(pb::ParseDoubleCLocale(tail, &end), 22.5);
  // Six characters make up the number, 2.25 * 10 = 22.5, and the end pointer stops at the x.
  EXPECT_EQ(end, tail + 6);
  std::string localised;
  pb::LocaliseDecimalPoint("3.75", "3.75" + 1, &localised);
  EXPECT_EQ(localised, "3,75");
}

// The radix may be longer than one byte: the last row has a two-byte one, so the text after it
// must move left. Its literal is split because \xB75 would take the 5 as a hex digit. Texts
// without a radix stay as they are, and the + of an exponent must not be mistaken for one.
TEST(ProtobufStrings, RadixFixAndCLocaleParse) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"1,5", "1.5"}, {"1.5", "1.5"}, {"15", "15"}, {"1e+10", "1e+10"}, {"2\xC2\xB7" "5", "2.5"}};
  for (const Case& c : cases) {
    char buffer[32];
    std::strcpy(buffer, c.in);
    pb::FixDecimalPoint(buffer);
    EXPECT_STREQ(buffer, c.out);
  }
  const char* end = nullptr;
  EXPECT_EQ(pb::ParseDoubleCLocale("0.5", &end), 0.5);
  EXPECT_EQ(*end, '\0');
}

// The result replaces the old text, an empty part still gets its separators, and an empty range
// leaves an empty string.
TEST(ProtobufStrings, JoinWithCommaAndBlank) {
  std::vector<std::string> parts = {"a", "", "bc"};
  std::string joined = "old";
  pb::JoinStrings(parts.begin(), parts.end(), &joined);
  EXPECT_EQ(joined, "a, , bc");
  pb::JoinStrings(parts.begin(), parts.begin(), &joined);
  EXPECT_EQ(joined, "");
  std::string fatal;
  CaptureLog([&] { pb::JoinStrings(parts.begin(), parts.end(), static_cast<std::string*>(nullptr)); }, &fatal);
  EXPECT_EQ(fatal, "CHECK failed: result != NULL: ");
}

TEST(ProtobufStrings, Substitute) {
  namespace strings = pb::strings;
  EXPECT_EQ(strings::Substitute("$1 and $0, $$", "x", pb::int64{-5}), "-5 and x, $");
  // Arguments of different types mix freely, and one digit per placeholder allows indexes 0 to 9.
  EXPECT_EQ(strings::Substitute("$0$1$2$3$4$5$6$7$8$9", 0, 1u, 2, 3, 4, 5, 6, 7, 8, std::string("9")), "0123456789");
  EXPECT_EQ(strings::Substitute("$$"), "$");

  std::string output = "keep";
  // The format is rejected as a whole: $0 has an argument, yet nothing of it reaches the output.
  // The log shows the format escaped, so its newline does not break the log line.
  std::string log = CaptureLog([&] { strings::SubstituteAndAppend(&output, "$0 $1\n", "one"); });
  EXPECT_EQ(output, "keep");
  EXPECT_NE(log.find("] strings::Substitute format string invalid: asked for \"$1\", but only 1 args were given.  "
                     "Full format string was: \"$0 $1\\n\".\n"),
            std::string::npos)
      << log;
  // A $ at the end of the format has neither a digit nor a second $ after it, and "cost " is not
  // appended either.
  log = CaptureLog([&] { strings::SubstituteAndAppend(&output, "cost $", "one"); });
  EXPECT_EQ(output, "keep");
  EXPECT_NE(log.find("[libprotobuf ERROR "), std::string::npos);
  EXPECT_NE(log.find("] Invalid strings::Substitute() format string: \"cost $\".\n"), std::string::npos) << log;
  strings::SubstituteAndAppend(&output, "");
  EXPECT_EQ(output, "keep");
}

TEST(ProtobufStrings, AppendFAroundTheStackBuffer) {
  // Results of 1023 characters fit the stack buffer; 1024 and more take
  // the allocating path.
  for (size_t length : {1u, 1023u, 1024u, 5000u}) {
    std::string output = "<";
    // One character less than the wanted length, because %d adds the 7. For length 1 the fill is
    // empty.
    std::string fill(length - 1, 'a');
    pb::StringAppendF(&output, "%s%d", fill.c_str(), 7);
    EXPECT_EQ(output, "<" + fill + "7") << length;
  }
  // The width of five counts the point and the decimal, so 2.5 gets two leading zeros.
  EXPECT_EQ(pb::StringPrintf("%05.1f|%x", 2.5, 255u), "002.5|ff");
}

}  // namespace
