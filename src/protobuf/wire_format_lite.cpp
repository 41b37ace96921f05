/*
 * Holds the two lookup tables by field type, the skipping of fields without keeping them, and the
 * string, group and message routines that need the full MessageLite type. SkipField and
 * SkipMessage call one another to get through nested groups. Reading a submessage passes a merge
 * callback to the shared body readers in the header. Writing relies on sizes cached earlier by
 * ByteSize(), so sizing must come first and the message must not change in between.
 */
#include "protobuf/wire_format_lite.h"

#include "protobuf/message_lite.h"

namespace vorlix::protobuf {

// Position is the key, so the entries must follow the numeric order of FieldType: TYPE_SINT32 is
// 17, and entry 17 is VARINT. A group maps to its start tag; the end tag has to be handled
// separately.
const int WireFormatLite::kWireTypeForFieldType[MAX_FIELD_TYPE + 1] = {
    -1,                         // no type
    WIRETYPE_FIXED64,           // TYPE_DOUBLE
    WIRETYPE_FIXED32,           // TYPE_FLOAT
    WIRETYPE_VARINT,            // TYPE_INT64
    WIRETYPE_VARINT,            // TYPE_UINT64
    WIRETYPE_VARINT,            // TYPE_INT32
    WIRETYPE_FIXED64,           // TYPE_FIXED64
    WIRETYPE_FIXED32,           // TYPE_FIXED32
    WIRETYPE_VARINT,            // TYPE_BOOL
    WIRETYPE_LENGTH_DELIMITED,  // TYPE_STRING
    WIRETYPE_START_GROUP,       // TYPE_GROUP
    WIRETYPE_LENGTH_DELIMITED,  // TYPE_MESSAGE
    WIRETYPE_LENGTH_DELIMITED,  // TYPE_BYTES
    WIRETYPE_VARINT,            // TYPE_UINT32
    WIRETYPE_VARINT,            // TYPE_ENUM
    WIRETYPE_FIXED32,           // TYPE_SFIXED32
    WIRETYPE_FIXED64,           // TYPE_SFIXED64
    WIRETYPE_VARINT,            // TYPE_SINT32
    WIRETYPE_VARINT,            // TYPE_SINT64
};

// Several encodings share a C++ type (INT32, SFIXED32 and SINT32 are all held as int32), so this
// mapping cannot be inverted.
const int WireFormatLite::kFieldTypeToCppTypeMap[MAX_FIELD_TYPE + 1] = {
    0,                // no type
    CPPTYPE_DOUBLE,   // TYPE_DOUBLE
    CPPTYPE_FLOAT,    // TYPE_FLOAT
    CPPTYPE_INT64,    // TYPE_INT64
    CPPTYPE_UINT64,   // TYPE_UINT64
    CPPTYPE_INT32,    // TYPE_INT32
    CPPTYPE_UINT64,   // TYPE_FIXED64
    CPPTYPE_UINT32,   // TYPE_FIXED32
    CPPTYPE_BOOL,     // TYPE_BOOL
    CPPTYPE_STRING,   // TYPE_STRING
    CPPTYPE_MESSAGE,  // TYPE_GROUP
    CPPTYPE_MESSAGE,  // TYPE_MESSAGE
    CPPTYPE_STRING,   // TYPE_BYTES
    CPPTYPE_UINT32,   // TYPE_UINT32
    CPPTYPE_ENUM,     // TYPE_ENUM
    CPPTYPE_INT32,    // TYPE_SFIXED32
    CPPTYPE_INT64,    // TYPE_SFIXED64
    CPPTYPE_INT32,    // TYPE_SINT32
    CPPTYPE_INT64,    // TYPE_SINT64
};

bool WireFormatLite::SkipField(io::CodedInputStream* input, uint32 tag) {
  // Field number 0 never occurs in valid data.
  if (GetTagFieldNumber(tag) == 0) return false;
  switch (GetTagWireType(tag)) {
    case WIRETYPE_VARINT: {
      uint64 value = 0;
      // The value is dropped, but it must still be decoded to find where the varint ends.
      return input->ReadVarint64(&value);
    }
    case WIRETYPE_FIXED64: {
      uint64 value = 0;
      return input->ReadLittleEndian64(&value);
    }
    case WIRETYPE_LENGTH_DELIMITED: {
      uint32 length = 0;
      if (!ReadLength(input, &length)) return false;
      return input->Skip(static_cast<int>(length));
    }
    case WIRETYPE_START_GROUP: {
      if (!input->IncrementRecursionDepth()) return false;
      if (!SkipMessage(input)) return false;
      input->DecrementRecursionDepth();
      // SkipMessage returns true at the end of input and at an end-group tag of whatever number,
      // so the number is compared here: group 2 opens with tag 19 and must end with 20.
      return input->LastTagWas(MakeTag(GetTagFieldNumber(tag), WIRETYPE_END_GROUP));
    }
    case WIRETYPE_END_GROUP:
      return false;
    case WIRETYPE_FIXED32: {
      uint32 value = 0;
      return input->ReadLittleEndian32(&value);
    }
  }
  return false;  // wire types 6 and 7
}

bool WireFormatLite::SkipMessage(io::CodedInputStream* input) {
  for (;;) {
    uint32 tag = input->ReadTag();
    if (tag == 0) return true;  // end of input or limit
    if (GetTagWireType(tag) == WIRETYPE_END_GROUP) return true;
    if (!SkipField(input, tag)) return false;
  }
}

void WireFormatLite::WriteString(int field_number, const std::string& value, io::CodedOutputStream* output) {
  // ReadLength refuses lengths above kint32max, so a longer string could not be read back; the
  // check runs before the tag goes out.
  VX_PB_CHECK(value.size() <= kint32max);
  WriteTag(field_number, WIRETYPE_LENGTH_DELIMITED, output);
  output->WriteVarint32(static_cast<uint32>(value.size()));
  output->WriteString(value);
}

bool WireFormatLite::ReadGroup(int field_number, io::CodedInputStream* input, MessageLite* value) {
  // A virtual call, so the message's dynamic type does the parsing; the NoVirtual form in the
  // header avoids that.
  return ReadGroupBody(field_number, input, [&] { return value->MergePartialFromCodedStream(input); });
}

bool WireFormatLite::ReadMessage(io::CodedInputStream* input, MessageLite* value) {
  return ReadMessageBody(input, [&] { return value->MergePartialFromCodedStream(input); });
}

void WireFormatLite::WriteGroup(int field_number, const MessageLite& value, io::CodedOutputStream* output) {
  WriteTag(field_number, WIRETYPE_START_GROUP, output);
  value.SerializeWithCachedSizes(output);
  WriteTag(field_number, WIRETYPE_END_GROUP, output);
}

void WireFormatLite::WriteMessage(int field_number, const MessageLite& value, io::CodedOutputStream* output) {
  WriteTag(field_number, WIRETYPE_LENGTH_DELIMITED, output);
  // The length goes out before the body, so a stale cached size would make a reader end the body
  // in the wrong place.
  output->WriteVarint32(static_cast<uint32>(value.GetCachedSize()));
  value.SerializeWithCachedSizes(output);
}

void WireFormatLite::WriteMessageDirect(int field_number, const MessageLite& value, io::CodedOutputStream* output) {
  const int size = value.GetCachedSize();
  WriteTag(field_number, WIRETYPE_LENGTH_DELIMITED, output);
  output->WriteVarint32(static_cast<uint32>(size));
  // A null result means the output cannot hand out size contiguous bytes; the body then goes
  // through the stream.
  uint8* target = output->TakeBufferSpace(size);
  if (target != nullptr) {
    value.SerializeWithCachedSizesToArray(target);
  } else {
    value.SerializeWithCachedSizes(output);
  }
}

int WireFormatLite::GroupSize(const MessageLite& value) { return value.ByteSize(); }

int WireFormatLite::MessageSize(const MessageLite& value) { return LengthDelimitedSize(value.ByteSize()); }

FieldSkipper::~FieldSkipper() = default;

bool FieldSkipper::SkipField(io::CodedInputStream* input, uint32 tag) { return WireFormatLite::SkipField(input, tag); }

bool FieldSkipper::SkipMessage(io::CodedInputStream* input) { return WireFormatLite::SkipMessage(input); }

void FieldSkipper::SkipUnknownEnum(int /*field_number*/, int /*value*/) {}

}  // namespace vorlix::protobuf
