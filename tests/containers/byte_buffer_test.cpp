/*
 * Checks ByteBuffer, CopyToNewArray and ByteReader by their HRESULTs and by the state they leave
 * behind. The buffer tests build content through appends, zero extension and overwrites, then
 * compare the bytes, also after rejected calls, which must change nothing. The reader tests attach
 * to a plain array once, read forward through it and check the position after successes and
 * failures alike. Arrays and strings handed to the caller are received in holders.
 */
#include "utilities/core/byte_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "utilities/core/byte_reader.h"
#include "utilities/core/co_task_mem_string.h"

namespace {

std::vector<BYTE> Contents(const ByteBuffer& buffer) {
  return std::vector<BYTE>(buffer.GetData(), buffer.GetData() + buffer.GetSize());
}

TEST(ByteBufferTest, GrowsInTheDocumentedSteps) {
  // A request equal to a step moves on to the next one: 127 still fits in 128, but 128 gives 256.
  // Reserving nothing leaves the capacity at zero.
  const struct {
    uint32_t reserve;
    uint32_t capacity;
  } cases[] = {{0, 0}, {1, 128}, {127, 128}, {128, 256}, {2048, 4096}, {4095, 4096}};
  for (const auto& c : cases) {
    ByteBuffer buffer;
    ASSERT_EQ(buffer.Reserve(c.reserve), S_OK) << c.reserve;
    EXPECT_EQ(buffer.GetCapacity(), c.capacity) << c.reserve;
  }
  // Above the table's range only the bounds are pinned: at least the request and below kLimit.
  // Asking for kLimit itself is refused, and the capacity gained earlier has to survive that
  // refusal.
  ByteBuffer big;
  ASSERT_EQ(big.Reserve(5000), S_OK);
  EXPECT_GE(big.GetCapacity(), 5000u);
  EXPECT_LT(big.GetCapacity(), ByteBuffer::kLimit);
  EXPECT_EQ(big.Reserve(ByteBuffer::kLimit), E_UNEXPECTED);
  EXPECT_GE(big.GetCapacity(), 5000u);

  ByteBuffer one;
  ASSERT_EQ(one.AppendUInt8(7), S_OK);
  EXPECT_EQ(one.GetCapacity(), 128u);
}

TEST(ByteBufferTest, AppendsLittleEndianValuesAndText) {
  ByteBuffer buffer;
  ASSERT_EQ(buffer.AppendUInt8(0x01), S_OK);
  ASSERT_EQ(buffer.AppendUInt16(0x0302), S_OK);
  ASSERT_EQ(buffer.AppendUInt32(0x07060504), S_OK);
  ASSERT_EQ(buffer.AppendString("ab"), S_OK);
  // The flag decides whether a two-byte terminator follows: u"ab" with true becomes 61 00 62 00 00
  // 00, while U+00E9 with false becomes only E9 00. AppendString above adds no terminator.
  ASSERT_EQ(buffer.AppendWideString(u"ab", true), S_OK);
  ASSERT_EQ(buffer.AppendWideString(u"\u00e9", false), S_OK);
  const std::vector<BYTE> expected = {1, 2, 3, 4, 5, 6, 7, 'a', 'b', 0x61, 0, 0x62, 0, 0, 0, 0xE9, 0};
  EXPECT_EQ(Contents(buffer), expected);
  // Null sources are refused before anything is written, so the size stays at the 17 bytes
  // compared above.
  EXPECT_EQ(buffer.AppendString(nullptr), E_INVALIDARG);
  EXPECT_EQ(buffer.AppendWideString(nullptr, true), E_INVALIDARG);
  EXPECT_EQ(buffer.Append(nullptr, 1), E_INVALIDARG);
  EXPECT_EQ(buffer.GetSize(), expected.size());
}

TEST(ByteBufferTest, AppendsHexText) {
  const struct {
    const char16_t* hex;
    HRESULT result;
    std::vector<BYTE> bytes;
  } cases[] = {
      {u"0aFF", S_OK, {0x0A, 0xFF}},
      {u"", S_OK, {}},
      {u"abc", E_INVALIDARG, {}},
      {u"zz", E_FAIL, {}},
      {u"00g0", E_FAIL, {}},
      {nullptr, E_INVALIDARG, {}},
  };
  for (const auto& c : cases) {
    // The leading 0x55 shows that digits go after existing content and that a rejected string adds
    // nothing. In "00g0" the first pair is valid, yet its byte must not remain. An odd length
    // gives E_INVALIDARG, a character that is no hex digit gives E_FAIL.
    ByteBuffer buffer;
    ASSERT_EQ(buffer.AppendUInt8(0x55), S_OK);
    EXPECT_EQ(buffer.AppendHexString(c.hex), c.result);
    std::vector<BYTE> expected = {0x55};
    expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(Contents(buffer), expected);
  }
  EXPECT_EQ(HexDigitValue(u'7'), 7);
  EXPECT_EQ(HexDigitValue(u'c'), 12);
  EXPECT_EQ(HexDigitValue(u'C'), 12);
  EXPECT_EQ(HexDigitValue(u'g'), -1);
  EXPECT_EQ(HexDigitValue(u'\uFF10'), -1);  // a full-width digit is not one
}

TEST(ByteBufferTest, ZeroExtendsAndDetaches) {
  ByteBuffer buffer;
  ASSERT_EQ(buffer.AppendUInt16(0xFFFF), S_OK);
  // The argument is the new total size, not the number of bytes to add: 2 bytes grow to 66, and
  // bytes 2 to 65 read as zero. A total below the current size is an error, not a truncation.
  ASSERT_EQ(buffer.ZeroExtend(66), S_OK);
  EXPECT_EQ(buffer.GetSize(), 66u);
  EXPECT_EQ(buffer.ZeroExtend(10), E_INVALIDARG);
  BYTE* data = nullptr;
  uint32_t size = 0;
  buffer.Detach(&data, &size);
  // Detach hands the array over and leaves the buffer empty with a null data pointer. The holder
  // takes the array before the next ASSERT, which could leave the test early.
  ScopedArray<BYTE> owned(data);
  ASSERT_EQ(size, 66u);
  EXPECT_EQ(owned[0], 0xFF);
  EXPECT_EQ(owned[1], 0xFF);
  for (uint32_t i = 2; i < size; ++i) EXPECT_EQ(owned[i], 0) << i;
  EXPECT_EQ(buffer.GetSize(), 0u);
  EXPECT_EQ(buffer.GetData(), nullptr);
}

TEST(ByteBufferTest, OverwritesOnlyInsideTheContent) {
  ByteBuffer buffer;
  ASSERT_EQ(buffer.ZeroExtend(20), S_OK);
  ASSERT_EQ(buffer.Reserve(4096), S_OK);  // room past the content is no licence to write there
  const BYTE date[4] = {0x07, 0xE8, 0x03, 0x05};
  struct Case {
    uint32_t offset;
    uint32_t count;
    HRESULT expected;
  };
  const Case cases[] = {
      {16, 4, S_OK},               // ends exactly at the content's end
      {17, 4, E_INVALIDARG},       // one byte past it
      {20, 0, S_OK},               // nothing at the end
      {21, 0, E_INVALIDARG},       // an offset past the end
      {0xFFFFFFFEu, 4, E_INVALIDARG},  // would wrap to 2 in 32 bits
      {4, 0xFFFFFFFFu, E_INVALIDARG},
  };
  // No row may change the size. Only the first row writes, so afterwards bytes 0 to 15 are still
  // zero and bytes 16 to 19 hold the pattern.
  for (const Case& c : cases) {
    EXPECT_EQ(buffer.OverwriteAt(c.offset, date, c.count), c.expected) << c.offset << "+" << c.count;
    EXPECT_EQ(buffer.GetSize(), 20u);
  }
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(buffer.GetData()[i], 0) << i;
  EXPECT_EQ(std::memcmp(buffer.GetData() + 16, date, 4), 0);
  // A null source is refused even for a count of zero, whereas a zero count with a valid pointer
  // succeeds as long as the offset is within the content.
  EXPECT_EQ(buffer.OverwriteAt(0, nullptr, 0), E_INVALIDARG);
  ByteBuffer empty;
  EXPECT_EQ(empty.OverwriteAt(0, date, 1), E_INVALIDARG);
}

TEST(ByteBufferTest, LargeAppendsKeepEveryByte) {
  ByteBuffer buffer;
  // The cast keeps the low byte, so i = 37 stores 259 - 256 = 3. As 7 is odd, the pattern runs
  // through 256 different values before it repeats, and a misplaced block is likely to show in the
  // samples.
  for (uint32_t i = 0; i < 100000; ++i) ASSERT_EQ(buffer.AppendUInt8(static_cast<BYTE>(i * 7)), S_OK);
  ASSERT_EQ(buffer.GetSize(), 100000u);
  for (uint32_t i = 0; i < 100000; i += 997) EXPECT_EQ(buffer.GetData()[i], static_cast<BYTE>(i * 7));
}

TEST(CopyToNewArrayTest, CopiesOrRejects) {
  const BYTE bytes[] = {1, 2, 3};
  ScopedArray<BYTE> copy;
  ASSERT_EQ(CopyToNewArray(bytes, 3, &copy), S_OK);
  EXPECT_NE(copy.get(), bytes);
  EXPECT_EQ(copy[2], 3);
  // The holder still owns the three bytes copied above. A rejected call has to empty it, so a
  // caller never mistakes an old copy for the result.
  EXPECT_EQ(CopyToNewArray(bytes, 0, &copy), E_INVALIDARG);
  EXPECT_FALSE(copy);
  EXPECT_EQ(CopyToNewArray(nullptr, 3, &copy), E_INVALIDARG);
  EXPECT_EQ(CopyToNewArray(bytes, 0x7FFFFFFF, &copy), E_INVALIDARG);
  EXPECT_EQ(CopyToNewArray(bytes, 3, nullptr), E_INVALIDARG);
}

TEST(ByteReaderTest, ReadsLittleEndianWithinBounds) {
  const BYTE data[] = {0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xAA, 0xBB, 0xCC};
  ByteReader reader;
  // Starts at 9 so that the zero seen after the failed read must have been written by the reader.
  uint16_t word = 9;
  EXPECT_EQ(reader.ReadUInt16(&word), E_FAIL);  // no data yet
  EXPECT_EQ(word, 0);
  EXPECT_EQ(reader.Attach(nullptr, 1), E_INVALIDARG);
  EXPECT_EQ(reader.Attach(data, 0), E_INVALIDARG);
  EXPECT_EQ(reader.Attach(data, 0x80000000u), E_INVALIDARG);
  ASSERT_EQ(reader.Attach(data, sizeof(data)), S_OK);
  // A reader accepts data once; even attaching the same array again fails.
  EXPECT_EQ(reader.Attach(data, sizeof(data)), E_FAIL);

  // The low byte comes first: 34 12 reads as 0x1234 and 78 56 34 12 as 0x12345678. That uses six
  // of the nine bytes and leaves AA BB CC.
  ASSERT_EQ(reader.ReadUInt16(&word), S_OK);
  EXPECT_EQ(word, 0x1234);
  uint32_t dword = 0;
  ASSERT_EQ(reader.ReadUInt32(&dword), S_OK);
  EXPECT_EQ(dword, 0x12345678u);
  EXPECT_EQ(reader.GetPosition(), 6u);

  const BYTE next[] = {0xAA, 0xBB};
  const BYTE wrong[] = {0xAA, 0xBC};
  const BYTE longer[] = {0xAA, 0xBB, 0xCC, 0xDD};
  bool matches = false;
  ASSERT_EQ(reader.MatchesAt(next, 2, &matches), S_OK);
  EXPECT_TRUE(matches);
  ASSERT_EQ(reader.MatchesAt(wrong, 2, &matches), S_OK);
  EXPECT_FALSE(matches);
  // Set to true so that the false below must come from the call. Four bytes are wanted and three
  // are left, which counts as a mismatch with S_OK, not as an error. Matching never moves the
  // position here.
  matches = true;
  ASSERT_EQ(reader.MatchesAt(longer, 4, &matches), S_OK);
  EXPECT_FALSE(matches);
  EXPECT_EQ(reader.MatchesAt(next, 0, &matches), E_INVALIDARG);
  EXPECT_EQ(reader.GetPosition(), 6u);

  dword = 5;
  EXPECT_EQ(reader.ReadUInt32(&dword), E_FAIL);  // three bytes left
  EXPECT_EQ(dword, 0u);
  EXPECT_EQ(reader.GetPosition(), 6u);
  // The failed four-byte read consumed nothing, so AA BB is still next and gives 0xBBAA.
  ASSERT_EQ(reader.ReadUInt16(&word), S_OK);
  EXPECT_EQ(word, 0xBBAA);
}

TEST(ByteReaderTest, ReadsWideStringsUpToTheTerminator) {
  const BYTE data[] = {'h', 0, 'i', 0, 0, 0, 'x', 0};
  ByteReader reader;
  ASSERT_EQ(reader.Attach(data, sizeof(data)), S_OK);
  CoTaskMemStringW text;
  ASSERT_EQ(reader.ReadWideString(text.Receive()), S_OK);
  EXPECT_EQ(std::u16string(text.get()), u"hi");
  EXPECT_EQ(reader.GetPosition(), 4u);  // on the terminator
  // ReadWideString stops before the terminator, so a caller that wants what follows has to read
  // these two bytes itself.
  uint16_t terminator = 1;
  ASSERT_EQ(reader.ReadUInt16(&terminator), S_OK);
  EXPECT_EQ(terminator, 0);
  EXPECT_EQ(reader.ReadWideString(nullptr), E_FAIL);
}

TEST(ByteReaderTest, WideStringWithoutTerminatorStaysInBounds) {
  // Heap copies, so that AddressSanitizer sees any read past the end.
  const std::vector<std::vector<BYTE>> cases = {{'a', 0, 'b', 0}, {'a', 0, 'b'}, {'a'}};
  // The end of the data also ends a string, at the last whole two-byte unit. Three bytes 'a', 0,
  // 'b' give u"a" with the position at 2, and a single byte gives an empty string with the
  // position at 0.
  const std::u16string expected[] = {u"ab", u"a", u""};
  for (size_t i = 0; i < cases.size(); ++i) {
    auto* data = new BYTE[cases[i].size()];
    std::copy(cases[i].begin(), cases[i].end(), data);
    ByteReader reader;
    ASSERT_EQ(reader.Attach(data, static_cast<uint32_t>(cases[i].size())), S_OK);
    CoTaskMemStringW text;
    EXPECT_EQ(reader.ReadWideString(text.Receive()), S_OK);
    EXPECT_EQ(std::u16string(text.get()), expected[i]);
    EXPECT_EQ(reader.GetPosition(), expected[i].size() * 2);
    delete[] data;
  }
  // Once both bytes are consumed nothing is left, and that is a failure with no string, unlike the
  // single leftover byte above, which succeeds with an empty one.
  const BYTE two[] = {'a', 0};
  ByteReader reader;
  ASSERT_EQ(reader.Attach(two, 2), S_OK);
  uint16_t c = 0;
  ASSERT_EQ(reader.ReadUInt16(&c), S_OK);
  CoTaskMemStringW text;
  EXPECT_EQ(reader.ReadWideString(text.Receive()), E_FAIL);  // nothing left
  EXPECT_TRUE(text.IsNull());
}

}  // namespace
