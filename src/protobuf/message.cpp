#include "protobuf/message.h"

#include <cstdlib>

namespace vorlix::protobuf {

namespace internal {

void ReflectionUnavailable(const char* operation) {
  VX_PB_LOG(FATAL) << "CHECK failed: reflection_available: " << operation
                   << " works through descriptors and reflection, which are not built into this runtime.";
  std::abort();  // not reached: a FATAL line throws
}

}  // namespace internal

Message::~Message() = default;

std::string Message::GetTypeName() const { internal::ReflectionUnavailable("Message::GetTypeName"); }

void Message::Clear() { internal::ReflectionUnavailable("Message::Clear"); }

bool Message::IsInitialized() const { internal::ReflectionUnavailable("Message::IsInitialized"); }

std::string Message::InitializationErrorString() const {
  internal::ReflectionUnavailable("Message::InitializationErrorString");
}

void Message::MergeFromSameType(const MessageLite& other) { MergeFrom(static_cast<const Message&>(other)); }

bool Message::MergePartialFromCodedStream(io::CodedInputStream* /*input*/) {
  internal::ReflectionUnavailable("Message::MergePartialFromCodedStream");
}

int Message::ByteSize() const { internal::ReflectionUnavailable("Message::ByteSize"); }

void Message::SerializeWithCachedSizes(io::CodedOutputStream* /*output*/) const {
  internal::ReflectionUnavailable("Message::SerializeWithCachedSizes");
}

void Message::CopyFrom(const Message& /*from*/) { internal::ReflectionUnavailable("Message::CopyFrom"); }

void Message::MergeFrom(const Message& /*from*/) { internal::ReflectionUnavailable("Message::MergeFrom"); }

void Message::DiscardUnknownFields() { internal::ReflectionUnavailable("Message::DiscardUnknownFields"); }

int Message::SpaceUsed() const { internal::ReflectionUnavailable("Message::SpaceUsed"); }

void Message::SetCachedSize(int /*size*/) const {
  VX_PB_LOG(FATAL) << "Message class \"" << GetTypeName()
                   << "\" implements neither SetCachedSize() nor ByteSize().  Must implement one or the other.";
  std::abort();  // not reached
}

const Reflection* Message::GetReflection() const { return GetMetadata().reflection; }

}  // namespace vorlix::protobuf
