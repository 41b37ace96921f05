// Helpers of the text-format tests: an error collector that keeps what it
// is given as "line:column: text" lines.
#pragma once

#include <string>
#include <vector>

#include "protobuf/io/tokenizer.h"

namespace pbtext {

class RecordingCollector : public vorlix::protobuf::io::ErrorCollector {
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

}  // namespace pbtext
