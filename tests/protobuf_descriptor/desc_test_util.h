// Shared pieces of the descriptor tests: descriptor messages written as text (the
// reference library's text format reads them), an error collector that
// records every error, and a database that counts what it is asked.
#pragma once

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protobuf/descriptor.h"
#include "protobuf/descriptor.pb.h"
#include "protobuf/descriptor_database.h"

namespace pbdesc {

namespace pb = vorlix::protobuf;

// A FileDescriptorProto from its text form.
inline std::unique_ptr<pb::FileDescriptorProto> FileProto(const std::string& text) {
  // The reference message does the parsing, and its serialized bytes then carry the content into
  // the class under test. The two libraries meet only at the wire format, so neither needs to know
  // the other's types.
  google::protobuf::FileDescriptorProto reference;
  // EXPECT is used because the ASSERT macros return without a value and so work only in void
  // functions. On bad text the test fails, but a message still comes back.
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &reference)) << text;
  auto ours = std::make_unique<pb::FileDescriptorProto>();
  // The Partial calls skip the required-field check, so a message that lacks a required field can
  // still get across.
  EXPECT_TRUE(ours->ParsePartialFromString(reference.SerializePartialAsString()));
  return ours;
}

inline std::string FileBytes(const std::string& text) { return FileProto(text)->SerializePartialAsString(); }

inline const char* LocationName(pb::DescriptorPool::ErrorCollector::ErrorLocation location) {
  // The enum value is used directly as the index, so the order here must follow ErrorLocation.
  static const char* const kNames[] = {"NAME",    "NUMBER",      "TYPE",        "EXTENDEE",     "DEFAULT_VALUE",
                                       "INPUT_TYPE", "OUTPUT_TYPE", "OPTION_NAME", "OPTION_VALUE", "OTHER"};
  return kNames[location];
}

// Every error as one line: "file|element|LOCATION|text".
class RecordingCollector : public pb::DescriptorPool::ErrorCollector {
 public:
  void AddError(const std::string& filename, const std::string& element_name, const pb::Message* descriptor,
                ErrorLocation location, const std::string& message) override {
    // An error without a descriptor message fails the test, whatever its text says.
    EXPECT_NE(descriptor, nullptr);
    lines.push_back(filename + "|" + element_name + "|" + LocationName(location) + "|" + message);
  }
  // Lines stay in the order they were reported and repeats are kept, so comparing the whole vector
  // also checks order and count.
  std::vector<std::string> lines;
};

// An encoded database that counts its answers and the questions by name.
class CountingDatabase : public pb::DescriptorDatabase {
 public:
  // The bytes are kept here, so the caller's may go.
  void Add(const std::string& bytes) {
    // Each string gets its own heap object, so the address handed to inner_ stays the same when
    // the vector grows. A short string stored directly in the vector would move its characters
    // along with it.
    held_.push_back(std::make_unique<std::string>(bytes));
    ASSERT_TRUE(inner_.Add(held_.back()->data(), static_cast<int>(held_.back()->size())));
  }
  void AddText(const std::string& text) { Add(FileBytes(text)); }

  bool FindFileByName(const std::string& filename, pb::FileDescriptorProto* output) override {
    // The lookup runs while the arguments are evaluated, before Note takes the lock, so the mutex
    // covers the counters and not inner_. Keys look like "file:a.proto", "symbol:p.M" or
    // "extension:p.M:100".
    return Note("file:" + filename, inner_.FindFileByName(filename, output), output);
  }
  bool FindFileContainingSymbol(const std::string& symbol_name, pb::FileDescriptorProto* output) override {
    return Note("symbol:" + symbol_name, inner_.FindFileContainingSymbol(symbol_name, output), output);
  }
  bool FindFileContainingExtension(const std::string& containing_type, int field_number,
                                   pb::FileDescriptorProto* output) override {
    return Note("extension:" + containing_type + ":" + std::to_string(field_number),
                inner_.FindFileContainingExtension(containing_type, field_number, output), output);
  }

  int Asked(const std::string& question) const {
    // A question that was never asked gives 0. Looking it up with find adds no entry, which
    // operator[] would do.
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = questions_.find(question);
    return found == questions_.end() ? 0 : found->second;
  }
  // Counts by the name of the returned file, whichever of the three kinds of question led to it.
  int Answered(const std::string& file_name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = answers_.find(file_name);
    return found == answers_.end() ? 0 : found->second;
  }
  int TotalQuestions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int total = 0;
    // Repeated questions count each time, and so do those that found nothing.
    for (const auto& entry : questions_) total += entry.second;
    return total;
  }

 private:
  bool Note(const std::string& question, bool found, const pb::FileDescriptorProto* output) {
    std::lock_guard<std::mutex> lock(mutex_);
    questions_[question]++;
    // The output's name is read only after a successful lookup, since a failed one need not have
    // filled it.
    if (found) answers_[output->name()]++;
    return found;
  }

  pb::EncodedDescriptorDatabase inner_;
  std::vector<std::unique_ptr<std::string>> held_;
  // Mutable so that the const counters above can lock it.
  mutable std::mutex mutex_;
  std::map<std::string, int> questions_;
  std::map<std::string, int> answers_;
};

}  // namespace pbdesc
