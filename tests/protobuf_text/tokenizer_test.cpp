/*
 * Runs the text tokenizer over small literal inputs and compares its tokens, positions and error
 * texts with tables of expected values. The first test sends each case through TokenizeAll, which
 * cuts the input into buffers, drains the tokenizer and hands back the collector's error lines.
 * Two tests then look at the state around the current token and at what is left in the stream once
 * a tokenizer is gone. The remaining ones call the static decoders directly on token text,
 * including text the tokenizer would have rejected, since these decoders take a string and need no
 * tokenizer object.
 */
#include "protobuf/io/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pb_test_util.h"
#include "protobuf/io/zero_copy_stream_impl.h"
#include "protobuf/stubs/common.h"
#include "text_test_util.h"

namespace {

using vorlix::protobuf::uint64;
using vorlix::protobuf::io::ArrayInputStream;
using vorlix::protobuf::io::Tokenizer;

// Lines and columns count from zero, and end_column is one past the last character: "foo" at the
// start of a line has column 0 and end_column 3.
struct ExpectedToken {
  Tokenizer::TokenType type;
  std::string text;
  int line;
  int column;
  int end_column;
};

// One input with the settings it is read under. The errors are the collector's "line:column: text"
// lines in the order they were reported; an empty list means that none may appear.
struct TokenCase {
  const char* name;
  std::string input;
  bool allow_f;
  Tokenizer::CommentStyle style;
  std::vector<ExpectedToken> tokens;
  std::vector<std::string> errors;
};

// Every token of the input, split into buffers of the given size so that
// tokens straddle buffer ends.
std::vector<ExpectedToken> TokenizeAll(const TokenCase& c, int block, std::vector<std::string>* errors) {
  std::vector<std::string> chunks;
  // The last chunk may be shorter, as substr stops at the end of the input.
  for (size_t i = 0; i < c.input.size(); i += static_cast<size_t>(block)) chunks.push_back(c.input.substr(i, block));
  pbtest::ChunkedInput input(chunks);
  pbtext::RecordingCollector collector;
  std::vector<ExpectedToken> tokens;
  {
    // The inner block ends the tokenizer before the errors are copied, so the list holds
    // everything reported during its lifetime.
    Tokenizer tokenizer(&input, &collector);
    tokenizer.set_allow_f_after_float(c.allow_f);
    tokenizer.set_comment_style(c.style);
    while (tokenizer.Next()) {
      const Tokenizer::Token& t = tokenizer.current();
      // Copied field by field, because current() returns a reference whose contents change with
      // the following Next().
      tokens.push_back({t.type, t.text, t.line, t.column, t.end_column});
    }
    // The loop stops on the first false from Next(); this tells that the end of the input was the
    // reason.
    EXPECT_EQ(Tokenizer::TYPE_END, tokenizer.current().type);
  }
  *errors = collector.errors;
  return tokens;
}

constexpr auto kCpp = Tokenizer::CPP_COMMENT_STYLE;
constexpr auto kSh = Tokenizer::SH_COMMENT_STYLE;
constexpr auto kId = Tokenizer::TYPE_IDENTIFIER;
constexpr auto kInt = Tokenizer::TYPE_INTEGER;
constexpr auto kFloat = Tokenizer::TYPE_FLOAT;
constexpr auto kStr = Tokenizer::TYPE_STRING;
constexpr auto kSym = Tokenizer::TYPE_SYMBOL;

TEST(TokenizerTest, TokensPositionsAndErrors) {
  // An error does not end the tokenizing: "1.5.2" reports at column 3 and still yields "1.5" and
  // ".2". In the bad escapes case each error stands at the first character that does not fit, so
  // \U00200000, whose backslash is at column 10, is reported at column 14, where the digit 2 takes
  // the value past 10ffff. A tab moves to the next multiple of eight, so two spaces and a tab end
  // at column 8, not 10. Columns count bytes, and a run of control characters gives one error.
  const std::vector<TokenCase> cases = {
      {"identifier then dot number", "foo.123", false, kCpp,
       {{kId, "foo", 0, 0, 3}, {kFloat, ".123", 0, 3, 7}},
       {"0:3: Need space between identifier and decimal point."}},
      {"hex without digits", "0x", false, kCpp, {{kInt, "0x", 0, 0, 2}},
       {"0:2: \"0x\" must be followed by hex digits."}},
      {"octal with nine", "019", false, kCpp, {{kInt, "019", 0, 0, 3}},
       {"0:2: Numbers starting with leading zero must be in octal."}},
      {"two decimal points", "1.5.2", false, kCpp, {{kFloat, "1.5", 0, 0, 3}, {kFloat, ".2", 0, 3, 5}},
       {"0:3: Already saw decimal point or exponent; can't have another one."}},
      {"hex with point", "0x1.5", false, kCpp, {{kInt, "0x1", 0, 0, 3}, {kFloat, ".5", 0, 3, 5}},
       {"0:3: Hex and octal numbers must be integers."}},
      {"exponent without digits", "1e", false, kCpp, {{kFloat, "1e", 0, 0, 2}},
       {"0:2: \"e\" must be followed by exponent."}},
      {"f suffix allowed", "1.5f", true, kCpp, {{kFloat, "1.5f", 0, 0, 4}}, {}},
      {"f suffix not allowed", "1.5f", false, kCpp, {{kFloat, "1.5", 0, 0, 3}, {kId, "f", 0, 3, 4}},
       {"0:3: Need space between number and identifier."}},
      {"integer with f suffix is a float", "1f", true, kCpp, {{kFloat, "1f", 0, 0, 2}}, {}},
      {"tab moves to column eight", "\tfoo\n  \tbar", false, kCpp,
       {{kId, "foo", 0, 8, 11}, {kId, "bar", 1, 8, 11}}, {}},
      {"string into newline", "\"abc\nx", false, kCpp, {{kStr, "\"abc", 0, 0, 4}, {kId, "x", 1, 0, 1}},
       {"0:4: String literals cannot cross line boundaries."}},
      {"string at end of input", "'ab", false, kCpp, {{kStr, "'ab", 0, 0, 3}},
       {"0:3: String literals cannot cross line boundaries."}},
      {"escapes", R"("a\n\x4\u00e9\U0001f600\'")", false, kCpp,
       {{kStr, R"("a\n\x4\u00e9\U0001f600\'")", 0, 0, 26}}, {}},
      {"bad escapes", R"("\q\xg\u12\U00200000")", false, kCpp,
       {{kStr, R"("\q\xg\u12\U00200000")", 0, 0, 21}},
       {"0:2: Invalid escape sequence in string literal.", "0:5: Expected hex digits for escape sequence.",
        "0:10: Expected four hex digits for \\u escape sequence.",
        "0:14: Expected eight hex digits up to 10ffff for \\U escape sequence"}},
      {"cpp comments", "a // x\n/* y\n * z */ b / c", false, kCpp,
       {{kId, "a", 0, 0, 1}, {kId, "b", 2, 8, 9}, {kSym, "/", 2, 10, 11}, {kId, "c", 2, 12, 13}}, {}},
      {"sh comments", "a # x // y\n//b", false, kSh,
       {{kId, "a", 0, 0, 1}, {kSym, "/", 1, 0, 1}, {kSym, "/", 1, 1, 2}, {kId, "b", 1, 2, 3}}, {}},
      {"hash is a symbol in cpp style", "#", false, kCpp, {{kSym, "#", 0, 0, 1}}, {}},
      {"open block comment", "x /* abc\n  def", false, kCpp, {{kId, "x", 0, 0, 1}},
       {"1:5: End-of-file inside block comment.", "0:2:   Comment started here."}},
      {"nested block comment", "/* /* */ y", false, kCpp, {{kId, "y", 0, 9, 10}},
       {"0:4: \"/*\" inside block comment.  Block comments cannot be nested."}},
      {"control characters", std::string("a\x01\x02 \x00 b", 7), false, kCpp, {{kId, "a", 0, 0, 1}, {kId, "b", 0, 6, 7}},
       {"0:1: Invalid control characters encountered in text.", "0:4: Invalid control characters encountered in text."}},
      {"high bytes are symbols", "\xc3\xa9", false, kCpp, {{kSym, "\xc3", 0, 0, 1}, {kSym, "\xa9", 0, 1, 2}}, {}},
      {"symbols and numbers", "{a: -0x1F, b:.5e+3}", false, kCpp,
       {{kSym, "{", 0, 0, 1},
        {kId, "a", 0, 1, 2},
        {kSym, ":", 0, 2, 3},
        {kSym, "-", 0, 4, 5},
        {kInt, "0x1F", 0, 5, 9},
        {kSym, ",", 0, 9, 10},
        {kId, "b", 0, 11, 12},
        {kSym, ":", 0, 12, 13},
        {kFloat, ".5e+3", 0, 13, 18},
        {kSym, "}", 0, 18, 19}},
       {}},
  };
  for (const TokenCase& c : cases) {
    // Size 1 puts each byte in its own buffer, 3 cuts longer tokens at varying places, and 1000
    // holds any of these inputs whole. The results must not depend on the size.
    for (int block : {1, 3, 1000}) {
      SCOPED_TRACE(std::string(c.name) + " block " + std::to_string(block));
      std::vector<std::string> errors;
      std::vector<ExpectedToken> tokens = TokenizeAll(c, block, &errors);
      // Must be fatal: the loop below indexes both lists with one counter.
      ASSERT_EQ(c.tokens.size(), tokens.size());
      for (size_t i = 0; i < tokens.size(); ++i) {
        SCOPED_TRACE("token " + std::to_string(i));
        EXPECT_EQ(c.tokens[i].type, tokens[i].type);
        EXPECT_EQ(c.tokens[i].text, tokens[i].text);
        EXPECT_EQ(c.tokens[i].line, tokens[i].line);
        EXPECT_EQ(c.tokens[i].column, tokens[i].column);
        EXPECT_EQ(c.tokens[i].end_column, tokens[i].end_column);
      }
      EXPECT_EQ(c.errors, errors);
    }
  }
}

TEST(TokenizerTest, PreviousTokenAndEndPosition) {
  const std::string text = "a b\n";
  ArrayInputStream input(text.data(), static_cast<int>(text.size()));
  pbtext::RecordingCollector collector;
  Tokenizer tokenizer(&input, &collector);
  // Before the first Next() there is no token yet, only this start marker.
  EXPECT_EQ(Tokenizer::TYPE_START, tokenizer.current().type);
  ASSERT_TRUE(tokenizer.Next());
  ASSERT_TRUE(tokenizer.Next());
  EXPECT_EQ("a", tokenizer.previous().text);
  EXPECT_EQ("b", tokenizer.current().text);
  EXPECT_FALSE(tokenizer.Next());
  // The newline after "b" has been consumed, so the end lies at the start of the second line.
  EXPECT_EQ(1, tokenizer.current().line);
  EXPECT_EQ(0, tokenizer.current().column);
}

TEST(TokenizerTest, UnreadBytesGoBackToTheStream) {
  const std::string text = "abc def";
  ArrayInputStream input(text.data(), static_cast<int>(text.size()));
  pbtext::RecordingCollector collector;
  {
    // The stream gives out its whole array as one buffer, so the tokenizer holds all seven bytes
    // after reading "abc". It gives back the four it did not use when it is destroyed, hence the
    // block around it.
    Tokenizer tokenizer(&input, &collector);
    ASSERT_TRUE(tokenizer.Next());
  }
  EXPECT_EQ(3, input.ByteCount());
}

TEST(TokenizerTest, ParseInteger) {
  struct Case {
    std::string text;
    uint64 max;
    bool ok;
    uint64 value;
  };
  const uint64 kMax64 = ~uint64{0};
  // The maximum is inclusive: 2147483647 passes under itself and 2147483648 fails. The 64-bit rows
  // check that one past the largest value is refused rather than wrapped to 0. A leading zero
  // means octal, so "017" is 1 * 8 + 7 = 15.
  const std::vector<Case> cases = {
      {"0x7fffffff", 2147483647, true, 2147483647},
      {"0x80000000", 2147483647, false, 0},
      {"2147483647", 2147483647, true, 2147483647},
      {"2147483648", 2147483647, false, 0},
      {"18446744073709551615", kMax64, true, kMax64},
      {"18446744073709551616", kMax64, false, 0},
      {"0xFFFFFFFFFFFFFFFF", kMax64, true, kMax64},
      {"017", kMax64, true, 15},
      {"0", 0, true, 0},
      {"1", 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A value no case expects, to show that a failed parse leaves the output untouched.
    uint64 value = 12345;
    EXPECT_EQ(c.ok, Tokenizer::ParseInteger(c.text, c.max, &value));
    EXPECT_EQ(c.ok ? c.value : 12345u, value);
  }
}

TEST(TokenizerTest, ParseIntegerLogsTextThatIsNoInteger) {
  uint64 value = 0;
  std::string log = pbtest::CaptureLog([&] { Tokenizer::ParseInteger("12a", ~uint64{0}, &value); });
  EXPECT_NE(std::string::npos, log.find("could not have been tokenized as an integer: 12a"));
}

TEST(TokenizerTest, ParseFloat) {
  EXPECT_DOUBLE_EQ(1.5, Tokenizer::ParseFloat("1.5"));
  EXPECT_DOUBLE_EQ(1.5, Tokenizer::ParseFloat("1.5f"));
  EXPECT_DOUBLE_EQ(0.5, Tokenizer::ParseFloat(".5"));
  EXPECT_DOUBLE_EQ(1500, Tokenizer::ParseFloat("1.5e3"));
  std::string log;
  // An exponent without digits is accepted silently and ignored, matching the tokenizer, which
  // reports "1e" but still returns it as a float.
  log = pbtest::CaptureLog([] { EXPECT_DOUBLE_EQ(1.0, Tokenizer::ParseFloat("1e")); });
  EXPECT_EQ("", log);
  log = pbtest::CaptureLog([] { Tokenizer::ParseFloat("1.5x"); });
  EXPECT_NE(std::string::npos, log.find("could not have been tokenized as a float: 1.5x"));
  // The sign is never part of a number token; the tokenizer returns "-" as a symbol of its own.
  log = pbtest::CaptureLog([] { Tokenizer::ParseFloat("-1"); });
  EXPECT_NE(std::string::npos, log.find("could not have been tokenized as a float"));
}

TEST(TokenizerTest, ParseStringAppend) {
  struct Case {
    std::string token;
    std::string value;
  };
  // A surrogate pair joins into one code point: d83d and de00 give 0x10000 + (0x3d << 10) + 0x200
  // = 0x1f600, four UTF-8 bytes, while a lone half is encoded as three. Octal escapes take at most
  // three digits and hex ones two, so \1011 is "A1" and \x4142 is "A42"; \400 is 256, which keeps
  // only its low byte, 0. Unknown escapes become "?". A missing closing quote is tolerated, and an
  // escaped quote at the end counts as content.
  const std::vector<Case> cases = {
      {R"("\ud83d\ude00")", pbtest::Bytes({0xf0, 0x9f, 0x98, 0x80})},
      {R"("\U0001f600")", pbtest::Bytes({0xf0, 0x9f, 0x98, 0x80})},
      {R"("\u00e9")", pbtest::Bytes({0xc3, 0xa9})},
      {R"("\ud83d")", pbtest::Bytes({0xed, 0xa0, 0xbd})},
      {R"("\ud83dx")", pbtest::Bytes({0xed, 0xa0, 0xbd, 'x'})},
      {R"("\a\b\f\n\r\t\v\\\'\"\?\q")", "\a\b\f\n\r\t\v\\'\"??"},
      {R"("\101\1011\400")", std::string("AA1\0", 4)},
      {R"('\x41\x4142\x')", std::string("AA42\0", 5)},
      {R"("\X41")", "?41"},
      {R"("\u12")", "u12"},
      {R"("\UFFFFFFFF")", "\\Uffffffff"},
      {"'ab", "ab"},
      {"'", ""},
      {R"("quote escaped at the end\")", "quote escaped at the end\""},
      {R"("a\)", "a\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    // Starting with text already in the string shows that the decoder appends and does not
    // overwrite.
    std::string out = "<";
    Tokenizer::ParseStringAppend(c.token, &out);
    EXPECT_EQ("<" + c.value, out);
  }
  std::string out;
  // Even an empty token would need its opening quote, so this is logged and nothing is appended.
  std::string log = pbtest::CaptureLog([&] { Tokenizer::ParseStringAppend("", &out); });
  EXPECT_EQ("", out);
  EXPECT_NE(std::string::npos, log.find("could not have been tokenized as a string"));
}

TEST(TokenizerTest, DecodersStayInsideTheTokenText) {
  // Escapes cut short at the end of the text: the decoder must stop at the
  // text's end (ASan checks the reads of the heap copies).
  for (std::string text : {"\"\\u", "\"\\U0001", "\"\\ud83d\\u", "\"\\ud83d\\ude", "\"\\x", "\"\\1", "0x", "1e"}) {
    SCOPED_TRACE(text);
    std::string heap(text.begin(), text.end());
    std::string out;
    // Each text goes to all three decoders, whatever kind of token it resembles. Their results and
    // log messages are not compared; only the reads matter here.
    pbtest::CaptureLog([&] {
      Tokenizer::ParseStringAppend(heap, &out);
      uint64 value = 0;
      Tokenizer::ParseInteger(heap, ~uint64{0}, &value);
      Tokenizer::ParseFloat(heap);
    });
  }
}

}  // namespace
