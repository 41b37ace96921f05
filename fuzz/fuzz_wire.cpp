// Parses the input as an unknown-field set with our runtime and with the
// reference library. Both must accept or both refuse; accepted input must
// re-serialise to identical bytes, and our bytes must parse again to the
// same bytes. Then merges it into a FileDescriptorProto (a partial parse,
// then the required-field test): ours against the reference's dynamic
// message of the same schema, built from our encoded schema file; the same
// verdicts and identical bytes. Last it parses the input as dynamic messages
// of the wire fixture types (vorlix.reflect.Everything, which reaches every
// field kind: groups, packed fields, enums, extensions and, through an
// extension, a MessageSet; and vorlix.reflect.Set, the MessageSet itself),
// ours against the reference's dynamic messages of the same types: the same
// verdicts, identical bytes, and our bytes read back by both to themselves.
//
// Differences the wire rules require; inputs that meet one skip the
// comparisons it spoils:
// - A tag written in 6 to 10 bytes is read by its low 32 bits, and a length
//   below 2^31 written in 6 to 10 bytes is read as it is (both unknown-field
//   parsers accept them), but the reference's message parser refuses them;
//   inputs that may hold such a varint, also inside a length-delimited
//   field, skip the message comparisons when we accept and the reference
//   refuses. A length of 2^31 or more is refused by every path of ours and
//   by the reference's message parser, but the reference's unknown-field
//   set reads a length by its low 32 bits; inputs with such a length whose
//   low 32 bits lie below 2^31 skip the unknown-field set comparison when
//   we refuse and the reference accepts.
// - A bool is read as a 32-bit varint, so one whose bits lie above bit 31
//   alone is false; the reference reads all 64 bits and finds it true.
//   Inputs that may hold such a varint, also inside packed data, skip the
//   message comparisons.
// - Inside packed data a number outside the enum is dropped; the reference
//   keeps it among the unknown fields as a varint. Any repeated enum field
//   accepts packed data, declared packed or not, so inputs after which the
//   reference holds an unknown varint under a repeated enum field's number
//   skip the byte comparisons (the verdicts still count).
// - A MessageSet item is read tag by tag: each type id names the extension
//   that the following message data goes to (of the data before the first
//   type id, the first message is read when it comes), so an item with two
//   type ids, or with a message after the type id and another message, fills
//   each extension named with each message. The reference takes one type id
//   and one message per item and drops the rest unread.
// - The message data of an item with an unknown type id is kept as an
//   unknown field numbered with the type id, and an unknown field's number
//   keeps its low 29 bits; the reference keeps all 32 bits of a type id.
// - Field number 0 is refused, so is an item with type id 0; the reference
//   refuses it too, but keeps one whose message came before the type id.
// - Inside an item the reference tells the type id and the message by the
//   first byte of their tag: written in two bytes or more, either is read as
//   an ordinary field (a varint field 2, a length-delimited field 3) and the
//   item loses it.
// Inputs that may hold an item with a second type id, a second message read
// as such, a type id of 2^29 or more, type id 0 after a message, or a type id
// or message tag written in more than one byte, skip the message comparisons.
// (Field number 0 elsewhere is refused by both; it is not a difference.)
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
#include <vector>

#include "protobuf/descriptor.h"
#include "protobuf/descriptor.pb.h"
#include "protobuf/dynamic_message.h"
#include "protobuf/message.h"
#include "protobuf/unknown_field_set.h"
#include "support/reference_packed_enum.h"

// The wire fixtures' descriptor set, written by protoc at build time.
extern const unsigned char kWireFixtureSet[];
extern const unsigned long kWireFixtureSet_size;

