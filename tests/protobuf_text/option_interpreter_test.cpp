// Option interpretation: schema files whose options arrive as
// UninterpretedOption records (a schema compiler interprets options before
// we see them, so the tests write the records themselves), built in a pool
// over the generated pool with the custom options of the option fixture.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pb_test_util.h"
#include "protobuf/descriptor.h"
#include "protobuf/descriptor.pb.h"
#include "protobuf/dynamic_message.h"
#include "protobuf/text_format.h"
#include "protobuf/unknown_field_set.h"
#include "text_test_util.h"

namespace {

namespace pb = vorlix::protobuf;

// "line" per error: element, "name" or "value" (other locations by
// number), and the text.
class BuildErrors : public pb::DescriptorPool::ErrorCollector {
 public:
  // The file name and the descriptor are ignored, so expected lines hold only the element's full
  // name, the place and the message. An error on a value of field x reads "pkg.M.x value: ...".
  void AddError(const std::string& /*filename*/, const std::string& element_name, const pb::Message* /*descriptor*/,
                ErrorLocation location, const std::string& message) override {
    const std::string where = location == OPTION_NAME    ? "name"
                              : location == OPTION_VALUE ? "value"
                                                         : std::to_string(static_cast<int>(location));
    lines.push_back(element_name + " " + where + ": " + message);
  }
  // Kept in the order reported. The tests compare the whole vector, so an extra, missing or
  // reordered error fails them.
  std::vector<std::string> lines;
};

// A pool over the generated pool holding the option fixture.
class OptionPool {
 public:
  // Builds the files in the order the set lists them, so a file has to come after the ones it
  // imports. ASSERT macros return from the function and cannot be used in a constructor, hence
  // EXPECT: a file that fails to build is reported under its name and the loop goes on.
  OptionPool() : pool_(pb::DescriptorPool::generated_pool()) {
    pb::FileDescriptorSet set;
    EXPECT_TRUE(set.ParseFromString(ReadFileBytes(pbref::SchemaSetPath("options.pbset"))));
    for (int i = 0; i < set.file_size(); i++) EXPECT_NE(pool_.BuildFile(set.file(i)), nullptr) << set.file(i).name();
  }
  // The reference and every descriptor obtained through it live only as long as this OptionPool,
  // so a test keeps the object until its last look at a built file.
  pb::DescriptorPool& pool() { return pool_; }

 private:
  // Names not found here are looked up in the generated pool beneath, while files built by a test
  // are added to this pool alone.
  pb::DescriptorPool pool_;
};

// One uninterpreted option as a test writes it: a dotted name whose parts
// in parentheses are extensions ("(pkg.pair).b"), and one value form.
struct Opt {
  // Selects which one of the value members below WriteTo copies; the others are ignored. kNone
  // writes a record with no value at all.
  enum Kind { kNone, kPositive, kNegative, kDouble, kIdentifier, kString, kAggregate };
  // An empty name produces no name parts, which is how the "no name" case is made.
  std::string name;
  Kind kind = kNone;
  uint64_t positive = 0;
  int64_t negative = 0;
  double number = 0;
  // Shared by the identifier, string and aggregate kinds; only the kind decides which field of the
  // record receives it.
  std::string text;

