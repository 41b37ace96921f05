// Reads the proto2 subset our schema files use into a FileDescriptorProto:
// syntax "proto2", package, a few file options, messages with nested
// messages and enums, labelled fields, groups, the field options default,
// deprecated and packed, and extension ranges. Anything else is an error
// that names its line and column (counted from 1) and the text found there.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "protobuf/descriptor.pb.h"

namespace protobuf_gen {

struct ParseError {
  int line = 0;    // from 1
  int column = 0;  // from 1
  std::string text;  // the token at the error ("" at the end of the input)
  std::string message;
};

// Where each message, field, enum and enum value is declared, by full name
// (the package, enclosing types and the name, joined with '.'); the error
// member is left empty.
using SourceLocations = std::map<std::string, ParseError>;

// Parses source (the file's contents) into file, whose name becomes
// file_name. Returns false with at least one error when the source is not
// in the subset; file is then incomplete. locations may be null.
bool ParseProtoSource(const std::string& file_name, const std::string& source,
                      vorlix::protobuf::FileDescriptorProto* file, std::vector<ParseError>* errors,
                      SourceLocations* locations = nullptr);

// "<path>:<line>:<column>: <message> (at '<text>')".
std::string FormatParseError(const std::string& path, const ParseError& error);

}  // namespace protobuf_gen
