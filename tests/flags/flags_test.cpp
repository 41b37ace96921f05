/*
 * Runs the command-line flag parser over made-up argument lists and checks the flag variables, the
 * stop index, the arguments left over and the text on stderr. The flags are globals that enter a
 * process-wide list during static initialization, before a test runs. Parse sets their variables
 * back, hands the parser a writable argv and returns what is left of it, so a test reads the
 * FLAGS_ variables after the call. Tests that provoke errors capture stderr, either to compare the
 * message or to keep it out of the test output.
 */
#include "utilities/commandlineflags/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/code_page.h"

// The order of these definitions matters: SplitAndRegistry expects ratio to be registered after
// num_threads. The defaults are repeated in Parse and must match the values the tests expect after
// a refused argument.
DEFINE_int32(num_threads, 25, u"Number of users migrated at a time");
DEFINE_bool(use_gui, true, u"Show the wizard");
DEFINE_string(filename, u"default.csv", u"User list");
DEFINE_double(ratio, 0.5, u"A ratio");

namespace {

struct ParseResult {
  // 0 when the whole line was parsed, otherwise the index of the argument that was refused: 2 for
  // "prog a --num_threads", where the value is missing.
  int stopped_at;
  std::vector<std::u16string> remaining;
};

// Parses a command line after putting every flag back to a known state.
ParseResult Parse(std::vector<std::u16string> args) {
  FLAGS_num_threads = 25;
  FLAGS_use_gui = true;
  FLAGS_filename = u"default.csv";
  FLAGS_ratio = 0.5;
  // Tests read FLAGS_filename after Parse has returned, so the arguments must outlive the call.
  // Nesting the vectors matters as well: when the outer one grows, it moves the inner ones without
  // relocating their strings. In one flat vector, short strings stored inside the object would
  // move and leave the flag dangling.
  static std::vector<std::vector<std::u16string>> keep_alive;  // string flags point into argv
  keep_alive.push_back(std::move(args));
  auto& stored = keep_alive.back();
  std::vector<char16_t*> argv;
  for (auto& a : stored) argv.push_back(a.data());
  int argc = static_cast<int>(argv.size());
  ParseResult result;
  result.stopped_at = ParseCommandLineFlags(&argc, argv.data());
  // argc has been lowered by the parser to the number of arguments that remain, so the loop sees
  // only those.
  for (int i = 0; i < argc; ++i) result.remaining.push_back(argv[i] == nullptr ? u"<null>" : argv[i]);
  return result;
}

// In the refused cases the expected 25 is the value Parse has just set, which shows that nothing
// partial is stored: "5x" does not leave 5, and 99999999999, beyond the int32 maximum of
// 2147483647, is not clipped. An empty value after the equals sign counts as 0.
TEST(Flags, NumberForms) {
  struct Case {
    std::vector<std::u16string> args;
    int stopped_at;
    int32_t value;
  } cases[] = {
      {{u"prog", u"-num_threads=5"}, 0, 5},
      {{u"prog", u"--num_threads=5"}, 0, 5},
      {{u"prog", u"--num_threads", u"5"}, 0, 5},
      {{u"prog", u"--num_threads", u"-5"}, 0, -5},  // the next argument is the value, whatever it is
      {{u"prog", u"--num_threads="}, 0, 0},
      {{u"prog", u"--num_threads=5x"}, 1, 25},      // illegal: the variable keeps its value
      {{u"prog", u"--num_threads=99999999999"}, 1, 25},
      {{u"prog", u"a", u"--num_threads"}, 2, 25},   // missing value
      {{u"prog", u"--nonum_threads=3"}, 1, 25},     // "no" on a non-bool flag
  };
  testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    const ParseResult r = Parse(c.args);
    EXPECT_EQ(r.stopped_at, c.stopped_at) << Utf16ToUtf8(c.args.back());
    EXPECT_EQ(FLAGS_num_threads, c.value) << Utf16ToUtf8(c.args.back());
  }
  testing::internal::GetCapturedStderr();
}

TEST(Flags, BoolsStringsAndFloats) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(Parse({u"prog", u"--nouse_gui"}).stopped_at, 0);
  EXPECT_FALSE(FLAGS_use_gui);
  FLAGS_use_gui = false;
  std::vector<std::u16string> args = {u"prog", u"-use_gui"};
  Parse(args);
  EXPECT_TRUE(FLAGS_use_gui);
  // A bool is set by its bare name or the "no" form only; an explicit value is refused, even a
  // sensible one.
  EXPECT_EQ(Parse({u"prog", u"--use_gui=false"}).stopped_at, 1);
  EXPECT_TRUE(FLAGS_use_gui);
  EXPECT_EQ(Parse({u"prog", u"--filename="}).stopped_at, 0);
  EXPECT_EQ(std::u16string(FLAGS_filename), u"");
  // The argument after a string flag is taken as its value even when it begins with dashes.
  EXPECT_EQ(Parse({u"prog", u"--filename", u"--users.csv"}).stopped_at, 0);
  EXPECT_EQ(std::u16string(FLAGS_filename), u"--users.csv");
  EXPECT_EQ(Parse({u"prog", u"--ratio=0.25"}).stopped_at, 0);
  EXPECT_DOUBLE_EQ(FLAGS_ratio, 0.25);
  // The exponent has no digits, so the whole value is refused and ratio keeps the 0.5 from the
  // reset, not 1.5.
  EXPECT_EQ(Parse({u"prog", u"--ratio=1.5e"}).stopped_at, 1);
  EXPECT_DOUBLE_EQ(FLAGS_ratio, 0.5);
  testing::internal::GetCapturedStderr();
}