  // Splits the name from left to right into parts, then sets at most one value. For "(pkg.pair).b"
  // the first pass finds the closing parenthesis at 9, writes the extension part "pkg.pair" and
  // moves to 10; the dot there is skipped, and the second pass writes the plain part "b". The
  // record is expected to be empty, since parts are appended to whatever names it already has.
  void WriteTo(pb::UninterpretedOption* option) const {
    size_t at = 0;
    while (at < name.size()) {
      pb::UninterpretedOption_NamePart* part = option->add_name();
      if (name[at] == '(') {
        // Dots inside the parentheses belong to the extension's name, so the part ends at the
        // closing parenthesis and not at the next dot. An opened parenthesis has to be closed: the
        // next position is computed from where the closing one was found.
        const size_t close = name.find(')', at);
        part->set_name_part(name.substr(at + 1, close - at - 1));
        part->set_is_extension(true);
        at = close + 1;
      } else {
        const size_t dot = name.find('.', at);
        part->set_name_part(name.substr(at, dot == std::string::npos ? std::string::npos : dot - at));
        part->set_is_extension(false);
        // Stops on the dot rather than after it, so that both kinds of part leave the separator to
        // the one check below.
        at = dot == std::string::npos ? name.size() : dot;
      }
      // A dot only separates parts. One at the very end of a name adds no empty part, because the
      // loop then finishes.
      if (at < name.size() && name[at] == '.') at++;
    }
    switch (kind) {
      case kNone:
        break;
      case kPositive:
        option->set_positive_int_value(positive);
        break;
      case kNegative:
        option->set_negative_int_value(negative);
        break;
      case kDouble:
        option->set_double_value(number);
        break;
      case kIdentifier:
        option->set_identifier_value(text);
        break;
      case kString:
        option->set_string_value(text);
        break;
      case kAggregate:
        option->set_aggregate_value(text);
        break;
    }
  }
};

// These helpers fill Opt by position: name, kind, positive, negative, number, text. Adding or
// reordering members of Opt means changing all six.
Opt Positive(const std::string& name, uint64_t value) { return {name, Opt::kPositive, value, 0, 0, ""}; }
// The value is passed with its sign, so minus five is written -5 and not as a magnitude.
Opt Negative(const std::string& name, int64_t value) { return {name, Opt::kNegative, 0, value, 0, ""}; }
Opt Double(const std::string& name, double value) { return {name, Opt::kDouble, 0, 0, value, ""}; }
Opt Identifier(const std::string& name, const std::string& value) { return {name, Opt::kIdentifier, 0, 0, 0, value}; }
Opt String(const std::string& name, const std::string& value) { return {name, Opt::kString, 0, 0, 0, value}; }
Opt Aggregate(const std::string& name, const std::string& value) { return {name, Opt::kAggregate, 0, 0, 0, value}; }

// Gives two digits and a space per byte, so 0xC0 0x02 becomes "C0 02 ", and a failed comparison
// shows zero and unprintable bytes. The loop variable is unsigned because a plain char above 0x7F
// could be negative, and the shift would then index before the digit table.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
    out += ' ';
  }
  return out;
}

// Wire encodings of the expected unknown fields.
std::string Varint(uint64_t value) {
  // Emits seven bits at a time, lowest first, with the top bit set on every byte but the last: 300
  // gives AC 02. The body runs before the test, so zero still gives its one byte 00. A negative
  // number cast to 64 bits gives ten bytes.
  std::string out;
  do {
    uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (value != 0);
  return out;
}
// The shift binds tighter than the bitwise or, so the wire type fills the low three bits. Field
// 50001 as a varint is 400008, written 88 B5 18.
std::string Tag(int number, int wire_type) { return Varint(static_cast<uint64_t>(number) << 3 | wire_type); }
// The value has to be in its wire form already: callers sign-extend a negative int32 or int64 to
// 64 bits and apply zigzag themselves, so -1 for a sint32 option is passed as 1.
std::string VarintField(int number, uint64_t value) { return Tag(number, 0) + Varint(value); }
// Takes the raw bits, not a number to convert. A float of 3 is passed as 0x40400000 and an
// sfixed32 of -2 as 0xFFFFFFFE.
std::string Fixed32Field(int number, uint32_t value) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &value, 4);  // little-endian host
  return Tag(number, 5) + bytes;
}
std::string Fixed64Field(int number, uint64_t value) {
  std::string bytes(8, '\0');
  // Copies the host's byte order as it is, so this too relies on a little-endian host.
  std::memcpy(bytes.data(), &value, 8);
  return Tag(number, 1) + bytes;
}
std::string LengthField(int number, const std::string& bytes) {
  // The length counts the payload alone, without tag or length bytes: field 2 holding "x" is 12 01
  // 78.
  return Tag(number, 2) + Varint(bytes.size()) + bytes;
}
// A group has no length. It ends at a tag with the same field number and wire type 4, so the body
// goes in unchanged.
std::string GroupField(int number, const std::string& body) { return Tag(number, 3) + body + Tag(number, 4); }

