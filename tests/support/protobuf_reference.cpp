/*
 * Loads a descriptor set into a pool of the reference library, makes dynamic messages of its types
 * and fills them with random contents. Filling runs from a message to its fields and back into
 * child messages, and every step draws from one generator and one shared budget. The same seed
 * therefore gives the same contents only while the order of the draws and of the Fill calls stays
 * the same.
 */
#include "support/protobuf_reference.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace pbref {

namespace gpb = google::protobuf;

namespace {

// An estimate that stops the filling, not a limit on the encoded size: each element costs a flat
// 8, strings also their length, and unknown numbers nothing.
constexpr size_t kMessageBudget = 16 * 1024;

// Extensions declared inside a message sit in that message's own list, so they are cleared at each
// nesting level; the file's top-level ones are left to CanonicalFileBytes.
void ClearJsonNames(gpb::DescriptorProto* message) {
  for (auto& field : *message->mutable_field()) field.clear_json_name();
  for (auto& field : *message->mutable_extension()) field.clear_json_name();
  for (auto& nested : *message->mutable_nested_type()) ClearJsonNames(&nested);
}

}  // namespace

std::string SchemaSetPath(const std::string& set_name) {
  return std::string(PB_REFERENCE_SCHEMA_DIR) + "/" + set_name;
}

std::unique_ptr<ReferenceSchema> ReferenceSchema::Load(const std::string& set_path) {
  std::ifstream input(set_path, std::ios::binary);
  std::stringstream bytes;
  bytes << input.rdbuf();
  gpb::FileDescriptorSet set;
  // The stream is tested as well because a file that did not open yields no bytes, and no bytes
  // parse as a valid, empty set.
  if (!input || !set.ParseFromString(bytes.str())) {
    ADD_FAILURE() << "cannot read the descriptor set " << set_path;
    return nullptr;
  }
  std::unique_ptr<ReferenceSchema> schema(new ReferenceSchema);
  for (const gpb::FileDescriptorProto& file : set.file()) {
    // BuildFile needs a file's imports in the pool already, so the set must list each file after
    // those it imports, as protoc writes them.
    if (schema->pool_.BuildFile(file) == nullptr) {
      ADD_FAILURE() << "the reference does not build " << file.name();
      return nullptr;
    }
  }
  return schema;
}

std::unique_ptr<gpb::Message> ReferenceSchema::NewMessage(const std::string& full_name) {
  const gpb::Descriptor* descriptor = pool_.FindMessageTypeByName(full_name);
  if (descriptor == nullptr) return nullptr;
  // The factory owns the prototype and the caller the new message, which must be destroyed before
  // this schema because it relies on the factory's type data.
  return std::unique_ptr<gpb::Message>(factory_.GetPrototype(descriptor)->New());
}

// An unknown file name gives an empty string and no test failure, so callers must check for it.
std::string ReferenceSchema::CanonicalFileBytes(const std::string& file_name) const {
  const gpb::FileDescriptor* file = pool_.FindFileByName(file_name);
  if (file == nullptr) return {};
  gpb::FileDescriptorProto proto;
  file->CopyTo(&proto);
  for (auto& message : *proto.mutable_message_type()) ClearJsonNames(&message);
  for (auto& extension : *proto.mutable_extension()) extension.clear_json_name();
  return proto.SerializeAsString();
}

// Renews the budget but neither reseeds the generator nor clears the message: a second Fill of the
// same message appends to its repeated fields.
void RandomFiller::Fill(gpb::Message* message) {
  budget_ = kMessageBudget;
  FillMessage(message, 4);
}

void RandomFiller::FillMessage(gpb::Message* message, int depth) {
  const gpb::Descriptor* descriptor = message->GetDescriptor();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    // Fields are visited in declaration order, so in a large message the last ones are those left
    // unset.
    if (budget_ == 0) break;
    FillField(message, descriptor->field(i), depth);
  }
  if (Below(8) == 0) AddUnknownFields(message);
}

