// Writes the C++ of a built schema file in the code-size form: the encoded
// file as a constant array, one class per message type (members only; every
// operation but construction, destruction, New, the cached size and
// GetMetadata goes through reflection) and the file-level functions that
// register the file, build its reflection on first use and free it at
// shutdown.
#pragma once

#include <string>

#include "protobuf/descriptor.h"

namespace protobuf_gen {

struct WriterOptions {
  // Path of the outputs relative to the include root, without ".pb.h":
  // "gen_files/oxa/oxa". It is also the source name in the file's check
  // records ("gen_files/oxa/oxa.pb").
  std::string output_stem;
  // The schema source the classes were made from, for the header comment.
  std::string source_name;
  // Register ShutdownLibrary() with std::atexit right after the file's own
  // start-up registration (one schema file of a program does this).
  bool shutdown_at_exit = false;
};

struct WrittenFile {
  std::string header;
  std::string source;
};

// The file's standard encoding: what FileDescriptor::CopyTo makes of it.
std::string EncodeFile(const vorlix::protobuf::FileDescriptor* file);

WrittenFile WriteClasses(const vorlix::protobuf::FileDescriptor* file, const WriterOptions& options);

}  // namespace protobuf_gen
