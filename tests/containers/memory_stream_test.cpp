#include "platform/memory_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "utilities/core/holders.h"

namespace {

RefPtr<MemoryStream> NewStream() {
  RefPtr<MemoryStream> stream;
  EXPECT_EQ(MemoryStream::CreateInstance(stream.Receive()), S_OK);
  return stream;
}

std::string ReadAll(MemoryStream* stream) {
  EXPECT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
  std::string text(static_cast<size_t>(stream->GetSize()), '?');
  uint32_t read = 0;
  EXPECT_EQ(stream->Read(text.data(), static_cast<uint32_t>(text.size()), &read), S_OK);
  text.resize(read);
  return text;
}

TEST(MemoryStreamTest, WritesReadsAndSeeks) {
  RefPtr<MemoryStream> stream = NewStream();
  uint32_t written = 0;
  ASSERT_EQ(stream->Write("hello world", 11, &written), S_OK);
  EXPECT_EQ(written, 11u);
  EXPECT_EQ(stream->GetPosition(), 11u);

  uint64_t position = 0;
  ASSERT_EQ(stream->Seek(-5, STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position, 6u);
  char buffer[16] = {};
  uint32_t read = 0;
  ASSERT_EQ(stream->Read(buffer, sizeof(buffer), &read), S_OK);  // short read at the end
  EXPECT_EQ(read, 5u);
  EXPECT_EQ(std::string(buffer, read), "world");
  ASSERT_EQ(stream->Read(buffer, sizeof(buffer), &read), S_OK);
  EXPECT_EQ(read, 0u);

  ASSERT_EQ(stream->Seek(-11, STREAM_SEEK_CUR, &position), S_OK);
  EXPECT_EQ(position, 0u);
  ASSERT_EQ(stream->Write("J", 1, nullptr), S_OK);
  EXPECT_EQ(ReadAll(stream.get()), "Jello world");

  EXPECT_EQ(stream->Seek(-1, STREAM_SEEK_SET, &position), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Seek(-12, STREAM_SEEK_END, &position), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Seek(0, 3, &position), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Seek(INT64_MAX, STREAM_SEEK_END, &position), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->GetPosition(), 11u);
  EXPECT_EQ(stream->Read(nullptr, 1, &read), STG_E_INVALIDPOINTER);
  EXPECT_EQ(stream->Write(nullptr, 1, &written), STG_E_INVALIDPOINTER);
}

TEST(MemoryStreamTest, GapsAndGrowthReadAsZeros) {
  RefPtr<MemoryStream> stream = NewStream();
  ASSERT_EQ(stream->Write("abcdef", 6, nullptr), S_OK);
  ASSERT_EQ(stream->SetSize(2), S_OK);  // the cut bytes must not come back
  EXPECT_EQ(stream->GetPosition(), 6u);
  ASSERT_EQ(stream->Write("Z", 1, nullptr), S_OK);
  EXPECT_EQ(ReadAll(stream.get()), std::string("ab\0\0\0\0Z", 7));
  ASSERT_EQ(stream->SetSize(9), S_OK);
  EXPECT_EQ(ReadAll(stream.get()), std::string("ab\0\0\0\0Z\0\0", 9));
  EXPECT_EQ(stream->SetSize(MemoryStream::kMaxSize + 1), STG_E_MEDIUMFULL);
  EXPECT_EQ(stream->GetSize(), 9u);

  StreamStat stat{};
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.type, STGTY_STREAM);
  EXPECT_EQ(stat.size, 9u);
  EXPECT_EQ(stream->Stat(&stat, 4), STG_E_INVALIDFLAG);
  EXPECT_EQ(stream->Stat(nullptr, STATFLAG_DEFAULT), STG_E_INVALIDPOINTER);
}

TEST(MemoryStreamTest, CopiesBetweenStreams) {
  RefPtr<MemoryStream> source = NewStream();
  RefPtr<MemoryStream> target = NewStream();
  ASSERT_EQ(source->Write("0123456789", 10, nullptr), S_OK);
  ASSERT_EQ(source->Seek(2, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(target->Write(">", 1, nullptr), S_OK);
  uint64_t read = 0;
  uint64_t written = 0;
  ASSERT_EQ(source->CopyTo(target.get(), 5, &read, &written), S_OK);
  EXPECT_EQ(read, 5u);
  EXPECT_EQ(written, 5u);
  EXPECT_EQ(source->GetPosition(), 7u);
  ASSERT_EQ(source->CopyTo(target.get(), 100, &read, &written), S_OK);
  EXPECT_EQ(read, 3u);
  EXPECT_EQ(ReadAll(target.get()), ">23456789");

  // A stream copied into itself writes what it read right after it: the
  // one position serves both sides.
  ASSERT_EQ(target->Seek(1, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(target->CopyTo(target.get(), 2, &read, &written), S_OK);
  EXPECT_EQ(target->GetPosition(), 5u);
  EXPECT_EQ(ReadAll(target.get()), ">23236789");
  EXPECT_EQ(source->CopyTo(nullptr, 1, &read, &written), STG_E_INVALIDPOINTER);
}

TEST(MemoryStreamTest, LockedMemoryDoesNotMove) {
  RefPtr<MemoryStream> stream = NewStream();
  ASSERT_EQ(stream->SetSize(64), S_OK);
  {
    ScopedGlobalLock lock;
    uint64_t size = 0;
    ASSERT_EQ(lock.Lock(stream.get(), &size), S_OK);
    EXPECT_EQ(size, 64u);
    EXPECT_EQ(stream->GetRefCount(), 2);
    lock.get()[0] = 'x';
    lock.get()[63] = 'y';
    EXPECT_EQ(stream->SetSize(1 << 20), STG_E_ACCESSDENIED);
    EXPECT_EQ(stream->SetSize(10), S_OK);  // no move needed
    EXPECT_EQ(stream->SetSize(64), S_OK);
  }
  EXPECT_EQ(stream->GetRefCount(), 1);
  const std::string content = ReadAll(stream.get());
  EXPECT_EQ(content[0], 'x');
  EXPECT_EQ(content[63], '\0');  // cut and extended again
  EXPECT_EQ(stream->SetSize(1 << 20), S_OK);
}

TEST(MemoryStreamTest, ReservedRoomKeepsSizePositionAndBytes) {
  RefPtr<MemoryStream> stream = NewStream();
  ASSERT_EQ(stream->Write("abc", 3, nullptr), S_OK);
  ASSERT_EQ(stream->Reserve(1 << 16), S_OK);
  EXPECT_EQ(stream->GetSize(), 3u);
  EXPECT_EQ(stream->GetPosition(), 3u);
  EXPECT_EQ(ReadAll(stream.get()), "abc");
  EXPECT_EQ(stream->Reserve(MemoryStream::kMaxSize + 1), STG_E_MEDIUMFULL);
  EXPECT_EQ(stream->Reserve(2), S_OK);  // never shrinks
  {
    // Writes within the reserved room move nothing, so a lock allows them;
    // more room would move the memory.
    ScopedGlobalLock lock;
    uint64_t size = 0;
    ASSERT_EQ(lock.Lock(stream.get(), &size), S_OK);
    const BYTE* data = lock.get();
    const std::string more(4000, 'm');
    ASSERT_EQ(stream->Write(more.data(), static_cast<uint32_t>(more.size()), nullptr), S_OK);
    EXPECT_EQ(lock.get(), data);
    EXPECT_EQ(stream->Reserve(1 << 20), STG_E_ACCESSDENIED);
  }
  EXPECT_EQ(ReadAll(stream.get()), "abc" + std::string(4000, 'm'));
  // Cut to nothing, the room still takes a shorter text without a stale byte.
  ASSERT_EQ(stream->SetSize(0), S_OK);
  ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(stream->Write("xy", 2, nullptr), S_OK);
  EXPECT_EQ(ReadAll(stream.get()), "xy");
}

TEST(MemoryStreamTest, OwnedBytesAreTakenByAnEmptyStreamAndWrittenElsewhere) {
  RefPtr<MemoryStream> stream = NewStream();
  std::string text(100000, 't');
  const char* held = text.data();
  ASSERT_EQ(stream->WriteOwned(std::move(text)), S_OK);
  EXPECT_EQ(stream->GetSize(), 100000u);
  EXPECT_EQ(stream->GetPosition(), 100000u);
  {
    ScopedGlobalLock lock;
    uint64_t size = 0;
    ASSERT_EQ(lock.Lock(stream.get(), &size), S_OK);
    EXPECT_EQ(reinterpret_cast<const char*>(lock.get()), held) << "taken, not copied";
    // Written at the position while locked: the room it needs would move
    // the memory.
    EXPECT_EQ(stream->WriteOwned("more"), STG_E_ACCESSDENIED);
  }
  // A stream that holds bytes writes them at its position, a gap as zeros.
  ASSERT_EQ(stream->Seek(2, STREAM_SEEK_END, nullptr), S_OK);
  ASSERT_EQ(stream->WriteOwned("end"), S_OK);
  EXPECT_EQ(ReadAll(stream.get()), std::string(100000, 't') + std::string(2, '\0') + "end");
  ASSERT_EQ(stream->Seek(1, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(stream->WriteOwned("XY"), S_OK);
  EXPECT_EQ(ReadAll(stream.get()).substr(0, 4), "tXYt");
  // An empty stream seeked past its start keeps the gap.
  RefPtr<MemoryStream> gap = NewStream();
  ASSERT_EQ(gap->Seek(3, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(gap->WriteOwned("ab"), S_OK);
  EXPECT_EQ(ReadAll(gap.get()), std::string(3, '\0') + "ab");
}

// A stream at its start hands its memory over whole, to the byte of its
// size (not its reserved room), and is empty after; one read elsewhere,
// locked or at another position keeps its bytes and refuses.
TEST(MemoryStreamTest, TakeOwnedHandsTheMemoryOverOnlyFromTheStartAndUnlocked) {
  RefPtr<MemoryStream> stream = NewStream();
  std::string text(100000, 't');
  const char* held = text.data();
  ASSERT_EQ(stream->WriteOwned(std::move(text)), S_OK);
  std::string taken = "old";
  EXPECT_EQ(stream->TakeOwned(&taken), STG_E_INVALIDFUNCTION) << "positioned at its end";
  EXPECT_EQ(taken, "old");
  ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
  {
    ScopedGlobalLock lock;
    uint64_t size = 0;
    ASSERT_EQ(lock.Lock(stream.get(), &size), S_OK);
    EXPECT_EQ(stream->TakeOwned(&taken), STG_E_INVALIDFUNCTION) << "locked";
  }
  ASSERT_EQ(stream->TakeOwned(&taken), S_OK);
  EXPECT_EQ(taken.data(), held) << "taken, not copied";
  EXPECT_EQ(taken, std::string(100000, 't'));
  EXPECT_EQ(stream->GetSize(), 0u);
  EXPECT_EQ(ReadAll(stream.get()), "");
  // Written piece by piece, then cut: the room reserved is not handed out.
  RefPtr<MemoryStream> grown = NewStream();
  ASSERT_EQ(grown->Write("abcdef", 6, nullptr), S_OK);
  ASSERT_EQ(grown->Write("gh", 2, nullptr), S_OK);
  ASSERT_EQ(grown->SetSize(5), S_OK);
  ASSERT_EQ(grown->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(grown->TakeOwned(&taken), S_OK);
  EXPECT_EQ(taken, "abcde");
  // The stream goes on empty, as any.
  ASSERT_EQ(grown->Write("z", 1, nullptr), S_OK);
  EXPECT_EQ(ReadAll(grown.get()), "z");
}

}  // namespace
