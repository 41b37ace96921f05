// Wire-format rules, field skipping and the unknown-field set.
#include <limits>

#include "pb_test_util.h"
#include "protobuf/io/coded_stream.h"
#include "protobuf/io/zero_copy_stream_impl.h"
#include "protobuf/unknown_field_set.h"
#include "protobuf/wire_format.h"
#include "protobuf/wire_format_lite.h"

namespace pb = vorlix::protobuf;
namespace io = vorlix::protobuf::io;
using Lite = pb::WireFormatLite;
using pbtest::Bytes;

namespace {

// The pointer refers to the string's own memory, so the string must outlive every stream built on
// it and must not change meanwhile.
const pb::uint8* Data(const std::string& bytes) { return reinterpret_cast<const pb::uint8*>(bytes.data()); }

// Writes through a coded stream over a string.
template <typename Body>
std::string Written(Body body) {
  std::string bytes;
  {
    // The inner block matters. The coded stream is destroyed first and gives the unused part of
    // its buffer back to the string stream. Read before that, the string could still end in spare
    // bytes.
    io::StringOutputStream output(&bytes);
    io::CodedOutputStream coded(&output);
    body(&coded);
  }
  return bytes;
}

TEST(ProtobufWireLite, TagsTablesAndZigZag) {
  // A tag is the field number shifted left by three, with the wire type in the low bits: 1 * 8 + 2
  // = 10. The next two lines take one apart again: 0x7FFFFFF8 >> 3 is 268435455 and its low bits
  // are 0.
  EXPECT_EQ(Lite::MakeTag(1, Lite::WIRETYPE_LENGTH_DELIMITED), 10u);
  EXPECT_EQ(Lite::GetTagFieldNumber(0x7FFFFFF8u), 268435455);
  EXPECT_EQ(Lite::GetTagWireType(0x7FFFFFF8u), Lite::WIRETYPE_VARINT);
  // ZigZag maps numbers of small magnitude to small codes by alternating the signs: 0, -1, 1, -2
  // become 0, 1, 2, 3. The extremes of int32 land on the two largest uint32 values.
  struct ZigZag {
    pb::int32 value;
    pb::uint32 encoded;
  } zigzags[] = {{0, 0}, {-1, 1}, {1, 2}, {-2, 3}, {2147483647, 4294967294u}, {-2147483647 - 1, 4294967295u}};
  for (const ZigZag& z : zigzags) {
    EXPECT_EQ(Lite::ZigZagEncode32(z.value), z.encoded);
    EXPECT_EQ(Lite::ZigZagDecode32(z.encoded), z.value);
    // The value is widened with its sign, and the 64-bit rule must give the same code as the
    // 32-bit one.
    EXPECT_EQ(Lite::ZigZagEncode64(z.value), z.encoded);
    EXPECT_EQ(Lite::ZigZagDecode64(z.encoded), z.value);
  }
  EXPECT_EQ(Lite::ZigZagEncode64(std::numeric_limits<pb::int64>::min()), ~pb::uint64{0});
  EXPECT_EQ(Lite::ZigZagDecode64(~pb::uint64{0}), std::numeric_limits<pb::int64>::min());

  // Field types start at 1, so slot 0 of each table belongs to no type. The tables are indexed by
  // the type directly.
  EXPECT_EQ(Lite::kWireTypeForFieldType[0], -1);
  EXPECT_EQ(Lite::kFieldTypeToCppTypeMap[0], 0);
  // The rows pair types that agree in one table and differ in the other: a group and a message are
  // both messages in C++, yet one is framed by tags and the other by a length.
  struct TypeRow {
    Lite::FieldType type;
    Lite::WireType wire;
    Lite::CppType cpp;
  } rows[] = {{Lite::TYPE_DOUBLE, Lite::WIRETYPE_FIXED64, Lite::CPPTYPE_DOUBLE},
              {Lite::TYPE_FLOAT, Lite::WIRETYPE_FIXED32, Lite::CPPTYPE_FLOAT},
              {Lite::TYPE_FIXED64, Lite::WIRETYPE_FIXED64, Lite::CPPTYPE_UINT64},
              {Lite::TYPE_GROUP, Lite::WIRETYPE_START_GROUP, Lite::CPPTYPE_MESSAGE},
              {Lite::TYPE_MESSAGE, Lite::WIRETYPE_LENGTH_DELIMITED, Lite::CPPTYPE_MESSAGE},
              {Lite::TYPE_BYTES, Lite::WIRETYPE_LENGTH_DELIMITED, Lite::CPPTYPE_STRING},
              {Lite::TYPE_ENUM, Lite::WIRETYPE_VARINT, Lite::CPPTYPE_ENUM},
              {Lite::TYPE_SFIXED32, Lite::WIRETYPE_FIXED32, Lite::CPPTYPE_INT32},
              {Lite::TYPE_SINT64, Lite::WIRETYPE_VARINT, Lite::CPPTYPE_INT64}};
  for (const TypeRow& row : rows) {
    EXPECT_EQ(Lite::WireTypeForFieldType(row.type), row.wire) << row.type;
    EXPECT_EQ(Lite::FieldTypeToCppType(row.type), row.cpp) << row.type;
  }
  // The tag of field 16 starts at 16 * 8 = 128 and needs two varint bytes. A group has a start and
  // an end tag, so it counts twice. Field 15 gives 120, which fits one byte.
  EXPECT_EQ(Lite::TagSize(16, Lite::TYPE_GROUP), 4);
  EXPECT_EQ(Lite::TagSize(15, Lite::TYPE_INT32), 1);
}

TEST(ProtobufWireLite, EveryScalarWritesReadsAndSizesAlike) {
  // For each rule: the bytes after the tag, the size rule's answer, and a
  // read back of the written value.
  struct Case {
    // Printed with each failure, since all rows run through the same expectations.
    const char* name;
    std::function<void(io::CodedOutputStream*)> write;
    std::function<pb::uint8*(pb::uint8*)> to_array;
    std::function<bool(io::CodedInputStream*)> reads_back;
    // Negative int32 and enum values are sign-extended to 64 bits, so they take ten bytes at seven
    // bits each. sint32 avoids this: -3 becomes 5, one byte. 300 is 2 * 128 + 44, so it is written
    // as 0xAC (44 with the continuation bit) and 0x02. Fixed-width values are little-endian.
    std::string value_bytes;
    // Counts the value without its tag, but with the length prefix for strings: "hey" gives 4 and
    // an empty value still gives 1.
    int size;
  } cases[] = {
      {"int32 -1", [](auto* o) { Lite::WriteInt32(1, -1, o); }, [](auto* t) { return Lite::WriteInt32ToArray(1, -1, t); },
       [](auto* i) { pb::int32 v; return Lite::ReadInt32(i, &v) && v == -1; },
       Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), Lite::Int32Size(-1)},
      {"enum -2", [](auto* o) { Lite::WriteEnum(1, -2, o); }, [](auto* t) { return Lite::WriteEnumToArray(1, -2, t); },
       [](auto* i) { int v; return Lite::ReadEnum(i, &v) && v == -2; },
       Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), Lite::EnumSize(-2)},
      {"int64", [](auto* o) { Lite::WriteInt64(1, 300, o); }, [](auto* t) { return Lite::WriteInt64ToArray(1, 300, t); },
       [](auto* i) { pb::int64 v; return Lite::ReadInt64(i, &v) && v == 300; }, Bytes({0xAC, 0x02}), Lite::Int64Size(300)},
      {"uint32", [](auto* o) { Lite::WriteUInt32(1, 5, o); }, [](auto* t) { return Lite::WriteUInt32ToArray(1, 5, t); },
       [](auto* i) { pb::uint32 v; return Lite::ReadUInt32(i, &v) && v == 5; }, Bytes({0x05}), Lite::UInt32Size(5)},
      {"uint64", [](auto* o) { Lite::WriteUInt64(1, 1ull << 63, o); },
       [](auto* t) { return Lite::WriteUInt64ToArray(1, 1ull << 63, t); },
       [](auto* i) { pb::uint64 v; return Lite::ReadUInt64(i, &v) && v == 1ull << 63; },
       Bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), Lite::UInt64Size(1ull << 63)},
      {"sint32", [](auto* o) { Lite::WriteSInt32(1, -3, o); }, [](auto* t) { return Lite::WriteSInt32ToArray(1, -3, t); },
       [](auto* i) { pb::int32 v; return Lite::ReadSInt32(i, &v) && v == -3; }, Bytes({0x05}), Lite::SInt32Size(-3)},
      {"sint64", [](auto* o) { Lite::WriteSInt64(1, -65, o); }, [](auto* t) { return Lite::WriteSInt64ToArray(1, -65, t); },
       [](auto* i) { pb::int64 v; return Lite::ReadSInt64(i, &v) && v == -65; }, Bytes({0x81, 0x01}), Lite::SInt64Size(-65)},
      {"fixed32", [](auto* o) { Lite::WriteFixed32(1, 0x01020304, o); },
       [](auto* t) { return Lite::WriteFixed32ToArray(1, 0x01020304, t); },
       [](auto* i) { pb::uint32 v; return Lite::ReadFixed32(i, &v) && v == 0x01020304; }, Bytes({4, 3, 2, 1}), 4},
      {"sfixed32", [](auto* o) { Lite::WriteSFixed32(1, -2, o); }, [](auto* t) { return Lite::WriteSFixed32ToArray(1, -2, t); },
       [](auto* i) { pb::int32 v; return Lite::ReadSFixed32(i, &v) && v == -2; }, Bytes({0xFE, 0xFF, 0xFF, 0xFF}), 4},
      {"fixed64", [](auto* o) { Lite::WriteFixed64(1, 7, o); }, [](auto* t) { return Lite::WriteFixed64ToArray(1, 7, t); },
       [](auto* i) { pb::uint64 v; return Lite::ReadFixed64(i, &v) && v == 7; }, Bytes({7, 0, 0, 0, 0, 0, 0, 0}), 8},
      {"sfixed64", [](auto* o) { Lite::WriteSFixed64(1, -1, o); }, [](auto* t) { return Lite::WriteSFixed64ToArray(1, -1, t); },
       [](auto* i) { pb::int64 v; return Lite::ReadSFixed64(i, &v) && v == -1; }, std::string(8, '\xFF'), 8},
      {"float", [](auto* o) { Lite::WriteFloat(1, 1.0f, o); }, [](auto* t) { return Lite::WriteFloatToArray(1, 1.0f, t); },
       [](auto* i) { float v; return Lite::ReadFloat(i, &v) && v == 1.0f; }, Bytes({0, 0, 0x80, 0x3F}), Lite::kFloatSize},
      {"double", [](auto* o) { Lite::WriteDouble(1, -2.0, o); }, [](auto* t) { return Lite::WriteDoubleToArray(1, -2.0, t); },
       [](auto* i) { double v; return Lite::ReadDouble(i, &v) && v == -2.0; }, Bytes({0, 0, 0, 0, 0, 0, 0, 0xC0}),
       Lite::kDoubleSize},
      {"bool", [](auto* o) { Lite::WriteBool(1, true, o); }, [](auto* t) { return Lite::WriteBoolToArray(1, true, t); },
       [](auto* i) { bool v; return Lite::ReadBool(i, &v) && v; }, Bytes({0x01}), Lite::kBoolSize},
      {"string", [](auto* o) { Lite::WriteString(1, "hey", o); }, [](auto* t) { return Lite::WriteStringToArray(1, "hey", t); },
       [](auto* i) { std::string v; return Lite::ReadString(i, &v) && v == "hey"; }, Bytes({3, 'h', 'e', 'y'}),
       Lite::StringSize("hey")},
      {"bytes", [](auto* o) { Lite::WriteBytes(1, "", o); }, [](auto* t) { return Lite::WriteBytesToArray(1, "", t); },
       [](auto* i) { std::string v = "x"; return Lite::ReadBytes(i, &v) && v.empty(); }, Bytes({0}), Lite::BytesSize("")},
  };
  for (const Case& c : cases) {
    std::string bytes = Written(c.write);
    // Stops before substr(1), which throws on an empty string.
    ASSERT_FALSE(bytes.empty()) << c.name;
    // Field number 1 gives a one-byte tag in every row, so dropping one byte leaves exactly the
    // value.
    EXPECT_EQ(bytes.substr(1), c.value_bytes) << c.name;
    EXPECT_EQ(static_cast<int>(c.value_bytes.size()), c.size) << c.name;
    // The array writers get nothing but a pointer and cannot check for room. The longest row needs
    // 11 bytes, one for the tag and ten for the varint.
    pb::uint8 array[32];
    pb::uint8* end = c.to_array(array);
    // The array writer returns the position after its last byte. Its output, tag included, must
    // equal that of the stream writer.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(array), static_cast<size_t>(end - array)), bytes) << c.name;
    io::CodedInputStream input(Data(bytes), static_cast<int>(bytes.size()));
    pb::uint32 tag = input.ReadTag();
    EXPECT_EQ(Lite::GetTagFieldNumber(tag), 1) << c.name;
    EXPECT_TRUE(c.reads_back(&input)) << c.name;
    // The reader must use up the value exactly. A correct value with bytes left over would still
    // be wrong.
    EXPECT_TRUE(input.ExpectAtEnd()) << c.name;
  }
  // A 32-bit read keeps the low 32 bits of a longer varint.
  std::string long_varint = Bytes({0x80, 0x80, 0x80, 0x80, 0x10});
  // The last byte contributes 0x10 << 28 = 2^32, whose low 32 bits are all zero.
  io::CodedInputStream input(Data(long_varint), 5);
  // Starts at 1 so that the 0 expected below must have been stored by the read.
  pb::int32 value = 1;
  ASSERT_TRUE(Lite::ReadInt32(&input, &value));
  EXPECT_EQ(value, 0);
}

