// The rules of the binary wire format that need no reflection: tags, the
// field-type tables, zigzag coding, one read, write, write-to-array and size
// rule per scalar, string and bytes type, and field skipping.
#pragma once

#include <bit>
#include <string>

#include "protobuf/io/coded_stream.h"
#include "protobuf/repeated_field.h"
#include "protobuf/stubs/common.h"

namespace vorlix::protobuf {

// A forward declaration is enough: the inline members that call into a message are templates on
// its concrete type, and those taking MessageLite are defined in the source file, which includes
// the full class.
class MessageLite;

// A stateless set of static rules. Value readers expect the field's tag to have been consumed
// already and return false when the stream fails. Tagged writers emit the tag and then call the
// NoTag form. The ToArray forms check no bounds and return the position after the last byte, so
// the caller must first reserve room using the Size functions, and a value's size rule must match
// its write rule exactly.
class WireFormatLite {
 public:
  // These values fill the low three bits of a tag, so changing one changes the format. 6 and 7 fit
  // those bits without having a name here; GetTagWireType can still return them, so a switch over
  // its result needs a path for them.
  enum WireType {
    WIRETYPE_VARINT = 0,
    WIRETYPE_FIXED64 = 1,
    WIRETYPE_LENGTH_DELIMITED = 2,
    WIRETYPE_START_GROUP = 3,
    WIRETYPE_END_GROUP = 4,
    WIRETYPE_FIXED32 = 5,
  };

  // The values index the two tables below. MAX_FIELD_TYPE sizes those tables, so a new type must
  // raise it and add an entry to both.
  enum FieldType {
    TYPE_DOUBLE = 1,
    TYPE_FLOAT = 2,
    TYPE_INT64 = 3,
    TYPE_UINT64 = 4,
    TYPE_INT32 = 5,
    TYPE_FIXED64 = 6,
    TYPE_FIXED32 = 7,
    TYPE_BOOL = 8,
    TYPE_STRING = 9,
    TYPE_GROUP = 10,
    TYPE_MESSAGE = 11,
    TYPE_BYTES = 12,
    TYPE_UINT32 = 13,
    TYPE_ENUM = 14,
    TYPE_SFIXED32 = 15,
    TYPE_SFIXED64 = 16,
    TYPE_SINT32 = 17,
    TYPE_SINT64 = 18,
    MAX_FIELD_TYPE = 18,
  };

  enum CppType {
    CPPTYPE_INT32 = 1,
    CPPTYPE_INT64 = 2,
    CPPTYPE_UINT32 = 3,
    CPPTYPE_UINT64 = 4,
    CPPTYPE_DOUBLE = 5,
    CPPTYPE_FLOAT = 6,
    CPPTYPE_BOOL = 7,
    CPPTYPE_ENUM = 8,
    CPPTYPE_STRING = 9,
    CPPTYPE_MESSAGE = 10,
    MAX_CPPTYPE = 10,
  };

  static constexpr int kTagTypeBits = 3;
  static constexpr uint32 kTagTypeMask = (1u << kTagTypeBits) - 1;

  // Indexed by field type; index 0 holds no type (wire type -1, category 0).
  static const int kWireTypeForFieldType[MAX_FIELD_TYPE + 1];
  static const int kFieldTypeToCppTypeMap[MAX_FIELD_TYPE + 1];

  // There is no range check: type must lie between 1 and 18. Index 0 yields -1, which names no
  // wire type.
  static WireType WireTypeForFieldType(FieldType type) { return static_cast<WireType>(kWireTypeForFieldType[type]); }
  static CppType FieldTypeToCppType(FieldType type) { return static_cast<CppType>(kFieldTypeToCppTypeMap[type]); }

  // The number moves up three bits and the wire type fills the gap: field 5 with LENGTH_DELIMITED
  // gives 5 * 8 + 2 = 42. Shifting as uint32 lets a number up to 2^29 - 1 reach the top bit
  // without signed overflow; higher bits are lost.
  static constexpr uint32 MakeTag(int field_number, WireType type) {
    return (static_cast<uint32>(field_number) << kTagTypeBits) | static_cast<uint32>(type);
  }
  static constexpr WireType GetTagWireType(uint32 tag) { return static_cast<WireType>(tag & kTagTypeMask); }
  static constexpr int GetTagFieldNumber(uint32 tag) { return static_cast<int>(tag >> kTagTypeBits); }

