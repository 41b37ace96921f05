// The reference protobuf library as a test peer: schemas loaded from the
// descriptor sets that protoc writes at build time, dynamic messages of
// their types filled from a seeded generator, and the canonical encoding
// of a schema file.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>

namespace pbref {

// Path of a descriptor set the tests' build wrote (PB_REFERENCE_SCHEMA_DIR).
std::string SchemaSetPath(const std::string& set_name);

class ReferenceSchema {
 public:
  // Builds every file of a descriptor set; fails the current test and
  // returns nullptr when the set does not load.
  static std::unique_ptr<ReferenceSchema> Load(const std::string& set_path);

  const google::protobuf::DescriptorPool& pool() const { return pool_; }
  // A new empty dynamic message of the type, or nullptr when unknown.
  std::unique_ptr<google::protobuf::Message> NewMessage(const std::string& full_name);
  // The file as the reference describes it (CopyTo), with json_name
  // cleared (protoc fills it in; the runtime's schema has no such field),
  // serialised.
  std::string CanonicalFileBytes(const std::string& file_name) const;

 private:
  ReferenceSchema() = default;

  google::protobuf::DescriptorPool pool_;
  google::protobuf::DynamicMessageFactory factory_{&pool_};
};

// Fills messages with seeded random contents: every field type, 0 to 3
// elements per repeated field, nesting to depth 4, strings of any bytes,
// enum numbers outside their enum (kept as unknown varints, where a parser
// puts them), and now and then unknown fields; at most about 16 KB a
// message.
class RandomFiller {
 public:
  explicit RandomFiller(uint64_t seed) : random_(seed) {}
  void Fill(google::protobuf::Message* message);

 private:
  void FillMessage(google::protobuf::Message* message, int depth);
  void FillField(google::protobuf::Message* message, const google::protobuf::FieldDescriptor* field, int depth);
  void AddUnknownFields(google::protobuf::Message* message);
  std::string RandomBytes();
  int Below(int bound) { return static_cast<int>(random_() % static_cast<uint64_t>(bound)); }

  std::mt19937_64 random_;
  size_t budget_ = 0;
};

}  // namespace pbref
