// Builds the input, read as a FileDescriptorProto, in a fresh pool whose
// fallback database holds the descriptor schema. A build that succeeds is
// copied out, built again in a second fresh pool (which must succeed) and
// copied out again: the bytes must be identical, and every field must
// print. A build that fails must leave the pool's tables as they were.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "protobuf/descriptor.h"
#include "protobuf/descriptor.pb.h"
#include "protobuf/descriptor_database.h"

namespace {

namespace pb = vorlix::protobuf;

[[noreturn]] void Mismatch(const char* what) {
  std::fprintf(stderr, "fuzz_descriptor_build: %s\n", what);
  std::abort();
}

class SilentCollector : public pb::DescriptorPool::ErrorCollector {
 public:
  void AddError(const std::string&, const std::string&, const pb::Message*, ErrorLocation,
                const std::string&) override {}
};

void PrintFields(const pb::Descriptor* message) {
  for (int i = 0; i < message->field_count(); i++) (void)message->field(i)->DebugString();
  for (int i = 0; i < message->extension_count(); i++) (void)message->extension(i)->DebugString();
  for (int i = 0; i < message->nested_type_count(); i++) PrintFields(message->nested_type(i));
}

// A build in a fresh pool that can load the descriptor schema; the copied
// bytes, or empty when the build failed.
std::string BuildAndCopy(const pb::FileDescriptorProto& proto, bool* built) {
  pb::EncodedDescriptorDatabase database;
  if (!database.Add(pb::kDescriptorProtoEncoded, pb::kDescriptorProtoEncodedSize)) Mismatch("schema refused");
  SilentCollector collector;
  pb::DescriptorPool pool(&database, &collector);
  // Loaded first, so that the counts below cover only the input's build.
  if (pool.FindFileByName("vorlix/protobuf/descriptor.proto") == nullptr) Mismatch("schema did not build");
  const pb::DescriptorPool::TableCounts before = pool.InternalCountsForTest();
  const pb::FileDescriptor* file = pool.BuildFileCollectingErrors(proto, &collector);
  *built = file != nullptr;
  if (file == nullptr) {
    if (!(pool.InternalCountsForTest() == before)) Mismatch("a failed build left something behind");
    return std::string();
  }
  for (int i = 0; i < file->message_type_count(); i++) PrintFields(file->message_type(i));
  for (int i = 0; i < file->extension_count(); i++) (void)file->extension(i)->DebugString();
  pb::FileDescriptorProto copy;
  file->CopyTo(&copy);
  return copy.SerializePartialAsString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pb::FileDescriptorProto proto;
  if (!proto.ParsePartialFromArray(data, static_cast<int>(size)) || !proto.IsInitialized()) return 0;
  bool built = false;
  const std::string first = BuildAndCopy(proto, &built);
  if (!built) return 0;
  pb::FileDescriptorProto copy;
  if (!copy.ParseFromString(first)) Mismatch("the copy does not parse");
  bool rebuilt = false;
  const std::string second = BuildAndCopy(copy, &rebuilt);
  if (!rebuilt) Mismatch("the copy does not build");
  if (second != first) Mismatch("the copy of the copy differs");
  return 0;
}
