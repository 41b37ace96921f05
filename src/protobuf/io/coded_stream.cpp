/*
 * Encodes and decodes the wire format's raw bytes, varints, fixed-width integers and tags on top
 * of streams that lend out buffers. Reading consumes the current buffer and calls Refresh() only
 * once it is empty; Refresh() also enforces the pushed limit and the total size limit. Bytes
 * beyond a limit are hidden by moving buffer_end_ back, so the fast paths need only compare
 * against the buffer's end. Writing fills the lent buffer the same way and records a refusal in
 * had_error_. Both destructors return unused bytes, so the underlying stream is positioned exactly
 * only after the coded stream is gone.
 */
#include "protobuf/io/coded_stream.h"

#include <algorithm>

namespace vorlix::protobuf::io {

namespace {

constexpr int kMaxVarintBytes = CodedOutputStream::kMaxVarintBytes;
constexpr int kMaxVarint32Bytes = CodedOutputStream::kMaxVarint32Bytes;

// Asks the input for its next buffer, passing over empty ones.
bool NextNonEmpty(ZeroCopyInputStream* input, const void** data, int* size) {
  bool success;
  do {
    success = input->Next(data, size);
  } while (success && *size == 0);
  return success;
}

uint32 DecodeLittleEndian32(const uint8* buffer) {
  // Each byte is widened before the shift: as a promoted int, a top byte of 0x80 or more shifted
  // by 24 would reach the sign bit. Building the value from bytes also works on any host byte
  // order and alignment. Bytes 78 56 34 12 give 0x12345678.
  return static_cast<uint32>(buffer[0]) | (static_cast<uint32>(buffer[1]) << 8) |
         (static_cast<uint32>(buffer[2]) << 16) | (static_cast<uint32>(buffer[3]) << 24);
}

uint64 DecodeLittleEndian64(const uint8* buffer) {
  return static_cast<uint64>(DecodeLittleEndian32(buffer)) |
         (static_cast<uint64>(DecodeLittleEndian32(buffer + 4)) << 32);
}

}  // namespace

// ---------------------------------------------------------------- input

CodedInputStream::CodedInputStream(ZeroCopyInputStream* input) : input_(input) { Refresh(); }

// The whole array counts as already read and the limit sits at its end, so Refresh() stops there
// and never needs an input stream.
CodedInputStream::CodedInputStream(const uint8* buffer, int size)
    : input_(nullptr),
      buffer_(buffer),
      buffer_end_(size > 0 ? buffer + size : buffer),
      total_bytes_read_(size),
      current_limit_(size) {
  RecomputeBufferLimits();
}

CodedInputStream::~CodedInputStream() {
  if (input_ != nullptr) BackUpInputToCurrentPosition();
  // Refresh() sets -2 once it has warned about the size. The back-up above has already removed
  // unread bytes from total_bytes_read_, so the figure logged is what was really consumed.
  if (total_bytes_warning_threshold_ == -2) {
    VX_PB_LOG(WARNING) << "The total number of bytes read was " << total_bytes_read_;
  }
}

void CodedInputStream::BackUpInputToCurrentPosition() {
  // Three kinds of unread bytes go back: the visible ones, those hidden behind a limit and those
  // cut off at INT_MAX. The last kind was never added to total_bytes_read_, so it is not
  // subtracted below.
  int backup_bytes = BufferSize() + buffer_size_after_limit_ + overflow_bytes_;
  if (backup_bytes > 0) {
    input_->BackUp(backup_bytes);
    total_bytes_read_ -= BufferSize() + buffer_size_after_limit_;
    buffer_end_ = buffer_;
    buffer_size_after_limit_ = 0;
    overflow_bytes_ = 0;
  }
}

void CodedInputStream::RecomputeBufferLimits() {
  // Undoes the previous hiding first, so that the tail is always computed from the buffer's real
  // end. total_bytes_read_ counts the full buffer, hidden part included. With 100 bytes read and
  // the closest limit at 80, the last 20 are hidden.
  if (buffer_size_after_limit_ != 0) buffer_end_ += buffer_size_after_limit_;
  int closest_limit = std::min(current_limit_, total_bytes_limit_);
  if (closest_limit < total_bytes_read_) {
    // The buffer runs past the limit: hide its tail.
    buffer_size_after_limit_ = total_bytes_read_ - closest_limit;
    buffer_end_ -= buffer_size_after_limit_;
  } else {
    buffer_size_after_limit_ = 0;
  }
}

// Limits nest: the caller keeps the returned value and passes it to PopLimit(), innermost first.
// At position 10 a byte_limit of 20 gives an absolute limit of 30, or 25 if the outer limit is 25.
// A negative or overflowing byte_limit leaves the outer limit in force.
CodedInputStream::Limit CodedInputStream::PushLimit(int byte_limit) {
  int current_position = CurrentPosition();
  Limit old_limit = current_limit_;
  if (byte_limit >= 0 && byte_limit <= INT_MAX - current_position) {
    current_limit_ = current_position + byte_limit;
  } else {
    current_limit_ = INT_MAX;
  }
  // An inner limit never extends an outer one.
  current_limit_ = std::min(current_limit_, old_limit);
  RecomputeBufferLimits();
  return old_limit;
}

void CodedInputStream::PopLimit(Limit limit) {
  current_limit_ = limit;
  RecomputeBufferLimits();
  // The end that was reached belonged to the inner region and says nothing about the enclosing
  // message.
  legitimate_message_end_ = false;
}

int CodedInputStream::BytesUntilLimit() const {
  // INT_MAX stands for no limit. The total size limit is not considered here.
  if (current_limit_ == INT_MAX) return -1;
  return current_limit_ - CurrentPosition();
}

// Unlike PushLimit(), which silently shortens a limit that is too long, this refuses a length that
// runs past the enclosing limit. On false no limit is pushed and *old_limit is left alone, so
// PopLimit() must not be called.
bool CodedInputStream::PushRegionLimit(uint32 length, Limit* old_limit) {
  if (length > static_cast<uint32>(INT_MAX)) return false;
  const int until_limit = BytesUntilLimit();
  if (until_limit >= 0 && static_cast<int>(length) > until_limit) return false;
  *old_limit = PushLimit(static_cast<int>(length));
  return true;
}

bool CodedInputStream::Skip(int count) {
  if (count < 0) return false;
  const int buffered = BufferSize();
  if (count <= buffered) {
    Advance(count);
    return true;
  }
  if (buffer_size_after_limit_ > 0) {
    // The limit lies inside this buffer.
    Advance(buffered);
    return false;
  }
  // The buffer is used up from here on; only the rest is skipped in the input itself, without
  // fetching the data.
  count -= buffered;
  buffer_ = nullptr;
  buffer_end_ = nullptr;

  int closest_limit = std::min(current_limit_, total_bytes_limit_);
  int bytes_until_limit = closest_limit - total_bytes_read_;
  // Moves up to the limit and still reports failure. An array-backed stream also ends here,
  // because its limit never exceeds the bytes already counted, so input_ is not touched while
  // null.
  if (bytes_until_limit < count) {
    if (bytes_until_limit > 0) {
      total_bytes_read_ = closest_limit;
      input_->Skip(bytes_until_limit);
    }
    return false;
  }
  total_bytes_read_ += count;
  return input_->Skip(count);
}

bool CodedInputStream::ReadRaw(void* buffer, int size) {
  uint8* target = static_cast<uint8*>(buffer);
  int buffered;
  // Each pass drains the buffer before Refresh() replaces it. On failure the bytes copied so far
  // stay consumed and target is partly filled.
  while ((buffered = BufferSize()) < size) {
    if (buffered > 0) {
      std::memcpy(target, buffer_, static_cast<size_t>(buffered));
      target += buffered;
      size -= buffered;
      Advance(buffered);
    }
    if (!Refresh()) return false;
  }
  if (size > 0) std::memcpy(target, buffer_, static_cast<size_t>(size));
  Advance(size);
  return true;
}

bool CodedInputStream::ReadString(std::string* buffer, int size) {
  if (size < 0) return false;
  // Resizing up front is fine here because the bytes are known to be present.
  if (BufferSize() >= size) {
    buffer->resize(static_cast<size_t>(size));
    if (size > 0) std::memcpy(buffer->data(), buffer_, static_cast<size_t>(size));
    Advance(size);
    return true;
  }
  return ReadStringFallback(buffer, size);
}

bool CodedInputStream::ReadStringFallback(std::string* buffer, int size) {
  // Appended buffer by buffer: a length that the data does not back never
  // makes us allocate it up front.
  buffer->clear();
  int buffered;
  while ((buffered = BufferSize()) < size) {
    if (buffered > 0) {
      buffer->append(reinterpret_cast<const char*>(buffer_), static_cast<size_t>(buffered));
      size -= buffered;
      Advance(buffered);
    }
    // On failure the string keeps the part that was read.
    if (!Refresh()) return false;
  }
  if (size > 0) buffer->append(reinterpret_cast<const char*>(buffer_), static_cast<size_t>(size));
  Advance(size);
  return true;
}

// Points *source either into the stream's buffer or at scratch, which is needed only when the
// value straddles two buffers. The caller must decode before the next read, since a refresh may
// invalidate the buffer.
bool CodedInputStream::ReadFixedWidth(int size, uint8* scratch, const uint8** source) {
  if (BufferSize() >= size) {
    *source = buffer_;  // read in place
    Advance(size);
    return true;
  }
  *source = scratch;
  return ReadRaw(scratch, size);
}

bool CodedInputStream::ReadLittleEndian32(uint32* value) {
  uint8 scratch[4];
  const uint8* source = nullptr;
  if (!ReadFixedWidth(4, scratch, &source)) return false;
  *value = DecodeLittleEndian32(source);
  return true;
}

bool CodedInputStream::ReadLittleEndian64(uint64* value) {
  uint8 scratch[8];
  const uint8* source = nullptr;
  if (!ReadFixedWidth(8, scratch, &source)) return false;
  *value = DecodeLittleEndian64(source);
  return true;
}

bool CodedInputStream::BufferHoldsWholeVarint() const {
  // Either ten bytes are there, the longest varint allowed, or the buffer's last byte has bit 7
  // clear and so ends a varint. In both cases decoding stops before the buffer's end without
  // checking each byte.
  return BufferSize() >= kMaxVarintBytes || (buffer_end_ > buffer_ && !(buffer_end_[-1] & 0x80));
}

// Each byte carries seven bits, lowest group first: AC 02 gives 0x2C + (2 << 7) = 300. Returns the
// position after the varint, or null without setting *value if ten bytes all have bit 7 set. The
// caller must have checked BufferHoldsWholeVarint().
const uint8* CodedInputStream::ReadVarint32FromArray(const uint8* buffer, uint32* value) {
  const uint8* ptr = buffer;
  uint32 result = 0;
  for (int i = 0; i < kMaxVarint32Bytes; ++i) {
    uint32 b = *ptr++;
    // The fifth byte brings bits 28 and up; what lies above bit 31 is dropped.
    result |= (i < 4 ? (b & 0x7F) : b) << (7 * i);
    if (!(b & 0x80)) {
      *value = result;
      return ptr;
    }
  }
  // Longer encodings (of negative numbers) end within ten bytes.
  for (int i = kMaxVarint32Bytes; i < kMaxVarintBytes; ++i) {
    if (!(*ptr++ & 0x80)) {
      *value = result;
      return ptr;
    }
  }
  return nullptr;
}

bool CodedInputStream::ReadVarint32Fallback(uint32* value) {
  if (BufferHoldsWholeVarint()) {
    const uint8* end = ReadVarint32FromArray(buffer_, value);
    if (end == nullptr) return false;
    buffer_ = end;
    return true;
  }
  // Reads all 64 bits and keeps the low 32, which matches what the array path does with longer
  // encodings.
  uint64 result = 0;
  if (!ReadVarint64Slow(&result)) return false;
  *value = static_cast<uint32>(result);
  return true;
}

bool CodedInputStream::ReadVarint64Fallback(uint64* value) {
  if (!BufferHoldsWholeVarint()) return ReadVarint64Slow(value);

  // Assembled from three 32-bit parts: bytes 1-4, 5-8 and 9-10.
  const uint8* ptr = buffer_;
  uint32 parts[3] = {0, 0, 0};
  for (int i = 0; i < kMaxVarintBytes; ++i) {
    uint32 b = *ptr++;
    parts[i / 4] |= (b & 0x7F) << (7 * (i % 4));
    if (!(b & 0x80)) {
      // The position moves only on success; a malformed varint in this path consumes nothing.
      Advance(static_cast<int>(ptr - buffer_));
      *value = static_cast<uint64>(parts[0]) | (static_cast<uint64>(parts[1]) << 28) |
               (static_cast<uint64>(parts[2]) << 56);
      return true;
    }
  }
  return false;  // a tenth byte with bit 7 set
}

bool CodedInputStream::ReadVarint64Slow(uint64* value) {
  uint64 result = 0;
  int count = 0;
  uint32 b;
  do {
    // Stops an endless run of continuation bytes and keeps the shift at 63 or below.
    if (count == kMaxVarintBytes) return false;
    // A loop, because Refresh() can succeed with nothing readable: when the total size limit falls
    // exactly on the old buffer's end, the whole new buffer is hidden. The next call then returns
    // false.
    while (buffer_ == buffer_end_) {
      if (!Refresh()) return false;
    }
    b = *buffer_;
    result |= static_cast<uint64>(b & 0x7F) << (7 * count);
    Advance(1);
    ++count;
  } while (b & 0x80);
  *value = result;
  return true;
}

uint32 CodedInputStream::ReadTagFallback() {
  if (BufferHoldsWholeVarint()) {
    uint32 tag = 0;
    const uint8* end = ReadVarint32FromArray(buffer_, &tag);
    // Zero means that no tag was read; valid tags are never 0 because field numbers start at 1.
    // legitimate_message_end_ tells a proper end from an error.
    if (end == nullptr) return 0;
    buffer_ = end;
    return tag;
  }
  // At a limit with nothing buffered the message may end here; no refresh.
  if (BufferSize() == 0 && (buffer_size_after_limit_ > 0 || total_bytes_read_ == current_limit_) &&
      total_bytes_read_ - buffer_size_after_limit_ < total_bytes_limit_) {
    // The position is below the total size limit, so the pushed limit is what ended the data. If
    // both limits coincide, control goes on to ReadTagSlow(), which accepts that case too.
    legitimate_message_end_ = true;
    return 0;
  }
  return ReadTagSlow();
}

uint32 CodedInputStream::ReadTagSlow() {
  if (buffer_ == buffer_end_ && !Refresh()) {
    // The true end of the input is a legitimate end unless the total size
    // limit cut it short.
    legitimate_message_end_ = CurrentPosition() < total_bytes_limit_ || current_limit_ == total_bytes_limit_;
    return 0;
  }
  uint64 result = 0;
  // Input that breaks off inside a tag returns 0 without marking a legitimate end.
  if (!ReadVarint64(&result)) return 0;
  return static_cast<uint32>(result);
}

bool CodedInputStream::Refresh() {
  // Stopping while a tail is hidden also guarantees that buffer_size_after_limit_ is 0 further
  // down, where RecomputeBufferLimits() would otherwise add the old tail to the new buffer.
  if (buffer_size_after_limit_ > 0 || overflow_bytes_ > 0 || total_bytes_read_ == current_limit_) {
    // A limit has been reached.
    if (total_bytes_read_ - buffer_size_after_limit_ >= total_bytes_limit_ && total_bytes_limit_ != current_limit_) {
      VX_PB_LOG(ERROR) << "A protocol message was rejected because it was too big (more than " << total_bytes_limit_
                       << " bytes).  To increase the limit (or to disable these warnings), see "
                          "CodedInputStream::SetTotalBytesLimit() in vorlix/protobuf/io/coded_stream.h.";
    }
    return false;
  }
  if (input_ == nullptr) return false;

  // A negative threshold turns the warning off.
  if (total_bytes_warning_threshold_ >= 0 && total_bytes_read_ >= total_bytes_warning_threshold_) {
    VX_PB_LOG(WARNING) << "Reading dangerously large protocol message.  If the message turns out to be larger than "
                       << total_bytes_limit_
                       << " bytes, parsing will be halted for security reasons.  To increase the limit (or to "
                          "disable these warnings), see CodedInputStream::SetTotalBytesLimit() in "
                          "vorlix/protobuf/io/coded_stream.h.";
    total_bytes_warning_threshold_ = -2;  // once per stream
  }

  const void* data = nullptr;
  int buffer_size = 0;
  if (!NextNonEmpty(input_, &data, &buffer_size)) {
    buffer_ = nullptr;
    buffer_end_ = nullptr;
    return false;
  }
  VX_PB_CHECK_GE(buffer_size, 0);
  buffer_ = static_cast<const uint8*>(data);
  buffer_end_ = buffer_ + buffer_size;
  if (total_bytes_read_ <= INT_MAX - buffer_size) {
    total_bytes_read_ += buffer_size;
  } else {
    // What lies beyond 2^31 - 1 bytes can never be read: cut it off.
    overflow_bytes_ = total_bytes_read_ - (INT_MAX - buffer_size);
    buffer_end_ -= overflow_bytes_;
    total_bytes_read_ = INT_MAX;
  }
  // The new buffer may already extend past a limit set earlier.
  RecomputeBufferLimits();
  return true;
}

// ---------------------------------------------------------------- output

CodedOutputStream::CodedOutputStream(ZeroCopyOutputStream* output) : output_(output) {
  Refresh();
  // A refusal before anything was written is not an error.
  had_error_ = false;
}

CodedOutputStream::~CodedOutputStream() {
  // The output stream counted the whole buffer as written, so the unused end must be returned or
  // it would remain in the output as garbage.
  if (buffer_size_ > 0) output_->BackUp(buffer_size_);
}

bool CodedOutputStream::Refresh() {
  void* data = nullptr;
  if (output_->Next(&data, &buffer_size_)) {
    buffer_ = static_cast<uint8*>(data);
    // Counts the full buffer at once; the part not yet filled is still in buffer_size_.
    total_bytes_ += buffer_size_;
    return true;
  }
  buffer_ = nullptr;
  // Zero space sends every later write to WriteRaw(), which asks again, and leaves the destructor
  // nothing to back up.
  buffer_size_ = 0;
  had_error_ = true;
  return false;
}

void CodedOutputStream::WriteRaw(const void* data, int size) {
  const uint8* source = static_cast<const uint8*>(data);
  // A loop also copes with an output that lends an empty buffer.
  while (buffer_size_ < size) {
    if (buffer_size_ > 0) {
      std::memcpy(buffer_, source, static_cast<size_t>(buffer_size_));
      source += buffer_size_;
      size -= buffer_size_;
      Advance(buffer_size_);
    }
    if (!Refresh()) return;  // the rest is dropped; had error is set
  }
  if (size > 0) std::memcpy(buffer_, source, static_cast<size_t>(size));
  Advance(size);
}

// Lends space for direct writing, or returns null if the current buffer is too short; it never
// fetches another. The space counts as written at once, so the caller must fill all of it.
uint8* CodedOutputStream::TakeBufferSpace(int size) {
  if (buffer_size_ < size) return nullptr;
  uint8* result = buffer_;
  Advance(size);
  return result;
}

void CodedOutputStream::WriteLittleEndian32(uint32 value) {
  if (buffer_size_ >= 4) {
    WriteLittleEndian32ToArray(value, buffer_);
    Advance(4);
    return;
  }
  // Too little room is left, so the value is encoded on the stack and WriteRaw() splits it across
  // buffers.
  uint8 bytes[4];
  WriteLittleEndian32ToArray(value, bytes);
  WriteRaw(bytes, 4);
}

void CodedOutputStream::WriteLittleEndian64(uint64 value) {
  if (buffer_size_ >= 8) {
    WriteLittleEndian64ToArray(value, buffer_);
    Advance(8);
    return;
  }
  uint8 bytes[8];
  WriteLittleEndian64ToArray(value, bytes);
  WriteRaw(bytes, 8);
}

void CodedOutputStream::WriteVarint32(uint32 value) {
  // Asks for room for the longest encoding, as the real length is known only after encoding.
  if (buffer_size_ >= kMaxVarint32Bytes) {
    uint8* end = WriteVarint32ToArray(value, buffer_);
    Advance(static_cast<int>(end - buffer_));
    return;
  }
  uint8 bytes[kMaxVarint32Bytes];
  uint8* end = WriteVarint32ToArray(value, bytes);
  WriteRaw(bytes, static_cast<int>(end - bytes));
}

void CodedOutputStream::WriteVarint64(uint64 value) {
  if (buffer_size_ >= kMaxVarintBytes) {
    uint8* end = WriteVarint64ToArray(value, buffer_);
    Advance(static_cast<int>(end - buffer_));
    return;
  }
  uint8 bytes[kMaxVarintBytes];
  uint8* end = WriteVarint64ToArray(value, bytes);
  WriteRaw(bytes, static_cast<int>(end - bytes));
}

void CodedOutputStream::WriteVarintSigned32(int32 value) {
  if (value < 0) {
    // Sign extension makes every negative value take ten bytes, so a reader that expects 64 bits
    // gets the same number. ReadVarint32FromArray() drops the extra bits.
    WriteVarint64(static_cast<uint64>(static_cast<int64>(value)));
  } else {
    WriteVarint32(static_cast<uint32>(value));
  }
}

// Does no bounds check: target needs room for up to ten bytes. For 300, part0 lies between 2^7 and
// 2^14, so the size is 2 and the bytes are AC 82, then AC 02 once the last bit 7 is cleared.
// Returns the position after the last byte.
uint8* CodedOutputStream::WriteVarint64ToArray(uint64 value, uint8* target) {
  // Three 32-bit parts: bits 0-27, 28-55 and 56-63; the size is chosen
  // first, every byte gets bit 7, and the last one loses it again.
  uint32 part0 = static_cast<uint32>(value) & 0x0FFFFFFF;
  uint32 part1 = static_cast<uint32>(value >> 28) & 0x0FFFFFFF;
  uint32 part2 = static_cast<uint32>(value >> 56);
  int size;
  if (part2 == 0) {
    if (part1 == 0) {
      size = part0 < (1u << 14) ? (part0 < (1u << 7) ? 1 : 2) : (part0 < (1u << 21) ? 3 : 4);
    } else {
      size = part1 < (1u << 14) ? (part1 < (1u << 7) ? 5 : 6) : (part1 < (1u << 21) ? 7 : 8);
    }
  } else {
    size = part2 < (1u << 7) ? 9 : 10;
  }
  for (int i = 0; i < size; ++i) {
    uint32 part = i < 4 ? part0 : (i < 8 ? part1 : part2);
    target[i] = static_cast<uint8>((part >> (7 * (i % 4))) | 0x80);
  }
  target[size - 1] &= 0x7F;
  return target + size;
}

// Must agree with the size WriteVarint64ToArray() chooses. Zero still takes one byte; 300 shifts
// once to 2 and takes two.
int CodedOutputStream::VarintSize64(uint64 value) {
  int size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

}  // namespace vorlix::protobuf::io
