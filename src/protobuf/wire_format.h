// The unknown-field half of the reflection-based wire format: skipping
// fields into an UnknownFieldSet, and writing and sizing such a set.
#pragma once

#include "protobuf/io/coded_stream.h"
#include "protobuf/unknown_field_set.h"
#include "protobuf/wire_format_lite.h"

namespace vorlix::protobuf {

class WireFormat {
 public:
  // Reads one field's value and records it in `unknown_fields` when given.
  // False on malformed or truncated data, an end-group tag, wire types 6
  // and 7, field number 0, and groups nested deeper than the input allows.
  static bool SkipField(io::CodedInputStream* input, uint32 tag, UnknownFieldSet* unknown_fields);
  // Skips (and records) fields until the input ends or an end-group tag.
  static bool SkipMessage(io::CodedInputStream* input, UnknownFieldSet* unknown_fields);

  // Writes every record as an ordinary field.
  static void SerializeUnknownFields(const UnknownFieldSet& unknown_fields, io::CodedOutputStream* output);
  static uint8* SerializeUnknownFieldsToArray(const UnknownFieldSet& unknown_fields, uint8* target);
  // The bytes SerializeUnknownFields writes.
  static int ComputeUnknownFieldsSize(const UnknownFieldSet& unknown_fields);
};

// A field skipper that keeps what it skips in an UnknownFieldSet.
class UnknownFieldSetFieldSkipper : public FieldSkipper {
 public:
  explicit UnknownFieldSetFieldSkipper(UnknownFieldSet* unknown_fields) : unknown_fields_(unknown_fields) {}
  ~UnknownFieldSetFieldSkipper() override;

  bool SkipField(io::CodedInputStream* input, uint32 tag) override;
  bool SkipMessage(io::CodedInputStream* input) override;
  // Keeps the value as a varint record, sign-extended to 64 bits.
  void SkipUnknownEnum(int field_number, int value) override;

 private:
  UnknownFieldSet* unknown_fields_;
};

}  // namespace vorlix::protobuf
