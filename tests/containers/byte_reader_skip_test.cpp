// Skipping and taking runs of bytes with ByteReader: every count is measured
// against the bytes that are left, so none can move the position backwards.
#include <gtest/gtest.h>

#include <cstdint>

#include "utilities/core/byte_reader.h"

namespace {

TEST(ByteReaderSkipTest, SkipsWithinTheBytesLeft) {
  const BYTE data[] = {1, 2, 3, 4, 5, 6, 7, 8};
  ByteReader reader;
  EXPECT_EQ(reader.Skip(0), E_FAIL);  // nothing attached
  ASSERT_EQ(reader.Attach(data, sizeof(data)), S_OK);
  ASSERT_EQ(reader.Skip(3), S_OK);
  EXPECT_EQ(reader.GetPosition(), 3u);
  EXPECT_EQ(reader.GetRemaining(), 5u);
  // Counts that a test of "size >= position + count" in 32 bits would let
  // through, moving the position round to before where it was.
  for (uint32_t count : {6u, 0xFFFFFFFFu, 0xFFFFFFFDu, 0xFFFFFFFCu, 0x80000000u}) {
    SCOPED_TRACE(count);
    EXPECT_EQ(reader.Skip(count), E_FAIL);
    EXPECT_EQ(reader.GetPosition(), 3u);
  }
  ASSERT_EQ(reader.Skip(5), S_OK);  // exactly to the end
  EXPECT_EQ(reader.GetRemaining(), 0u);
  EXPECT_EQ(reader.Skip(1), E_FAIL);
  EXPECT_EQ(reader.Skip(0), S_OK);
}

TEST(ByteReaderSkipTest, HandsOutRunsOfBytesInPlace) {
  const BYTE data[] = {'a', 'b', 'c', 'd', 'e'};
  ByteReader reader;
  const BYTE* bytes = data;
  EXPECT_EQ(reader.ReadBytes(1, &bytes), E_FAIL);
  EXPECT_EQ(bytes, nullptr);
  ASSERT_EQ(reader.Attach(data, sizeof(data)), S_OK);
  EXPECT_EQ(reader.ReadBytes(1, nullptr), E_INVALIDARG);
  ASSERT_EQ(reader.ReadBytes(2, &bytes), S_OK);
  EXPECT_EQ(bytes, data);
  EXPECT_EQ(reader.GetPosition(), 2u);
  for (uint32_t count : {4u, 0xFFFFFFFFu, 0xFFFFFFFEu}) {
    SCOPED_TRACE(count);
    bytes = data;
    EXPECT_EQ(reader.ReadBytes(count, &bytes), E_FAIL);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(reader.GetPosition(), 2u);
  }
  ASSERT_EQ(reader.ReadBytes(3, &bytes), S_OK);
  EXPECT_EQ(bytes, data + 2);
  EXPECT_EQ(reader.GetRemaining(), 0u);
}

}  // namespace
