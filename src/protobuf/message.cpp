/*
 * Default message operations that work without knowing the concrete class: they hand the message
 * to ReflectionOps or WireFormat, or ask its descriptor and reflection. Serialization takes two
 * steps that share the cached size: ByteSize computes and stores it, then SerializeWithCachedSizes
 * reads it back, so the message must not change in between.
 */
#include "protobuf/message.h"

#include <cstdlib>
#include <vector>

#include "protobuf/descriptor.h"
#include "protobuf/reflection_ops.h"
#include "protobuf/stubs/strutil.h"
#include "protobuf/wire_format.h"

namespace vorlix::protobuf {

Message::~Message() = default;

std::string Message::GetTypeName() const { return GetDescriptor()->full_name(); }

void Message::Clear() { internal::ReflectionOps::Clear(this); }

bool Message::IsInitialized() const { return internal::ReflectionOps::IsInitialized(*this); }

std::string Message::InitializationErrorString() const {
  std::vector<std::string> errors;
  internal::ReflectionOps::FindInitializationErrors(*this, "", &errors);
  std::string joined;
  JoinStrings(errors.begin(), errors.end(), &joined);
  return joined;
}

// The static_cast is not checked at run time, so other must really be a Message; MergeFrom then
// checks that the descriptors match.
void Message::MergeFromSameType(const MessageLite& other) { MergeFrom(static_cast<const Message&>(other)); }

bool Message::MergePartialFromCodedStream(io::CodedInputStream* input) {
  return WireFormat::ParseAndMergePartial(input, this);
}

int Message::ByteSize() const {
  const int size = WireFormat::ByteSize(*this);
  // SetCachedSize is virtual and its base version is fatal, so a class that keeps this ByteSize
  // must override it.
  SetCachedSize(size);
  return size;
}

void Message::SerializeWithCachedSizes(io::CodedOutputStream* output) const {
  WireFormat::SerializeWithCachedSizes(*this, GetCachedSize(), output);
}

void Message::CopyFrom(const Message& from) {
  const Descriptor* descriptor = GetDescriptor();
  // Descriptors are compared by address, so equal full names are not enough: both messages must
  // share one descriptor object.
  VX_PB_CHECK_EQ(from.GetDescriptor(), descriptor)
      << ": Tried to copy from a message with a different type.to: " << descriptor->full_name()
      << ", from:" << from.GetDescriptor()->full_name();
  internal::ReflectionOps::Copy(from, this);
}

void Message::MergeFrom(const Message& from) {
  const Descriptor* descriptor = GetDescriptor();
  VX_PB_CHECK_EQ(from.GetDescriptor(), descriptor)
      << ": Tried to merge from a message with a different type.  to: " << descriptor->full_name()
      << ", from:" << from.GetDescriptor()->full_name();
  internal::ReflectionOps::Merge(from, this);
}

void Message::DiscardUnknownFields() { internal::ReflectionOps::DiscardUnknownFields(this); }

int Message::SpaceUsed() const { return GetReflection()->SpaceUsed(*this); }

void Message::SetCachedSize(int /*size*/) const {
  VX_PB_LOG(FATAL) << "Message class \"" << GetDescriptor()->full_name()
                   << "\" implements neither SetCachedSize() nor ByteSize().  Must implement one or the other.";
  std::abort();  // not reached
}

const Reflection* Message::GetReflection() const { return GetMetadata().reflection; }

}  // namespace vorlix::protobuf