  // The size of a field's tag (twice that for a group: start and end).
  static int TagSize(int field_number, FieldType type) {
    // The wire type does not affect the length, so VARINT serves for all of them. Field 16 makes
    // tag 128, two bytes, so a group with that number costs four.
    int size = io::CodedOutputStream::VarintSize32(MakeTag(field_number, WIRETYPE_VARINT));
    return type == TYPE_GROUP ? 2 * size : size;
  }

  // Gives small magnitudes of either sign small codes, so that they make short varints: 0, -1, 1,
  // -2 become 0, 1, 2, 3. n >> 31 is all ones for a negative n and 0 otherwise, and the xor then
  // flips the shifted bits: for -2, 0xFFFFFFFC becomes 3. The left shift is done unsigned so that
  // large values cannot overflow.
  static constexpr uint32 ZigZagEncode32(int32 n) {
    return (static_cast<uint32>(n) << 1) ^ static_cast<uint32>(n >> 31);
  }
  // The low bit carries the sign: ~(n & 1) + 1 negates it in two's complement, giving 0 for an
  // even n and all ones for an odd one. For 3, n >> 1 is 1, and 1 xor 0xFFFFFFFF is 0xFFFFFFFE,
  // which is -2.
  static constexpr int32 ZigZagDecode32(uint32 n) { return static_cast<int32>((n >> 1) ^ (~(n & 1) + 1)); }
  static constexpr uint64 ZigZagEncode64(int64 n) {
    return (static_cast<uint64>(n) << 1) ^ static_cast<uint64>(n >> 63);
  }
  static constexpr int64 ZigZagDecode64(uint64 n) { return static_cast<int64>((n >> 1) ^ (~(n & 1) + 1)); }

  // Reinterprets the bits instead of converting the number: 1.0f becomes 0x3F800000, and -0.0f
  // keeps its sign.
  static uint32 EncodeFloat(float value) { return std::bit_cast<uint32>(value); }
  static float DecodeFloat(uint32 value) { return std::bit_cast<float>(value); }
  static uint64 EncodeDouble(double value) { return std::bit_cast<uint64>(value); }
  static double DecodeDouble(uint64 value) { return std::bit_cast<double>(value); }

  // Skips one field of the given tag; false on malformed or truncated data,
  // an end-group tag, wire types 6 and 7, and field number 0.
  static bool SkipField(io::CodedInputStream* input, uint32 tag);
  // Skips fields until the input ends (true) or an end-group tag (true).
  static bool SkipMessage(io::CodedInputStream* input);

  static void WriteTag(int field_number, WireType type, io::CodedOutputStream* output) {
    output->WriteTag(MakeTag(field_number, type));
  }
  static uint8* WriteTagToArray(int field_number, WireType type, uint8* target) {
    return io::CodedOutputStream::WriteTagToArray(MakeTag(field_number, type), target);
  }

