// The wire format over reflection: parsing, writing and sizing any message
// through its Reflection (the MessageSet form included), and skipping
// fields into an UnknownFieldSet, writing and sizing such a set.
#pragma once

#include "protobuf/io/coded_stream.h"
#include "protobuf/unknown_field_set.h"
#include "protobuf/wire_format_lite.h"

namespace vorlix::protobuf {

class FieldDescriptor;
class Message;

class WireFormat {
 public:
  // Merges the input into the message until it ends or an end-group tag;
  // required fields are not checked. False on malformed input, keeping
  // what was merged.
  static bool ParseAndMergePartial(io::CodedInputStream* input, Message* message);
  // One field whose tag was just read; field null: kept unknown.
  static bool ParseAndMergeField(uint32 tag, const FieldDescriptor* field, Message* message,
                                 io::CodedInputStream* input);
  // One MessageSet item after its start tag, up to its end tag.
  static bool ParseAndMergeMessageSetItem(io::CodedInputStream* input, Message* message);

  // Writes the message with the cached sizes; `size` is what ByteSize()
  // announced, and writing any other number of bytes is a failed check.
  static void SerializeWithCachedSizes(const Message& message, int size, io::CodedOutputStream* output);
  static void SerializeFieldWithCachedSizes(const FieldDescriptor* field, const Message& message,
                                            io::CodedOutputStream* output);
  // Bytes SerializeWithCachedSizes writes (sub-messages cache their sizes).
  static int ByteSize(const Message& message);
  // One field's bytes, tags included.
  static int FieldByteSize(const FieldDescriptor* field, const Message& message);
  // One field's values without tags and without a packed length prefix.
  static int FieldValuesByteSize(const FieldDescriptor* field, const Message& message);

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
  // Writes every length-delimited record as a MessageSet item whose type id
  // is the record's number; other records are dropped.
  static void SerializeUnknownMessageSetItems(const UnknownFieldSet& unknown_fields, io::CodedOutputStream* output);
  static int ComputeUnknownMessageSetItemsSize(const UnknownFieldSet& unknown_fields);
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
