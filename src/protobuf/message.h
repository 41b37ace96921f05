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

// Hands out the prototype (default instance) of a message type.
class MessageFactory {
 public:
  MessageFactory() = default;
  MessageFactory(const MessageFactory&) = delete;
  MessageFactory& operator=(const MessageFactory&) = delete;
  virtual ~MessageFactory();

  // The default instance of the type, or null when this factory has none.
  virtual const Message* GetPrototype(const Descriptor* type) = 0;

  // The process-wide factory of the compiled-in classes. It builds the
  // prototypes of a schema file the first time one of its types is asked
  // for.
  static MessageFactory* generated_factory();

  // Start-up registration of a compiled-in schema file: the function
  // registers every type of the file (InternalRegisterGeneratedMessage).
  // A second registration of a name is FATAL.
  static void InternalRegisterGeneratedFile(const char* filename, void (*register_messages)(const std::string&));
  // Called only from inside a file's registration function.
  static void InternalRegisterGeneratedMessage(const Descriptor* descriptor, const Message* prototype);
};

namespace internal {

// The end of an operation that works through descriptors and reflection,
// which this runtime does not have yet: a failed check.
[[noreturn]] void ReflectionUnavailable(const char* operation);

}  // namespace internal

}  // namespace vorlix::protobuf