// "case.proto" in package pkg: message M { repeated int32 x = 1; } with the
// given options on x.
void CaseFile(const std::vector<Opt>& options, pb::FileDescriptorProto* file_out) {
  pb::FileDescriptorProto& file = *file_out;
  file.set_name("case.proto");
  file.set_package("pkg");
  // The import makes the custom options visible to this file; without it names such as "(pkg.i32)"
  // would not resolve.
  file.add_dependency("option_types.proto");
  pb::DescriptorProto* message = file.add_message_type();
  message->set_name("M");
  pb::FieldDescriptorProto* field = message->add_field();
  field->set_name("x");
  field->set_number(1);
  // The packed option is valid only on a repeated field of a primitive type, and several tests set
  // it on x.
  field->set_label(pb::FieldDescriptorProto::LABEL_REPEATED);
  field->set_type(pb::FieldDescriptorProto::TYPE_INT32);
  // The options message is created inside the loop, so an empty list leaves x with no options set.
  for (const Opt& option : options) option.WriteTo(field->mutable_options()->add_uninterpreted_option());
}

// A case checks either errors or unknown_fields. When errors are expected the test stops before it
// looks at the built options, so the empty last member of those cases is not compared. When none
// are expected, an empty last member says that the option went into a declared field.
struct OptionCase {
  const char* name;
  std::vector<Opt> options;
  std::vector<std::string> errors;  // none: the build succeeds
  std::string unknown_fields;       // x's options' unknown fields afterwards
};