namespace {

[[noreturn]] void Mismatch(const char* what) {
  std::fprintf(stderr, "fuzz_wire: %s\n", what);
  std::abort();
}

// Mismatch with both byte strings in hex, for the reproducer's log.
[[noreturn]] void BytesMismatch(const char* what, const std::string& ours, const std::string& reference) {
  for (const auto& [name, bytes] : {std::pair{"ours", &ours}, std::pair{"reference", &reference}}) {
    std::fprintf(stderr, "%s (%zu):", name, bytes->size());
    for (const char byte : *bytes) std::fprintf(stderr, " %02X", static_cast<unsigned char>(byte));
    std::fprintf(stderr, "\n");
  }
  Mismatch(what);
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

// What the input may hold that we read apart from the reference.
struct ReadingDifferences {
  bool long_varint = false;         // a tag or length over 5 bytes
  bool odd_item = false;            // a MessageSet item that the reference reads otherwise
  bool high_varint = false;         // a varint with bits above bit 31 alone (a bool)
  bool wide_length = false;         // a length of 2^31 or more whose low 32 bits lie below 2^31
};

bool HighBitsAlone(uint64_t value) { return value != 0 && (value & UINT32_MAX) == 0; }

// True when the bytes, read as packed varints, hold one with bits above
// bit 31 alone.
bool HoldsHighVarint(const std::string& bytes) {
  size_t position = 0;
  while (position < bytes.size()) {
    uint64_t value = 0;
    int length = 0;
    if (!ReadVarint(bytes, &position, &value, &length)) return false;
    if (HighBitsAlone(value)) return true;
  }
  return false;
}

// Tags inside a MessageSet item (field 1, a group): the type id and the message.
constexpr uint64_t kItemTypeIdTag = 16;
constexpr uint64_t kItemMessageTag = 26;

// Reads the bytes as fields and notes what ReadingDifferences lists; a
// length-delimited payload is searched too, as it may be a message, and any
// group of field 1 counts as an item.
void FindReadingDifferences(const std::string& bytes, ReadingDifferences* found, int depth = 0) {
  if (depth > 100) return;
  // Per open group: its number and the type ids and messages met in it.
  struct Group {
    uint64_t number;
    int type_ids;
    int messages;
  };
  std::vector<Group> groups;
  size_t position = 0;
  while (position < bytes.size()) {
    uint64_t tag = 0;
    int length = 0;
    if (!ReadVarint(bytes, &position, &tag, &length)) return;
    if (length > 5) found->long_varint = true;
    const bool in_item = !groups.empty() && groups.back().number == 1;
    // The reference tells an item's type id and message by the tag's first
    // byte alone: one written in more than one byte is an ordinary field to it.
    if (in_item && (tag == kItemTypeIdTag || tag == kItemMessageTag) && length > 1) found->odd_item = true;
    if (in_item && tag == kItemTypeIdTag && groups.back().type_ids++ > 0) found->odd_item = true;
    if (in_item && tag == kItemMessageTag) {
      // A message after the type id and another one: the reference drops
      // the later (of messages before the type id both read the first alone).
      if (groups.back().type_ids > 0 && groups.back().messages > 0) found->odd_item = true;
      groups.back().messages++;
    }
    uint64_t value = 0;
    switch (tag & 7) {
      case 0:
        if (!ReadVarint(bytes, &position, &value, &length)) return;
        if (HighBitsAlone(value)) found->high_varint = true;
        if (in_item && tag == kItemTypeIdTag) {
          // A type id is read as 32 bits.
          const uint64_t type_id = value & UINT32_MAX;
          if (type_id >= (1u << 29) || (type_id == 0 && groups.back().messages > 0)) found->odd_item = true;
        }
        break;
      case 1:
        position += 8;
        break;
      case 5:
        position += 4;
        break;
      case 2:
        if (!ReadVarint(bytes, &position, &value, &length)) return;
        if (length > 5) found->long_varint = true;
        if (value > INT32_MAX && (value & UINT32_MAX) <= INT32_MAX) found->wide_length = true;
        if (value > bytes.size() - position) return;
        {
          const std::string payload = bytes.substr(position, static_cast<size_t>(value));
          if (HoldsHighVarint(payload)) found->high_varint = true;
          FindReadingDifferences(payload, found, depth + 1);
        }
        position += static_cast<size_t>(value);
        break;
      case 3:
        groups.push_back({tag >> 3, 0, 0});
        break;
      case 4:
        if (!groups.empty()) groups.pop_back();
        break;
      default:
        return;
    }
  }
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

// Parses the input into an empty message of ours and one of the reference's:
// the same verdict; after an accepted parse the same initialisation and
// identical bytes, which go to *bytes. False when nothing more can be
// compared: both refused, or a difference the wire rules require.
bool CompareParse(const std::string& what, vorlix::protobuf::Message* ours, google::protobuf::Message* reference,
                  const std::string& input, std::string* bytes) {
  const bool ours_accepted = ours->ParsePartialFromString(input);
  const bool reference_accepted = reference->ParsePartialFromString(input);
  ReadingDifferences differences;
  FindReadingDifferences(input, &differences);
  if (differences.odd_item || differences.high_varint) return false;
  if (ours_accepted != reference_accepted) {
    if (ours_accepted && differences.long_varint) return false;
    Mismatch((what + (ours_accepted ? ": accepted what the reference refuses" : ": refused what the reference accepts")).c_str());
  }
  if (!ours_accepted) return false;
  if (ours->IsInitialized() != reference->IsInitialized()) Mismatch((what + ": initialisation differs").c_str());
  if (pbref::KeptPackedEnumNumber(*reference, pbref::PackedEnums::kEveryRepeated)) return false;
  *bytes = ours->SerializePartialAsString();
  if (static_cast<int>(bytes->size()) != ours->GetCachedSize()) Mismatch((what + ": size differs").c_str());
  const std::string reference_bytes = reference->SerializePartialAsString();
  if (*bytes != reference_bytes) BytesMismatch((what + ": bytes differ").c_str(), *bytes, reference_bytes);
  return true;
}

void CompareFileDescriptorProto(const std::string& input) {
  vorlix::protobuf::FileDescriptorProto ours;
  std::unique_ptr<google::protobuf::Message> reference(ReferenceFilePrototype().New());
  std::string bytes;
  CompareParse("FileDescriptorProto", &ours, reference.get(), input, &bytes);
}

// The wire fixture types in our runtime and in the reference library, both
// built from the embedded descriptor set.
class WireFixtures {
 public:
  static WireFixtures& Get() {
    static WireFixtures* fixtures = new WireFixtures;
    return *fixtures;
  }

  const vorlix::protobuf::Message& Ours(const char* type) const {
    const vorlix::protobuf::Descriptor* descriptor = ours_pool_.FindMessageTypeByName(type);
    if (descriptor == nullptr) Mismatch("our pool lacks a wire fixture type");
    return *ours_factory_.GetPrototype(descriptor);
  }
  const google::protobuf::Message& Reference(const char* type) const {
    const google::protobuf::Descriptor* descriptor = reference_pool_.FindMessageTypeByName(type);
    if (descriptor == nullptr) Mismatch("the reference's pool lacks a wire fixture type");
    return *reference_factory_.GetPrototype(descriptor);
  }

 private:
  WireFixtures() {
    const auto* bytes = reinterpret_cast<const char*>(kWireFixtureSet);
    const auto size = static_cast<int>(kWireFixtureSet_size);
    vorlix::protobuf::FileDescriptorSet ours;
    if (!ours.ParseFromArray(bytes, size)) Mismatch("we do not read the wire fixtures");
    for (int i = 0; i < ours.file_size(); i++) {
      if (ours_pool_.BuildFile(ours.file(i)) == nullptr) Mismatch("we do not build the wire fixtures");
    }
    google::protobuf::FileDescriptorSet reference;
    if (!reference.ParseFromArray(bytes, size)) Mismatch("the reference does not read the wire fixtures");
    for (const google::protobuf::FileDescriptorProto& file : reference.file()) {
      if (reference_pool_.BuildFile(file) == nullptr) Mismatch("the reference does not build the wire fixtures");
    }
  }

  vorlix::protobuf::DescriptorPool ours_pool_;
  mutable vorlix::protobuf::DynamicMessageFactory ours_factory_{&ours_pool_};
  google::protobuf::DescriptorPool reference_pool_;
  mutable google::protobuf::DynamicMessageFactory reference_factory_{&reference_pool_};
};

void CompareDynamicMessage(const char* type, const std::string& input) {
  const WireFixtures& fixtures = WireFixtures::Get();
  std::unique_ptr<vorlix::protobuf::Message> ours(fixtures.Ours(type).New());
  std::unique_ptr<google::protobuf::Message> reference(fixtures.Reference(type).New());
  std::string ours_bytes;
  if (!CompareParse(std::string(type), ours.get(), reference.get(), input, &ours_bytes)) return;

  // Our output is canonical: both read it back to the same bytes.
  std::unique_ptr<vorlix::protobuf::Message> ours_again(fixtures.Ours(type).New());
  if (!ours_again->ParsePartialFromString(ours_bytes)) Mismatch("dynamic message: our output does not parse");
  if (ours_again->SerializePartialAsString() != ours_bytes) Mismatch("dynamic message: a second parse changed the bytes");
  std::unique_ptr<google::protobuf::Message> reference_again(fixtures.Reference(type).New());
  if (!reference_again->ParsePartialFromString(ours_bytes)) Mismatch("dynamic message: the reference refuses our output");
  const std::string reference_again_bytes = reference_again->SerializePartialAsString();
  if (reference_again_bytes != ours_bytes) {
    BytesMismatch("dynamic message: the reference reads our output to other bytes", ours_bytes, reference_again_bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  google::protobuf::LogSilencer quiet;  // the reference's reports on strings that are not UTF-8
  CompareFileDescriptorProto(input);
  CompareDynamicMessage("vorlix.reflect.Everything", input);
  CompareDynamicMessage("vorlix.reflect.Set", input);

  vorlix::protobuf::UnknownFieldSet ours;
  bool ours_accepted = ours.ParseFromString(input);
  google::protobuf::UnknownFieldSet reference;
  bool reference_accepted = reference.ParseFromString(input);
  if (ours_accepted != reference_accepted) {
    ReadingDifferences differences;
    FindReadingDifferences(input, &differences);
    if (!ours_accepted && differences.wide_length) return 0;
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
  if (ours_bytes != reference_bytes) BytesMismatch("re-serialised bytes differ from the reference", ours_bytes, reference_bytes);

  vorlix::protobuf::UnknownFieldSet again;
  if (!again.ParseFromString(ours_bytes)) Mismatch("our own output does not parse");
  std::string again_bytes;
  again.SerializeToString(&again_bytes);
  if (again_bytes != ours_bytes) Mismatch("a second parse changed the bytes");
  return 0;
}
