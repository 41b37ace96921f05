// Builds the FileDescriptorProto of vorlix/protobuf/descriptor.proto through
// the schema's own classes and prints its encoding as the C++ source of
// kDescriptorProtoEncoded.
#include <cstdio>
#include <initializer_list>
#include <string>

#include "protobuf/descriptor.pb.h"

namespace pb = vorlix::protobuf;

namespace {

using Type = pb::FieldDescriptorProto::Type;
using Label = pb::FieldDescriptorProto::Label;

// The leading dot marks a type name as fully qualified, so it is not looked up relative to an
// enclosing scope: "DescriptorProto.ExtensionRange" in a row becomes
// ".vorlix.protobuf.DescriptorProto.ExtensionRange". The text must agree with the package set in
// BuildDescriptorProto.
constexpr const char* kPackage = ".vorlix.protobuf.";

// One field row: name, number, label, type, the type's name for messages
// and enums (relative to the package), the default as text, packed.
struct FieldRow {
  const char* name;
  int number;
  Label label;
  Type type;
  // Null leaves the field's type_name unset, as for scalar types. A nested type is written with
  // its parent, as in "FieldOptions.CType".
  const char* type_name = nullptr;
  // Text whatever the field's type: "false" for a bool, the value's name such as "SPEED" for an
  // enum. Null records no default at all.
  const char* default_value = nullptr;
  bool packed = false;
};

constexpr Label kOptional = pb::FieldDescriptorProto::LABEL_OPTIONAL;
constexpr Label kRequired = pb::FieldDescriptorProto::LABEL_REQUIRED;
constexpr Label kRepeated = pb::FieldDescriptorProto::LABEL_REPEATED;
constexpr Type kString = pb::FieldDescriptorProto::TYPE_STRING;
constexpr Type kBytes = pb::FieldDescriptorProto::TYPE_BYTES;
constexpr Type kInt32 = pb::FieldDescriptorProto::TYPE_INT32;
constexpr Type kInt64 = pb::FieldDescriptorProto::TYPE_INT64;
constexpr Type kUInt64 = pb::FieldDescriptorProto::TYPE_UINT64;
constexpr Type kDouble = pb::FieldDescriptorProto::TYPE_DOUBLE;
constexpr Type kBool = pb::FieldDescriptorProto::TYPE_BOOL;
constexpr Type kEnum = pb::FieldDescriptorProto::TYPE_ENUM;
constexpr Type kMessage = pb::FieldDescriptorProto::TYPE_MESSAGE;

// Appends one field per row, in row order and after those already there, so AddOptions can call it
// twice for one message. The type name, default and packed option are touched only when the row
// gives them, because a field that is set, even to an empty value, would be encoded.
void AddFields(pb::DescriptorProto* message, std::initializer_list<FieldRow> rows) {
  for (const FieldRow& row : rows) {
    pb::FieldDescriptorProto* field = message->add_field();
    field->set_name(row.name);
    field->set_number(row.number);
    field->set_label(row.label);
    field->set_type(row.type);
    if (row.type_name != nullptr) field->set_type_name(std::string(kPackage) + row.type_name);
    if (row.default_value != nullptr) field->set_default_value(row.default_value);
    // mutable_options() creates the options message if it is absent, so calling it for the other
    // rows would put an empty options entry into their encoding.
    if (row.packed) field->mutable_options()->set_packed(true);
  }
}

// Fills an enum the caller has already added to its parent. The values keep the list's order,
// which matters in proto2: the first one is the default of a field that declares none.
void AddEnum(pb::EnumDescriptorProto* target, const char* name,
             std::initializer_list<std::pair<const char*, int>> values) {
  target->set_name(name);
  for (const auto& [value_name, number] : values) {
    pb::EnumValueDescriptorProto* value = target->add_value();
    value->set_name(value_name);
    value->set_number(number);
  }
}

// The file owns the returned message. Callers finish with the pointer before they add the next
// message, so none is held while the file's list grows.
pb::DescriptorProto* AddMessage(pb::FileDescriptorProto* file, const char* name) {
  pb::DescriptorProto* message = file->add_message_type();
  message->set_name(name);
  return message;
}

// The option messages: their fields, uninterpreted_option and the
// extension range 1000 to the largest field number.
void AddOptions(pb::FileDescriptorProto* file, const char* name, std::initializer_list<FieldRow> rows,
                void (*nested)(pb::DescriptorProto*) = nullptr) {
  pb::DescriptorProto* message = AddMessage(file, name);
  AddFields(message, rows);
  // Number 999 lies directly below the extension range, which starts at 1000.
  AddFields(message, {{"uninterpreted_option", 999, kRepeated, kMessage, "UninterpretedOption"}});
  // Adds the enum the rows already refer to; the reference is just a name, so the enum may come
  // after it.
  if (nested != nullptr) nested(message);
  pb::DescriptorProto_ExtensionRange* range = message->add_extension_range();
  range->set_start(1000);
  // The end is exclusive: the last number in the range is 536870911, that is 2^29 - 1.
  range->set_end(536870912);
}

// Expects an empty target and appends to it message by message. References between types are plain
// names, so a message may mention one added later, as FileDescriptorSet does with
// FileDescriptorProto. The order of messages and rows goes into the encoded bytes, so moving one
// changes the output even where the schema means the same.
void BuildDescriptorProto(pb::FileDescriptorProto* target) {
  pb::FileDescriptorProto& file = *target;
  file.set_name("vorlix/protobuf/descriptor.proto");
  file.set_package("vorlix.protobuf");

  AddFields(AddMessage(&file, "FileDescriptorSet"), {{"file", 1, kRepeated, kMessage, "FileDescriptorProto"}});

  // Row order and field numbers are independent: 10 and 11 stand between 3 and 4 here.
  AddFields(AddMessage(&file, "FileDescriptorProto"),
            {{"name", 1, kOptional, kString},
             {"package", 2, kOptional, kString},
             {"dependency", 3, kRepeated, kString},
             {"public_dependency", 10, kRepeated, kInt32},
             {"weak_dependency", 11, kRepeated, kInt32},
             {"message_type", 4, kRepeated, kMessage, "DescriptorProto"},
             {"enum_type", 5, kRepeated, kMessage, "EnumDescriptorProto"},
             {"service", 6, kRepeated, kMessage, "ServiceDescriptorProto"},
             {"extension", 7, kRepeated, kMessage, "FieldDescriptorProto"},
             {"options", 8, kOptional, kMessage, "FileOptions"},
             {"source_code_info", 9, kOptional, kMessage, "SourceCodeInfo"}});

  pb::DescriptorProto* descriptor = AddMessage(&file, "DescriptorProto");
  AddFields(descriptor, {{"name", 1, kOptional, kString},
                         {"field", 2, kRepeated, kMessage, "FieldDescriptorProto"},
                         {"extension", 6, kRepeated, kMessage, "FieldDescriptorProto"},
                         {"nested_type", 3, kRepeated, kMessage, "DescriptorProto"},
                         {"enum_type", 4, kRepeated, kMessage, "EnumDescriptorProto"},
                         {"extension_range", 5, kRepeated, kMessage, "DescriptorProto.ExtensionRange"},
                         {"options", 7, kOptional, kMessage, "MessageOptions"}});
  // A nested type carries its short name, while the extension_range row above reaches it through
  // its parent's name.
  pb::DescriptorProto* range = descriptor->add_nested_type();
  range->set_name("ExtensionRange");
  AddFields(range, {{"start", 1, kOptional, kInt32}, {"end", 2, kOptional, kInt32}});

  pb::DescriptorProto* field = AddMessage(&file, "FieldDescriptorProto");
  AddFields(field, {{"name", 1, kOptional, kString},
                    {"number", 3, kOptional, kInt32},
                    {"label", 4, kOptional, kEnum, "FieldDescriptorProto.Label"},
                    {"type", 5, kOptional, kEnum, "FieldDescriptorProto.Type"},
                    {"type_name", 6, kOptional, kString},
                    {"extendee", 2, kOptional, kString},
                    {"default_value", 7, kOptional, kString},
                    {"options", 8, kOptional, kMessage, "FieldOptions"}});
  // Type and Label are added inside FieldDescriptorProto, which the prefixed type names in the
  // rows above rely on.
  AddEnum(field->add_enum_type(), "Type",
          {{"TYPE_DOUBLE", 1}, {"TYPE_FLOAT", 2}, {"TYPE_INT64", 3}, {"TYPE_UINT64", 4}, {"TYPE_INT32", 5},
           {"TYPE_FIXED64", 6}, {"TYPE_FIXED32", 7}, {"TYPE_BOOL", 8}, {"TYPE_STRING", 9}, {"TYPE_GROUP", 10},
           {"TYPE_MESSAGE", 11}, {"TYPE_BYTES", 12}, {"TYPE_UINT32", 13}, {"TYPE_ENUM", 14}, {"TYPE_SFIXED32", 15},
           {"TYPE_SFIXED64", 16}, {"TYPE_SINT32", 17}, {"TYPE_SINT64", 18}});
  AddEnum(field->add_enum_type(), "Label", {{"LABEL_OPTIONAL", 1}, {"LABEL_REQUIRED", 2}, {"LABEL_REPEATED", 3}});

  AddFields(AddMessage(&file, "EnumDescriptorProto"),
            {{"name", 1, kOptional, kString},
             {"value", 2, kRepeated, kMessage, "EnumValueDescriptorProto"},
             {"options", 3, kOptional, kMessage, "EnumOptions"}});
  AddFields(AddMessage(&file, "EnumValueDescriptorProto"),
            {{"name", 1, kOptional, kString},
             {"number", 2, kOptional, kInt32},
             {"options", 3, kOptional, kMessage, "EnumValueOptions"}});
  AddFields(AddMessage(&file, "ServiceDescriptorProto"),
            {{"name", 1, kOptional, kString},
             {"method", 2, kRepeated, kMessage, "MethodDescriptorProto"},
             {"options", 3, kOptional, kMessage, "ServiceOptions"}});
  AddFields(AddMessage(&file, "MethodDescriptorProto"),
            {{"name", 1, kOptional, kString},
             {"input_type", 2, kOptional, kString},
             {"output_type", 3, kOptional, kString},
             {"options", 4, kOptional, kMessage, "MethodOptions"}});

  // The bool rows pass nullptr as the type name to reach the default behind it.
  AddOptions(&file, "FileOptions",
             {{"java_package", 1, kOptional, kString},
              {"java_outer_classname", 8, kOptional, kString},
              {"java_multiple_files", 10, kOptional, kBool, nullptr, "false"},
              {"java_generate_equals_and_hash", 20, kOptional, kBool, nullptr, "false"},
              {"optimize_for", 9, kOptional, kEnum, "FileOptions.OptimizeMode", "SPEED"},
              {"go_package", 11, kOptional, kString},
              {"cc_generic_services", 16, kOptional, kBool, nullptr, "false"},
              {"java_generic_services", 17, kOptional, kBool, nullptr, "false"},
              {"py_generic_services", 18, kOptional, kBool, nullptr, "false"}},
             [](pb::DescriptorProto* message) {
               // Runs from AddOptions once the fields are in place. The lambda captures nothing,
               // which lets it convert to the plain function pointer.
               AddEnum(message->add_enum_type(), "OptimizeMode", {{"SPEED", 1}, {"CODE_SIZE", 2}, {"LITE_RUNTIME", 3}});
             });
  AddOptions(&file, "MessageOptions",
             {{"message_set_wire_format", 1, kOptional, kBool, nullptr, "false"},
              {"no_standard_descriptor_accessor", 2, kOptional, kBool, nullptr, "false"}});
  // The packed row gives no default, unlike the other bool rows beside it, so the descriptor
  // records none for that field.
  AddOptions(&file, "FieldOptions",
             {{"ctype", 1, kOptional, kEnum, "FieldOptions.CType", "STRING"},
              {"packed", 2, kOptional, kBool},
              {"lazy", 5, kOptional, kBool, nullptr, "false"},
              {"deprecated", 3, kOptional, kBool, nullptr, "false"},
              {"experimental_map_key", 9, kOptional, kString},
              {"weak", 10, kOptional, kBool, nullptr, "false"}},
             [](pb::DescriptorProto* message) {
               // CType starts at 0, while the other enums here start at 1.
               AddEnum(message->add_enum_type(), "CType", {{"STRING", 0}, {"CORD", 1}, {"STRING_PIECE", 2}});
             });
  // The one bool option here whose default text is "true".
  AddOptions(&file, "EnumOptions", {{"allow_alias", 2, kOptional, kBool, nullptr, "true"}});
  // With no rows of their own, this message and the next two still get uninterpreted_option and
  // the extension range from AddOptions.
  AddOptions(&file, "EnumValueOptions", {});
  AddOptions(&file, "ServiceOptions", {});
  AddOptions(&file, "MethodOptions", {});

  pb::DescriptorProto* uninterpreted = AddMessage(&file, "UninterpretedOption");
  AddFields(uninterpreted, {{"name", 2, kRepeated, kMessage, "UninterpretedOption.NamePart"},
                            {"identifier_value", 3, kOptional, kString},
                            {"positive_int_value", 4, kOptional, kUInt64},
                            {"negative_int_value", 5, kOptional, kInt64},
                            {"double_value", 6, kOptional, kDouble},
                            {"string_value", 7, kOptional, kBytes},
                            {"aggregate_value", 8, kOptional, kString}});
  pb::DescriptorProto* name_part = uninterpreted->add_nested_type();
  name_part->set_name("NamePart");
  // The only required fields in this schema: a NamePart that lacks either one is incomplete.
  AddFields(name_part, {{"name_part", 1, kRequired, kString}, {"is_extension", 2, kRequired, kBool}});

  pb::DescriptorProto* source = AddMessage(&file, "SourceCodeInfo");
  AddFields(source, {{"location", 1, kRepeated, kMessage, "SourceCodeInfo.Location"}});
  pb::DescriptorProto* location = source->add_nested_type();
  location->set_name("Location");
  // Two nullptrs skip the type name and the default to reach the packed flag. Packed, the numbers
  // of a path share one length-delimited entry instead of repeating the tag for each.
  AddFields(location, {{"path", 1, kRepeated, kInt32, nullptr, nullptr, true},
                       {"span", 2, kRepeated, kInt32, nullptr, nullptr, true},
                       {"leading_comments", 3, kOptional, kString},
                       {"trailing_comments", 4, kOptional, kString}});

  // These are the options of descriptor.proto itself, not the FileOptions message described above.
  // SPEED is also the default given there, but setting it makes the field present, so it is
  // encoded.
  pb::FileOptions* options = file.mutable_options();
  options->set_java_package("com.vorlix.protobuf");
  options->set_java_outer_classname("DescriptorProtos");
  options->set_optimize_for(pb::FileOptions::SPEED);
}

}  // namespace

