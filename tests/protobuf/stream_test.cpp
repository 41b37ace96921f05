// Zero-copy streams and coded streams.
#include <vector>

#include "pb_test_util.h"
#include "protobuf/io/coded_stream.h"
#include "protobuf/io/zero_copy_stream_impl.h"

namespace pb = vorlix::protobuf;
namespace io = vorlix::protobuf::io;
using pbtest::Bytes;
using pbtest::CaptureLog;
using pbtest::ChunkedInput;

namespace {

// The result points into the string, which must stay alive and unchanged while a stream reads from
// it.
const pb::uint8* Data(const std::string& bytes) { return reinterpret_cast<const pb::uint8*>(bytes.data()); }

// The same zero-filled 1 MiB buffer again and again: a huge input that holds
// no huge memory.
class EndlessInput : public io::ZeroCopyInputStream {
 public:
  bool Next(const void** data, int* size) override {
    *data = block_.data();
    *size = static_cast<int>(block_.size());
    count_ += *size;
    return true;
  }
  void BackUp(int count) override { count_ -= count; }
  bool Skip(int count) override {
    count_ += count;
    return true;
  }
  int64_t ByteCount() const override { return count_; }

 private:
  std::string block_ = std::string(1 << 20, '\0');
  int64_t count_ = 0;
};

// Hands out `buffers` buffers of `size` bytes each, then refuses.
class SmallBufferOutput : public io::ZeroCopyOutputStream {
 public:
  // The '?' filling makes bytes that were handed out but not written visible in written().
  SmallBufferOutput(int size, int buffers) : storage_(static_cast<size_t>(size * buffers), '?'), size_(size) {}
  bool Next(void** data, int* size) override {
    // Only whole buffers are handed out. With zero buffers the first call is already refused, as 0
    // + size_ exceeds the empty storage.
    if (used_ + size_ > static_cast<int>(storage_.size())) return false;
    *data = storage_.data() + used_;
    *size = size_;
    used_ += size_;
    return true;
  }
  // The next buffer starts where the returned bytes began, so what was written before them is
  // kept.
  void BackUp(int count) override { used_ -= count; }
  int64_t ByteCount() const override { return used_; }
  // Counts everything handed out and not returned, so a coded stream on top must be destroyed
  // first to give back its unused space.
  std::string written() const { return storage_.substr(0, static_cast<size_t>(used_)); }