TEST(Flags, ErrorMessagesNameTheWholeArgument) {
  const struct {
    std::vector<std::u16string> args;
    const char* message;
  } cases[] = {
      {{u"prog", u"--"}, "Error: unrecognized flag --\n"},
      {{u"prog", u"-"}, "Error: unrecognized flag -\n"},
      {{u"prog", u"--bogus=1"}, "Error: unrecognized flag --bogus=1\n"},
      {{u"prog", u"--num_threads"}, "Error: missing value for flag --num_threads of type int\n"},
      {{u"prog", u"--use_gui=false"}, "Error: illegal value for flag --use_gui=false of type bool\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    const ParseResult r = Parse(c.args);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(r.stopped_at, 1);
    EXPECT_EQ(r.remaining.size(), c.args.size());  // argv untouched on error
  }
}

// Of the eight arguments, "--num_threads 7" uses up two and the other two flags one each, which
// leaves four with the program name still first.
TEST(Flags, RemainingArgumentsAreCompactedInOrder) {
  const ParseResult r =
      Parse({u"prog", u"x", u"--num_threads", u"7", u"y", u"--nouse_gui", u"z", u"--filename=f"});
  EXPECT_EQ(r.stopped_at, 0);
  EXPECT_EQ(r.remaining, (std::vector<std::u16string>{u"prog", u"x", u"y", u"z"}));
  EXPECT_EQ(FLAGS_num_threads, 7);
  EXPECT_FALSE(FLAGS_use_gui);
  // ASSERT, since the next line dereferences the result.
  ASSERT_NE(FindFlag(u"num_threads"), nullptr);
  EXPECT_TRUE(FindFlag(u"num_threads")->given);
  EXPECT_EQ(FindFlag(u"NUM_THREADS"), nullptr);  // names are case-sensitive
}

TEST(Flags, SplitAndRegistry) {
  char16_t buffer[1024];
  const char16_t* name = nullptr;
  const char16_t* value = nullptr;
  bool negated = false;
  SplitFlagArgument(u"--noverbose=3", buffer, &name, &value, &negated);
  EXPECT_EQ(std::u16string(name), u"verbose");
  EXPECT_EQ(std::u16string(value), u"3");
  EXPECT_TRUE(negated);
  // A null name is how the splitter reports an argument that is not a flag.
  SplitFlagArgument(u"plain", buffer, &name, &value, &negated);
  EXPECT_EQ(name, nullptr);

  // The list runs from the newest registration: ratio was defined last here.
  int ratio_at = -1, threads_at = -1, i = 0;
  for (Flag* f = FlagListHead; f != nullptr; f = f->next, ++i) {
    if (std::u16string(f->name) == u"ratio") ratio_at = i;
    if (std::u16string(f->name) == u"num_threads") threads_at = i;
  }
  // Only ratio needs this check: a missing num_threads would stay at -1 and fail the comparison
  // below.
  ASSERT_GE(ratio_at, 0);
  EXPECT_LT(ratio_at, threads_at);
  EXPECT_EQ(std::u16string(FlagTypeName(FLAG_TYPE_FLOAT)), u"float");
  EXPECT_EQ(FindFlag(u"ratio")->default_bits, FlagDefaultBits(0.5));
}

// Constructing a Flag registers it, which is where the name clash is found. The statement runs in
// a child process, so the flag list of this process stays as it was.
TEST(FlagsDeathTest, DuplicateNameIsFatal) {
  EXPECT_DEATH(
      { Flag again(u"dup.cpp", u"num_threads", u"", FLAG_TYPE_INT, &FLAGS_num_threads, 0); },
      "# Fatal error in dup.cpp, line 0\n# flag num_threads declared twice");
}

// The bytes C3 A9 are one character in UTF-8 and must become the single unit U+00E9. The result
// has a null entry after the last argument, as argv has in main.
TEST(Flags, WideArgvFromUtf8) {
  char a0[] = "prog";
  char a1[] = "--filename=caf\xC3\xA9";
  char* argv[] = {a0, a1};
  char16_t** wide = ConvertArgvToWide(2, argv);
  EXPECT_EQ(std::u16string(wide[1]), u"--filename=caf\u00E9");
  EXPECT_EQ(wide[2], nullptr);
}

}  // namespace
