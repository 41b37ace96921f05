// The fixture types of a test program's descriptor set twice: built in one
// of our pools with a dynamic-message factory over it, and loaded in the
// reference library.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "protobuf/descriptor.h"
#include "protobuf/descriptor.pb.h"
#include "protobuf/dynamic_message.h"
#include "protobuf/message.h"
#include "support/file_probe.h"
#include "support/protobuf_reference.h"

namespace pbref {

class FixturePool {
 public:
  FixturePool(const FixturePool&) = delete;
  FixturePool& operator=(const FixturePool&) = delete;

  vorlix::protobuf::DescriptorPool& pool() { return pool_; }
  vorlix::protobuf::DynamicMessageFactory& factory() { return factory_; }
  ReferenceSchema& reference() { return *reference_; }

  // The type of our pool; a failure of the current test when it is missing.
  const vorlix::protobuf::Descriptor* Type(const std::string& name) {
    const vorlix::protobuf::Descriptor* type = pool_.FindMessageTypeByName(name);
    EXPECT_NE(type, nullptr) << name;
    return type;
  }
  // A new empty dynamic message of the type.
  std::unique_ptr<vorlix::protobuf::Message> New(const std::string& name) {
    return std::unique_ptr<vorlix::protobuf::Message>(factory_.GetPrototype(Type(name))->New());
  }

 protected:
  // Builds every file of the set (SchemaSetPath(set_name)) in both.
  explicit FixturePool(const std::string& set_name) {
    vorlix::protobuf::FileDescriptorSet set;
    EXPECT_TRUE(set.ParseFromString(ReadFileBytes(SchemaSetPath(set_name))));
    for (int i = 0; i < set.file_size(); i++) EXPECT_NE(pool_.BuildFile(set.file(i)), nullptr) << set.file(i).name();
    reference_ = ReferenceSchema::Load(SchemaSetPath(set_name));
  }

 private:
  vorlix::protobuf::DescriptorPool pool_;
  vorlix::protobuf::DynamicMessageFactory factory_{&pool_};
  std::unique_ptr<ReferenceSchema> reference_;
};

}  // namespace pbref