 private:
  std::string storage_;
  int size_;
  int used_ = 0;
};

TEST(ProtobufZeroCopy, ArrayStreamsHandOutAndTakeBack) {
  std::string bytes(10, 'x');
  io::ArrayInputStream input(bytes.data(), 10);
  const void* data = nullptr;
  int size = 0;
  ASSERT_TRUE(input.Next(&data, &size));
  EXPECT_EQ(size, 10);
  std::string fatal;
  // The failed check throws before anything is taken back, so the BackUp(10) below still finds all
  // ten bytes available.
  CaptureLog([&] { input.BackUp(11); }, &fatal);
  EXPECT_EQ(fatal, "CHECK failed: (count) <= (last_returned_size_): ");
  input.BackUp(10);
  CaptureLog([&] { input.BackUp(1); }, &fatal);  // once per Next only
  EXPECT_EQ(fatal, "CHECK failed: (last_returned_size_) > (0): BackUp() can only be called after a successful Next().");
  ASSERT_TRUE(input.Next(&data, &size));
  // The whole buffer had gone back, so the same address comes out again.
  EXPECT_EQ(data, bytes.data());
  CaptureLog([&] { input.BackUp(-1); }, &fatal);
  EXPECT_EQ(fatal, "CHECK failed: (count) >= (0): ");
  input.BackUp(4);
  EXPECT_EQ(input.ByteCount(), 6);
  CaptureLog([&] { input.Skip(-1); }, &fatal);
  EXPECT_EQ(fatal, "CHECK failed: (count) >= (0): ");
  // Only four bytes are left. Skipping five fails but still moves to the end, hence the count of
  // 10 and the refused Next.
  EXPECT_FALSE(input.Skip(5));
  EXPECT_EQ(input.ByteCount(), 10);
  EXPECT_FALSE(input.Next(&data, &size));

  io::ArrayInputStream empty(bytes.data(), 0);
  EXPECT_FALSE(empty.Next(&data, &size));
  // Even a count of 0 is an error here, because no Next has succeeded on the empty stream.
  CaptureLog([&] { empty.BackUp(0); }, &fatal);
  EXPECT_EQ(fatal, "CHECK failed: (last_returned_size_) > (0): BackUp() can only be called after a successful Next().");

  char out[4];
  io::ArrayOutputStream output(out, 4);
  void* target = nullptr;
  ASSERT_TRUE(output.Next(&target, &size));
  EXPECT_EQ(size, 4);
  output.BackUp(1);
  EXPECT_EQ(output.ByteCount(), 3);
}

TEST(ProtobufZeroCopy, StringOutputGrowsGeometrically) {
  struct Case {
    size_t initial_size;
    size_t grown_size;
  } cases[] = {{5, 16}, {20, 40}, {0, 16}};
  for (const Case& c : cases) {
    std::string target(c.initial_size, 'a');
    // Without spare capacity Next has to grow the string; otherwise it would just hand out the
    // room already there, as the second half of the test shows.
    target.shrink_to_fit();
    if (target.capacity() != target.size()) continue;  // small strings keep an inline capacity
    io::StringOutputStream output(&target);
    void* data = nullptr;
    int size = 0;
    ASSERT_TRUE(output.Next(&data, &size));
    EXPECT_EQ(target.size(), c.grown_size);
    EXPECT_EQ(static_cast<size_t>(size), c.grown_size - c.initial_size);
    // Returning the unused part shrinks the string itself, so no filler stays behind the real
    // content.
    output.BackUp(size);
    EXPECT_EQ(target.size(), c.initial_size);
  }
  std::string spare;
  spare.reserve(100);
  // The assignment keeps the reserved room, so Next can offer capacity - 3 bytes after "abc".
  spare = "abc";
  size_t capacity = spare.capacity();
  io::StringOutputStream output(&spare);
  void* data = nullptr;
  int size = 0;
  ASSERT_TRUE(output.Next(&data, &size));
  EXPECT_EQ(static_cast<size_t>(size), capacity - 3);
  std::string fatal;
  // After Next the string is as long as its capacity, so one byte more is the smallest count that
  // must fail.
  CaptureLog([&] { output.BackUp(static_cast<int>(capacity) + 1); }, &fatal);
  EXPECT_EQ(fatal, "CHECK failed: (count) <= (target_->size()): ");
}

TEST(ProtobufCoded, VarintsOfEveryLength) {
  struct Case {
    std::string bytes;
    bool ok64;
    pb::uint64 value64;
    // A 32-bit read consumes the whole varint and keeps its low 32 bits: 0x7FFFFFFFF becomes
    // 0xFFFFFFFF, and 1 << 63 becomes 0.
    pb::uint32 value32;
  } cases[] = {
      {Bytes({0x00}), true, 0, 0},
      {Bytes({0x96, 0x01}), true, 150, 150},
      {Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), true, ~pb::uint64{0}, 0xFFFFFFFFu},
      {Bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), true, pb::uint64{1} << 63, 0},
      {Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), true, 0x7FFFFFFFFull, 0xFFFFFFFFu},
      // Ten bytes whose last one still has bit 7 set.
      {Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), false, 0, 0},
      {Bytes({0x80, 0x80}), false, 0, 0},  // truncated
  };
  for (const Case& c : cases) {
    // Through one array, and byte by byte through a chunked input (slow path).
    for (int chunked = 0; chunked < 2; ++chunked) {
      std::vector<std::string> chunks;
      // One byte per buffer makes every longer varint cross a buffer boundary.
      for (char b : c.bytes) chunks.emplace_back(1, b);
      ChunkedInput pieces(chunks);
      io::CodedInputStream array(Data(c.bytes), static_cast<int>(c.bytes.size()));
      io::CodedInputStream stream(&pieces);
      io::CodedInputStream& input = chunked ? stream : array;
      pb::uint64 value = 0;
      EXPECT_EQ(input.ReadVarint64(&value), c.ok64) << chunked;
      if (c.ok64) {
        EXPECT_EQ(value, c.value64);
      }
    }
    io::CodedInputStream input(Data(c.bytes), static_cast<int>(c.bytes.size()));
    pb::uint32 value32 = 0;
    EXPECT_EQ(input.ReadVarint32(&value32), c.ok64);
    if (c.ok64) {
      EXPECT_EQ(value32, c.value32);
    }
  }
}

