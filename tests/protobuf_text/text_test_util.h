// Helpers of the text-format tests: an error collector that keeps what it
// is given as "line:column: text" lines, and the fixture types in our pool
// (dynamic messages) and in the reference's.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protobuf/io/tokenizer.h"
#include "support/protobuf_fixture_pool.h"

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
class Fixtures : public pbref::FixturePool {
 public:
  static Fixtures& Get() {
    static Fixtures* fixtures = new Fixtures;
    return *fixtures;
  }

 private:
  Fixtures() : FixturePool("text.pbset") {}
};

}  // namespace pbtext
