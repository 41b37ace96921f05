// Shared pieces of the reflection tests: the fixture types built in one of
// our pools with a dynamic-message factory over it, the same types in the
// reference library, and byte comparisons between the two.
#pragma once

#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pb_test_util.h"
#include "protobuf/descriptor.h"
#include "protobuf/message.h"
#include "support/protobuf_fixture_pool.h"

namespace pbreflect {

namespace pb = vorlix::protobuf;

// The fixtures in our pool and in the reference's; built once per program.
class Fixtures : public pbref::FixturePool {
 public:
  static Fixtures& Get() {
    static Fixtures* fixtures = new Fixtures;
    return *fixtures;
  }

  const pb::FieldDescriptor* Field(const std::string& type, const std::string& name) {
    const pb::FieldDescriptor* field = Type(type)->FindFieldByName(name);
    EXPECT_NE(field, nullptr) << type << "." << name;
    return field;
  }
  const pb::FieldDescriptor* Extension(const std::string& full_name) {
    const pb::FieldDescriptor* field = pool().FindExtensionByName(full_name);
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

 private:
  Fixtures() : FixturePool("reflect.pbset") {}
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