TEST(ProtobufCoded, WritersAndSizes) {
  struct Case {
    pb::uint64 value;
    int size;
  } cases[] = {{0, 1}, {127, 1}, {128, 2}, {16383, 2}, {16384, 3}, {(1u << 28) - 1, 4}, {1u << 28, 5},
               {0xFFFFFFFFull, 5}, {pb::uint64{1} << 35, 6}, {(pb::uint64{1} << 63) - 1, 9}, {pb::uint64{1} << 63, 10}};
  for (const Case& c : cases) {
    EXPECT_EQ(io::CodedOutputStream::VarintSize64(c.value), c.size) << c.value;
    // Ten bytes is the longest 64-bit varint; the array writer gets no size, so the caller must
    // provide the room.
    pb::uint8 buffer[10];
    EXPECT_EQ(io::CodedOutputStream::WriteVarint64ToArray(c.value, buffer) - buffer, c.size);
    pb::uint64 back = 0;
    io::CodedInputStream input(buffer, c.size);
    ASSERT_TRUE(input.ReadVarint64(&back));
    EXPECT_EQ(back, c.value);
    if (c.value <= 0xFFFFFFFFu) {
      EXPECT_EQ(io::CodedOutputStream::VarintSize32(static_cast<pb::uint32>(c.value)), c.size);
      EXPECT_EQ(io::CodedOutputStream::WriteTagToArray(static_cast<pb::uint32>(c.value), buffer) - buffer, c.size);
    }
  }
  // Negative numbers are sign-extended to 64 bits before encoding, so -1 takes ten bytes and not
  // five.
  EXPECT_EQ(io::CodedOutputStream::VarintSizeSigned32(-1), 10);

  std::string bytes;
  {
    io::StringOutputStream output(&bytes);
    // Declared after output and so destroyed first: it returns its unused space while output still
    // exists, and only then does bytes have its final length.
    io::CodedOutputStream coded(&output);
    coded.WriteVarintSigned32(-1);
    coded.WriteLittleEndian32(0x04030201);
    coded.WriteLittleEndian64(0x0807060504030201ull);
    coded.WriteString("xy");
    // 10 for the varint, 4 and 8 for the fixed words and 2 for the text.
    EXPECT_EQ(coded.ByteCount(), 24);
  }
  EXPECT_EQ(bytes, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 1, 2, 3, 4, 1, 2, 3, 4, 5, 6,
                          7, 8, 'x', 'y'}));
  io::CodedInputStream input(Data(bytes), static_cast<int>(bytes.size()));
  pb::uint32 minus_one = 0;
  pb::uint32 word = 0;
  pb::uint64 long_word = 0;
  std::string text;
  // Reads all ten bytes and drops the upper half, which leaves the next read at the start of the
  // fixed word.
  ASSERT_TRUE(input.ReadVarint32(&minus_one));
  EXPECT_EQ(minus_one, 0xFFFFFFFFu);
  ASSERT_TRUE(input.ReadLittleEndian32(&word));
  ASSERT_TRUE(input.ReadLittleEndian64(&long_word));
  ASSERT_TRUE(input.ReadString(&text, 2));
  EXPECT_EQ(word, 0x04030201u);
  EXPECT_EQ(long_word, 0x0807060504030201ull);
  EXPECT_EQ(text, "xy");
  EXPECT_EQ(input.ReadTag(), 0u);
  EXPECT_TRUE(input.ConsumedEntireMessage());
}

TEST(ProtobufCoded, OutputThatRefusesSetsTheError) {
  SmallBufferOutput output(4, 1);
  {
    io::CodedOutputStream coded(&output);
    // Four of the seven characters fit the only buffer; the rest are dropped and the error is set.
    coded.WriteString("1234567");
    EXPECT_TRUE(coded.HadError());
    coded.WriteVarint32(300);  // still dropped
  }
  EXPECT_EQ(output.written(), "1234");

  SmallBufferOutput refusing(4, 0);
  io::CodedOutputStream coded(&refusing);
  EXPECT_FALSE(coded.HadError());  // refusing before any write is no error
  EXPECT_EQ(coded.TakeBufferSpace(1), nullptr);

  SmallBufferOutput room(8, 2);
  {
    io::CodedOutputStream spaced(&room);
    // Takes three of the first buffer's eight bytes, which leaves five.
    pb::uint8* space = spaced.TakeBufferSpace(3);
    ASSERT_NE(space, nullptr);
    std::memcpy(space, "abc", 3);
    // Six bytes do not fit in the remaining five. The null result takes nothing and is no error,
    // so the caller can fall back to an ordinary write.
    EXPECT_EQ(spaced.TakeBufferSpace(6), nullptr);
    // Five of the varint's ten bytes go into each buffer. The three left over are returned on
    // destruction, so 13 bytes are written.
    spaced.WriteVarint64(pb::uint64{1} << 63);  // crosses into the second buffer
    EXPECT_FALSE(spaced.HadError());
  }
  EXPECT_EQ(room.written(), "abc" + Bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}));
}

