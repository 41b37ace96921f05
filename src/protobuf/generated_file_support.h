// What the file-level functions of every compiled-in schema file share: the
// per-class pair of descriptor and reflection, filled in registration order,
// and the member positions handed to reflection.
#pragma once

namespace vorlix::protobuf {

class Descriptor;
class FileDescriptor;

namespace internal {

class GeneratedMessageReflection;

struct GeneratedClassMetadata {
  const Descriptor* descriptor = nullptr;
  const GeneratedMessageReflection* reflection = nullptr;
};

// Fills the descriptors of a file's message types in registration order
// (file order, each nested message directly after its outer message, at
// any depth); more types than count is a failed check.
void CollectMessageTypes(const FileDescriptor* file, GeneratedClassMetadata* metadata, int count);

}  // namespace internal
}  // namespace vorlix::protobuf

// A member's position inside an object (member address minus object
// address), taken from a live object: offsetof is only conditionally
// supported on these polymorphic classes.
#define VX_PB_GENERATED_OFFSET(OBJECT, MEMBER) \
  static_cast<int>(reinterpret_cast<const char*>(&(OBJECT)->MEMBER) - reinterpret_cast<const char*>(OBJECT))
