/*
 * Walks a file's message types depth first and stores each descriptor in the next metadata slot:
 * an outer type with one nested type, followed by a second outer type, fills slots 0, 1 and 2.
 */
#include "protobuf/generated_file_support.h"

#include "protobuf/descriptor.h"
#include "protobuf/stubs/common.h"

namespace vorlix::protobuf::internal {

void CollectMessageTypes(const FileDescriptor* file, GeneratedClassMetadata* metadata, int count) {
  int next = 0;
  auto collect = [&](const Descriptor* message, auto& self) -> void {
    VX_PB_CHECK(next < count) << "";
    metadata[next++].descriptor = message;
    for (int i = 0; i < message->nested_type_count(); i++) self(message->nested_type(i), self);
  };
  for (int i = 0; i < file->message_type_count(); i++) collect(file->message_type(i), collect);
}

}  // namespace vorlix::protobuf::internal
