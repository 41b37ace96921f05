/*
 * Checks the string classes that own a task-memory buffer, mostly the wide one: how the buffer
 * grows, when it is reused, and what happens when the source text lies in that same buffer.
 * Operations build on one another within a test, so the order of calls sets the expected text. A
 * string that has no buffer is kept apart from one that holds an allocated empty text, and refused
 * input is checked by its HRESULT.
 */
#include "utilities/core/co_task_mem_string.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/task_memory.h"

namespace {

// Shows a null buffer as "<null>", so that a comparison with u"" passes only for an allocated
// empty string.
std::u16string Text(const CoTaskMemStringW& s) { return s.get() == nullptr ? u"<null>" : s.get(); }

// The wanted length excludes the terminator: 15 needs 16 units and fits, while 16 needs 17 and
// moves up to 32. Growth is not doubling throughout, since 512 needs 513 and gets 768 rather than
// 1024.
TEST(CoTaskMemString, ReserveGrowthTable) {
  const struct {
    unsigned wanted;
    unsigned capacity;
  } table[] = {{1, 16}, {15, 16}, {16, 32}, {100, 128}, {200, 256}, {255, 256}, {256, 512}, {300, 512}, {512, 768}};
  for (const auto& row : table) {
    CoTaskMemStringW s;
    unsigned capacity = 0;
    ASSERT_EQ(s.Reserve(row.wanted, false, &capacity), S_OK);
    EXPECT_EQ(capacity, row.capacity) << row.wanted;
    // Capacity counts characters and the allocator counts bytes, so 768 units take 1536 bytes.
    EXPECT_EQ(CoTaskMemGetSize(s.get()), row.capacity * sizeof(char16_t));
  }
  CoTaskMemStringA narrow;
  unsigned capacity = 0;
  ASSERT_EQ(narrow.Reserve(100, false, &capacity), S_OK);
  EXPECT_EQ(capacity, 128u);
  EXPECT_EQ(narrow.Reserve(0x1FFFFFFF, false), E_INVALIDARG);
}

TEST(CoTaskMemString, FormatReusesABufferThatIsLargeEnough) {
  CoTaskMemStringW s;
  ASSERT_EQ(s.Format(u"%s-%d", u"first", 12345), S_OK);
  const char16_t* buffer = s.get();
  ASSERT_EQ(s.Format(u"%d", 7), S_OK);
  // The same address proves reuse: the shorter text went into the existing buffer without a new
  // allocation.
  EXPECT_EQ(s.get(), buffer);
  EXPECT_EQ(Text(s), u"7");
  EXPECT_EQ(s.Format(nullptr), E_INVALIDARG);
  EXPECT_EQ(s.Format(u"%n", nullptr), E_FAIL);

  CoTaskMemStringA a;
  ASSERT_EQ(a.Format("%s=", "key"), S_OK);
  // In a narrow format %S takes a wide string, which is converted while it is appended.
  ASSERT_EQ(a.AppendFormat("%S;", u"value"), S_OK);
  EXPECT_STREQ(a.get(), "key=value;");
}

TEST(CoTaskMemString, ConcatLimitsAndEmptyResults) {
  const char16_t* parts[17];
  for (auto& p : parts) p = u"ab";
  CoTaskMemStringW s;
  // Sixteen parts is the limit. The refusal of 17 comes before any allocation is kept, so the
  // string is still null.
  EXPECT_EQ(s.Concat(false, 17, parts), E_INVALIDARG);
  EXPECT_TRUE(s.IsNull());
  ASSERT_EQ(s.Concat(false, 16, parts), S_OK);
  EXPECT_EQ(s.Length(), 32u);
  // Append mode keeps the 32 units already there and adds two parts of 2, giving 36.
  ASSERT_EQ(s.Concat(true, 2, parts), S_OK);
  EXPECT_EQ(s.Length(), 36u);

  // A null part fails the call; it is not treated as an empty one.
  const char16_t* nulls[] = {u"x", nullptr};
  EXPECT_EQ(s.Concat(false, 2, nulls), E_INVALIDARG);

  CoTaskMemStringW empty;
  const char16_t* one_empty[] = {u""};
  ASSERT_EQ(empty.Concat(false, 1, one_empty), S_OK);
  ASSERT_NE(empty.get(), nullptr);  // an allocated empty string, not null
  EXPECT_EQ(Text(empty), u"");
}

TEST(CoTaskMemString, ConcatOfItsOwnTextInBothModes) {
  // Replace mode with room to spare: the buffer is reused, so the own part
  // must be read before it is overwritten.
  CoTaskMemStringW s;
  ASSERT_EQ(s.Assign(u"tail"), S_OK);
  const char16_t* prefixed[] = {u"head-", s.get()};
  ASSERT_EQ(s.Concat(false, 2, prefixed), S_OK);
  EXPECT_EQ(Text(s), u"head-tail");

  // Append mode that has to grow: the own part lives in the freed buffer.
  CoTaskMemStringW grow;
  ASSERT_EQ(grow.Assign(u"0123456789"), S_OK);
  // The text of 10 plus the 11 appended units needs 22 with the terminator, more than the smallest
  // buffer of 16. The first part points into the old buffer, so it must be copied before that
  // memory is let go.
  const char16_t* doubled[] = {grow.get(), u"|"};
  ASSERT_EQ(grow.Concat(true, 2, doubled), S_OK);
  EXPECT_EQ(Text(grow), u"0123456789" u"0123456789|");
}

TEST(CoTaskMemString, AppendAssignAndCharacters) {
  CoTaskMemStringW s;
  // The count is an upper limit: copying stops at the terminator after "abc", while the next call
  // takes just 2 of 5 units.
  ASSERT_EQ(s.AppendN(u"abc", 5), S_OK);
  EXPECT_EQ(Text(s), u"abc");
  ASSERT_EQ(s.AppendN(u"defgh", 2), S_OK);
  EXPECT_EQ(Text(s), u"abcde");
  ASSERT_EQ(s.AssignN(s.get() + 1, 3), S_OK);  // from its own buffer
  EXPECT_EQ(Text(s), u"bcd");
  EXPECT_EQ(s.AssignN(nullptr, 1), E_INVALIDARG);

  CoTaskMemStringW c;
  // Appending a NUL adds no character but still allocates, turning a null string into an empty
  // one.
  ASSERT_EQ(c.AppendChar(u'\0'), S_OK);
  ASSERT_NE(c.get(), nullptr);
  EXPECT_EQ(Text(c), u"");
  ASSERT_EQ(c.AppendChar(u'x'), S_OK);
  ASSERT_EQ(c.AppendChar(u'\0'), S_OK);
  EXPECT_EQ(Text(c), u"x");

  const BYTE bytes[] = {0x00, 0xAB, 0x7F};
  CoTaskMemStringW hex;
  ASSERT_EQ(hex.AppendHex(bytes, 0), S_OK);
  EXPECT_EQ(Text(hex), u"");
  ASSERT_EQ(hex.AppendHex(bytes, 3), S_OK);
  EXPECT_EQ(Text(hex), u"00AB7F");
}

// A missing start marker is an error, but a missing end marker lets the text run to the end of the
// source. A null marker stands for the beginning or the end itself, and the first end marker found
// wins: "a[b]c]" yields "a[b".
TEST(CoTaskMemString, ExtractBetweenCases) {
  const struct {
    const char16_t* source;
    const char16_t* start;
    const char16_t* end;
    HRESULT hr;
    const char16_t* expected;
  } table[] = {
      {u"Ann Lee <ann@example.com>", u"<", u">", S_OK, u"ann@example.com"},
      {u"Ann Lee <ann@example.com", u"<", u">", S_OK, u"ann@example.com"},
      {u"ann@example.com", u"<", u">", E_FAIL, u"<null>"},
      {u"a[b]c]", nullptr, u"]", S_OK, u"a[b"},
      {u"key=value", u"=", nullptr, S_OK, u"value"},
  };
  for (const auto& row : table) {
    CoTaskMemStringW s;
    EXPECT_EQ(s.ExtractBetween(row.source, row.start, row.end), row.hr) << static_cast<int>(row.source[0]);
    EXPECT_EQ(Text(s), row.expected);
  }
  CoTaskMemStringW s;
  EXPECT_EQ(s.ExtractBetween(nullptr, u"<", u">"), E_INVALIDARG);
}

// The first argument chooses between appending (true) and replacing (false). Escapes are made from
// UTF-8 bytes, so é gives %C3%A9, and a space becomes %20 rather than a plus sign.
TEST(CoTaskMemString, UrlEncodedAppendAndWipe) {
  CoTaskMemStringW s;
  ASSERT_EQ(s.Assign(u"q="), S_OK);
  ASSERT_EQ(s.AppendUrlEncoded(true, u"a b/\u00E9~"), S_OK);
  EXPECT_EQ(Text(s), u"q=a%20b%2F%C3%A9~");
  ASSERT_EQ(s.AppendUrlEncoded(false, u"x y"), S_OK);
  EXPECT_EQ(Text(s), u"x%20y");

  ASSERT_EQ(s.Assign(u"secret"), S_OK);
  const unsigned capacity = s.Capacity();
  ASSERT_EQ(s.Wipe(), S_OK);
  // The zeros must cover the full capacity and not just the six units of the text, and the buffer
  // stays allocated after Wipe.
  for (unsigned i = 0; i < capacity; ++i) EXPECT_EQ(s.get()[i], 0) << i;
  CoTaskMemStringW none;
  EXPECT_EQ(none.Wipe(), S_OK);
}

}  // namespace
