/*
 * Checks printf-style formatting with Windows meanings for string and integer conversions, in
 * narrow and UTF-16 form. Two variadic helpers forward to the va_list formatters and turn a
 * failure into a marker string, so one comparison covers both the text and the result. The last
 * test also calls the formatter directly to see its return value and what it leaves in the output.
 */
#include "platform/win_format.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/code_page.h"

namespace {

std::string Narrow(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out;
  // A negative count means failure; the marker keeps that apart from a valid empty result.
  const int n = FormatNarrowV(&out, format, args);
  va_end(args);
  return n < 0 ? "<fail>" : out;
}

std::u16string Wide(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string out;
  const int n = FormatWideV(&out, format, args);
  va_end(args);
  return n < 0 ? u"<fail>" : out;
}

TEST(WinFormat, WideStringConversionsFollowWindowsSense) {
  EXPECT_EQ(Wide(u"[%s]", u"wide"), u"[wide]");
  EXPECT_EQ(Wide(u"[%ls]", u"wide"), u"[wide]");
  EXPECT_EQ(Wide(u"[%S]", "narrow"), u"[narrow]");
  EXPECT_EQ(Wide(u"[%hs]", "narrow"), u"[narrow]");
  // The narrow argument is read as UTF-8: the bytes C3 A9 become the single unit U+00E9.
  EXPECT_EQ(Wide(u"[%S]", "caf\xC3\xA9"), u"[caf\u00E9]");
  EXPECT_EQ(Wide(u"[%c%C]", u'\u00E9', 'x'), u"[\u00E9x]");
  EXPECT_EQ(Wide(u"[%s]", static_cast<const char16_t*>(nullptr)), u"[(null)]");
}

TEST(WinFormat, NarrowStringConversionsFollowWindowsSense) {
  EXPECT_EQ(Narrow("[%s]", "narrow"), "[narrow]");
  EXPECT_EQ(Narrow("[%hs]", "narrow"), "[narrow]");
  EXPECT_EQ(Narrow("[%S]", u"wide\u00E9"), "[wide\xC3\xA9]");
  EXPECT_EQ(Narrow("[%ls]", u"wide"), "[wide]");
}

struct NumberCase {
  const char* format;
  int64_t value;
  const char* expected;
};

TEST(WinFormat, NumbersTable) {
  const NumberCase cases[] = {
      {"%+03d", 5, "+05"},      {"%+03d", -5, "-05"},     {"%08x", 0xBEEF, "0000beef"},
      {"%08X", 0xBEEF, "0000BEEF"}, {"%.8x", 0x1A, "0000001a"}, {"%-5d|", 42, "42   |"},
      {"%5d|", 42, "   42|"},   {"%i", -7, "-7"},          {"%u", 4294967295LL, "4294967295"},
      {"%x", 0x80BE0005LL, "80be0005"},
  };
  for (const auto& c : cases) {
    // These formats take a 32-bit argument, so the table value is cut to that width first.
    // 4294967295 is passed as -1, and %u prints the same bits as 4294967295 again.
    EXPECT_EQ(Narrow(c.format, static_cast<int32_t>(c.value)), c.expected) << c.format;
  }
  EXPECT_EQ(Narrow("%I64u", static_cast<uint64_t>(18446744073709551615ULL)), "18446744073709551615");
  EXPECT_EQ(Narrow("%I64d", static_cast<int64_t>(-9000000000LL)), "-9000000000");
  EXPECT_EQ(Narrow("%I64x", static_cast<uint64_t>(0x1234567890ULL)), "1234567890");
  EXPECT_EQ(Narrow("%lld", static_cast<long long>(1LL << 40)), "1099511627776");
  // 70000 - 65536 = 4464.
  EXPECT_EQ(Narrow("%hd", 70000), "4464");  // taken as a 16-bit number
  // A Windows long has 32 bits, so %lu must take a 32-bit argument even where the platform's own
  // long has 64.
  EXPECT_EQ(Narrow("%lu", static_cast<uint32_t>(3000000000u)), "3000000000");
  EXPECT_EQ(Narrow("%ld", static_cast<int32_t>(-3)), "-3");
  EXPECT_EQ(Wide(u"%4d-%02d-%02dT%03d", 2026, 1, 2, 7), u"2026-01-02T007");
  EXPECT_EQ(Wide(u"%I64u", static_cast<uint64_t>(10)), u"10");
}

TEST(WinFormat, PrecisionWidthAndFloats) {
  EXPECT_EQ(Narrow("%.3s", "abcdef"), "abc");
  EXPECT_EQ(Wide(u"%.2s|%5s|%-4s|", u"xyz", u"ab", u"c"), u"xy|   ab|c   |");
  EXPECT_EQ(Narrow("%*d", 4, 7), "   7");
  EXPECT_EQ(Narrow("%-*d|", 3, 7), "7  |");
  EXPECT_EQ(Narrow("%.*s", 2, "abc"), "ab");
  EXPECT_EQ(Narrow("%.2f", 3.14159), "3.14");
  EXPECT_EQ(Narrow("%lf", 0.5), "0.500000");
  EXPECT_EQ(Narrow("%%d"), "%d");
  EXPECT_EQ(Narrow("%p", reinterpret_cast<void*>(0xAB)), "00000000000000AB");
}

TEST(WinFormat, PrecisionBoundsReadOfUnterminatedBuffer) {
  const char16_t unterminated[3] = {u'a', u'b', u'c'};
  // The array has no terminator, so the precision must stop the read itself, not just trim the
  // result afterwards.
  EXPECT_EQ(Wide(u"%.*s", 3, unterminated), u"abc");
  const char narrow[2] = {'x', 'y'};
  EXPECT_EQ(Narrow("%.2s", narrow), "xy");
}

TEST(WinFormat, RejectsWhatItDoesNotImplement) {
  int n = 0;
  EXPECT_EQ(Narrow("%n", &n), "<fail>");
  EXPECT_EQ(Narrow("abc%"), "<fail>");
  EXPECT_EQ(Narrow("%q"), "<fail>");
  EXPECT_EQ(Narrow("%99999999d", 1), "<fail>");
  std::string out = "keep";
  EXPECT_EQ(FormatNarrow(&out, "%k"), -1);
  EXPECT_EQ(out, "keep");
  // Output is appended, and the result counts only the new characters: "+1" gives 2. The failed
  // call before it left "keep" untouched.
  EXPECT_EQ(FormatNarrow(&out, "+%d", 1), 2);
  EXPECT_EQ(out, "keep+1");
}

}  // namespace