// The compiled FieldOptions does not know the extensions of the fixture, so an interpreted custom
// option ends up as encoded bytes in the unknown fields, and each successful case spells those
// bytes out. The range cases sit right at the limits: 2147483648 is one above the int32 maximum
// and fails, while -2147483648 is accepted and stored sign-extended as 0xFFFFFFFF80000000. Error
// texts are compared exactly, including where a message gives the short option name ("u32") and
// where the full one ("pkg.u32").
TEST(OptionInterpreter, ValuesNamesAndErrors) {
  // Errors name the element that carries the option by its full name, so every expected line
  // starts with this.
  const std::string x = "pkg.M.x";
  const std::vector<OptionCase> cases = {
      {"int32 above its range", {Positive("(pkg.i32)", 2147483648u)},
       {x + " value: Value out of range for int32 option \"pkg.i32\"."}, ""},
      {"int32 below its range", {Negative("(pkg.i32)", -2147483649ll)},
       {x + " value: Value out of range for int32 option \"pkg.i32\"."}, ""},
      {"int32 minimum, sign-extended", {Negative("(pkg.i32)", -2147483648ll)}, {},
       VarintField(50001, 0xFFFFFFFF80000000ull)},
      {"identifier for int32", {Identifier("(pkg.i32)", "abc")},
       {x + " value: Value must be integer for int32 option \"pkg.i32\"."}, ""},
      {"int64 above its range", {Positive("(pkg.i64)", 9223372036854775808ull)},
       {x + " value: Value out of range for int64 option \"pkg.i64\"."}, ""},
      {"int64 negative", {Negative("(pkg.i64)", -5)}, {}, VarintField(50002, static_cast<uint64_t>(-5))},
      {"negative uint32", {Negative("(pkg.u32)", -1)},
       {x + " value: Value must be non-negative integer for uint32 option \"pkg.u32\"."}, ""},
      {"uint32 above its range names the short name", {Positive("(pkg.u32)", 4294967296ull)},
       {x + " value: Value out of range for uint32 option \"u32\"."}, ""},
      {"uint32 maximum", {Positive("(pkg.u32)", 4294967295ull)}, {}, VarintField(50003, 4294967295ull)},
      {"uint64 from a double", {Double("(pkg.u64)", 1.0)},
       {x + " value: Value must be non-negative integer for uint64 option \"pkg.u64\"."}, ""},
      {"sint32 zigzag", {Negative("(pkg.s32)", -1)}, {}, VarintField(50005, 1)},
      {"sint64 zigzag", {Positive("(pkg.s64)", 2)}, {}, VarintField(50006, 4)},
      {"fixed32", {Positive("(pkg.f32)", 7)}, {}, Fixed32Field(50007, 7)},
      {"fixed64", {Positive("(pkg.f64)", 8)}, {}, Fixed64Field(50008, 8)},
      {"sfixed32", {Negative("(pkg.sf32)", -2)}, {}, Fixed32Field(50009, 0xFFFFFFFEu)},
      {"sfixed64", {Negative("(pkg.sf64)", -3)}, {}, Fixed64Field(50010, static_cast<uint64_t>(-3))},
      {"float 3 as fixed-32 bits", {Positive("(pkg.fl)", 3)}, {}, Fixed32Field(50011, 0x40400000u)},
      {"float from a negative integer", {Negative("(pkg.fl)", -2)}, {}, Fixed32Field(50011, 0xC0000000u)},
      {"float beyond its range is infinite", {Double("(pkg.fl)", 1e300)}, {}, Fixed32Field(50011, 0x7F800000u)},
      {"double", {Double("(pkg.db)", 0.5)}, {}, Fixed64Field(50012, 0x3FE0000000000000ull)},
      {"string for a double", {String("(pkg.db)", "1")},
       {x + " value: Value must be number for double option \"pkg.db\"."}, ""},
      {"bool true", {Identifier("(pkg.b)", "true")}, {}, VarintField(50013, 1)},
      {"bool yes", {Identifier("(pkg.b)", "yes")},
       {x + " value: Value must be \"true\" or \"false\" for boolean option \"pkg.b\"."}, ""},
      {"bool without identifier", {Positive("(pkg.b)", 1)},
       {x + " value: Value must be identifier for boolean option \"pkg.b\"."}, ""},
      {"string as it is", {String("(pkg.str)", std::string("a\0b", 3))}, {},
       LengthField(50014, std::string("a\0b", 3))},
      {"identifier for a string", {Identifier("(pkg.str)", "abc")},
       {x + " value: Value must be quoted string for string option \"pkg.str\"."}, ""},
      {"enum by name", {Identifier("(pkg.level)", "HIGH")}, {}, VarintField(50016, 1)},
      {"enum value of a sibling type", {Identifier("(pkg.level)", "SIBLING")},
       {x + " value: Enum type \"pkg.Level\" has no value named \"SIBLING\" for option \"pkg.level\". This appears "
            "to be a value from a sibling type."},
       ""},
      {"enum without the value", {Identifier("(pkg.level)", "NOPE")},
       {x + " value: Enum type \"pkg.Level\" has no value named \"NOPE\" for option \"pkg.level\"."}, ""},
      {"number for an enum", {Positive("(pkg.level)", 1)},
       {x + " value: Value must be identifier for enum-valued option \"pkg.level\"."}, ""},
      {"the same option twice", {Positive("(pkg.i32)", 1), Positive("(pkg.i32)", 2)},
       {x + " name: Option \"(pkg.i32)\" was already set."}, ""},
      {"a.b and a.c", {Positive("(pkg.pair).b", 1), Positive("(pkg.pair).c", 2)}, {},
       LengthField(50019, VarintField(1, 1)) + LengthField(50019, VarintField(2, 2))},
      {"a.b twice", {Positive("(pkg.pair).b", 1), Positive("(pkg.pair).b", 2)},
       {x + " name: Option \"(pkg.pair).b\" was already set."}, ""},
      {"a field inside a group option", {Positive("(pkg.grp).g", 4)}, {}, GroupField(50018, VarintField(1, 4))},
      {"unknown extension mid-name", {Positive("(pkg.pair).(pkg.nope).b", 1)},
       {x + " name: Option \"(pkg.pair).(pkg.nope)\" unknown."}, ""},
      {"a field that is not of the message", {Positive("(pkg.pair).(pkg.i32)", 1)},
       {x + " name: Option field \"(pkg.pair).(pkg.i32)\" is not a field or extension of message \"Pair\"."}, ""},
      {"unknown plain name", {Positive("nothing", 1)}, {x + " name: Option \"nothing\" unknown."}, ""},
      {"atomic type mid-name", {Positive("(pkg.i32).b", 1)},
       {x + " name: Option \"(pkg.i32)\" is an atomic type, not a message."}, ""},
      {"repeated option", {Positive("(pkg.rep)", 1)},
       {x + " name: Option field \"(pkg.rep)\" is repeated. Repeated options are not supported."}, ""},
      {"reserved name", {Positive("uninterpreted_option", 1)},
       {x + " name: Option must not use reserved name \"uninterpreted_option\"."}, ""},
      {"no name", {Opt{}}, {x + " name: Option must have a name."}, ""},
      {"message without aggregate", {Positive("(pkg.msg)", 5)},
       {x + " value: Option \"pkg.msg\" is a message. To set the entire message, use syntax like \"msg = { <proto "
            "text format> }\". To set fields within it, use syntax like \"msg.foo = value\"."},
       ""},
      {"aggregate with a syntax error", {Aggregate("(pkg.msg)", "a: 1 s: 5 child {")},
       {x + " value: Error while parsing option value for \"msg\": Expected string."}, ""},
      {"aggregate with several errors", {Aggregate("(pkg.msg)", "a: 0x\n r: [1, 08]")},
       {x + " value: Error while parsing option value for \"msg\": \"0x\" must be followed by hex digits.; "
            "Numbers starting with leading zero must be in octal."},
       ""},
      {"aggregate with an unknown field", {Aggregate("(pkg.msg)", "zz: 1")},
       {x + " value: Error while parsing option value for \"msg\": Message type \"pkg.Aggregate\" has no field "
            "named \"zz\"."},
       ""},
      {"aggregate", {Aggregate("(pkg.msg)", "a: 1 s: 'x' child { a: 2 } [pkg.agg_ext]: 7")}, {},
       LengthField(50017, VarintField(1, 1) + LengthField(2, "x") + LengthField(3, VarintField(1, 2)) +
                              VarintField(100, 7))},
      {"aggregate into a group", {Aggregate("(pkg.grp)", "g: 3")}, {}, GroupField(50018, VarintField(1, 3))},
      {"a standard option moves into place", {Identifier("packed", "true")}, {}, ""},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new pool, because all of them build a file named case.proto defining
    // pkg.M, and a second, different one would clash with the first.
    OptionPool pool;
    BuildErrors errors;
    pb::FileDescriptorProto proto;
    CaseFile(c.options, &proto);
    const pb::FileDescriptor* file = pool.pool().BuildFileCollectingErrors(proto, &errors);
    // Compared before the file is looked at, so an unexpected failure shows its messages and not
    // just a null pointer.
    EXPECT_EQ(errors.lines, c.errors);
    if (!c.errors.empty()) {
      EXPECT_EQ(file, nullptr);
      // A refused build gives no file, so there are no options to inspect.
      continue;
    }
    ASSERT_NE(file, nullptr);
    const pb::FieldOptions& options = file->message_type(0)->field(0)->options();
    // Interpretation consumes the records: each one has become a declared field or an unknown
    // field, and none may remain beside its result.
    EXPECT_EQ(options.uninterpreted_option_size(), 0);
    std::string unknown;
    // Serialising keeps the order and the separate records. Setting (pkg.pair).b and (pkg.pair).c
    // therefore gives two length-delimited records of field 50019 and not one merged message.
    options.GetReflection()->GetUnknownFields(options).SerializeToString(&unknown);
    EXPECT_EQ(Hex(unknown), Hex(c.unknown_fields));
  }
}