  // The per-type rules: Read<Name>(input, value), Write<Name>NoTag(value,
  // output) and Write<Name>NoTagToArray(value, target) below; the tagged
  // forms Write<Name>(number, value, output) and Write<Name>ToArray(number,
  // value, target) write the tag first.
  //
  // int32 and enum read the low 32 bits of any varint and write negative
  // values sign-extended, as ten bytes.
  static bool ReadInt32(io::CodedInputStream* input, int32* value) { return ReadVarint32As(input, value); }
  static bool ReadEnum(io::CodedInputStream* input, int* value) { return ReadVarint32As(input, value); }
  static bool ReadInt64(io::CodedInputStream* input, int64* value) { return ReadVarint64As(input, value); }
  static bool ReadUInt32(io::CodedInputStream* input, uint32* value) { return input->ReadVarint32(value); }
  static bool ReadUInt64(io::CodedInputStream* input, uint64* value) { return input->ReadVarint64(value); }
  static bool ReadSInt32(io::CodedInputStream* input, int32* value) {
    // Decoded into a local first, so a failed read leaves the caller's value as it was.
    uint32 raw = 0;
    if (!input->ReadVarint32(&raw)) return false;
    *value = ZigZagDecode32(raw);
    return true;
  }
  static bool ReadSInt64(io::CodedInputStream* input, int64* value) {
    uint64 raw = 0;
    if (!input->ReadVarint64(&raw)) return false;
    *value = ZigZagDecode64(raw);
    return true;
  }
  static bool ReadFixed32(io::CodedInputStream* input, uint32* value) { return input->ReadLittleEndian32(value); }
  static bool ReadFixed64(io::CodedInputStream* input, uint64* value) { return input->ReadLittleEndian64(value); }
  // The word type given here fixes how many bytes are read, 4 or 8; the destination must have the
  // same size, or the bit_cast in ReadFixedAs does not compile.
  static bool ReadSFixed32(io::CodedInputStream* input, int32* value) { return ReadFixedAs<uint32>(input, value); }
  static bool ReadSFixed64(io::CodedInputStream* input, int64* value) { return ReadFixedAs<uint64>(input, value); }
  static bool ReadFloat(io::CodedInputStream* input, float* value) { return ReadFixedAs<uint32>(input, value); }
  static bool ReadDouble(io::CodedInputStream* input, double* value) { return ReadFixedAs<uint64>(input, value); }
  static bool ReadBool(io::CodedInputStream* input, bool* value) {
    uint32 raw = 0;
    if (!input->ReadVarint32(&raw)) return false;
    *value = raw != 0;
    return true;
  }

  using Out = io::CodedOutputStream;
  // The sign is extended to 64 bits so that a reader using int64 sees the same number; written as
  // a plain uint32 varint, -1 would reach such a reader as 4294967295.
  static void WriteInt32NoTag(int32 value, Out* output) { output->WriteVarintSigned32(value); }
  static void WriteEnumNoTag(int value, Out* output) { output->WriteVarintSigned32(value); }
  static void WriteInt64NoTag(int64 value, Out* output) { output->WriteVarint64(static_cast<uint64>(value)); }
  static void WriteUInt32NoTag(uint32 value, Out* output) { output->WriteVarint32(value); }
  static void WriteUInt64NoTag(uint64 value, Out* output) { output->WriteVarint64(value); }
  static void WriteSInt32NoTag(int32 value, Out* output) { output->WriteVarint32(ZigZagEncode32(value)); }
  static void WriteSInt64NoTag(int64 value, Out* output) { output->WriteVarint64(ZigZagEncode64(value)); }
  static void WriteFixed32NoTag(uint32 value, Out* output) { output->WriteLittleEndian32(value); }
  static void WriteFixed64NoTag(uint64 value, Out* output) { output->WriteLittleEndian64(value); }
  static void WriteSFixed32NoTag(int32 value, Out* output) { output->WriteLittleEndian32(static_cast<uint32>(value)); }
  static void WriteSFixed64NoTag(int64 value, Out* output) { output->WriteLittleEndian64(static_cast<uint64>(value)); }
  static void WriteFloatNoTag(float value, Out* output) { output->WriteLittleEndian32(EncodeFloat(value)); }
  static void WriteDoubleNoTag(double value, Out* output) { output->WriteLittleEndian64(EncodeDouble(value)); }
  static void WriteBoolNoTag(bool value, Out* output) { output->WriteVarint32(value ? 1 : 0); }

