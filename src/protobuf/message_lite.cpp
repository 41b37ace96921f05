/*
 * Builds whole-message parsing and serialising on the virtual methods that a concrete message
 * supplies. Parsing wraps the input in a CodedInputStream, clears the message, merges, then tests
 * how the input ended. Serialising calls ByteSize() first, because that call stores the cached
 * sizes the writing step depends on, so the message must stay unchanged between the two.
 */
#include "protobuf/message_lite.h"

#include <cstdlib>

#include "protobuf/io/zero_copy_stream_impl.h"

namespace vorlix::protobuf {

MessageLite::~MessageLite() = default;

std::string MessageLite::InitializationErrorString() const {
  return "(cannot determine missing fields for lite message)";
}

// The stream is bounded by the cached size, so a message that needs more room sets the error flag
// and fails the check. The returned end is computed from the cached size, not from a count of
// bytes written.
uint8* MessageLite::SerializeWithCachedSizesToArray(uint8* target) const {
  const int size = GetCachedSize();
  io::ArrayOutputStream out(target, size);
  io::CodedOutputStream coded_out(&out);
  SerializeWithCachedSizes(&coded_out);
  VX_PB_CHECK(!coded_out.HadError());
  return target + size;
}

bool MessageLite::ParsePartialFromCodedStream(io::CodedInputStream* input) {
  Clear();
  return MergePartialFromCodedStream(input) && input->ConsumedEntireMessage();
}

bool MessageLite::ParseFromArray(const void* data, int size) {
  io::CodedInputStream input(static_cast<const uint8*>(data), size);
  Clear();
  // A failure here or below leaves the message holding what was merged so far.
  if (!MergePartialFromCodedStream(&input)) return false;
  if (!IsInitialized()) {
    VX_PB_LOG(ERROR) << InitializationErrorMessage("parse");
    return false;
  }
  return input.ConsumedEntireMessage();
}

bool MessageLite::ParsePartialFromArray(const void* data, int size) {
  io::CodedInputStream input(static_cast<const uint8*>(data), size);
  return ParsePartialFromCodedStream(&input);
}

bool MessageLite::ParsePartialFromZeroCopyStream(io::ZeroCopyInputStream* input) {
  io::CodedInputStream coded_input(input);
  return ParsePartialFromCodedStream(&coded_input);
}

bool MessageLite::AppendPartialToString(std::string* output) const {
  const size_t old_size = output->size();
  // Must come before the write, since it refreshes the cached sizes.
  const int byte_size = ByteSize();
  output->resize(old_size + static_cast<size_t>(byte_size));
  // Taken after the resize, which may move the string's buffer.
  uint8* start = reinterpret_cast<uint8*>(output->data() + old_size);
  uint8* end = SerializeWithCachedSizesToArray(start);
  // ByteSize() runs a second time so that the report can tell a message that changed from a size
  // calculation that disagrees with the writer.
  if (end - start != byte_size) ReportByteSizeMismatch(byte_size, ByteSize(), static_cast<int>(end - start));
  return true;
}

bool MessageLite::SerializePartialToString(std::string* output) const {
  output->clear();
  return AppendPartialToString(output);
}

std::string MessageLite::SerializePartialAsString() const {
  std::string output;
  if (!AppendPartialToString(&output)) output.clear();
  return output;
}

std::string MessageLite::InitializationErrorMessage(const char* action) const {
  std::string result = "Can't ";
  result += action;
  result += " message of type \"";
  result += GetTypeName();
  result += "\" because it is missing required fields: ";
  result += InitializationErrorString();
  return result;
}

void MessageLite::ReportByteSizeMismatch(int byte_size_before_serialization, int byte_size_after_serialization,
                                         int bytes_produced_by_serialization) const {
  VX_PB_CHECK_EQ(byte_size_before_serialization, byte_size_after_serialization)
      << "Protocol message was modified concurrently during serialization.";
  VX_PB_CHECK_EQ(bytes_produced_by_serialization, byte_size_before_serialization)
      << "Byte size calculation and serialization were inconsistent.  This may indicate a bug in protocol buffers "
         "or it may be caused by concurrent modification of the message.";
  VX_PB_LOG(FATAL) << "This shouldn't be called if all the sizes are equal.";
  std::abort();  // not reached: a FATAL line throws
}

}  // namespace vorlix::protobuf