TEST(ProtobufCoded, LimitsNestAndNeverWiden) {
  std::string bytes = Bytes({1, 2, 3, 4, 5, 6, 7, 8});
  io::CodedInputStream input(Data(bytes), 8);
  EXPECT_EQ(input.BytesUntilLimit(), 8);
  // PushLimit returns the limit it replaces and PopLimit puts it back, so limits must be popped in
  // reverse order.
  io::CodedInputStream::Limit outer = input.PushLimit(3);
  EXPECT_EQ(input.BytesUntilLimit(), 3);
  io::CodedInputStream::Limit inner = input.PushLimit(5);  // cannot pass the 3-byte limit
  EXPECT_EQ(input.BytesUntilLimit(), 3);
  // A negative limit leaves the present one in force, but its return value still has to be popped.
  io::CodedInputStream::Limit negative = input.PushLimit(-1);
  EXPECT_EQ(input.BytesUntilLimit(), 3);
  input.PopLimit(negative);
  char read[4];
  // The read fails with three bytes before the limit, yet it consumes them: ReadTag then finds the
  // end, and five of eight bytes remain once the outer limit is popped.
  EXPECT_FALSE(input.ReadRaw(read, 4));
  EXPECT_EQ(input.ReadTag(), 0u);
  EXPECT_TRUE(input.ConsumedEntireMessage());
  input.PopLimit(inner);
  // The end just seen belonged to the inner limit; popping it clears that state, so it cannot pass
  // for the end of the enclosing message.
  EXPECT_FALSE(input.ConsumedEntireMessage());
  input.PopLimit(outer);
  EXPECT_EQ(input.BytesUntilLimit(), 5);
  // A negative count is refused without moving, so five bytes still remain.
  EXPECT_FALSE(input.Skip(-1));
  EXPECT_EQ(input.BytesUntilLimit(), 5);
  EXPECT_TRUE(input.Skip(5));
  EXPECT_TRUE(input.ExpectAtEnd());
  EXPECT_FALSE(input.Skip(1));

  ChunkedInput pieces({"ab"});
  io::CodedInputStream unlimited(&pieces);
  // No limit was pushed and a chunked source has no known end, which is reported as -1.
  EXPECT_EQ(unlimited.BytesUntilLimit(), -1);
}

TEST(ProtobufCoded, TagsAndLookAhead) {
  std::string bytes = Bytes({0x08, 0x96, 0x01, 0x80, 0x01, 0x03});
  io::CodedInputStream input(Data(bytes), static_cast<int>(bytes.size()));
  // A tag that does not match consumes nothing, so the next attempt starts at the same byte.
  EXPECT_FALSE(input.ExpectTag(0x10));
  EXPECT_TRUE(input.ExpectTag(0x08));
  EXPECT_FALSE(input.ExpectTag(151));  // a two-byte tag that does not match
  // 150 is encoded as 0x96 0x01: 22 + (1 << 7).
  EXPECT_TRUE(input.ExpectTag(150));
  EXPECT_FALSE(input.ExpectAtEnd());
  EXPECT_EQ(input.ReadTag(), 128u);
  EXPECT_TRUE(input.LastTagWas(128));
  EXPECT_EQ(input.ReadTag(), 3u);
  EXPECT_EQ(input.ReadTag(), 0u);
  EXPECT_TRUE(input.ConsumedEntireMessage());

  // A zero-length buffer is passed over; a tag split across buffers is read.
  ChunkedInput pieces({"", Bytes({0x80}), "", Bytes({0x01, 0x05})});
  io::CodedInputStream chunked(&pieces);
  EXPECT_EQ(chunked.ReadTag(), 128u);
  EXPECT_EQ(chunked.ReadTag(), 5u);
  EXPECT_EQ(chunked.ReadTag(), 0u);
  EXPECT_TRUE(chunked.ConsumedEntireMessage());

  std::string three = "abc";
  io::CodedInputStream at_end(Data(three), 3);
  EXPECT_TRUE(at_end.Skip(3));
  // Skipping up to the last byte must leave the stream able to report a regular end.
  EXPECT_EQ(at_end.ReadTag(), 0u);
  EXPECT_TRUE(at_end.ConsumedEntireMessage());
}