void RandomFiller::FillField(gpb::Message* message, const gpb::FieldDescriptor* field, int depth) {
  const gpb::Reflection* reflection = message->GetReflection();
  const int count = field->is_repeated() ? Below(4) : Below(2);
  using FD = gpb::FieldDescriptor;
  for (int n = 0; n < count && budget_ > 0; ++n) {
    const bool repeated = field->is_repeated();
    // Clamped because the budget is unsigned: with 5 left, subtracting 8 would wrap to a huge
    // number and the filling would not stop.
    budget_ = budget_ > 8 ? budget_ - 8 : 0;
    switch (field->cpp_type()) {
      case FD::CPPTYPE_INT32: {
        // Small numbers mostly, negative ones (ten bytes) now and then.
        auto value = static_cast<int32_t>(Below(4) == 0 ? random_() : random_() % 300);
        repeated ? reflection->AddInt32(message, field, value) : reflection->SetInt32(message, field, value);
        break;
      }
      case FD::CPPTYPE_INT64: {
        // The random shift spreads the values over all varint lengths: a shift of 60 leaves 0 to
        // 15, one byte, while a shift of 0 can set the top bit and give a negative number of ten
        // bytes.
        auto value = static_cast<int64_t>(random_() >> Below(64));
        repeated ? reflection->AddInt64(message, field, value) : reflection->SetInt64(message, field, value);
        break;
      }
      case FD::CPPTYPE_UINT32: {
        auto value = static_cast<uint32_t>(random_());
        repeated ? reflection->AddUInt32(message, field, value) : reflection->SetUInt32(message, field, value);
        break;
      }
      case FD::CPPTYPE_UINT64: {
        uint64_t value = random_() >> Below(64);
        repeated ? reflection->AddUInt64(message, field, value) : reflection->SetUInt64(message, field, value);
        break;
      }
      case FD::CPPTYPE_DOUBLE: {
        uint64_t bits = random_();
        double value;
        static_assert(sizeof(value) == sizeof(bits));
        // Any bit pattern can come up, NaN included, so filled messages are better compared by
        // their bytes than by value.
        std::memcpy(&value, &bits, sizeof(value));
        repeated ? reflection->AddDouble(message, field, value) : reflection->SetDouble(message, field, value);
        break;
      }
      case FD::CPPTYPE_FLOAT: {
        auto value = static_cast<float>(static_cast<int32_t>(random_()));
        repeated ? reflection->AddFloat(message, field, value) : reflection->SetFloat(message, field, value);
        break;
      }
      case FD::CPPTYPE_BOOL: {
        bool value = Below(2) == 0;
        repeated ? reflection->AddBool(message, field, value) : reflection->SetBool(message, field, value);
        break;
      }
      case FD::CPPTYPE_ENUM: {
        const gpb::EnumDescriptor* type = field->enum_type();
        if (Below(6) == 0) {
          // A number outside the enum: a parser keeps it as an unknown varint.
          int value = type->value(type->value_count() - 1)->number() + 1 + Below(100);
          if (Below(3) == 0) value = -value;
          // Widened through int64_t to keep the sign: -6 becomes 0xFFFFFFFFFFFFFFFA, the ten-byte
          // form in which a negative enum number is encoded.
          reflection->MutableUnknownFields(message)->AddVarint(field->number(),
                                                              static_cast<uint64_t>(static_cast<int64_t>(value)));
          break;
        }
        const gpb::EnumValueDescriptor* value = type->value(Below(type->value_count()));
        repeated ? reflection->AddEnum(message, field, value) : reflection->SetEnum(message, field, value);
        break;
      }
      case FD::CPPTYPE_STRING: {
        std::string value = RandomBytes();
        repeated ? reflection->AddString(message, field, value) : reflection->SetString(message, field, value);
        break;
      }
      case FD::CPPTYPE_MESSAGE: {
        // Ends the recursion for types that contain themselves; it returns before a child is
        // added, so the field stays empty.
        if (depth == 0) return;
        gpb::Message* child = repeated ? reflection->AddMessage(message, field) : reflection->MutableMessage(message, field);
        FillMessage(child, depth - 1);
        break;
      }
    }
  }
}

void RandomFiller::AddUnknownFields(gpb::Message* message) {
  gpb::UnknownFieldSet* unknown = message->GetReflection()->MutableUnknownFields(message);
  const int count = 1 + Below(3);
  // Numbers may repeat, so one number can appear with different wire types.
  for (int i = 0; i < count; ++i) {
    // Numbers no message of the schemas uses, below and inside the
    // extension range of the option messages.
    const int number = Below(2) == 0 ? 30 + Below(10) : 1000 + Below(10);
    switch (Below(4)) {
      case 0:
        unknown->AddVarint(number, random_());
        break;
      case 1:
        unknown->AddFixed32(number, static_cast<uint32_t>(random_()));
        break;
      case 2:
        unknown->AddFixed64(number, random_());
        break;
      default:
        unknown->AddLengthDelimited(number, RandomBytes());
        break;
    }
  }
}

std::string RandomFiller::RandomBytes() {
  // Mostly 0 to 11 bytes, sometimes up to 199, which takes the length prefix past 127 and into two
  // bytes.
  const int length = Below(4) == 0 ? Below(200) : Below(12);
  std::string bytes;
  bytes.reserve(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) bytes.push_back(static_cast<char>(random_() & 0xFF));
  // The string is kept whole even when it costs more than is left: 150 bytes against a budget of 5
  // leave 0.
  budget_ = budget_ > bytes.size() ? budget_ - bytes.size() : 0;
  return bytes;
}

}  // namespace pbref
