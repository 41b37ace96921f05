// protobuf_gen: makes the C++ classes of a schema file at build time.
//
//   protobuf_gen --source <file> --name <name in the pool> --stem <include stem>
//                --out-dir <folder> [--shutdown-at-exit] [--encoded-out <file>]
//
// The source is parsed, built in a private descriptor pool, and written as
// <out-dir>/<last part of stem>.pb.h and .pb.cc (files whose contents did
// not change are left alone). --encoded-out also writes the file's encoded
// bytes. Any parse or build error is printed as "<file>:<line>:<column>:
// <message> (at '<text>')" and the exit status is 1.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "class_writer.h"
#include "proto_parser.h"
#include "protobuf/descriptor.h"
#include "protobuf/descriptor.pb.h"

namespace pb = vorlix::protobuf;

namespace {

struct Arguments {
  std::string source;
  std::string name;
  std::string stem;
  std::string out_dir;
  std::string encoded_out;
  bool shutdown_at_exit = false;
};

bool ParseArguments(int argc, char** argv, Arguments* arguments) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    auto value = [&](std::string* target) {
      if (i + 1 >= argc) return false;
      *target = argv[++i];
      return true;
    };
    bool ok = true;
    if (flag == "--source") {
      ok = value(&arguments->source);
    } else if (flag == "--name") {
      ok = value(&arguments->name);
    } else if (flag == "--stem") {
      ok = value(&arguments->stem);
    } else if (flag == "--out-dir") {
      ok = value(&arguments->out_dir);
    } else if (flag == "--encoded-out") {
      ok = value(&arguments->encoded_out);
    } else if (flag == "--shutdown-at-exit") {
      arguments->shutdown_at_exit = true;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "protobuf_gen: bad argument '%s'\n", flag.c_str());
      return false;
    }
  }
  if (arguments->source.empty() || arguments->name.empty()) {
    std::fprintf(stderr, "protobuf_gen: --source and --name are required\n");
    return false;
  }
  if (arguments->encoded_out.empty() && (arguments->stem.empty() || arguments->out_dir.empty())) {
    std::fprintf(stderr, "protobuf_gen: --stem and --out-dir are required to write classes\n");
    return false;
  }
  return true;
}

bool ReadFile(const std::string& path, std::string* contents) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *contents = buffer.str();
  return true;
}

// Writes the file unless it already holds exactly these bytes.
bool WriteIfChanged(const std::string& path, const std::string& contents) {
  std::string existing;
  if (ReadFile(path, &existing) && existing == contents) return true;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  out.close();
  if (!out) {
    std::fprintf(stderr, "protobuf_gen: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// Build errors, placed at the declaration of the element they name.
class BuildErrors : public pb::DescriptorPool::ErrorCollector {
 public:
  BuildErrors(const std::string& path, const protobuf_gen::SourceLocations& locations)
      : path_(path), locations_(locations) {}

  void AddError(const std::string& /*filename*/, const std::string& element_name, const pb::Message* /*descriptor*/,
                ErrorLocation /*location*/, const std::string& message) override {
    protobuf_gen::ParseError error{1, 1, "", message};
    auto found = locations_.find(element_name);
    if (found != locations_.end()) {
      error.line = found->second.line;
      error.column = found->second.column;
      error.text = found->second.text;
    }
    error.message = element_name + ": " + message;
    std::fprintf(stderr, "%s\n", protobuf_gen::FormatParseError(path_, error).c_str());
    ++count_;
  }
  int count() const { return count_; }

 private:
  const std::string& path_;
  const protobuf_gen::SourceLocations& locations_;
  int count_ = 0;
};

std::string LastPart(const std::string& stem) {
  const size_t slash = stem.rfind('/');
  return slash == std::string::npos ? stem : stem.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  if (!ParseArguments(argc, argv, &arguments)) return 2;
  std::string source;
  if (!ReadFile(arguments.source, &source)) {
    std::fprintf(stderr, "%s:1:1: cannot read the file (at end of input)\n", arguments.source.c_str());
    return 1;
  }
  pb::FileDescriptorProto proto;
  std::vector<protobuf_gen::ParseError> errors;
  protobuf_gen::SourceLocations locations;
  if (!protobuf_gen::ParseProtoSource(arguments.name, source, &proto, &errors, &locations)) {
    for (const protobuf_gen::ParseError& error : errors) {
      std::fprintf(stderr, "%s\n", protobuf_gen::FormatParseError(arguments.source, error).c_str());
    }
    return 1;
  }
  pb::DescriptorPool pool;
  BuildErrors build_errors(arguments.source, locations);
  const pb::FileDescriptor* file = pool.BuildFileCollectingErrors(proto, &build_errors);
  if (file == nullptr) {
    if (build_errors.count() == 0) std::fprintf(stderr, "%s:1:1: the file does not build\n", arguments.source.c_str());
    return 1;
  }
  if (!arguments.encoded_out.empty() &&
      !WriteIfChanged(arguments.encoded_out, protobuf_gen::EncodeFile(file))) {
    return 1;
  }
  if (arguments.stem.empty()) return 0;
  protobuf_gen::WriterOptions options;
  options.output_stem = arguments.stem;
  options.source_name = LastPart(arguments.source);
  options.shutdown_at_exit = arguments.shutdown_at_exit;
  const protobuf_gen::WrittenFile written = protobuf_gen::WriteClasses(file, options);
  const std::string base = arguments.out_dir + "/" + LastPart(arguments.stem);
  return WriteIfChanged(base + ".pb.h", written.header) && WriteIfChanged(base + ".pb.cc", written.source) ? 0 : 1;
}
