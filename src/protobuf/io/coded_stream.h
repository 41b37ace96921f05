// Coded streams: the wire format's primitives (base-128 varints, little-endian
// words, tags, raw bytes, strings) over a zero-copy stream or a byte array.
//
// The input side enforces nested length limits (one per embedded message),
// a total size limit of 64 MiB with a one-time warning at 32 MiB, and a
// recursion depth limit of 100 for the message parsers. Reads return false
// on truncated or malformed data; ReadTag returns 0 at the end or on error.
#pragma once

#include <climits>
#include <cstring>
#include <string>

#include "protobuf/io/zero_copy_stream.h"
#include "protobuf/stubs/common.h"

namespace vorlix::protobuf {
class DescriptorPool;
class MessageFactory;
}  // namespace vorlix::protobuf

namespace vorlix::protobuf::io {

class CodedInputStream {
 public:
  explicit CodedInputStream(ZeroCopyInputStream* input);
  // Reads the array directly: its end is the outermost limit.
  CodedInputStream(const uint8* buffer, int size);
  CodedInputStream(const CodedInputStream&) = delete;
  CodedInputStream& operator=(const CodedInputStream&) = delete;
  // Returns unread bytes to the input so that its position is exact.
  ~CodedInputStream();

  bool Skip(int count);
  bool ReadRaw(void* buffer, int size);
  bool ReadString(std::string* buffer, int size);
  bool ReadLittleEndian32(uint32* value);
  bool ReadLittleEndian64(uint64* value);
  bool ReadVarint32(uint32* value) {
    if (buffer_ < buffer_end_ && *buffer_ < 0x80) {
      *value = *buffer_;
      Advance(1);
      return true;
    }
    return ReadVarint32Fallback(value);
  }
  bool ReadVarint64(uint64* value) {
    if (buffer_ < buffer_end_ && *buffer_ < 0x80) {
      *value = *buffer_;
      Advance(1);
      return true;
    }
    return ReadVarint64Fallback(value);
  }

  // The next tag, or 0 at a place where a message may end or on an error.
  uint32 ReadTag() {
    if (buffer_ < buffer_end_ && buffer_[0] < 0x80) {
      last_tag_ = buffer_[0];
      Advance(1);
      return last_tag_;
    }
    last_tag_ = ReadTagFallback();
    return last_tag_;
  }

  // Consumes the next tag when it is `expected` and already buffered
  // (one- and two-byte tags only); otherwise consumes nothing.
  bool ExpectTag(uint32 expected) {
    if (expected < (1u << 7)) {
      if (buffer_ < buffer_end_ && buffer_[0] == expected) {
        Advance(1);
        return true;
      }
      return false;
    }
    if (expected < (1u << 14)) {
      if (BufferSize() >= 2 && buffer_[0] == static_cast<uint8>(expected | 0x80) &&
          buffer_[1] == static_cast<uint8>(expected >> 7)) {
        Advance(2);
        return true;
      }
    }
    return false;
  }

  // True when the buffer is used up at a limit; the message may end here.
  bool ExpectAtEnd() {
    if (buffer_ == buffer_end_ && (buffer_size_after_limit_ != 0 || total_bytes_read_ == current_limit_)) {
      last_tag_ = 0;
      legitimate_message_end_ = true;
      return true;
    }
    return false;
  }

  bool LastTagWas(uint32 expected) const { return last_tag_ == expected; }
  // True when the latest ReadTag stopped at the end of the input or at a
  // limit, not at an end-group tag or on an error.
  bool ConsumedEntireMessage() const { return legitimate_message_end_; }

  using Limit = int;
  Limit PushLimit(int byte_limit);
  void PopLimit(Limit limit);
  // -1 when no limit is set.
  int BytesUntilLimit() const;

  // Limits reading to a length-delimited region of `length` bytes. False,
  // with nothing pushed, for a length of 2^31 or more or one that reaches
  // past the enclosing limit (on an array: past its end).
  bool PushRegionLimit(uint32 length, Limit* old_limit);
  // Pops the limit of a region; false unless reading stopped exactly at it
  // (a stream that ended early leaves bytes of the region unread).
  bool PopRegionLimit(Limit old_limit) {
    bool at_limit = current_limit_ == CurrentPosition();
    PopLimit(old_limit);
    return at_limit;
  }

  bool IncrementRecursionDepth() { return ++recursion_depth_ <= recursion_limit_; }
  int RecursionDepth() const { return recursion_depth_; }
  // A stream that reads data nested inside another starts at its depth.
  void SetRecursionDepth(int depth) { recursion_depth_ = depth; }
  void DecrementRecursionDepth() {
    if (recursion_depth_ > 0) --recursion_depth_;
  }

  // Extensions parsed from this input are looked up in the pool, their
  // messages made by the factory (both null: the generated registry).
  void SetExtensionRegistry(const DescriptorPool* pool, MessageFactory* factory) {
    extension_pool_ = pool;
    extension_factory_ = factory;
  }
  const DescriptorPool* GetExtensionPool() const { return extension_pool_; }
  MessageFactory* GetExtensionFactory() const { return extension_factory_; }

  static constexpr int kDefaultTotalBytesLimit = 64 << 20;
  static constexpr int kDefaultTotalBytesWarningThreshold = 32 << 20;
  static constexpr int kDefaultRecursionLimit = 100;

  // Decodes a varint of at most 10 bytes that the array is known to hold;
  // nullptr when the tenth byte still has bit 7 set.
  static const uint8* ReadVarint32FromArray(const uint8* buffer, uint32* value);