  // The returned pointer is where the next write starts, so calls can be chained. Int32Size gives
  // the room this one needs, up to ten bytes for a negative value.
  static uint8* WriteInt32NoTagToArray(int32 value, uint8* target) { return Out::WriteVarintSigned32ToArray(value, target); }
  static uint8* WriteEnumNoTagToArray(int value, uint8* target) { return Out::WriteVarintSigned32ToArray(value, target); }
  static uint8* WriteInt64NoTagToArray(int64 value, uint8* target) {
    return Out::WriteVarint64ToArray(static_cast<uint64>(value), target);
  }
  static uint8* WriteUInt32NoTagToArray(uint32 value, uint8* target) { return Out::WriteVarint32ToArray(value, target); }
  static uint8* WriteUInt64NoTagToArray(uint64 value, uint8* target) { return Out::WriteVarint64ToArray(value, target); }
  static uint8* WriteSInt32NoTagToArray(int32 value, uint8* target) {
    return Out::WriteVarint32ToArray(ZigZagEncode32(value), target);
  }
  static uint8* WriteSInt64NoTagToArray(int64 value, uint8* target) {
    return Out::WriteVarint64ToArray(ZigZagEncode64(value), target);
  }
  static uint8* WriteFixed32NoTagToArray(uint32 value, uint8* target) {
    return Out::WriteLittleEndian32ToArray(value, target);
  }
  static uint8* WriteFixed64NoTagToArray(uint64 value, uint8* target) {
    return Out::WriteLittleEndian64ToArray(value, target);
  }
  static uint8* WriteSFixed32NoTagToArray(int32 value, uint8* target) {
    return Out::WriteLittleEndian32ToArray(static_cast<uint32>(value), target);
  }
  static uint8* WriteSFixed64NoTagToArray(int64 value, uint8* target) {
    return Out::WriteLittleEndian64ToArray(static_cast<uint64>(value), target);
  }
  static uint8* WriteFloatNoTagToArray(float value, uint8* target) {
    return Out::WriteLittleEndian32ToArray(EncodeFloat(value), target);
  }
  static uint8* WriteDoubleNoTagToArray(double value, uint8* target) {
    return Out::WriteLittleEndian64ToArray(EncodeDouble(value), target);
  }
  static uint8* WriteBoolNoTagToArray(bool value, uint8* target) { return Out::WriteVarint32ToArray(value ? 1 : 0, target); }

// Generates Write<Name> and Write<Name>ToArray from the NoTag forms above, which must exist under
// the pasted names. In the array form the tag is written while the inner argument is evaluated,
// and the pointer it returns is where the value starts. WriteInt32 for field 3 and value 200 emits
// tag 24 and then the varint, as bytes 18 C8 01.
#define VX_PB_TAGGED_WRITERS(Name, CType, WIRE_TYPE)                                           \
  static void Write##Name(int field_number, CType value, Out* output) {                        \
    WriteTag(field_number, WIRE_TYPE, output);                                                 \
    Write##Name##NoTag(value, output);                                                         \
  }                                                                                            \
  static uint8* Write##Name##ToArray(int field_number, CType value, uint8* target) {           \
    return Write##Name##NoTagToArray(value, WriteTagToArray(field_number, WIRE_TYPE, target)); \
  }
  // The wire type in a row has to agree with kWireTypeForFieldType and with what the NoTag writer
  // emits; a mismatch would make a reader consume the wrong number of bytes.
  VX_PB_TAGGED_WRITERS(Int32, int32, WIRETYPE_VARINT)
  VX_PB_TAGGED_WRITERS(Enum, int, WIRETYPE_VARINT)
  VX_PB_TAGGED_WRITERS(Int64, int64, WIRETYPE_VARINT)
  VX_PB_TAGGED_WRITERS(UInt32, uint32, WIRETYPE_VARINT)
  VX_PB_TAGGED_WRITERS(UInt64, uint64, WIRETYPE_VARINT)
  VX_PB_TAGGED_WRITERS(SInt32, int32, WIRETYPE_VARINT)
  VX_PB_TAGGED_WRITERS(SInt64, int64, WIRETYPE_VARINT)
  VX_PB_TAGGED_WRITERS(Fixed32, uint32, WIRETYPE_FIXED32)
  VX_PB_TAGGED_WRITERS(Fixed64, uint64, WIRETYPE_FIXED64)
  VX_PB_TAGGED_WRITERS(SFixed32, int32, WIRETYPE_FIXED32)
  VX_PB_TAGGED_WRITERS(SFixed64, int64, WIRETYPE_FIXED64)
  VX_PB_TAGGED_WRITERS(Float, float, WIRETYPE_FIXED32)
  VX_PB_TAGGED_WRITERS(Double, double, WIRETYPE_FIXED64)
  VX_PB_TAGGED_WRITERS(Bool, bool, WIRETYPE_VARINT)
