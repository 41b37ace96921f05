/*
 * Moves unrecognised fields between the wire and an UnknownFieldSet. SkipMessage reads tags in a
 * loop and passes them to SkipField, which calls back into SkipMessage for a group, so nesting on
 * the wire becomes nesting of sets. Writing makes two passes: ComputeUnknownFieldsSize measures,
 * then SerializeUnknownFieldsToArray fills a buffer of that size, so the two must agree byte for
 * byte. UnknownFieldSetFieldSkipper offers the same reading through the FieldSkipper interface.
 */
#include "protobuf/wire_format.h"

#include <memory>

namespace vorlix::protobuf {

namespace {

using Lite = WireFormatLite;
using io::CodedOutputStream;

// Record kinds and wire types are numbered differently (TYPE_FIXED32 is 1, WIRETYPE_FIXED32 is 5),
// so the caller names the wire type.
uint32 RecordTag(const UnknownField& field, Lite::WireType type) { return Lite::MakeTag(field.number(), type); }

}  // namespace

// A null set still consumes the value, just without recording it. On failure the set may keep
// records added before the error, so a caller that needs all or nothing must parse into a
// temporary set.
bool WireFormat::SkipField(io::CodedInputStream* input, uint32 tag, UnknownFieldSet* unknown_fields) {
  int number = Lite::GetTagFieldNumber(tag);
  // Field number 0 never occurs in valid data; keeping it would write back
  // bytes that no reader accepts.
  if (number == 0) return false;

  switch (Lite::GetTagWireType(tag)) {
    case Lite::WIRETYPE_VARINT: {
      uint64 value = 0;
      if (!input->ReadVarint64(&value)) return false;
      if (unknown_fields != nullptr) unknown_fields->AddVarint(number, value);
      return true;
    }
    case Lite::WIRETYPE_FIXED64: {
      uint64 value = 0;
      if (!input->ReadLittleEndian64(&value)) return false;
      if (unknown_fields != nullptr) unknown_fields->AddFixed64(number, value);
      return true;
    }
    case Lite::WIRETYPE_LENGTH_DELIMITED: {
      // The same length rule as known fields: below 2^31, never cut to
      // its low 32 bits.
      uint32 length = 0;
      if (!Lite::ReadLength(input, &length)) return false;
      if (unknown_fields == nullptr) return input->Skip(static_cast<int>(length));
      return input->ReadString(unknown_fields->AddLengthDelimited(number), static_cast<int>(length));
    }
    case Lite::WIRETYPE_START_GROUP: {
      // The depth limit bounds the mutual recursion of SkipField and SkipMessage on deeply nested
      // input.
      if (!input->IncrementRecursionDepth()) return false;
      if (!SkipMessage(input, unknown_fields == nullptr ? nullptr : unknown_fields->AddGroup(number))) return false;
      input->DecrementRecursionDepth();
      // SkipMessage returns true at the end of input and at an end-group tag of whatever number,
      // so the match is made here: group 5 opens with tag 43 and must close with 44.
      return input->LastTagWas(Lite::MakeTag(number, Lite::WIRETYPE_END_GROUP));
    }
    case Lite::WIRETYPE_END_GROUP:
      return false;
    case Lite::WIRETYPE_FIXED32: {
      uint32 value = 0;
      if (!input->ReadLittleEndian32(&value)) return false;
      if (unknown_fields != nullptr) unknown_fields->AddFixed32(number, value);
      return true;
    }
  }
  return false;  // wire types 6 and 7
}

bool WireFormat::SkipMessage(io::CodedInputStream* input, UnknownFieldSet* unknown_fields) {
  for (;;) {
    uint32 tag = input->ReadTag();
    if (tag == 0) return true;  // end of input or limit
    // The tag is consumed but not judged; matching it to the opening tag is left to the caller.
    if (Lite::GetTagWireType(tag) == Lite::WIRETYPE_END_GROUP) return true;
    if (!SkipField(input, tag, unknown_fields)) return false;
  }
}

void WireFormat::SerializeUnknownFields(const UnknownFieldSet& unknown_fields, io::CodedOutputStream* output) {
  // Written in place when the current buffer has room, else through a
  // scratch array: one writer serves both.
  int size = ComputeUnknownFieldsSize(unknown_fields);
  if (uint8* target = output->TakeBufferSpace(size)) {
    SerializeUnknownFieldsToArray(unknown_fields, target);
    return;
  }
  std::unique_ptr<uint8[]> scratch(new uint8[static_cast<size_t>(size)]);
  SerializeUnknownFieldsToArray(unknown_fields, scratch.get());
  output->WriteRaw(scratch.get(), size);
}

// Does no bounds checks: target must have room for ComputeUnknownFieldsSize() bytes. Returns the
// position after the last byte written, which lets the recursive call for a group place its body
// between the two tags.
uint8* WireFormat::SerializeUnknownFieldsToArray(const UnknownFieldSet& unknown_fields, uint8* target) {
  for (int i = 0; i < unknown_fields.field_count(); ++i) {
    const UnknownField& field = unknown_fields.field(i);
    switch (field.type()) {
      case UnknownField::TYPE_VARINT:
        target = CodedOutputStream::WriteTagToArray(RecordTag(field, Lite::WIRETYPE_VARINT), target);
        target = CodedOutputStream::WriteVarint64ToArray(field.varint(), target);
        break;
      case UnknownField::TYPE_FIXED32:
        target = CodedOutputStream::WriteTagToArray(RecordTag(field, Lite::WIRETYPE_FIXED32), target);
        target = CodedOutputStream::WriteLittleEndian32ToArray(field.fixed32(), target);
        break;
      case UnknownField::TYPE_FIXED64:
        target = CodedOutputStream::WriteTagToArray(RecordTag(field, Lite::WIRETYPE_FIXED64), target);
        target = CodedOutputStream::WriteLittleEndian64ToArray(field.fixed64(), target);
        break;
      case UnknownField::TYPE_LENGTH_DELIMITED:
        target = CodedOutputStream::WriteTagToArray(RecordTag(field, Lite::WIRETYPE_LENGTH_DELIMITED), target);
        target = CodedOutputStream::WriteVarint32ToArray(static_cast<uint32>(field.length_delimited().size()), target);
        target = CodedOutputStream::WriteStringToArray(field.length_delimited(), target);
        break;
      case UnknownField::TYPE_GROUP:
        target = CodedOutputStream::WriteTagToArray(RecordTag(field, Lite::WIRETYPE_START_GROUP), target);
        target = SerializeUnknownFieldsToArray(field.group(), target);
        target = CodedOutputStream::WriteTagToArray(RecordTag(field, Lite::WIRETYPE_END_GROUP), target);
        break;
    }
  }
  return target;
}

int WireFormat::ComputeUnknownFieldsSize(const UnknownFieldSet& unknown_fields) {
  int size = 0;
  for (int i = 0; i < unknown_fields.field_count(); ++i) {
    const UnknownField& field = unknown_fields.field(i);
    // The wire type fills the tag's low three bits and cannot change its varint length, so VARINT
    // stands in for the real one: field 15 gives tags 120 to 125, one byte, and field 16 starts at
    // 128, two bytes.
    size += CodedOutputStream::VarintSize32(RecordTag(field, Lite::WIRETYPE_VARINT));
    switch (field.type()) {
      case UnknownField::TYPE_VARINT:
        size += CodedOutputStream::VarintSize64(field.varint());
        break;
      case UnknownField::TYPE_FIXED32:
        size += 4;
        break;
      case UnknownField::TYPE_FIXED64:
        size += 8;
        break;
      case UnknownField::TYPE_LENGTH_DELIMITED:
        size += CodedOutputStream::VarintSize32(static_cast<uint32>(field.length_delimited().size())) +
                static_cast<int>(field.length_delimited().size());
        break;
      case UnknownField::TYPE_GROUP:
        // The start tag was counted above the switch, so just the body and the end tag are added.
        size += ComputeUnknownFieldsSize(field.group()) +
                CodedOutputStream::VarintSize32(RecordTag(field, Lite::WIRETYPE_END_GROUP));
        break;
    }
  }
  return size;
}

// The set is not owned and must outlive the skipper.
UnknownFieldSetFieldSkipper::~UnknownFieldSetFieldSkipper() = default;

bool UnknownFieldSetFieldSkipper::SkipField(io::CodedInputStream* input, uint32 tag) {
  return WireFormat::SkipField(input, tag, unknown_fields_);
}

bool UnknownFieldSetFieldSkipper::SkipMessage(io::CodedInputStream* input) {
  return WireFormat::SkipMessage(input, unknown_fields_);
}

void UnknownFieldSetFieldSkipper::SkipUnknownEnum(int field_number, int value) {
  // Going through int64 extends the sign, so -1 becomes 2^64 - 1, the form a negative enum value
  // has on the wire. Unlike the two methods above, this one needs a set that is not null.
  unknown_fields_->AddVarint(field_number, static_cast<uint64>(static_cast<int64>(value)));
}

}  // namespace vorlix::protobuf