// The options are written as packed, deprecated, ctype but printed as ctype, packed, deprecated:
// DebugString goes by the field numbers in FieldOptions, not by the order in the schema.
TEST(OptionInterpreter, KnownOptionsLandInTheirFields) {
  OptionPool pool;
  pb::FileDescriptorProto proto;
  CaseFile({Identifier("packed", "true"), Identifier("deprecated", "true"), Identifier("ctype", "CORD")}, &proto);
  const pb::FileDescriptor* file = pool.pool().BuildFile(proto);
  ASSERT_NE(file, nullptr);
  const pb::FieldOptions& options = file->message_type(0)->field(0)->options();
  EXPECT_TRUE(options.packed());
  EXPECT_TRUE(options.deprecated());
  EXPECT_EQ(options.ctype(), pb::FieldOptions::CORD);
  EXPECT_EQ(file->message_type(0)->field(0)->DebugString(),
            "repeated int32 x = 1 [ctype = CORD, packed = true, deprecated = true];\n");
}

// The aggregate's bytes read back as the option's message type, extension
// included.
TEST(OptionInterpreter, AggregateValueLandsInTheBuiltOptions) {
  // Goes one step further than comparing bytes: the stored payload is parsed with the option's own
  // message type and printed as text, which must give back what the aggregate said.
  OptionPool pool;
  pb::FileDescriptorProto proto;
  CaseFile({Aggregate("(pkg.msg)", "a: 1 child { s: \"deep\" } r: [3, 4] [pkg.agg_ext]: 9")}, &proto);
  const pb::FileDescriptor* file = pool.pool().BuildFile(proto);
  ASSERT_NE(file, nullptr);
  const pb::FieldOptions& options = file->message_type(0)->field(0)->options();
  const pb::UnknownFieldSet& unknown = options.GetReflection()->GetUnknownFields(options);
  // However many fields the aggregate sets, the option is one length-delimited record. The check
  // also guards the access to field 0 below.
  ASSERT_EQ(unknown.field_count(), 1);
  ASSERT_EQ(unknown.field(0).number(), 50017);

  // The factory has to outlive the messages made from it. It is declared before the value, so it
  // is destroyed after it, and the pool goes last.
  pb::DynamicMessageFactory factory(&pool.pool());
  const pb::Descriptor* type = pool.pool().FindMessageTypeByName("pkg.Aggregate");
  ASSERT_NE(type, nullptr);
  std::unique_ptr<pb::Message> value(factory.GetPrototype(type)->New());
  // The type comes from the pool that holds the fixture, so the extension is parsed as a field and
  // prints as [pkg.agg_ext]; were it not known it would stay an unknown field, printed by its
  // number.
  ASSERT_TRUE(value->ParseFromString(unknown.field(0).length_delimited()));
  pb::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  std::string text;
  ASSERT_TRUE(printer.PrintToString(*value, &text));
  // The list [3, 4] comes back as two separate entries, and single-line mode leaves a space after
  // the last field, which the expected text includes.
  EXPECT_EQ(text, "a: 1 child { s: \"deep\" } r: 3 r: 4 [pkg.agg_ext]: 9 ");
}