#undef VX_PB_TAGGED_WRITERS

  // Strings and bytes: a 32-bit varint length, then that many bytes.
  static bool ReadString(io::CodedInputStream* input, std::string* value) {
    uint32 length = 0;
    if (!ReadLength(input, &length)) return false;
    return input->ReadString(value, static_cast<int>(length));
  }
  // The length of a length-delimited field: false unless below 2^31 (a
  // longer encoding is not cut to its low 32 bits).
  static bool ReadLength(io::CodedInputStream* input, uint32* length) {
    uint64 value = 0;
    // Reading 64 bits makes an oversized length visible: 4294967301 is refused, where its low 32
    // bits alone would pass as 5. On failure the caller's length is not written.
    if (!input->ReadVarint64(&value) || value > static_cast<uint64>(kint32max)) return false;
    *length = static_cast<uint32>(value);
    return true;
  }
  static bool ReadBytes(io::CodedInputStream* input, std::string* value) { return ReadString(input, value); }
  static void WriteString(int field_number, const std::string& value, io::CodedOutputStream* output);
  static void WriteBytes(int field_number, const std::string& value, io::CodedOutputStream* output) {
    WriteString(field_number, value, output);
  }
  static uint8* WriteStringToArray(int field_number, const std::string& value, uint8* target) {
    target = WriteTagToArray(field_number, WIRETYPE_LENGTH_DELIMITED, target);
    target = io::CodedOutputStream::WriteVarint32ToArray(static_cast<uint32>(value.size()), target);
    return io::CodedOutputStream::WriteStringToArray(value, target);
  }
  static uint8* WriteBytesToArray(int field_number, const std::string& value, uint8* target) {
    return WriteStringToArray(field_number, value, target);
  }

  // Groups and embedded messages. A group's body must end with the
  // end-group tag of its own field number. An embedded message's length
  // must lie below 2^31 and within the enclosing limit, and its parse must
  // end exactly at that length. Both count against the recursion limit.
  // The NoVirtual forms call the given class's own operations directly.
  static bool ReadGroup(int field_number, io::CodedInputStream* input, MessageLite* value);
  static bool ReadMessage(io::CodedInputStream* input, MessageLite* value);
  // The qualified call bypasses virtual dispatch, so value should really be a MessageType: an
  // override in a class derived from it would not run.
  template <typename MessageType>
  static bool ReadGroupNoVirtual(int field_number, io::CodedInputStream* input, MessageType* value) {
    return ReadGroupBody(field_number, input, [&] { return value->MessageType::MergePartialFromCodedStream(input); });
  }
  template <typename MessageType>
  static bool ReadMessageNoVirtual(io::CodedInputStream* input, MessageType* value) {
    return ReadMessageBody(input, [&] { return value->MessageType::MergePartialFromCodedStream(input); });
  }

  // A packed run: a length, then values without tags up to that length.
  // read_one() reads and stores one value.
  template <typename ReadOne>
  static bool ReadPackedRegion(io::CodedInputStream* input, ReadOne read_one) {
    uint32 length = 0;
    if (!ReadLength(input, &length)) return false;
    io::CodedInputStream::Limit old_limit = 0;
    // With the limit in place, a value that runs past the end of the run fails to read instead of
    // eating into the next field.
    if (!input->PushRegionLimit(length, &old_limit)) return false;
    // The length counts bytes, not values, so the loop runs until the region is used up. A length
    // of 0 stores nothing and succeeds.
    while (input->BytesUntilLimit() > 0) {
      if (!read_one()) return false;
    }
    return input->PopRegionLimit(old_limit);
  }
  // Read selects the decoding where the stored type alone cannot: ReadInt32 and ReadSInt32 both
  // fill an int32, but just the second undoes zigzag. Values added before a failure stay in the
  // container.
  template <typename Value, bool (*Read)(io::CodedInputStream*, Value*)>
  static bool ReadPackedPrimitive(io::CodedInputStream* input, RepeatedField<Value>* values) {
    return ReadPackedRegion(input, [&] {
      Value value{};
      if (!Read(input, &value)) return false;
      values->Add(value);
      return true;
    });
  }
  // One element of a repeated scalar whose tag was just read, then more
  // while the next tag is the same and the container has room for them.
  template <typename Value, bool (*Read)(io::CodedInputStream*, Value*)>
  static bool ReadRepeatedPrimitive(uint32 tag, io::CodedInputStream* input, RepeatedField<Value>* values) {
    Value value{};
    if (!Read(input, &value)) return false;
    values->Add(value);
    // The capacity test comes first, so that no tag is consumed when there is no room for its
    // value; the tag then stays in the stream for the caller. With size 3 and capacity 4, one more
    // value is taken at most.
    while (values->size() < values->Capacity() && input->ExpectTag(tag)) {
      if (!Read(input, &value)) return false;
      values->Add(value);
    }
    return true;
  }

  // Writers: a group is its start tag, the body with its cached size, its
  // end tag; a message its tag, the cached size as a varint, the body.
  static void WriteGroup(int field_number, const MessageLite& value, io::CodedOutputStream* output);
  static void WriteMessage(int field_number, const MessageLite& value, io::CodedOutputStream* output);
  // As WriteMessage, the body written in place when the output can hand
  // out that many bytes.
  static void WriteMessageDirect(int field_number, const MessageLite& value, io::CodedOutputStream* output);
  template <typename MessageType>
  static void WriteMessageNoVirtual(int field_number, const MessageType& value, io::CodedOutputStream* output) {
    WriteTag(field_number, WIRETYPE_LENGTH_DELIMITED, output);
    // This must be the size ByteSize() cached for the present content, since the body is written
    // after it and nothing here compares the two.
    output->WriteVarint32(static_cast<uint32>(value.MessageType::GetCachedSize()));
    value.MessageType::SerializeWithCachedSizes(output);
  }
  template <typename MessageType>
  static uint8* WriteGroupNoVirtualToArray(int field_number, const MessageType& value, uint8* target) {
    // A group carries no length of its own; the end tag marks where it stops, which is why the
    // body is followed by a second tag with the same number.
    target = WriteTagToArray(field_number, WIRETYPE_START_GROUP, target);
    target = value.MessageType::SerializeWithCachedSizesToArray(target);
    return WriteTagToArray(field_number, WIRETYPE_END_GROUP, target);
  }
  template <typename MessageType>
  static uint8* WriteMessageNoVirtualToArray(int field_number, const MessageType& value, uint8* target) {
    target = WriteTagToArray(field_number, WIRETYPE_LENGTH_DELIMITED, target);
    target = io::CodedOutputStream::WriteVarint32ToArray(static_cast<uint32>(value.MessageType::GetCachedSize()), target);
    return value.MessageType::SerializeWithCachedSizesToArray(target);
  }
  // A message field with no body: its tag and the length 0.
  static void WriteEmptyMessage(int field_number, io::CodedOutputStream* output) {
    WriteTag(field_number, WIRETYPE_LENGTH_DELIMITED, output);
    output->WriteVarint32(0);
  }
  static uint8* WriteEmptyMessageToArray(int field_number, uint8* target) {
    target = WriteTagToArray(field_number, WIRETYPE_LENGTH_DELIMITED, target);
    *target = 0;
    return target + 1;
  }

  // Value sizes of groups (the tags counted separately) and messages.
  static int GroupSize(const MessageLite& value);
  static int MessageSize(const MessageLite& value);
  template <typename MessageType>
  static int GroupSizeNoVirtual(const MessageType& value) {
    // ByteSize() also refreshes the cached sizes that the writers use later, so sizing must run
    // before writing.
    return value.MessageType::ByteSize();
  }
  template <typename MessageType>
  static int MessageSizeNoVirtual(const MessageType& value) {
    return LengthDelimitedSize(value.MessageType::ByteSize());
  }
  // The size of the length prefix plus the body: 300 bytes need a two-byte prefix, giving 302. The
  // length must not be negative, as the cast would turn it into a huge number.
  static int LengthDelimitedSize(int length) {
    return io::CodedOutputStream::VarintSize32(static_cast<uint32>(length)) + length;
  }

  // Value sizes, without the tag.
  static constexpr int kFixed32Size = 4;
  static constexpr int kFixed64Size = 8;
  static constexpr int kSFixed32Size = 4;
  static constexpr int kSFixed64Size = 8;
  static constexpr int kFloatSize = 4;
  static constexpr int kDoubleSize = 8;
  static constexpr int kBoolSize = 1;
  // Has to use the signed rule, matching the writer: -1 takes ten bytes, while VarintSize32 of the
  // same bits would count five.
  static int Int32Size(int32 value) { return io::CodedOutputStream::VarintSizeSigned32(value); }
  static int EnumSize(int value) { return io::CodedOutputStream::VarintSizeSigned32(value); }
  static int Int64Size(int64 value) { return io::CodedOutputStream::VarintSize64(static_cast<uint64>(value)); }
  static int UInt32Size(uint32 value) { return io::CodedOutputStream::VarintSize32(value); }
  static int UInt64Size(uint64 value) { return io::CodedOutputStream::VarintSize64(value); }
  // Measured after zigzag, as it is written: -64 becomes 127 and takes one byte, 64 becomes 128
  // and takes two.
  static int SInt32Size(int32 value) { return io::CodedOutputStream::VarintSize32(ZigZagEncode32(value)); }
  static int SInt64Size(int64 value) { return io::CodedOutputStream::VarintSize64(ZigZagEncode64(value)); }
  static int StringSize(const std::string& value) {
    return io::CodedOutputStream::VarintSize32(static_cast<uint32>(value.size())) + static_cast<int>(value.size());
  }
  static int BytesSize(const std::string& value) { return StringSize(value); }

 private:
  // The merge step can succeed both at an end-group tag and at the end of input, so LastTagWas has
  // the final word: group 1 must close with tag 12, and a truncated group or another group's end
  // tag fails.
  template <typename Merge>
  static bool ReadGroupBody(int field_number, io::CodedInputStream* input, Merge merge) {
    if (!input->IncrementRecursionDepth()) return false;
    if (!merge()) return false;
    input->DecrementRecursionDepth();
    return input->LastTagWas(MakeTag(field_number, WIRETYPE_END_GROUP));
  }
  // The length is read before the limit is pushed, because the limit counts from the position
  // after it. The old limit is restored on success so that the enclosing message can go on with
  // its next field.
  template <typename Merge>
  static bool ReadMessageBody(io::CodedInputStream* input, Merge merge) {
    uint32 length = 0;
    if (!ReadLength(input, &length)) return false;
    if (!input->IncrementRecursionDepth()) return false;
    io::CodedInputStream::Limit old_limit = 0;
    if (!input->PushRegionLimit(length, &old_limit)) return false;
    // Merging can also stop successfully at a stray end-group tag; ConsumedEntireMessage rejects
    // that, since a message must end by its length.
    if (!merge() || !input->ConsumedEntireMessage()) return false;
    if (!input->PopRegionLimit(old_limit)) return false;
    input->DecrementRecursionDepth();
    return true;
  }
  // Keeps the low 32 bits as two's complement: -1 arrives as the ten-byte varint 2^64 - 1, is cut
  // to 0xFFFFFFFF and casts back to -1.
  template <typename Signed>
  static bool ReadVarint32As(io::CodedInputStream* input, Signed* value) {
    uint32 raw = 0;
    if (!input->ReadVarint32(&raw)) return false;
    *value = static_cast<Signed>(raw);
    return true;
  }
  template <typename Signed>
  static bool ReadVarint64As(io::CodedInputStream* input, Signed* value) {
    uint64 raw = 0;
    if (!input->ReadVarint64(&raw)) return false;
    *value = static_cast<Signed>(raw);
    return true;
  }
  // A fixed-width word read as a signed integer or IEEE bits.
  template <typename Word, typename Value>
  static bool ReadFixedAs(io::CodedInputStream* input, Value* value) {
    Word raw = 0;
    bool read;
    // A plain if would not compile, since the pointer to raw has the wrong type for the branch not
    // taken.
    if constexpr (sizeof(Word) == 4) {
      read = input->ReadLittleEndian32(&raw);
    } else {
      read = input->ReadLittleEndian64(&raw);
    }
    if (!read) return false;
    *value = std::bit_cast<Value>(raw);
    return true;
  }
};

// What a parser does with a field it does not know. The base skips it and
// ignores unknown enum values; a derived skipper may keep what it skips.
class FieldSkipper {
 public:
  FieldSkipper() = default;
  FieldSkipper(const FieldSkipper&) = delete;
  FieldSkipper& operator=(const FieldSkipper&) = delete;
  virtual ~FieldSkipper();

  // The base SkipMessage goes straight to WireFormatLite and does not call this virtual method, so
  // a derived class that wants to see the fields skipped there must override both.
  virtual bool SkipField(io::CodedInputStream* input, uint32 tag);
  virtual bool SkipMessage(io::CodedInputStream* input);
  virtual void SkipUnknownEnum(int field_number, int value);
};

}  // namespace vorlix::protobuf
