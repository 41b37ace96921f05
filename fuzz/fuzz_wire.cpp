// Parses the input as an unknown-field set with our runtime and with the
// reference library. Both must accept or both refuse; accepted input must
// re-serialise to identical bytes, and our bytes must parse again to the
// same bytes. Then merges it into a FileDescriptorProto (a partial parse,
// then the required-field test): ours against the reference's dynamic
// message of the same schema, built from our encoded schema file; the same
// verdicts and identical bytes.
//
// Differences the wire rules require: a tag or a length written in 6 to 10
// bytes is read (a tag by its low 32 bits; both unknown-field parsers accept
// it), but the reference's message parser refuses it; inputs that may hold
// such a varint, also inside a length-delimited field, skip the
// FileDescriptorProto comparison. (Field number 0 is refused by both; it is not a difference.)
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/unknown_field_set.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "protobuf/descriptor.pb.h"
#include "protobuf/unknown_field_set.h"

namespace {

[[noreturn]] void Mismatch(const char* what) {
  std::fprintf(stderr, "fuzz_wire: %s\n", what);
  std::abort();
}

// Reads a varint; its encoded length in *length. False past the end.
bool ReadVarint(const std::string& bytes, size_t* position, uint64_t* value, int* length) {
  *value = 0;
  *length = 0;
  while (*position < bytes.size() && *length < 10) {
    const auto byte = static_cast<uint8_t>(bytes[(*position)++]);
    *value |= static_cast<uint64_t>(byte & 0x7F) << (7 * *length);
    ++*length;
    if (!(byte & 0x80)) return true;
  }
  return false;
}

// True when the bytes, read as fields, hold a tag or length longer than 5 bytes; a
// length-delimited payload is searched too, as it may be a message.
bool MayHoldOverlongTag(const std::string& bytes, int depth = 0) {
  if (depth > 100) return false;
  size_t position = 0;
  while (position < bytes.size()) {
    uint64_t tag = 0;
    int length = 0;
    if (!ReadVarint(bytes, &position, &tag, &length)) return false;
    if (length > 5) return true;
    uint64_t value = 0;
    switch (tag & 7) {
      case 0:
        if (!ReadVarint(bytes, &position, &value, &length)) return false;
        break;
      case 1:
        position += 8;
        break;
      case 5:
        position += 4;
        break;
      case 2:
        if (!ReadVarint(bytes, &position, &value, &length)) return false;
        if (length > 5) return true;
        if (value > bytes.size() - position) return false;
        if (MayHoldOverlongTag(bytes.substr(position, static_cast<size_t>(value)), depth + 1)) return true;
        position += static_cast<size_t>(value);
        break;
      case 3:
      case 4:
        break;
      default:
        return false;
    }
  }
  return false;
}

// The reference's FileDescriptorProto prototype of our schema.
const google::protobuf::Message& ReferenceFilePrototype() {
  static const google::protobuf::Message* prototype = [] {
    google::protobuf::FileDescriptorProto file;
    if (!file.ParseFromArray(vorlix::protobuf::kDescriptorProtoEncoded, vorlix::protobuf::kDescriptorProtoEncodedSize)) {
      Mismatch("the reference does not read our encoded schema");
    }
    auto* pool = new google::protobuf::DescriptorPool;
    if (pool->BuildFile(file) == nullptr) Mismatch("the reference does not build our encoded schema");
    auto* factory = new google::protobuf::DynamicMessageFactory(pool);
    return factory->GetPrototype(pool->FindMessageTypeByName("vorlix.protobuf.FileDescriptorProto"));
  }();
  return *prototype;
}

void CompareFileDescriptorProto(const std::string& input) {
  google::protobuf::LogSilencer quiet;  // strings that are not UTF-8
  vorlix::protobuf::FileDescriptorProto ours;
  const bool ours_accepted = ours.ParsePartialFromString(input);
  std::unique_ptr<google::protobuf::Message> reference(ReferenceFilePrototype().New());
  const bool reference_accepted = reference->ParsePartialFromString(input);
  if (ours_accepted != reference_accepted) {
    if (ours_accepted && MayHoldOverlongTag(input)) return;
    Mismatch(ours_accepted ? "FileDescriptorProto: accepted what the reference refuses"
                           : "FileDescriptorProto: refused what the reference accepts");
  }
  if (!ours_accepted) return;
  if (ours.IsInitialized() != reference->IsInitialized()) Mismatch("FileDescriptorProto: initialisation differs");
  const std::string ours_bytes = ours.SerializePartialAsString();
  if (static_cast<int>(ours_bytes.size()) != ours.GetCachedSize()) Mismatch("FileDescriptorProto: size differs");
  if (ours_bytes != reference->SerializePartialAsString()) Mismatch("FileDescriptorProto: bytes differ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  CompareFileDescriptorProto(input);

  vorlix::protobuf::UnknownFieldSet ours;
  bool ours_accepted = ours.ParseFromString(input);
  google::protobuf::UnknownFieldSet reference;
  bool reference_accepted = reference.ParseFromString(input);
  if (ours_accepted != reference_accepted) {
    Mismatch(ours_accepted ? "accepted what the reference refuses" : "refused what the reference accepts");
  }
  if (!ours_accepted) {
    if (ours.field_count() != 0) Mismatch("a refused parse left fields behind");
    return 0;
  }

  std::string ours_bytes;
  ours.SerializeToString(&ours_bytes);
  std::string reference_bytes;
  reference.SerializeToString(&reference_bytes);
  if (ours_bytes != reference_bytes) Mismatch("re-serialised bytes differ from the reference");

  vorlix::protobuf::UnknownFieldSet again;
  if (!again.ParseFromString(ours_bytes)) Mismatch("our own output does not parse");
  std::string again_bytes;
  again.SerializeToString(&again_bytes);
  if (again_bytes != ours_bytes) Mismatch("a second parse changed the bytes");
  return 0;
}