// Names in file options resolve from the package scope; every element kind
// takes options, and the file's own come last.
TEST(OptionInterpreter, EveryElementKindAndTheFileScope) {
  OptionPool pool;
  pb::FileDescriptorProto proto;
  // No options on x here: the records go on the file, the message and an enum value instead.
  CaseFile({}, &proto);
  // The name leaves out the package. It is found as pkg.file_opt because the lookup starts in the
  // package of case.proto; the names on the message and the enum value below are shortened in the
  // same way.
  String("(file_opt)", "f").WriteTo(proto.mutable_options()->add_uninterpreted_option());
  Positive("(msg_opt)", 2).WriteTo(proto.mutable_message_type(0)->mutable_options()->add_uninterpreted_option());
  pb::EnumDescriptorProto* enum_type = proto.add_enum_type();
  enum_type->set_name("E");
  pb::EnumValueDescriptorProto* value = enum_type->add_value();
  value->set_name("E0");
  value->set_number(0);
  Positive("(value_opt)", 3).WriteTo(value->mutable_options()->add_uninterpreted_option());
  const pb::FileDescriptor* file = pool.pool().BuildFile(proto);
  ASSERT_NE(file, nullptr);
  // Works through reflection on the base Message, so one lambda serves file, message and enum
  // value options.
  auto unknown_of = [](const pb::Message& options) {
    std::string bytes;
    options.GetReflection()->GetUnknownFields(options).SerializeToString(&bytes);
    return Hex(bytes);
  };
  EXPECT_EQ(unknown_of(file->options()), Hex(LengthField(50101, "f")));
  EXPECT_EQ(unknown_of(file->message_type(0)->options()), Hex(VarintField(50201, 2)));
  EXPECT_EQ(unknown_of(file->enum_type(0)->value(0)->options()), Hex(VarintField(50401, 3)));
}