TEST(ProtobufWireLite, SkipFieldAndMessage) {
  // The tag byte gives both parts: 0x0B is field 1 with wire type 3, a group start, and 0x0C is
  // its end. 0x14 is an end tag for field 2, so it cannot close group 1. A lone end tag is no
  // field that could be skipped, and field number 0 is refused whatever its wire type.
  struct Case {
    const char* name;
    std::string bytes;
    bool skips;
  } cases[] = {
      {"varint", Bytes({0x08, 0x96, 0x01}), true},
      {"fixed64", Bytes({0x09, 1, 2, 3, 4, 5, 6, 7, 8}), true},
      {"length", Bytes({0x0A, 0x02, 'a', 'b'}), true},
      {"length past the end", Bytes({0x0A, 0x05, 'a'}), false},
      {"group", Bytes({0x0B, 0x08, 0x01, 0x0C}), true},
      {"group ended by another number", Bytes({0x0B, 0x08, 0x01, 0x14}), false},
      {"end group", Bytes({0x0C}), false},
      {"fixed32", Bytes({0x0D, 1, 2, 3, 4}), true},
      {"wire type 6", Bytes({0x0E}), false},
      {"wire type 7", Bytes({0x0F}), false},
      {"field number 0", Bytes({0x02, 0x00}), false},
      {"truncated fixed32", Bytes({0x0D, 1, 2}), false},
  };
  for (const Case& c : cases) {
    io::CodedInputStream input(Data(c.bytes), static_cast<int>(c.bytes.size()));
    // SkipField expects the tag to have been read already and takes it as an argument. It reads
    // only what follows.
    pb::uint32 tag = input.ReadTag();
    pb::FieldSkipper skipper;
    EXPECT_EQ(skipper.SkipField(&input, tag), c.skips) << c.name;
    // The first stream is used up, so the second skipper gets a fresh one over the same bytes. One
    // discards the field and the other stores it in a set, but they must agree on what is valid.
    io::CodedInputStream again(Data(c.bytes), static_cast<int>(c.bytes.size()));
    pb::UnknownFieldSet kept;
    EXPECT_EQ(pb::WireFormat::SkipField(&again, again.ReadTag(), &kept), c.skips) << c.name;
  }
  // An end-group tag at the top of SkipMessage ends it with success.
  std::string top_end = Bytes({0x08, 0x01, 0x0C, 0x08});
  io::CodedInputStream input(Data(top_end), 4);
  // Skips field 1 and stops at the end tag 0x0C. The last byte is not read.
  EXPECT_TRUE(Lite::SkipMessage(&input));
  // Success alone does not say why the skipping stopped. A caller that expects a group's end
  // checks the last tag, and one that expects the end of input asks the question on the next line.
  EXPECT_TRUE(input.LastTagWas(0x0C));
  EXPECT_FALSE(input.ConsumedEntireMessage());
}

