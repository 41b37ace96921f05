/*
 * Checks a stream that joins copied and borrowed pieces of memory into one readable run of bytes.
 * Each test builds a fresh stream, appends pieces, then seeks, reads or copies and compares the
 * result with the plain joined text. Bytes get in through the append calls alone; writing,
 * resizing and locking must fail and leave the content as it was. Borrowed pieces point into
 * locals declared before the stream, so the memory outlives it.
 */
#include "platform/pieced_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "utilities/core/holders.h"
#include "utilities/stream_helpers.h"

namespace {

// The ASSERT macros return without a value, so a helper that returns something has to use EXPECT.
RefPtr<PiecedStream> NewPieced() {
  RefPtr<PiecedStream> stream;
  EXPECT_EQ(PiecedStream::CreateInstance(stream.Receive()), S_OK);
  return stream;
}

// Kept and borrowed pieces, empty ones among them, read back from every
// position in runs of every size give the same bytes as the pieces joined.
TEST(PiecedStreamTest, ReadsThePiecesAsOneRunFromAnyPosition) {
  const std::string borrowed_one = "borrowed\r\n";
  // The length is given so that the zero in the middle counts; from the bare literal the string
  // would end after x.
  const std::string borrowed_two("x\0y", 3);
  RefPtr<PiecedStream> stream = NewPieced();
  ASSERT_EQ(stream->AppendCopy("head:"), S_OK);
  ASSERT_EQ(stream->AppendBorrowed(borrowed_one.data(), static_cast<uint32_t>(borrowed_one.size())), S_OK);
  ASSERT_EQ(stream->AppendCopy(""), S_OK);
  ASSERT_EQ(stream->AppendBorrowed(nullptr, 0), S_OK);
  ASSERT_EQ(stream->AppendBorrowed(borrowed_two.data(), 3), S_OK);
  ASSERT_EQ(stream->AppendCopy(":tail"), S_OK);
  const std::string whole = "head:" + borrowed_one + borrowed_two + ":tail";
  ASSERT_EQ(stream->GetSize(), whole.size());
  EXPECT_EQ(stream->pieces().size(), 4u);  // empty pieces are not kept

  // The 23 joined bytes are read from starts 0 to 24. The last two lie at the end and one past it,
  // where a read succeeds with no bytes and leaves the position alone.
  for (size_t start = 0; start <= whole.size() + 1; ++start) {
    for (uint32_t count : {1u, 2u, 7u, 64u}) {
      ASSERT_EQ(stream->Seek(static_cast<int64_t>(start), STREAM_SEEK_SET, nullptr), S_OK);
      std::string buffer(count, '?');
      uint32_t read = 99;
      ASSERT_EQ(stream->Read(buffer.data(), count, &read), S_OK);
      const std::string expected = start < whole.size() ? whole.substr(start, count) : std::string();
      EXPECT_EQ(std::string(buffer.data(), read), expected) << "from " << start << ", " << count << " bytes";
      EXPECT_EQ(stream->GetPosition(), start + read);
    }
  }

  // Copied out from a position, in full and in part.
  for (uint64_t count : {uint64_t{4}, uint64_t{1000}}) {
    // From position 3 a count of 4 gives "d:bo", across the border of two pieces; a count of 1000
    // gives the 20 bytes that remain, and both totals say 20.
    RefPtr<MemoryStream> target;
    ASSERT_EQ(MemoryStream::CreateInstance(target.Receive()), S_OK);
    ASSERT_EQ(stream->Seek(3, STREAM_SEEK_SET, nullptr), S_OK);
    uint64_t read = 0;
    uint64_t written = 0;
    ASSERT_EQ(stream->CopyTo(target.get(), count, &read, &written), S_OK);
    const std::string expected = whole.substr(3, static_cast<size_t>(count));
    EXPECT_EQ(read, expected.size());
    EXPECT_EQ(written, expected.size());
    char copied[64] = {};
    uint32_t got = 0;
    ASSERT_EQ(target->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(target->Read(copied, sizeof(copied), &got), S_OK);
    EXPECT_EQ(std::string(copied, got), expected);
  }
}

// Nothing changes the bytes once they are in, and nothing hands them out as
// one block of memory they are not.
TEST(PiecedStreamTest, RefusesWritesResizingAndLockingAsOneBlock) {
  const std::string borrowed = "message";
  RefPtr<PiecedStream> stream = NewPieced();
  ASSERT_EQ(stream->AppendCopy("head"), S_OK);
  ASSERT_EQ(stream->AppendBorrowed(borrowed.data(), static_cast<uint32_t>(borrowed.size())), S_OK);

  uint32_t written = 5;
  EXPECT_EQ(stream->Write("x", 1, &written), STG_E_ACCESSDENIED);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(stream->WriteOwned("x"), STG_E_ACCESSDENIED);
  EXPECT_EQ(stream->SetSize(2), STG_E_ACCESSDENIED);
  ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
  uint64_t read = 0;
  EXPECT_EQ(stream->CopyTo(stream.get(), 4, &read, nullptr), STG_E_ACCESSDENIED);

  // Both outputs start out non-null and non-zero, so the checks below show that the refused lock
  // clears them.
  BYTE* data = reinterpret_cast<BYTE*>(1);
  uint64_t size = 1;
  EXPECT_EQ(stream->LockMemory(&data, &size), STG_E_INVALIDFUNCTION);
  std::string taken = "kept";
  EXPECT_EQ(stream->TakeOwned(&taken), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(taken, "kept");
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  ScopedGlobalLock lock;
  uint32_t locked_size = 0;
  EXPECT_TRUE(FAILED(LockHGlobalStream(stream.get(), &lock, &locked_size)));
  EXPECT_FALSE(lock.IsLocked());

  // A null pointer is refused when it comes with a length; with length 0 it is accepted, as in the
  // test above.
  EXPECT_EQ(stream->AppendBorrowed(nullptr, 1), STG_E_INVALIDPOINTER);
  StreamStat stat{};
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  // Four bytes of head and seven of message: the refused calls added and cut nothing.
  EXPECT_EQ(stat.size, 11u);
  char buffer[16] = {};
  uint32_t got = 0;
  ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(stream->Read(buffer, sizeof(buffer), &got), S_OK);
  EXPECT_EQ(std::string(buffer, got), "headmessage");
}

// The stream holds at most what a memory stream holds. The borrowed piece
// here is only counted, never read.
TEST(PiecedStreamTest, StaysWithinTheLargestStreamSize) {
  const char byte = 'x';
  RefPtr<PiecedStream> stream = NewPieced();
  ASSERT_EQ(stream->AppendCopy("ab"), S_OK);
  // Brings the size to kMaxSize - 1, as 2 bytes are held already. Two more would pass the limit by
  // one and are refused whole, while the single e fits exactly.
  ASSERT_EQ(stream->AppendBorrowed(&byte, static_cast<uint32_t>(MemoryStream::kMaxSize - 3)), S_OK);
  EXPECT_EQ(stream->AppendCopy("cd"), STG_E_MEDIUMFULL);
  EXPECT_EQ(stream->AppendBorrowed(&byte, 2), STG_E_MEDIUMFULL);
  ASSERT_EQ(stream->AppendCopy("e"), S_OK);
  EXPECT_EQ(stream->GetSize(), MemoryStream::kMaxSize);
  EXPECT_EQ(stream->AppendCopy("f"), STG_E_MEDIUMFULL);
  // A refused append leaves no piece behind: these are ab, the borrowed one and e.
  EXPECT_EQ(stream->pieces().size(), 3u);
}

}  // namespace