TEST(ProtobufCoded, StringsAcrossBuffersAndBackUpOnDestruction) {
  ChunkedInput pieces({"ab", "cde", "fgh"});
  {
    io::CodedInputStream input(&pieces);
    std::string text;
    // Six characters take "ab", "cde" and the "f" of the third buffer.
    ASSERT_TRUE(input.ReadString(&text, 6));
    EXPECT_EQ(text, "abcdef");
    EXPECT_FALSE(input.ReadString(&text, -1));
  }
  EXPECT_EQ(pieces.ByteCount(), 6);  // the unread "gh" went back
  ChunkedInput short_input({"ab"});
  io::CodedInputStream input(&short_input);
  std::string text;
  // Only two bytes exist; the failed read uses them up, so the fixed word below finds nothing
  // either.
  EXPECT_FALSE(input.ReadString(&text, 3));
  pb::uint32 word = 0;
  EXPECT_FALSE(input.ReadLittleEndian32(&word));
}

TEST(ProtobufCoded, TotalSizeWarningOnceThenRefusalAt64MiB) {
  EndlessInput endless;
  // As large as one buffer of the endless input, so each successful ReadRaw counts one MiB.
  std::vector<char> chunk(1 << 20);
  int warnings = 0;
  int errors = 0;
  bool refused_at_limit = false;
  std::string log = CaptureLog([&] {
    // Lives inside the captured body because its destructor logs the total; destroyed later, that
    // line would be missed.
    io::CodedInputStream input(&endless);
    int megabytes = 0;
    while (megabytes < 70 && input.ReadRaw(chunk.data(), static_cast<int>(chunk.size()))) ++megabytes;
    // 64 x 1048576 = 67108864, the limit named in the messages. The bound of 70 only ends the loop
    // if nothing is ever refused.
    refused_at_limit = megabytes == 64;
    pb::uint32 value = 0;
    EXPECT_FALSE(input.ReadVarint32(&value));  // every read fails from now on
    EXPECT_EQ(input.ReadTag(), 0u);
    EXPECT_FALSE(input.ConsumedEntireMessage());
  });
  EXPECT_TRUE(refused_at_limit);
  for (size_t at = 0; (at = log.find("[libprotobuf WARNING", at)) != std::string::npos; ++at) ++warnings;
  for (size_t at = 0; (at = log.find("[libprotobuf ERROR", at)) != std::string::npos; ++at) ++errors;
  EXPECT_EQ(warnings, 2) << log;  // the one warning, and the total at destruction
  EXPECT_GE(errors, 1);
  EXPECT_NE(log.find("] Reading dangerously large protocol message.  If the message turns out to be larger than "
                     "67108864 bytes, parsing will be halted for security reasons.  To increase the limit (or to "
                     "disable these warnings), see CodedInputStream::SetTotalBytesLimit() in "
                     "vorlix/protobuf/io/coded_stream.h.\n"),
            std::string::npos);
  EXPECT_NE(log.find("] A protocol message was rejected because it was too big (more than 67108864 bytes).  To "
                     "increase the limit (or to disable these warnings), see CodedInputStream::SetTotalBytesLimit() "
                     "in vorlix/protobuf/io/coded_stream.h.\n"),
            std::string::npos);
  EXPECT_NE(log.find("] The total number of bytes read was 67108864\n"), std::string::npos) << log;
  // The first warning has to come before the refusal, while the caller can still raise the limit.
  EXPECT_LT(log.find("WARNING"), log.find("ERROR"));
}

TEST(ProtobufCoded, RecursionDepth) {
  // The depth is a plain counter, so no input bytes are needed.
  io::CodedInputStream input(nullptr, 0);
  for (int i = 0; i < io::CodedInputStream::kDefaultRecursionLimit; ++i) ASSERT_TRUE(input.IncrementRecursionDepth());
  EXPECT_FALSE(input.IncrementRecursionDepth());
  input.DecrementRecursionDepth();
  // Two decrements make room whether or not the refused increment was counted.
  input.DecrementRecursionDepth();
  EXPECT_TRUE(input.IncrementRecursionDepth());
}

}  // namespace