// Groups nested `depth` deep around one varint field.
std::string NestedGroups(int depth) {
  // 0x0B and 0x0C open and close group 1, and 0x10 0x01 is field 2 with the value 1. Depth 2 gives
  // 0B 0B 10 01 0C 0C.
  std::string bytes;
  for (int i = 0; i < depth; ++i) bytes += Bytes({0x0B});
  bytes += Bytes({0x10, 0x01});
  for (int i = 0; i < depth; ++i) bytes += Bytes({0x0C});
  return bytes;
}

TEST(ProtobufWireLite, GroupsNestUpToTheRecursionLimit) {
  // The limit is 100 levels, so these two depths lie on either side of it.
  for (int depth : {100, 101}) {
    std::string bytes = NestedGroups(depth);
    io::CodedInputStream input(Data(bytes), static_cast<int>(bytes.size()));
    // Both conditions are needed, because SkipMessage also reports success when it stops at an
    // end-group tag.
    EXPECT_EQ(Lite::SkipMessage(&input) && input.ConsumedEntireMessage(), depth == 100) << depth;
    pb::UnknownFieldSet set;
    // Building the set recurses for each group as well and must obey the same limit.
    EXPECT_EQ(set.ParseFromString(bytes), depth == 100) << depth;
  }
}

// ------------------------------------------------------------- unknown fields

