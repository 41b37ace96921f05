// The reflective half of every message: a message names its descriptor and
// its Reflection, and the generic forms of the MessageLite operations work
// through them. Generated classes override most operations with their own
// code; until the reflection layer exists, the generic forms end in a failed
// check.
#pragma once

#include <string>

#include "protobuf/message_lite.h"

namespace vorlix::protobuf {

class Descriptor;
class Reflection;

// What GetMetadata() returns: a message's descriptor and its reflection.
struct Metadata {
  const Descriptor* descriptor = nullptr;
  const Reflection* reflection = nullptr;
};

class Message : public MessageLite {
 public:
  Message() = default;
  ~Message() override;

  std::string GetTypeName() const override;
  Message* New() const override = 0;
  void Clear() override;
  bool IsInitialized() const override;
  std::string InitializationErrorString() const override;
  // MergeFrom(other as a Message).
  void MergeFromSameType(const MessageLite& other) override;
  bool MergePartialFromCodedStream(io::CodedInputStream* input) override;
  int ByteSize() const override;
  void SerializeWithCachedSizes(io::CodedOutputStream* output) const override;

  virtual void CopyFrom(const Message& from);
  virtual void MergeFrom(const Message& from);
  virtual void DiscardUnknownFields();
  // Bytes of memory held.
  virtual int SpaceUsed() const;

 protected:
  virtual void SetCachedSize(int size) const;

 public:
  virtual const Reflection* GetReflection() const;
  virtual Metadata GetMetadata() const = 0;
  const Descriptor* GetDescriptor() const { return GetMetadata().descriptor; }
};

namespace internal {

// The end of an operation that works through descriptors and reflection,
// which this runtime does not have yet: a failed check.
[[noreturn]] void ReflectionUnavailable(const char* operation);

}  // namespace internal

}  // namespace vorlix::protobuf
