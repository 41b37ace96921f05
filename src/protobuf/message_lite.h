// The part of every message that needs no schema at run time: create,
// clear, test required fields, merge from a coded stream, compute the size
// and serialise, and the parse and serialise entry points built on these.
#pragma once

#include <string>

#include "protobuf/io/coded_stream.h"
#include "protobuf/stubs/common.h"

namespace vorlix::protobuf {

namespace io {
class ZeroCopyInputStream;
}  // namespace io

class MessageLite {
 public:
  MessageLite() = default;
  MessageLite(const MessageLite&) = delete;
  MessageLite& operator=(const MessageLite&) = delete;
  virtual ~MessageLite();

  // The message type's full name.
  virtual std::string GetTypeName() const = 0;
  // A new, empty message of the same type, owned by the caller.
  virtual MessageLite* New() const = 0;
  virtual void Clear() = 0;
  // True when every required field, also in nested messages, is set.
  virtual bool IsInitialized() const = 0;
  virtual std::string InitializationErrorString() const;
  // Merges a message of the same type.
  virtual void MergeFromSameType(const MessageLite& other) = 0;
  // Merges fields from the input until it ends or an end-group tag; false
  // on malformed input, keeping what was merged.
  virtual bool MergePartialFromCodedStream(io::CodedInputStream* input) = 0;
  // The serialised size; also stored as the cached size.
  virtual int ByteSize() const = 0;
  // Writes the message with the sizes cached by the latest ByteSize().
  virtual void SerializeWithCachedSizes(io::CodedOutputStream* output) const = 0;
  // The same bytes into an array of at least GetCachedSize() bytes;
  // returns the end of what was written.
  virtual uint8* SerializeWithCachedSizesToArray(uint8* target) const;
  virtual int GetCachedSize() const = 0;

  // Clear, merge, then: required fields must be set (else an ERROR line)
  // and the input must end at a place where a message may end.
  bool ParseFromArray(const void* data, int size);
  bool ParseFromString(const std::string& data) { return ParseFromArray(data.data(), static_cast<int>(data.size())); }
  // The same without the required-field test.
  bool ParsePartialFromArray(const void* data, int size);
  bool ParsePartialFromString(const std::string& data) {
    return ParsePartialFromArray(data.data(), static_cast<int>(data.size()));
  }
  bool ParsePartialFromZeroCopyStream(io::ZeroCopyInputStream* input);

  // Appends the serialisation without testing required fields. Always true;
  // a size that changed on the way is a failed check.
  bool AppendPartialToString(std::string* output) const;
  bool SerializePartialToString(std::string* output) const;
  std::string SerializePartialAsString() const;

  // "Can't <action> message of type "<type>" because it is missing
  // required fields: <fields>".
  std::string InitializationErrorMessage(const char* action) const;

 private:
  // Clear, then merge; true when the merge succeeded and the input ended
  // where a message may end.
  bool ParsePartialFromCodedStream(io::CodedInputStream* input);
  [[noreturn]] void ReportByteSizeMismatch(int byte_size_before_serialization, int byte_size_after_serialization,
                                           int bytes_produced_by_serialization) const;
};

}  // namespace vorlix::protobuf