std::string Serialised(const pb::UnknownFieldSet& set) {
  std::string bytes;
  // The tests compare sets through their serialised bytes, which cover numbers, types, values,
  // nesting and order at once.
  set.SerializeToString(&bytes);
  return bytes;
}

TEST(ProtobufUnknownFields, EveryKindRoundTripsByteForByte) {
  // The bytes can come back unchanged because each varint and length here is in its shortest form
  // and the fields are written in the order they were read. The last tag is 0xFFFFFFF8, the
  // largest field number shifted by three.
  std::string bytes = Bytes({
      0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01,  // 1: varint -1
      0x15, 1, 2, 3, 4,                                                  // 2: fixed32
      0x19, 1, 2, 3, 4, 5, 6, 7, 8,                                      // 3: fixed64
      0x22, 0x03, 'a', 0x00, 'c',                                        // 4: bytes
      0x2B,                                                              // 5: group {
      0x30, 0x01,                                                        //   6: varint
      0x3B, 0x42, 0x00, 0x3C,                                            //   7: group { 8: "" }
      0x2C,                                                              // }
      0xF8, 0xFF, 0xFF, 0xFF, 0x0F, 0x00,                                // 536870911: varint 0
  });
  pb::UnknownFieldSet set;
  ASSERT_TRUE(set.ParseFromString(bytes));
  // A group counts as one field of the set that holds it, so its members are not part of the six.
  ASSERT_EQ(set.field_count(), 6);
  EXPECT_EQ(set.field(0).type(), pb::UnknownField::TYPE_VARINT);
  EXPECT_EQ(set.field(0).varint(), ~pb::uint64{0});
  EXPECT_EQ(set.field(1).fixed32(), 0x04030201u);
  EXPECT_EQ(set.field(2).fixed64(), 0x0807060504030201ull);
  // The length is given because the value contains a NUL, where a plain literal would end.
  EXPECT_EQ(set.field(3).length_delimited(), std::string("a\0c", 3));
  const pb::UnknownFieldSet& group = set.field(4).group();
  ASSERT_EQ(group.field_count(), 2);
  // Field 7 is the second member of group 5 and is itself a group, whose only member is field 8.
  EXPECT_EQ(group.field(1).group().field(0).number(), 8);
  EXPECT_EQ(set.field(5).number(), 536870911);
  EXPECT_EQ(Serialised(set), bytes);
  EXPECT_EQ(pb::WireFormat::ComputeUnknownFieldsSize(set), static_cast<int>(bytes.size()));

  // The stream writer through buffers too small to take the set at once.
  std::vector<char> array(bytes.size());
  // Exactly as large as the computed size. One byte more from the writer would set the error state
  // that is checked below.
  io::ArrayOutputStream whole(array.data(), static_cast<int>(array.size()));
  {
    io::CodedOutputStream coded(&whole);
    pb::WireFormat::SerializeUnknownFields(set, &coded);
    EXPECT_FALSE(coded.HadError());
  }
  EXPECT_EQ(std::string(array.begin(), array.end()), bytes);
  std::string grown;
  {
    io::StringOutputStream output(&grown);
    io::CodedOutputStream coded(&output);
    coded.WriteRaw("0123456789abcde", 15);  // leaves one free byte of the first buffer
    pb::WireFormat::SerializeUnknownFields(set, &coded);
  }
  // Compared after the block has closed, when both streams are gone and the string has its final
  // length.
  EXPECT_EQ(grown, "0123456789abcde" + bytes);
}

