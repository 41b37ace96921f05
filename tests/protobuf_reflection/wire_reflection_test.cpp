// The wire format over reflection against the reference library's dynamic
// messages of the same fixture types, the edge cases of the wire rules, the
// MessageSet form, the reflection operations and bad input.
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/unknown_field_set.h>

#include <cstdio>
#include <vector>

#include "protobuf/io/coded_stream.h"
#include "protobuf/reflection_ops.h"
#include "protobuf/unknown_field_set.h"
#include "protobuf/wire_format.h"
#include "reflect_test_util.h"
#include "support/reference_packed_enum.h"

namespace {

using namespace pbreflect;  // NOLINT
using pbtest::Bytes;

constexpr char kEverything[] = "vorlix.reflect.Everything";

// Where two byte strings part, with a few bytes of each in hex.
std::string FirstDifference(const std::string& ours, const std::string& theirs) {
  size_t at = 0;
  while (at < ours.size() && at < theirs.size() && ours[at] == theirs[at]) at++;
  auto hex = [&](const std::string& bytes) {
    std::string out;
    char buffer[4];
    for (size_t i = at; i < bytes.size() && i < at + 16; i++) {
      std::snprintf(buffer, sizeof(buffer), "%02X ", static_cast<unsigned char>(bytes[i]));
      out += buffer;
    }
    return out;
  };
  return "sizes " + std::to_string(ours.size()) + "/" + std::to_string(theirs.size()) + ", first difference at " +
         std::to_string(at) + ": ours " + hex(ours) + "| reference " + hex(theirs);
}

TEST(WireDifferential, SeededContentsGiveTheReferenceBytesBothWays) {
  google::protobuf::LogSilencer quiet;  // strings of any bytes
  Fixtures& f = Fixtures::Get();
  int skipped = 0;
  for (const char* type : {kEverything, "vorlix.reflect.Set", "pkg.Outer"}) {
    for (int seed = 1; seed <= 60 * pbtest::DiffScale(); seed++) {
      SCOPED_TRACE(std::string(type) + " seed " + std::to_string(seed));
      auto reference = f.reference().NewMessage(type);
      pbref::RandomFiller(static_cast<uint64_t>(seed)).Fill(reference.get());
      // Unknown records may carry known numbers, so the canonical form is
      // what a parse and a serialisation give.
      const std::string input = reference->SerializePartialAsString();
      bool parsed = false;
      const std::string expected = ReferenceRoundTrip(type, input, &parsed);
      auto ours = ParseOurs(type, input);
      // An unknown record under a known number may not parse as that
      // field: both refuse then.
      ASSERT_EQ(ours != nullptr, parsed);
      if (!parsed) continue;
      auto reparsed = f.reference().NewMessage(type);
      ASSERT_TRUE(reparsed->ParsePartialFromString(input));
      if (pbref::KeptPackedEnumNumber(*reparsed, pbref::PackedEnums::kDeclaredPacked)) {
        skipped++;
        continue;
      }
      const std::string ours_bytes = ours->SerializePartialAsString();
      ASSERT_TRUE(ours_bytes == expected) << FirstDifference(ours_bytes, expected);
      EXPECT_EQ(ours->GetCachedSize(), static_cast<int>(ours_bytes.size()));
      EXPECT_TRUE(ReferenceRoundTrip(type, ours_bytes, &parsed) == ours_bytes);
      EXPECT_TRUE(parsed);
      EXPECT_EQ(ours->IsInitialized(), reference->IsInitialized());
    }
  }
  EXPECT_LT(skipped, 90 * pbtest::DiffScale());  // most inputs are compared
}

// Inputs whose parse and re-serialisation both libraries agree on.
TEST(WireDifferential, EdgeCasesMatchTheReference) {
  struct Case {
    const char* label;
    const char* type;
    std::string input;
    std::string expected;  // our bytes after a parse and a serialisation
  };
  const Case cases[] = {
      {"fixed-32 unknown field keeps its wire type", kEverything, Bytes({0xA5, 0x06, 1, 2, 3, 4}),
       Bytes({0xA5, 0x06, 1, 2, 3, 4})},
      {"known field with the wrong wire type stays unknown", kEverything, Bytes({0x0D, 1, 0, 0, 0}),
       Bytes({0x0D, 1, 0, 0, 0})},
      {"packed data for an unpacked field", kEverything, Bytes({0xAA, 0x01, 0x02, 0x05, 0x06}),
       Bytes({0xA8, 0x01, 0x05, 0xA8, 0x01, 0x06})},
      {"unpacked data for a packed field", kEverything, Bytes({0xC0, 0x02, 0x07, 0xC0, 0x02, 0x08}),
       Bytes({0xC2, 0x02, 0x02, 0x07, 0x08})},
      {"out-of-range enum kept as a varint", kEverything, Bytes({0x88, 0x01, 0x09}), Bytes({0x88, 0x01, 0x09})},
      {"negative out-of-range enum as ten bytes", kEverything,
       Bytes({0x88, 0x01, 0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
       Bytes({0x88, 0x01, 0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
      {"negative enum value written as ten bytes", kEverything,
       Bytes({0x88, 0x01, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
       Bytes({0x88, 0x01, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
      {"empty packed field writes nothing", kEverything, Bytes({0xC2, 0x02, 0x00}), ""},
      {"MessageSet item whose message precedes its type id", "vorlix.reflect.Set",
       Bytes({0x0B, 0x1A, 0x02, 0x08, 0x05, 0x10, 0x64, 0x0C}),
       Bytes({0x0B, 0x10, 0x64, 0x1A, 0x02, 0x08, 0x05, 0x0C})},
      {"unknown type id written back as an item", "vorlix.reflect.Set",
       Bytes({0x0B, 0x10, 0x90, 0x4E, 0x1A, 0x01, 0x41, 0x0C}),
       Bytes({0x0B, 0x10, 0x90, 0x4E, 0x1A, 0x01, 0x41, 0x0C})},
  };
  for (const Case& c : cases) {
    auto ours = ParseOurs(c.type, c.input);
    ASSERT_NE(ours, nullptr) << c.label;
    const std::string ours_bytes = ours->SerializePartialAsString();
    EXPECT_EQ(ours_bytes, c.expected) << c.label;
    bool parsed = false;
    EXPECT_EQ(ReferenceRoundTrip(c.type, c.input, &parsed), c.expected) << c.label;
    EXPECT_TRUE(parsed) << c.label;
  }
  // The item's message landed in the extension.
  Fixtures& f = Fixtures::Get();
  auto set = ParseOurs("vorlix.reflect.Set", Bytes({0x0B, 0x1A, 0x02, 0x08, 0x05, 0x10, 0x64, 0x0C}));
  const pb::FieldDescriptor* item = f.Extension("vorlix.reflect.Item.item");
  ASSERT_TRUE(set->GetReflection()->HasField(*set, item));
  const pb::Message& value = set->GetReflection()->GetMessage(*set, item);
  EXPECT_EQ(value.GetReflection()->GetInt32(value, f.Field("vorlix.reflect.Item", "value")), 5);
}

// Inside packed data a number outside the enum is dropped; the reference
// keeps it in the unknown fields instead.
TEST(WireFormat, PackedEnumDropsNumbersOutsideTheEnum) {
  Fixtures& f = Fixtures::Get();
  auto ours = ParseOurs(kEverything, Bytes({0xEA, 0x02, 0x03, 0x01, 0x09, 0x03}));
  ASSERT_NE(ours, nullptr);
  const pb::Reflection* r = ours->GetReflection();
  const pb::FieldDescriptor* field = f.Field(kEverything, "p_colour");
  ASSERT_EQ(r->FieldSize(*ours, field), 2);
  EXPECT_EQ(r->GetRepeatedEnum(*ours, field, 1)->name(), "BLUE");
  EXPECT_EQ(r->GetUnknownFields(*ours).field_count(), 0);
  EXPECT_EQ(ours->SerializePartialAsString(), Bytes({0xEA, 0x02, 0x02, 0x01, 0x03}));
  // The packed extension the same way.
  auto extended = ParseOurs(kEverything, Bytes({0xDA, 0x3E, 0x02, 0x09, 0x02}));
  ASSERT_NE(extended, nullptr);
  EXPECT_EQ(extended->SerializePartialAsString(), Bytes({0xDA, 0x3E, 0x01, 0x02}));
}

// Packed data is read as packed whatever the field declares, so a repeated
// enum that does not declare packed drops numbers outside the enum inside
// packed data too, while an unpacked element outside it stays a varint.
TEST(WireFormat, PackedDataForAnUnpackedEnumDropsNumbersOutsideTheEnum) {
  Fixtures& f = Fixtures::Get();
  const pb::FieldDescriptor* field = f.Field(kEverything, "r_colour");
  ASSERT_FALSE(field->options().packed());
  // r_colour (34): packed 0, 2; then an unpacked 7.
  auto ours = ParseOurs(kEverything, Bytes({0x92, 0x02, 0x02, 0x00, 0x02, 0x90, 0x02, 0x07}));
  ASSERT_NE(ours, nullptr);
  const pb::Reflection* r = ours->GetReflection();
  ASSERT_EQ(r->FieldSize(*ours, field), 1);
  EXPECT_EQ(r->GetRepeatedEnum(*ours, field, 0)->name(), "GREEN");
  const pb::UnknownFieldSet& unknown = r->GetUnknownFields(*ours);
  ASSERT_EQ(unknown.field_count(), 1);
  EXPECT_EQ(unknown.field(0).number(), 34);
  EXPECT_EQ(unknown.field(0).varint(), 7u);
  EXPECT_EQ(ours->SerializePartialAsString(), Bytes({0x90, 0x02, 0x02, 0x90, 0x02, 0x07}));
}

// One length rule on every path: a length must lie below 2^31 and is never
// cut to its low 32 bits, whether it frames a known field (message base
// path) or an unknown one (reflection and unknown-field paths). A small
// value written in five bytes is still a length.
TEST(WireFormat, LengthsBeyond32BitsAreRefusedOnEveryPath) {
  struct Case {
    const char* name;
    std::string length;  // the varint after the tag
    bool accepted;
  } cases[] = {
      {"2 in one byte", Bytes({0x02}), true},
      {"2 in five bytes", Bytes({0x82, 0x80, 0x80, 0x80, 0x00}), true},
      {"2^33 + 2 in five bytes", Bytes({0x82, 0x80, 0x80, 0x80, 0x20}), false},
      {"2^32 + 2 in five bytes", Bytes({0x82, 0x80, 0x80, 0x80, 0x10}), false},
      {"2^31 + 2 in five bytes", Bytes({0x82, 0x80, 0x80, 0x80, 0x08}), false},
  };
  auto framed = [](uint8_t tag, const std::string& length) { return Bytes({tag}) + length + "AB"; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reflection: a known string field (o_string, 15) and an unknown
    // number (900), in a dynamic message.
    EXPECT_EQ(ParseOurs(kEverything, framed(0x7A, c.length)) != nullptr, c.accepted);
    EXPECT_EQ(ParseOurs(kEverything, Bytes({0xA2, 0x38}) + c.length + "AB") != nullptr, c.accepted);
    // Message base: a generated class, known (name, 1) and unknown (15).
    pb::FileDescriptorProto file;
    EXPECT_EQ(file.ParseFromString(framed(0x0A, c.length)), c.accepted);
    EXPECT_EQ(file.ParseFromString(framed(0x7A, c.length)), c.accepted);
    // The unknown-field set and the skipper.
    pb::UnknownFieldSet set;
    EXPECT_EQ(set.ParseFromString(framed(0x7A, c.length)), c.accepted);
    const std::string bytes = framed(0x7A, c.length);
    pb::io::CodedInputStream input(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
    EXPECT_EQ(pb::WireFormatLite::SkipField(&input, input.ReadTag()), c.accepted);
  }
}

// A bool is a 32-bit varint: bits above bit 31 alone make it false, also
// inside packed data.
TEST(WireFormat, BoolReadsTheLow32BitsOfItsVarint) {
  // o_bool (13) = 2^32; p_bool (44) packed 2^32, 1.
  auto ours = ParseOurs(kEverything, Bytes({0x68, 0x80, 0x80, 0x80, 0x80, 0x10, 0xE2, 0x02, 0x06, 0x80, 0x80, 0x80,
                                            0x80, 0x10, 0x01}));
  ASSERT_NE(ours, nullptr);
  EXPECT_EQ(ours->SerializePartialAsString(), Bytes({0x68, 0x00, 0xE2, 0x02, 0x02, 0x00, 0x01}));
}

// A MessageSet item is read tag by tag: each type id names the extension
// the following message data goes to, and data read before the first type
// id waits for it; so one item may fill several extensions. An unknown type
// id numbers an unknown field, which keeps the low 29 bits of its number.
TEST(WireFormat, MessageSetItemPartsApplyInOrder) {
  struct Case {
    const char* label;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"two type ids, each with its message", Bytes({0x0B, 0x10, 0x64, 0x1A, 0x02, 0x08, 0x05, 0x10, 0x65, 0x1A, 0x02, 0x08, 0x02, 0x0C}),
       Bytes({0x0B, 0x10, 0x64, 0x1A, 0x02, 0x08, 0x05, 0x0C, 0x0B, 0x10, 0x65, 0x1A, 0x02, 0x08, 0x02, 0x0C})},
      {"the later type id takes the message", Bytes({0x0B, 0x10, 0x64, 0x10, 0x65, 0x1A, 0x02, 0x08, 0x02, 0x0C}),
       Bytes({0x0B, 0x10, 0x65, 0x1A, 0x02, 0x08, 0x02, 0x0C})},
      // The waiting data is read as one field when the type id comes.
      {"of two messages before the type id the first is read", Bytes({0x0B, 0x1A, 0x02, 0x08, 0x05, 0x1A, 0x02, 0x08, 0x07, 0x10, 0x64, 0x0C}),
       Bytes({0x0B, 0x10, 0x64, 0x1A, 0x02, 0x08, 0x05, 0x0C})},
      {"data before the type id, then a second type id and message",
       Bytes({0x0B, 0x1A, 0x02, 0x08, 0x01, 0x10, 0x64, 0x10, 0x65, 0x1A, 0x02, 0x08, 0x02, 0x0C}),
       Bytes({0x0B, 0x10, 0x64, 0x1A, 0x02, 0x08, 0x01, 0x0C, 0x0B, 0x10, 0x65, 0x1A, 0x02, 0x08, 0x02, 0x0C})},
      {"unknown type id of 32 bits", Bytes({0x0B, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x1A, 0x01, 0x41, 0x0C}),
       Bytes({0x0B, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x1A, 0x01, 0x41, 0x0C})},
  };
  for (const Case& c : cases) {
    auto ours = ParseOurs("vorlix.reflect.Set", c.input);
    ASSERT_NE(ours, nullptr) << c.label;
    EXPECT_EQ(ours->SerializePartialAsString(), c.expected) << c.label;
  }
}

TEST(WireFormat, BadInputFailsCleanly) {
  struct Case {
    const char* label;
    const char* type;
    std::string input;
  };
  // A MessageSet chain: each item's message data comes before its type id
  // and holds the next item (Item.nested is a Set). Every level wraps the
  // one inside it in a prefix (the item's start and message length, then
  // the nested Set's tag and length) and the same suffix (type id, end), so
  // the chain is written once from the sizes rather than copied per level.
  std::vector<std::string> prefixes;  // innermost first
  size_t size = 0;                    // the chain's size so far
  for (int level = 0; level < 10000 && size <= (1u << 20); level++) {
    pb::uint8 length[10];
    std::string prefix = Bytes({0x0B, 0x1A});
    const size_t item_message_size = 1 + pb::io::CodedOutputStream::VarintSize32(static_cast<pb::uint32>(size)) + size;
    prefix.append(reinterpret_cast<char*>(length),
                  static_cast<size_t>(pb::io::CodedOutputStream::WriteVarint32ToArray(
                                          static_cast<pb::uint32>(item_message_size), length) -
                                      length));
    prefix.push_back(0x12);
    prefix.append(reinterpret_cast<char*>(length),
                  static_cast<size_t>(
                      pb::io::CodedOutputStream::WriteVarint32ToArray(static_cast<pb::uint32>(size), length) - length));
    size += prefix.size() + 3;
    prefixes.push_back(prefix);
  }
  std::string chain;
  chain.reserve(size);
  for (auto prefix = prefixes.rbegin(); prefix != prefixes.rend(); ++prefix) chain += *prefix;
  for (size_t i = 0; i < prefixes.size(); ++i) chain += Bytes({0x10, 0x64, 0x0C});
  const Case cases[] = {
      {"MessageSet chain nested beyond the recursion limit", "vorlix.reflect.Set", chain},
      {"truncated packed run", kEverything, Bytes({0xC2, 0x02, 0x05, 0x01, 0x02})},
      {"packed run longer than 2^31", kEverything, Bytes({0xC2, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x01})},
      {"truncated packed double", kEverything, Bytes({0xDA, 0x02, 0x03, 0x01, 0x02, 0x03})},
      {"item without its end", "vorlix.reflect.Set", Bytes({0x0B, 0x10, 0x64})},
      // Type id 0 would keep an unknown field numbered 0.
      {"item with type id 0", "vorlix.reflect.Set", Bytes({0x0B, 0x10, 0x00, 0x1A, 0x02, 0x08, 0x05, 0x0C})},
      {"item with type id 0 after its message", "vorlix.reflect.Set",
       Bytes({0x0B, 0x1A, 0x02, 0x08, 0x05, 0x10, 0x00, 0x0C})},
  };
  for (const Case& c : cases) {
    auto message = Fixtures::Get().New(c.type);
    EXPECT_FALSE(message->ParsePartialFromString(c.input)) << c.label;
  }
  // 90 levels stay within the limit.
  std::string shallow;
  for (int level = 0; level < 40; level++) {
    std::string item_message = Bytes({0x12, static_cast<int>(shallow.size())}) + shallow;
    if (shallow.size() > 127) break;
    shallow = Bytes({0x0B, 0x1A, static_cast<int>(item_message.size())}) + item_message + Bytes({0x10, 0x64, 0x0C});
  }
  auto message = Fixtures::Get().New("vorlix.reflect.Set");
  EXPECT_TRUE(message->ParsePartialFromString(shallow));
}

TEST(ReflectionOps, MergeConcatenatesRepeatedInOrder) {
  Fixtures& f = Fixtures::Get();
  auto to = f.New(kEverything);
  auto from = f.New(kEverything);
  const pb::Reflection* r = to->GetReflection();
  const pb::FieldDescriptor* field = f.Field(kEverything, "r_int32");
  for (int v : {1, 2, 3}) r->AddInt32(to.get(), field, v);
  for (int v : {4, 5}) r->AddInt32(from.get(), field, v);
  r->SetString(from.get(), f.Field(kEverything, "o_string"), "");
  to->MergeFrom(*from);
  ASSERT_EQ(r->FieldSize(*to, field), 5);
  for (int i = 0; i < 5; i++) EXPECT_EQ(r->GetRepeatedInt32(*to, field, i), i + 1);
  EXPECT_TRUE(r->HasField(*to, f.Field(kEverything, "o_string")));
  EXPECT_EQ(r->GetString(*to, f.Field(kEverything, "o_string")), "");

  to->CopyFrom(*to);
  EXPECT_EQ(r->FieldSize(*to, field), 5);
}

TEST(ReflectionOps, InitializationErrorsListOwnFieldsFirstWithPaths) {
  Fixtures& f = Fixtures::Get();
  auto outer = f.New("pkg.Outer");
  const pb::Reflection* r = outer->GetReflection();
  // A missing required field inside an unset optional message is not visited.
  EXPECT_FALSE(outer->IsInitialized());
  r->SetInt32(outer.get(), f.Field("pkg.Outer", "own"), 1);
  EXPECT_TRUE(outer->IsInitialized());
  r->ClearField(outer.get(), f.Field("pkg.Outer", "own"));

  pb::Message* middle = r->MutableMessage(outer.get(), f.Extension("pkg.ext"));
  const pb::Reflection* mr = middle->GetReflection();
  for (int i = 0; i < 3; i++) {
    pb::Message* leaf = mr->AddMessage(middle, f.Field("pkg.Middle", "a"));
    if (i != 2) leaf->GetReflection()->SetInt32(leaf, f.Field("pkg.Leaf", "b"), i);
  }
  mr->SetString(middle, f.Field("pkg.Middle", "name"), "n");
  std::vector<std::string> errors;
  pb::internal::ReflectionOps::FindInitializationErrors(*outer, "", &errors);
  EXPECT_EQ(errors, (std::vector<std::string>{"own", "(pkg.ext).a[2].b"}));
  EXPECT_EQ(outer->InitializationErrorString(), "own, (pkg.ext).a[2].b");

  // Unknown fields go, known fields and extensions stay.
  r->MutableUnknownFields(outer.get())->AddVarint(50, 1);
  mr->MutableUnknownFields(middle)->AddVarint(50, 1);
  outer->DiscardUnknownFields();
  EXPECT_EQ(r->GetUnknownFields(*outer).field_count(), 0);
  EXPECT_EQ(mr->GetUnknownFields(*middle).field_count(), 0);
  EXPECT_TRUE(r->HasField(*outer, f.Extension("pkg.ext")));
}

TEST(ReflectionOps, UninterpretedOptionWithoutIsExtensionFailsToParse) {
  pb::UninterpretedOption option;
  option.add_name()->set_name_part("x");
  const std::string bytes = option.SerializePartialAsString();
  pb::UninterpretedOption parsed;
  const std::string log = pbtest::CaptureLog([&] { EXPECT_FALSE(parsed.ParseFromString(bytes)); });
  EXPECT_NE(log.find("Can't parse message of type \"vorlix.protobuf.UninterpretedOption\" because it is missing "
                     "required fields: name[0].is_extension"),
            std::string::npos)
      << log;
}

TEST(ReflectionOps, ExtensionPoolOfTheInputFindsExtensionsOfGeneratedTypes) {
  // An option message parsed with a pool that knows its extension keeps the
  // extension as a field instead of an unknown record.
  pb::DescriptorPool pool(pb::DescriptorPool::generated_pool());
  pb::FileDescriptorProto file;
  file.set_name("ext.proto");
  file.set_package("ext");
  file.add_dependency("vorlix/protobuf/descriptor.proto");
  pb::FieldDescriptorProto* extension = file.add_extension();
  extension->set_name("weight");
  extension->set_number(5000);
  extension->set_label(pb::FieldDescriptorProto::LABEL_OPTIONAL);
  extension->set_type(pb::FieldDescriptorProto::TYPE_INT32);
  extension->set_extendee(".vorlix.protobuf.FileOptions");
  ASSERT_NE(pool.BuildFile(file), nullptr);
  pb::DynamicMessageFactory factory(&pool);

  const std::string bytes = Bytes({0xC0, 0xB8, 0x02, 0x07});
  pb::FileOptions options;
  pb::io::CodedInputStream input(reinterpret_cast<const pb::uint8*>(bytes.data()), static_cast<int>(bytes.size()));
  input.SetExtensionRegistry(&pool, &factory);
  ASSERT_TRUE(options.MergePartialFromCodedStream(&input));
  EXPECT_EQ(options.unknown_fields().field_count(), 0);
  EXPECT_EQ(options.extension_set().GetInt32(5000, 0), 7);
  const pb::FieldDescriptor* weight = pool.FindExtensionByName("ext.weight");
  ASSERT_NE(weight, nullptr);
  EXPECT_EQ(options.SerializePartialAsString(), bytes);
}

}  // namespace
