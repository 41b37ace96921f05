// Helpers of the text-format tests: an error collector that keeps what it
// is given as "line:column: text" lines, and the fixture types in our pool
// (dynamic messages) and in the reference's.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_probe.h"
#include "protobuf/descriptor.h"
#include "protobuf/descriptor.pb.h"
#include "protobuf/dynamic_message.h"
#include "protobuf/io/tokenizer.h"
#include "protobuf/message.h"
#include "support/protobuf_reference.h"

namespace pbtext {

namespace pb = vorlix::protobuf;

class RecordingCollector : public pb::io::ErrorCollector {
 public:
  void AddError(int line, int column, const std::string& message) override {
    errors.push_back(std::to_string(line) + ":" + std::to_string(column) + ": " + message);
  }
  void AddWarning(int line, int column, const std::string& message) override {
    warnings.push_back(std::to_string(line) + ":" + std::to_string(column) + ": " + message);
  }

  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

// The fixtures in our pool and in the reference's; built once per program.
class Fixtures {
 public:
  static Fixtures& Get() {
    static Fixtures* fixtures = new Fixtures;
    return *fixtures;
  }

  pb::DescriptorPool& pool() { return pool_; }
  pbref::ReferenceSchema& reference() { return *reference_; }

  const pb::Descriptor* Type(const std::string& name) {
    const pb::Descriptor* type = pool_.FindMessageTypeByName(name);
    EXPECT_NE(type, nullptr) << name;
    return type;
  }
  std::unique_ptr<pb::Message> New(const std::string& name) {
    return std::unique_ptr<pb::Message>(factory_.GetPrototype(Type(name))->New());
  }

 private:
  Fixtures() {
    pb::FileDescriptorSet set;
    EXPECT_TRUE(set.ParseFromString(ReadFileBytes(pbref::SchemaSetPath("text.pbset"))));
    for (int i = 0; i < set.file_size(); i++) EXPECT_NE(pool_.BuildFile(set.file(i)), nullptr) << set.file(i).name();
    reference_ = pbref::ReferenceSchema::Load(pbref::SchemaSetPath("text.pbset"));
  }

  pb::DescriptorPool pool_;
  pb::DynamicMessageFactory factory_{&pool_};
  std::unique_ptr<pbref::ReferenceSchema> reference_;
};

}  // namespace pbtext