 private:
  int BufferSize() const { return static_cast<int>(buffer_end_ - buffer_); }
  void Advance(int amount) {
    if (amount != 0) buffer_ += amount;
  }
  int CurrentPosition() const { return total_bytes_read_ - (BufferSize() + buffer_size_after_limit_); }

  bool Refresh();
  void RecomputeBufferLimits();
  void BackUpInputToCurrentPosition();
  bool ReadVarint32Fallback(uint32* value);
  bool ReadVarint64Fallback(uint64* value);
  bool ReadVarint64Slow(uint64* value);
  uint32 ReadTagFallback();
  uint32 ReadTagSlow();
  bool ReadStringFallback(std::string* buffer, int size);
  // Points *source at `size` bytes: the buffer itself when it holds them,
  // else scratch filled through ReadRaw.
  bool ReadFixedWidth(int size, uint8* scratch, const uint8** source);
  // True when the buffered bytes surely hold a whole varint.
  bool BufferHoldsWholeVarint() const;

  ZeroCopyInputStream* input_;
  const uint8* buffer_ = nullptr;
  const uint8* buffer_end_ = nullptr;
  int total_bytes_read_ = 0;
  int overflow_bytes_ = 0;
  uint32 last_tag_ = 0;
  bool legitimate_message_end_ = false;
  int current_limit_ = INT_MAX;
  int buffer_size_after_limit_ = 0;
  int total_bytes_limit_ = kDefaultTotalBytesLimit;
  int total_bytes_warning_threshold_ = kDefaultTotalBytesWarningThreshold;
  int recursion_depth_ = 0;
  int recursion_limit_ = kDefaultRecursionLimit;
  const DescriptorPool* extension_pool_ = nullptr;
  MessageFactory* extension_factory_ = nullptr;
};

class CodedOutputStream {
 public:
  explicit CodedOutputStream(ZeroCopyOutputStream* output);
  CodedOutputStream(const CodedOutputStream&) = delete;
  CodedOutputStream& operator=(const CodedOutputStream&) = delete;
  // Returns the unused tail of the current buffer to the output.
  ~CodedOutputStream();

  void WriteRaw(const void* data, int size);
  void WriteString(const std::string& text) { WriteRaw(text.data(), static_cast<int>(text.size())); }
  void WriteLittleEndian32(uint32 value);
  void WriteLittleEndian64(uint64 value);
  void WriteVarint32(uint32 value);
  void WriteVarint64(uint64 value);
  // A negative value takes the 10 bytes of its sign-extended 64-bit form.
  void WriteVarintSigned32(int32 value);
  void WriteTag(uint32 value) { WriteVarint32(value); }

  // `size` bytes of the current buffer to fill in place, or nullptr.
  uint8* TakeBufferSpace(int size);

  int ByteCount() const { return total_bytes_ - buffer_size_; }
  bool HadError() const { return had_error_; }

  static uint8* WriteRawToArray(const void* data, int size, uint8* target) {
    if (size > 0) std::memcpy(target, data, static_cast<size_t>(size));
    return target + size;
  }
  static uint8* WriteStringToArray(const std::string& text, uint8* target) {
    return WriteRawToArray(text.data(), static_cast<int>(text.size()), target);
  }
  static uint8* WriteLittleEndian32ToArray(uint32 value, uint8* target) {
    for (int i = 0; i < 4; ++i) target[i] = static_cast<uint8>(value >> (8 * i));
    return target + 4;
  }
  static uint8* WriteLittleEndian64ToArray(uint64 value, uint8* target) {
    for (int i = 0; i < 8; ++i) target[i] = static_cast<uint8>(value >> (8 * i));
    return target + 8;
  }
  static uint8* WriteVarint32ToArray(uint32 value, uint8* target) {
    while (value >= 0x80) {
      *target++ = static_cast<uint8>(value | 0x80);
      value >>= 7;
    }
    *target++ = static_cast<uint8>(value);
    return target;
  }
  static uint8* WriteVarint64ToArray(uint64 value, uint8* target);
  static uint8* WriteVarintSigned32ToArray(int32 value, uint8* target) {
    if (value < 0) return WriteVarint64ToArray(static_cast<uint64>(static_cast<int64>(value)), target);
    return WriteVarint32ToArray(static_cast<uint32>(value), target);
  }
  static uint8* WriteTagToArray(uint32 value, uint8* target) {
    if (value < (1u << 7)) {
      target[0] = static_cast<uint8>(value);
      return target + 1;
    }
    if (value < (1u << 14)) {
      target[0] = static_cast<uint8>(value | 0x80);
      target[1] = static_cast<uint8>(value >> 7);
      return target + 2;
    }
    return WriteVarint32ToArray(value, target);
  }

  static int VarintSize32(uint32 value) {
    if (value < (1u << 7)) return 1;
    if (value < (1u << 14)) return 2;
    if (value < (1u << 21)) return 3;
    if (value < (1u << 28)) return 4;
    return 5;
  }
  static int VarintSize64(uint64 value);
  static int VarintSizeSigned32(int32 value) { return value < 0 ? 10 : VarintSize32(static_cast<uint32>(value)); }

  static constexpr int kMaxVarintBytes = 10;
  static constexpr int kMaxVarint32Bytes = 5;

 private:
  bool Refresh();
  void Advance(int amount) {
    if (amount == 0) return;
    buffer_ += amount;
    buffer_size_ -= amount;
  }

  ZeroCopyOutputStream* output_;
  uint8* buffer_ = nullptr;
  int buffer_size_ = 0;
  int total_bytes_ = 0;
  bool had_error_ = false;
};

}  // namespace vorlix::protobuf::io
