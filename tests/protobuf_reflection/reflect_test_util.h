// Shared pieces of the reflection tests: the fixture types built in one of
// our pools with a dynamic-message factory over it, the same types in the
// reference library, and byte comparisons between the two.
#pragma once

#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "support/file_probe.h"
#include "pb_test_util.h"
#include "protobuf/descriptor.h"
#include "protobuf/descriptor.pb.h"
#include "protobuf/dynamic_message.h"
#include "protobuf/message.h"
#include "support/protobuf_reference.h"

namespace pbreflect {

namespace pb = vorlix::protobuf;

// The fixtures in our pool and in the reference's; built once per program.
class Fixtures {
 public:
  static Fixtures& Get() {
    static Fixtures* fixtures = new Fixtures;
    return *fixtures;
  }

  pb::DescriptorPool& pool() { return pool_; }
  pb::DynamicMessageFactory& factory() { return factory_; }
  pbref::ReferenceSchema& reference() { return *reference_; }

  const pb::Descriptor* Type(const std::string& name) {
    const pb::Descriptor* type = pool_.FindMessageTypeByName(name);
    EXPECT_NE(type, nullptr) << name;
    return type;
  }
  const pb::FieldDescriptor* Field(const std::string& type, const std::string& name) {
    const pb::FieldDescriptor* field = Type(type)->FindFieldByName(name);
    EXPECT_NE(field, nullptr) << type << "." << name;
    return field;
  }
  const pb::FieldDescriptor* Extension(const std::string& full_name) {
    const pb::FieldDescriptor* field = pool_.FindExtensionByName(full_name);
    EXPECT_NE(field, nullptr) << full_name;
    return field;
  }
  // A top-level enum of the fixtures' main file by its short name.
  const pb::EnumDescriptor* Enum(const std::string& name) {
    const pb::FileDescriptor* file = Type("vorlix.reflect.Everything")->file();
    for (int i = 0; i < file->enum_type_count(); i++) {
      if (file->enum_type(i)->name() == name) return file->enum_type(i);
    }
    ADD_FAILURE() << "no enum " << name;
    return nullptr;
  }
  std::unique_ptr<pb::Message> New(const std::string& name) {
    return std::unique_ptr<pb::Message>(factory_.GetPrototype(Type(name))->New());
  }

 private:
  Fixtures() {
    pb::FileDescriptorSet set;
    EXPECT_TRUE(set.ParseFromString(ReadFileBytes(pbref::SchemaSetPath("reflect.pbset"))));
    for (int i = 0; i < set.file_size(); i++) EXPECT_NE(pool_.BuildFile(set.file(i)), nullptr) << set.file(i).name();
    reference_ = pbref::ReferenceSchema::Load(pbref::SchemaSetPath("reflect.pbset"));
  }

  pb::DescriptorPool pool_;
  pb::DynamicMessageFactory factory_{&pool_};
  std::unique_ptr<pbref::ReferenceSchema> reference_;
};

// Parses bytes into a new message of ours; empty pointer on failure.
inline std::unique_ptr<pb::Message> ParseOurs(const std::string& type, const std::string& bytes) {
  auto message = Fixtures::Get().New(type);
  if (!message->ParsePartialFromString(bytes)) return nullptr;
  return message;
}

inline std::string ReferenceRoundTrip(const std::string& type, const std::string& bytes, bool* parsed) {
  auto message = Fixtures::Get().reference().NewMessage(type);
  *parsed = message->ParsePartialFromString(bytes);
  return message->SerializePartialAsString();
}

}  // namespace pbreflect