TEST(ProtobufUnknownFields, BadInputFailsAndLeavesTheSetEmpty) {
  // Several rows begin with a valid field, so a parser that keeps what it has read so far would
  // leave one record behind. A top-level end tag is an error here although SkipMessage accepts it,
  // since a set must take its whole input. In the last row the length is 8 << 28 = 2^31, one more
  // than an int can hold.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"truncated varint", Bytes({0x08, 0x80})},
      {"truncated length", Bytes({0x0A, 0x05, 'a', 'b'})},
      {"truncated fixed64", Bytes({0x09, 1, 2, 3})},
      {"top-level end group", Bytes({0x08, 0x01, 0x0C})},
      {"eleven-byte varint", Bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
      {"eleven-byte tag", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
      {"wire type 6", Bytes({0x08, 0x01, 0x0E})},
      {"wire type 7", Bytes({0x0F, 0x00})},
      {"field number 0, fixed64", Bytes({0x01, 1, 2, 3, 4, 5, 6, 7, 8})},
      {"field number 0, length", Bytes({0x02, 0x00})},
      {"field number 0, group", Bytes({0x03, 0x04})},
      {"field number 0, fixed32", Bytes({0x05, 1, 2, 3, 4})},
      {"tag 0", Bytes({0x08, 0x01, 0x00})},
      {"unclosed group", Bytes({0x0B, 0x10, 0x01})},
      {"length of 2^31", Bytes({0x0A, 0x80, 0x80, 0x80, 0x80, 0x08, 'a'})},
  };
  for (const Case& c : cases) {
    pb::UnknownFieldSet set;
    set.AddVarint(9, 9);  // a parse starts from an empty set
    EXPECT_FALSE(set.ParseFromString(c.bytes)) << c.name;
    // Neither the record added above nor the fields read before the error may remain.
    EXPECT_EQ(set.field_count(), 0) << c.name;
  }
}

TEST(ProtobufUnknownFields, MergeCopiesDeeplyAndNumbersKeepTheirLow29Bits) {
  pb::UnknownFieldSet source;
  // 2^29 + 5 loses its top bit and becomes 5. On the next line -1 keeps 29 one bits, which is
  // 536870911.
  source.AddVarint((1 << 29) + 5, 1);
  source.AddFixed32(-1, 2);
  source.AddFixed64(3, 3);
  source.AddLengthDelimited(4, std::string(64, 'z'));
  // The returned set belongs to the source. It is filled in place and must not be used after
  // source.Clear().
  pb::UnknownFieldSet* group = source.AddGroup(5);
  group->AddLengthDelimited(6, "inner");
  group->AddGroup(7)->AddVarint(8, 8);
  EXPECT_EQ(source.field(0).number(), 5);
  EXPECT_EQ(source.field(1).number(), (1 << 29) - 1);

  pb::UnknownFieldSet copy;
  copy.MergeFrom(source);
  // Taken before Clear, since the source has nothing left to compare with afterwards.
  std::string before = Serialised(source);
  // Destroys the source's strings and nested groups, so a copy that merely shared them would fail
  // the checks that follow.
  source.Clear();
  EXPECT_EQ(source.field_count(), 0);
  EXPECT_EQ(Serialised(copy), before);
  EXPECT_EQ(copy.field(4).group().field(0).length_delimited(), "inner");
  EXPECT_EQ(copy.field(4).group().field(1).group().field(0).varint(), 8u);

  copy.MergeFrom(copy);  // merging a set into itself doubles it
  EXPECT_EQ(copy.field_count(), 10);
  // The second half repeats the first in the same order. The merge must stop at the original five
  // records although the set grows while it is read.
  EXPECT_EQ(Serialised(copy), before + before);

  pb::UnknownFieldSet other;
  // An empty set is swapped in, so the ten records change owner and the old holder ends up empty.
  other.Swap(&copy);
  EXPECT_EQ(copy.field_count(), 0);
  EXPECT_EQ(other.field_count(), 10);
}

TEST(ProtobufUnknownFields, SpaceUsed) {
  pb::UnknownFieldSet set;
  // Counts memory held beyond the object itself, which is zero until the first record is added.
  EXPECT_EQ(set.SpaceUsedByContents(), 0);
  set.Clear();
  EXPECT_EQ(set.SpaceUsedByContents(), 0);  // clearing a new set allocates nothing
  set.AddVarint(1, 1);
  int one_record = set.SpaceUsedByContents();
  EXPECT_GT(one_record, 0);
  set.AddLengthDelimited(2, "short");
  int with_short = set.SpaceUsedByContents();
  // The cost is one record and one string object. The text "short" fits inside the string object
  // and adds no heap memory.
  EXPECT_EQ(with_short - one_record, static_cast<int>(sizeof(pb::UnknownField) + sizeof(std::string)));
  set.AddLengthDelimited(3, std::string(100, 'x'));
  // A hundred characters do not fit inside the string object. This is a lower bound because the
  // string may reserve more than it needs.
  EXPECT_GE(set.SpaceUsedByContents() - with_short, static_cast<int>(sizeof(pb::UnknownField) + sizeof(std::string) + 100));
  set.Clear();
  EXPECT_EQ(set.field_count(), 0);
  EXPECT_GT(set.SpaceUsedByContents(), 0);  // the array is kept
  // The total is the object plus its contents, also after Clear.
  EXPECT_EQ(set.SpaceUsed(), static_cast<int>(sizeof(set)) + set.SpaceUsedByContents());
}

TEST(ProtobufUnknownFields, SkipperKeepsUnknownEnumsSignExtended) {
  pb::UnknownFieldSet set;
  pb::UnknownFieldSetFieldSkipper skipper(&set);
  // The enum value is an int, but it is stored as a 64-bit varint. -1 must become 64 one bits, the
  // same value that reading its ten-byte form gives.
  skipper.SkipUnknownEnum(3, -1);
  ASSERT_EQ(set.field_count(), 1);
  EXPECT_EQ(set.field(0).varint(), ~pb::uint64{0});
  // Field 2 with the value 7, then group 3 around field 4 with the value 1.
  std::string bytes = Bytes({0x10, 0x07, 0x1B, 0x20, 0x01, 0x1C});
  io::CodedInputStream input(Data(bytes), static_cast<int>(bytes.size()));
  // This skipper keeps what it skips and adds to the set it was given. The enum stays at index 0
  // and the two new fields follow, with the group at index 2.
  EXPECT_TRUE(skipper.SkipMessage(&input));
  ASSERT_EQ(set.field_count(), 3);
  EXPECT_EQ(set.field(2).group().field(0).number(), 4);
}

}  // namespace