// With unknown dependencies allowed, an option that cannot be resolved is
// kept as it came, and DebugString prints it as a message block.
TEST(OptionInterpreter, UnresolvedOptionsStayUninterpretedWhenUnknownsAreAllowed) {
  // A plain pool without the option fixture, so "(other.opt)" has nothing to resolve to.
  pb::DescriptorPool pool(pb::DescriptorPool::generated_pool());
  // Has to be set before the build, which otherwise refuses a file with an unresolved option.
  pool.AllowUnknownDependencies();
  pb::FileDescriptorProto proto;
  CaseFile({Positive("(other.opt)", 5), Identifier("packed", "true")}, &proto);
  // Drops the import that CaseFile adds, since option_types.proto is not in this pool; the option
  // name is then the only thing left unresolved.
  proto.clear_dependency();
  const pb::FileDescriptor* file = pool.BuildFile(proto);
  ASSERT_NE(file, nullptr);
  const pb::FieldOptions& options = file->message_type(0)->field(0)->options();
  // Only the unresolved record stays. The packed option beside it is interpreted as usual and
  // leaves the list, so one failure to resolve does not hold back the rest.
  ASSERT_EQ(options.uninterpreted_option_size(), 1);
  EXPECT_EQ(options.uninterpreted_option(0).name(0).name_part(), "other.opt");
  EXPECT_TRUE(options.packed());
  EXPECT_EQ(file->message_type(0)->field(0)->DebugString(),
            "repeated int32 x = 1 [packed = true, uninterpreted_option = {\n"
            "  name {\n"
            "    name_part: \"other.opt\"\n"
            "    is_extension: true\n"
            "  }\n"
            "  positive_int_value: 5\n"
            "}];\n");
}

// A failing option stops its record, the other records are still
// interpreted and reported, and the build leaves the pool as it was.
TEST(OptionInterpreter, FailuresOfSeveralRecordsAreAllReported) {
  OptionPool pool;
  pb::FileDescriptorProto proto;
  // The first value, 2^40, does not fit int32 and ends the work on the options of x, so the
  // unknown "(pkg.nope)" after it must not show up among the errors.
  CaseFile({Positive("(pkg.i32)", 1ull << 40), Positive("(pkg.nope)", 1)}, &proto);
  // A second failure on another element: msg_opt is an int32 option and gets an identifier. Its
  // error must appear even though x has already failed.
  Identifier("(msg_opt)", "x").WriteTo(proto.mutable_message_type(0)->mutable_options()->add_uninterpreted_option());
  // Taken after the fixture is built, so the comparison below measures only what the failed build
  // left behind.
  const pb::DescriptorPool::TableCounts before = pool.pool().InternalCountsForTest();
  BuildErrors errors;
  EXPECT_EQ(pool.pool().BuildFileCollectingErrors(proto, &errors), nullptr);
  EXPECT_EQ(errors.lines, (std::vector<std::string>{
                              "pkg.M.x value: Value out of range for int32 option \"pkg.i32\".",
                              "pkg.M value: Value must be integer for int32 option \"pkg.msg_opt\".",
                          }));
  // Equal counts show that nothing added during the failed build stays in the pool's tables; the
  // lookup by name below checks the same for the file itself.
  EXPECT_EQ(pool.pool().InternalCountsForTest(), before);
  EXPECT_EQ(pool.pool().FindFileByName("case.proto"), nullptr);
}

}  // namespace

