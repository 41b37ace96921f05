// The text-format parser on outside text. The first byte picks the type
// (the text fixtures' Kinds, Required and Point as dynamic messages, or the
// generated FileDescriptorProto); the rest is parsed as text with unknown
// fields refused and again with them skipped. Accepted text must print,
// parse back and give the same message (identical bytes); when the
// reference's text parser accepts the text too, its message of the same
// schema must serialise to the same bytes as ours.
//
// Differences the rules require: a NaN prints as "nan" whatever its sign,
// so the round trip of a text holding "-nan" loses the sign bit; when the
// printed text holds a NaN the round trip compares the printed texts
// instead of the bytes (the reference, which keeps the sign as we do, is
// still compared byte for byte).
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/text_format.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "protobuf/descriptor.h"
#include "protobuf/descriptor.pb.h"
#include "protobuf/dynamic_message.h"
#include "protobuf/io/tokenizer.h"
#include "protobuf/message.h"
#include "protobuf/text_format.h"

// The text fixtures and the descriptor schema as one descriptor set,
// written by protoc at build time.
extern const unsigned char kTextFixtureSet[];
extern const unsigned long kTextFixtureSet_size;

namespace {

namespace pb = vorlix::protobuf;
namespace gpb = google::protobuf;

constexpr char kDescriptorFile[] = "vorlix/protobuf/descriptor.proto";
const char* const kTypes[] = {"vorlix.text.Kinds", "vorlix.text.Required", "vorlix.text.Point",
                              "vorlix.protobuf.FileDescriptorProto"};
constexpr int kTypeCount = sizeof(kTypes) / sizeof(kTypes[0]);

[[noreturn]] void Mismatch(const char* what, const std::string& text) {
  std::fprintf(stderr, "fuzz_text_format: %s\ntext (%zu bytes): %s\n", what, text.size(), text.c_str());
  std::abort();
}

class SilentCollector : public pb::io::ErrorCollector {
 public:
  void AddError(int, int, const std::string&) override {}
  void AddWarning(int, int, const std::string&) override {}
};

class SilentReferenceCollector : public gpb::io::ErrorCollector {
 public:
  void AddError(int, int, const std::string&) override {}
  void AddWarning(int, int, const std::string&) override {}
};

// Our fixture types (the descriptor schema is the generated one) and the
// reference's of every file of the set.
class Schemas {
 public:
  static Schemas& Get() {
    static Schemas* schemas = new Schemas;
    return *schemas;
  }

  std::unique_ptr<pb::Message> NewOurs(int type) {
    if (type == kTypeCount - 1) return std::make_unique<pb::FileDescriptorProto>();
    const pb::Descriptor* descriptor = pool_.FindMessageTypeByName(kTypes[type]);
    if (descriptor == nullptr) Mismatch("fixture type missing", kTypes[type]);
    return std::unique_ptr<pb::Message>(factory_.GetPrototype(descriptor)->New());
  }
  std::unique_ptr<gpb::Message> NewReference(int type) {
    const gpb::Descriptor* descriptor = reference_pool_.FindMessageTypeByName(kTypes[type]);
    if (descriptor == nullptr) Mismatch("reference type missing", kTypes[type]);
    return std::unique_ptr<gpb::Message>(reference_factory_.GetPrototype(descriptor)->New());
  }

 private:
  Schemas() {
    const std::string bytes(reinterpret_cast<const char*>(kTextFixtureSet), kTextFixtureSet_size);
    pb::FileDescriptorSet set;
    if (!set.ParseFromString(bytes)) Mismatch("fixture set does not parse", "");
    for (int i = 0; i < set.file_size(); i++) {
      if (set.file(i).name() == kDescriptorFile) continue;
      if (pool_.BuildFile(set.file(i)) == nullptr) Mismatch("fixture does not build", set.file(i).name());
    }
    gpb::FileDescriptorSet reference_set;
    if (!reference_set.ParseFromString(bytes)) Mismatch("reference set does not parse", "");
    for (int i = 0; i < reference_set.file_size(); i++) {
      if (reference_pool_.BuildFile(reference_set.file(i)) == nullptr) {
        Mismatch("reference fixture does not build", reference_set.file(i).name());
      }
    }
  }

  pb::DescriptorPool pool_;
  pb::DynamicMessageFactory factory_{&pool_};
  gpb::DescriptorPool reference_pool_;
  gpb::DynamicMessageFactory reference_factory_{&reference_pool_};
};

std::string Print(const pb::Message& message, const std::string& input) {
  std::string text;
  if (!pb::TextFormat::Printer().PrintToString(message, &text)) Mismatch("accepted message does not print", input);
  return text;
}

void ParseOnce(int type, const std::string& text, bool allow_unknown_field) {
  SilentCollector collector;
  pb::TextFormat::Parser parser;
  parser.RecordErrorsTo(&collector);
  parser.AllowUnknownField(allow_unknown_field);
  std::unique_ptr<pb::Message> ours = Schemas::Get().NewOurs(type);
  if (!parser.ParseFromString(text, ours.get())) return;
  const std::string bytes = ours->SerializePartialAsString();

  // Printed and parsed back: the same message.
  const std::string printed = Print(*ours, text);
  pb::TextFormat::Parser strict;
  strict.RecordErrorsTo(&collector);
  std::unique_ptr<pb::Message> back = Schemas::Get().NewOurs(type);
  if (!strict.ParseFromString(printed, back.get())) Mismatch("printed text does not parse back", text);
  if (printed.find("nan") != std::string::npos) {
    if (Print(*back, text) != printed) Mismatch("printed text reads back otherwise", text);
  } else if (back->SerializePartialAsString() != bytes) {
    Mismatch("printed text reads back otherwise", text);
  }

  // The reference, when it accepts the text too.
  SilentReferenceCollector reference_collector;
  gpb::TextFormat::Parser reference_parser;
  reference_parser.RecordErrorsTo(&reference_collector);
  reference_parser.AllowUnknownField(allow_unknown_field);
  std::unique_ptr<gpb::Message> reference = Schemas::Get().NewReference(type);
  if (!reference_parser.ParseFromString(text, reference.get())) return;
  if (reference->SerializePartialAsString() != bytes) Mismatch("the reference reads the text otherwise", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static gpb::LogSilencer* quiet = new gpb::LogSilencer;  // strings that are not UTF-8
  (void)quiet;
  const int type = data[0] % kTypeCount;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  ParseOnce(type, text, false);
  ParseOnce(type, text, true);
  return 0;
}