int main() {
  pb::FileDescriptorProto file;
  BuildDescriptorProto(&file);
  // The partial form leaves out the check that required fields are set. The bytes may include
  // zeros, so the code below goes by size() and not by a terminator.
  const std::string bytes = file.SerializePartialAsString();
  // The size goes into a static_assert, so a header whose kDescriptorProtoEncodedSize disagrees
  // with this output stops the build. It does not count the zero that ends the string literal,
  // which makes the printed array one byte longer.
  std::printf(
      "// The encoded FileDescriptorProto of vorlix/protobuf/descriptor.proto,\n"
      "// written by tools/descriptor_encoding.\n"
      "#include \"protobuf/descriptor.pb.h\"\n\n"
      "namespace vorlix::protobuf {\n\n"
      "static_assert(kDescriptorProtoEncodedSize == %zu);\n\n"
      "alignas(8) const char kDescriptorProtoEncoded[] =",
      bytes.size());
  // Writes 16 bytes per literal, and adjacent literals join into one string: 20 bytes give a line
  // of 16 and a line of 4.
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) std::printf("\n    \"");
    // An octal escape ends after three digits at most, so with three always printed the next
    // character cannot be drawn into it. The cast keeps bytes above 127 positive: 0xFF prints as
    // 377 and not as a sign-extended number.
    std::printf("\\%03o", static_cast<unsigned char>(bytes[i]));
    // The second test closes a short last line. When the size is a multiple of 16 both tests hold
    // at the end, and still one quote is printed.
    if (i % 16 == 15 || i + 1 == bytes.size()) std::printf("\"");
  }
  std::printf(";\n\n}  // namespace vorlix::protobuf\n");
  return 0;
}