namespace {

// Options in DebugString: bracketed after the default, line options at the
// top of message and enum bodies, each at its depth.
TEST(OptionDebugString, BracketedAndLineOptions) {
  pb::DescriptorPool pool(pb::DescriptorPool::generated_pool());
  pb::FileDescriptorProto proto;
  proto.set_name("debug.proto");
  proto.set_package("d");
  pb::DescriptorProto* message = proto.add_message_type();
  message->set_name("M");
  pb::FieldDescriptorProto* packed = message->add_field();
  packed->set_name("x");
  packed->set_number(1);
  packed->set_label(pb::FieldDescriptorProto::LABEL_REPEATED);
  packed->set_type(pb::FieldDescriptorProto::TYPE_INT32);
  // This test sets options directly in their fields, with no uninterpreted records, so it covers
  // printing apart from interpretation.
  packed->mutable_options()->set_packed(true);
  pb::FieldDescriptorProto* old = message->add_field();
  old->set_name("id");
  old->set_number(2);
  old->set_label(pb::FieldDescriptorProto::LABEL_OPTIONAL);
  old->set_type(pb::FieldDescriptorProto::TYPE_INT32);
  // Defaults are held as text in a schema file, whatever the field's type. In the printed brackets
  // this one must come before the options.
  old->set_default_value("5");
  old->mutable_options()->set_deprecated(true);
  // A group whose type carries message options and an aliasing enum.
  pb::FieldDescriptorProto* group = message->add_field();
  // A group's field name is its type name in lower case. The printed form shows the type name,
  // Item, in place of the field's.
  group->set_name("item");
  group->set_number(3);
  group->set_label(pb::FieldDescriptorProto::LABEL_OPTIONAL);
  group->set_type(pb::FieldDescriptorProto::TYPE_GROUP);
  // A relative name, resolved from inside M to the nested type added just below; the order in
  // which the two are added does not matter, because names are resolved when the file is built.
  group->set_type_name("Item");
  pb::DescriptorProto* item = message->add_nested_type();
  item->set_name("Item");
  item->mutable_options()->set_no_standard_descriptor_accessor(true);
  pb::EnumDescriptorProto* kind = item->add_enum_type();
  kind->set_name("Kind");
  // Both values below get number 1, and allow_alias is the option that permits two names for one
  // number.
  kind->mutable_options()->set_allow_alias(true);
  for (const char* name : {"A", "B"}) {
    pb::EnumValueDescriptorProto* value = kind->add_value();
    value->set_name(name);
    value->set_number(1);
  }
  pb::FieldDescriptorProto* flag = item->add_field();
  flag->set_name("flag");
  flag->set_number(4);
  flag->set_label(pb::FieldDescriptorProto::LABEL_OPTIONAL);
  flag->set_type(pb::FieldDescriptorProto::TYPE_STRING);
  flag->mutable_options()->set_ctype(pb::FieldOptions::CORD);

  const pb::FileDescriptor* file = pool.BuildFile(proto);
  ASSERT_NE(file, nullptr);
  const pb::Descriptor* m = file->message_type(0);
  EXPECT_EQ(m->field(0)->DebugString(), "repeated int32 x = 1 [packed = true];\n");
  EXPECT_EQ(m->field(1)->DebugString(), "optional int32 id = 2 [default = 5, deprecated = true];\n");
  // Printing a group field prints the body of its type in place, so this one string covers three
  // depths: the message option at two spaces, the enum's option and values at four, and the
  // bracketed field option after the enum.
  EXPECT_EQ(m->field(2)->DebugString(),
            "optional group Item = 3 {\n"
            "  option no_standard_descriptor_accessor = true;\n"
            "  enum Kind {\n"
            "    option allow_alias = true;\n"
            "    A = 1;\n"
            "    B = 1;\n"
            "  }\n"
            "  optional string flag = 4 [ctype = CORD];\n"
            "}\n");
}

}  // namespace
