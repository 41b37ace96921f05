// Descriptor objects: type tables, lookups within a file, the printed forms
// and the copies back into descriptor messages.
#include "protobuf/descriptor.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "protobuf/descriptor.pb.h"
#include "protobuf/descriptor_tables.h"
#include "protobuf/message.h"
#include "protobuf/text_format.h"
#include "protobuf/stubs/strutil.h"
#include "protobuf/stubs/substitute.h"

namespace vorlix::protobuf {

// Answers questions about descriptors that are already built: it finds their members, prints them
// in .proto syntax and copies them back into descriptor messages. A lookup starts at a message or
// enum, goes to the tables of its file and searches a map keyed by the parent's address together
// with a name or number; the Add methods fill those maps, and lookups see just what was added.
// Printing and copying walk the same tree of descriptors recursively, printing by appending to one
// string with a nesting depth, copying by letting each descriptor fill the message its owner has
// just added.
static_assert(static_cast<int>(FieldDescriptor::MAX_TYPE) == static_cast<int>(WireFormatLite::MAX_FIELD_TYPE));
// Stops the build when the two enums drift apart at the compared value. Each assertion looks at
// one enumerator, so the numbers in between have to be kept equal by hand.
static_assert(static_cast<int>(FieldDescriptor::CPPTYPE_MESSAGE) == static_cast<int>(WireFormatLite::CPPTYPE_MESSAGE));

// Indexed by the numeric type, so the order must follow the enum: "double" is entry 1 and "group"
// entry 10. Entry 0 is a filler, as real types start at 1. A list that is too short still compiles
// and leaves null pointers at its end.
const char* const FieldDescriptor::kTypeToName[MAX_TYPE + 1] = {
    "ERROR", "double", "float",   "int64", "uint64", "int32", "fixed64",  "fixed32",  "bool",   "string",
    "group", "message", "bytes", "uint32", "enum",   "sfixed32", "sfixed64", "sint32", "sint64",
};

// Indexed by the C++ type, a coarser division than the table above: "string" here also covers
// bytes fields, and "message" covers groups.
const char* const FieldDescriptor::kCppTypeToName[MAX_CPPTYPE + 1] = {
    "ERROR", "int32", "int64", "uint32", "uint64", "double", "float", "bool", "enum", "string", "message",
};

const char* const FieldDescriptor::kLabelToName[MAX_LABEL + 1] = {"ERROR", "optional", "required", "repeated"};

const char* FieldDescriptor::cpp_type_name() const { return kCppTypeToName[cpp_type()]; }

// ------------------------------------------------------------------ symbols

const FileDescriptor* Symbol::GetFile() const {
  // The type tag decides which pointer may be read. Enum values and methods reach their file
  // through the enum or service that owns them, while a package carries a file of its own, since a
  // package name is not owned by a single descriptor. A null symbol leaves the switch and gives
  // nullptr.
  switch (type) {
    case MESSAGE:
      return descriptor->file();
    case FIELD:
      return field_descriptor->file();
    case ENUM:
      return enum_descriptor->file();
    case ENUM_VALUE:
      return enum_value_descriptor->type()->file();
    case SERVICE:
      return service_descriptor->file();
    case METHOD:
      return method_descriptor->service()->file();
    case PACKAGE:
      return package_file_descriptor;
    case NULL_SYMBOL:
      break;
  }
  return nullptr;
}

// --------------------------------------------------------- per-file tables

// Allocated once and never freed, so placeholder files built while the
// process ends still find it.
const FileDescriptorTables& FileDescriptorTables::kEmpty = *new FileDescriptorTables;

namespace {

// A missing key gives a value-initialized result: a null pointer in the maps of descriptors, an
// empty Symbol in the symbol map. Callers therefore test the result and need no separate "found"
// flag.
template <typename Map, typename Key>
typename Map::mapped_type FindOrNull(const Map& map, const Key& key) {
  auto found = map.find(key);
  return found == map.end() ? typename Map::mapped_type() : found->second;
}

}  // namespace

// The parent is an untyped address because files, messages and enums can all be scopes. Making it
// part of the key lets two messages of one file each have a member of the same name.
Symbol FileDescriptorTables::FindNestedSymbol(const void* parent, std::string_view name) const {
  return FindOrNull(symbols_by_parent_, internal::PointerStringKey(parent, name));
}

Symbol FileDescriptorTables::FindNestedSymbolOfType(const void* parent, std::string_view name,
                                                    Symbol::Type type) const {
  // A name that exists under the parent but denotes another kind of thing counts as not found, so
  // callers may read the matching pointer of any non-null result.
  Symbol result = FindNestedSymbol(parent, name);
  return result.type == type ? result : Symbol();
}

const FieldDescriptor* FileDescriptorTables::FindFieldByNumber(const Descriptor* parent, int number) const {
  return FindOrNull(fields_by_number_, internal::PointerNumberKey(parent, number));
}

// The key is compared as given, with no conversion here: the caller passes a name that is already
// in lower case. The parent must be the one AddFieldByStylizedNames chose, which for an extension
// is the scope that declares it.
const FieldDescriptor* FileDescriptorTables::FindFieldByLowercaseName(const void* parent,
                                                                      std::string_view name) const {
  return FindOrNull(fields_by_lowercase_name_, internal::PointerStringKey(parent, name));
}

const FieldDescriptor* FileDescriptorTables::FindFieldByCamelcaseName(const void* parent,
                                                                      std::string_view name) const {
  return FindOrNull(fields_by_camelcase_name_, internal::PointerStringKey(parent, name));
}

const EnumValueDescriptor* FileDescriptorTables::FindEnumValueByNumber(const EnumDescriptor* parent,
                                                                      int number) const {
  return FindOrNull(enum_values_by_number_, internal::PointerNumberKey(parent, number));
}

bool FileDescriptorTables::AddAliasUnderParent(const void* parent, std::string_view name, Symbol symbol) {
  // An existing entry is kept and false returned when the name is already taken under this parent;
  // the new symbol is then not stored.
  return symbols_by_parent_.emplace(internal::PointerStringKey(parent, name), symbol).second;
}

// Returns false when the number is taken in the message, leaving the first field in place. For an
// extension containing_type() is the message it extends, not the one it is declared in, so
// extensions compete for numbers with the extended message's own entries.
bool FileDescriptorTables::AddFieldByNumber(const FieldDescriptor* field) {
  return fields_by_number_.emplace(internal::PointerNumberKey(field->containing_type(), field->number()), field)
      .second;
}

// Files an extension under the scope that declares it, a message or else the file, unlike
// AddFieldByNumber, which uses the extended message. Results of the insertions are ignored because
// different names can share a stylized form: "Foo" and "foo" are both "foo" in lower case, and the
// field added first is the one later found.
void FileDescriptorTables::AddFieldByStylizedNames(const FieldDescriptor* field) {
  const void* parent = nullptr;
  if (field->is_extension()) {
    parent = field->extension_scope() == nullptr ? static_cast<const void*>(field->file())
                                                 : static_cast<const void*>(field->extension_scope());
  } else {
    parent = field->containing_type();
  }
  fields_by_lowercase_name_.emplace(internal::PointerStringKey(parent, field->lowercase_name()), field);
  fields_by_camelcase_name_.emplace(internal::PointerStringKey(parent, field->camelcase_name()), field);
}

// False means that another value of the enum already has this number, as happens with aliases. The
// first one added stays the answer of FindValueByNumber.
bool FileDescriptorTables::AddEnumValueByNumber(const EnumValueDescriptor* value) {
  return enum_values_by_number_.emplace(internal::PointerNumberKey(value->type(), value->number()), value).second;
}

// ------------------------------------------------------------------ lookups

const FieldDescriptor* Descriptor::FindFieldByName(const std::string& key) const {
  Symbol result = file()->tables_->FindNestedSymbolOfType(this, key, Symbol::FIELD);
  // Extensions declared inside a message are FIELD symbols under the same parent as its own
  // fields, so they have to be filtered out here.
  if (!result.IsNull() && !result.field_descriptor->is_extension()) return result.field_descriptor;
  return nullptr;
}

const FieldDescriptor* Descriptor::FindFieldByNumber(int key) const {
  const FieldDescriptor* result = file()->tables_->FindFieldByNumber(this, key);
  // The number map can also hold extensions of this message, since they are keyed by the extended
  // type; they are reported as not found.
  if (result == nullptr || result->is_extension()) return nullptr;
  return result;
}

bool Descriptor::IsExtensionNumber(int number) const {
  for (int i = 0; i < extension_range_count(); i++) {
    // Ranges are half-open: with start 100 and end 200 the numbers 100 to 199 match and 200 does
    // not.
    if (number >= extension_range(i)->start && number < extension_range(i)->end) return true;
  }
  return false;
}

const EnumValueDescriptor* EnumDescriptor::FindValueByName(const std::string& key) const {
  // The enum itself is the parent in this search, so a value is found only if it was entered under
  // the enum's own address.
  Symbol result = file()->tables_->FindNestedSymbolOfType(this, key, Symbol::ENUM_VALUE);
  return result.IsNull() ? nullptr : result.enum_value_descriptor;
}

const EnumValueDescriptor* EnumDescriptor::FindValueByNumber(int key) const {
  return file()->tables_->FindEnumValueByNumber(this, key);
}

// The position comes from pointer subtraction, which requires the descriptors of one owner to lie
// in one contiguous array; the third field gives 2. An extension must be measured against the
// array of its declaring message or file, because its containing type is the message it extends
// and does not hold it.
int FieldDescriptor::index() const {
  if (!is_extension_) return static_cast<int>(this - containing_type_->field(0));
  if (extension_scope_ != nullptr) return static_cast<int>(this - extension_scope_->extension(0));
  return static_cast<int>(this - file_->extension(0));
}

// ------------------------------------------------------------ printed forms

std::string FieldDescriptor::DefaultValueAsString(bool quote_string_type) const {
  // A default must be present before the call; FieldDebugString and CopyTo both test
  // has_default_value() first.
  VX_PB_CHECK(has_default_value()) << "No default value";
  switch (cpp_type()) {
    case CPPTYPE_INT32:
      return IntegerToText(default_value_int32());
    case CPPTYPE_INT64:
      return IntegerToText(default_value_int64());
    case CPPTYPE_UINT32:
      return IntegerToText(default_value_uint32());
    case CPPTYPE_UINT64:
      return IntegerToText(default_value_uint64());
    case CPPTYPE_FLOAT:
      return FloatToText(default_value_float());
    case CPPTYPE_DOUBLE:
      return DoubleToText(default_value_double());
    case CPPTYPE_BOOL:
      return default_value_bool() ? "true" : "false";
    case CPPTYPE_STRING:
      // Quoted text is escaped for strings and bytes alike. Unquoted, only bytes are escaped, as
      // they may not be valid text, while a string is returned raw: a newline in it becomes a
      // backslash and "n" in the quoted form but stays a newline in the unquoted one.
      if (quote_string_type) return "\"" + CEscape(default_value_string()) + "\"";
      if (type() == TYPE_BYTES) return CEscape(default_value_string());
      return default_value_string();
    case CPPTYPE_ENUM:
      return default_value_enum()->name();
    case CPPTYPE_MESSAGE:
      VX_PB_LOG(ERROR) << "Messages can't have default values!";
      break;
  }
  VX_PB_LOG(FATAL) << "Can't get here: failed to get default value as string";
  return "";
}

namespace {

std::string Prefix(int depth) { return std::string(static_cast<size_t>(depth) * 2, ' '); }

// The set fields of an options message as "name = value" entries, in field
// number order; a repeated field gives one entry per element. Message
// values are printed as text blocks indented to the depth.
std::vector<std::string> OptionEntries(int depth, const Message& options) {
  std::vector<std::string> entries;
  const Reflection* reflection = options.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  reflection->ListFields(options, &fields);
  for (const FieldDescriptor* field : fields) {
    // ListFields names only fields that are set, so a singular field always gives exactly one
    // entry.
    const int count = field->is_repeated() ? reflection->FieldSize(options, field) : 1;
    for (int j = 0; j < count; j++) {
      // The text printer expects -1 as the index of a field that is not repeated.
      const int index = field->is_repeated() ? j : -1;
      std::string value;
      if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
        TextFormat::Printer printer;
        // The fields of the value sit one level deeper than the closing brace, which is put at the
        // depth itself. At depth 1 the brace is indented by two spaces and the fields by four.
        printer.SetInitialIndentLevel(depth + 1);
        std::string text;
        printer.PrintToString(field->is_repeated() ? reflection->GetRepeatedMessage(options, field, index)
                                                   : reflection->GetMessage(options, field),
                              &text);
        value = "{\n" + text + Prefix(depth) + "}";
      } else {
        TextFormat::Printer().PrintFieldValueToString(options, field, index, &value);
      }
      // Custom options are extensions and are written in parentheses; the leading dot makes the
      // name absolute, so it does not depend on the scope it is printed in.
      const std::string name = field->is_extension() ? "(." + field->full_name() + ")" : field->name();
      entries.push_back(name + " = " + value);
    }
  }
  return entries;
}

// The options joined with ", " for a bracket; empty when none is set.
std::string BracketedOptions(int depth, const Message& options) {
  const std::vector<std::string> entries = OptionEntries(depth, options);
  std::string text;
  JoinStrings(entries.begin(), entries.end(), &text);
  return text;
}

// One "option ...;" line per set option.
void AppendLineOptions(int depth, const Message& options, std::string* contents) {
  for (const std::string& entry : OptionEntries(depth, options)) {
    strings::SubstituteAndAppend(contents, "$0option $1;\n", Prefix(depth), entry);
  }
}

// Declared ahead because the printing is mutually recursive: a message body prints its fields, and
// a group field prints a message body.
void FieldDebugString(const FieldDescriptor* field, int depth, std::string* contents);

void EnumDebugString(const EnumDescriptor* type, int depth, std::string* contents) {
  const std::string prefix = Prefix(depth);
  strings::SubstituteAndAppend(contents, "$0enum $1 {\n", prefix, type->name());
  AppendLineOptions(depth + 1, type->options(), contents);
  for (int j = 0; j < type->value_count(); j++) {
    const EnumValueDescriptor* value = type->value(j);
    strings::SubstituteAndAppend(contents, "$0$1 = $2", Prefix(depth + 1), value->name(), value->number());
    // The bracket is written only when there is something to put in it, giving "RED = 1;" or "RED
    // = 1 [deprecated = true];".
    const std::string options = BracketedOptions(depth + 1, value->options());
    if (!options.empty()) strings::SubstituteAndAppend(contents, " [$0]", options);
    contents->append(";\n");
  }
  strings::SubstituteAndAppend(contents, "$0}\n", prefix);
}

// Continues a line the caller has begun, "message Name" for a nested type or "optional group Name
// = 3" for a group, and so starts with the opening brace and no indentation. The depth is that of
// the header line; members go one level deeper.
void MessageBodyDebugString(const Descriptor* message, int depth, std::string* contents) {
  const std::string prefix = Prefix(depth);
  contents->append(" {\n");
  AppendLineOptions(depth + 1, message->options(), contents);
  // Group types are printed with their fields, not as nested messages.
  std::vector<const Descriptor*> groups;
  // Groups can come from extensions declared in this message as well as from its fields, so both
  // lists are searched. Without this the group type would appear twice, once as a nested message
  // and once with its field.
  for (int i = 0; i < message->field_count(); i++) {
    if (message->field(i)->type() == FieldDescriptor::TYPE_GROUP) groups.push_back(message->field(i)->message_type());
  }
  for (int i = 0; i < message->extension_count(); i++) {
    if (message->extension(i)->type() == FieldDescriptor::TYPE_GROUP) {
      groups.push_back(message->extension(i)->message_type());
    }
  }
  for (int i = 0; i < message->nested_type_count(); i++) {
    const Descriptor* nested = message->nested_type(i);
    if (std::find(groups.begin(), groups.end(), nested) != groups.end()) continue;
    strings::SubstituteAndAppend(contents, "$0  message $1", prefix, nested->name());
    MessageBodyDebugString(nested, depth + 1, contents);
  }
  for (int i = 0; i < message->enum_type_count(); i++) EnumDebugString(message->enum_type(i), depth + 1, contents);
  for (int i = 0; i < message->field_count(); i++) FieldDebugString(message->field(i), depth + 1, contents);
  for (int i = 0; i < message->extension_range_count(); i++) {
    // The stored end is exclusive but the syntax is inclusive, hence the minus one: a range stored
    // as 100 and 200 is printed as "extensions 100 to 199;".
    strings::SubstituteAndAppend(contents, "$0  extensions $1 to $2;\n", prefix, message->extension_range(i)->start,
                                 message->extension_range(i)->end - 1);
  }
  // Neighbouring extensions of the same type share one "extend" block, and a change of type closes
  // it and opens another. Extensions of A, A, B, A in this order give three blocks. Starting from
  // null makes the first extension open a block, with none before it to close; the last block is
  // closed after the loop.
  const Descriptor* containing_type = nullptr;
  for (int i = 0; i < message->extension_count(); i++) {
    const FieldDescriptor* extension = message->extension(i);
    if (extension->containing_type() != containing_type) {
      if (i > 0) strings::SubstituteAndAppend(contents, "$0  }\n", prefix);
      containing_type = extension->containing_type();
      strings::SubstituteAndAppend(contents, "$0  extend .$1 {\n", prefix, containing_type->full_name());
    }
    FieldDebugString(extension, depth + 2, contents);
  }
  if (message->extension_count() > 0) strings::SubstituteAndAppend(contents, "$0  }\n", prefix);
  strings::SubstituteAndAppend(contents, "$0}\n", prefix);
}

void FieldDebugString(const FieldDescriptor* field, int depth, std::string* contents) {
  std::string field_type;
  switch (field->type()) {
    case FieldDescriptor::TYPE_MESSAGE:
      field_type = "." + field->message_type()->full_name();
      break;
    case FieldDescriptor::TYPE_ENUM:
      field_type = "." + field->enum_type()->full_name();
      break;
    default:
      field_type = FieldDescriptor::TypeName(field->type());
  }
  // A group is printed under the name of its message type, since in the syntax one declaration
  // introduces both the field and the type.
  strings::SubstituteAndAppend(contents, "$0$1 $2 $3 = $4", Prefix(depth), FieldDescriptor::LabelName(field->label()),
                               field_type,
                               field->type() == FieldDescriptor::TYPE_GROUP ? field->message_type()->name()
                                                                            : field->name(),
                               field->number());
  // Default and options share one bracket, and the flag tells whether to open it or go on with a
  // comma: " [default = 5, deprecated = true]".
  bool bracket_open = false;
  if (field->has_default_value()) {
    strings::SubstituteAndAppend(contents, " [default = $0", field->DefaultValueAsString(true));
    bracket_open = true;
  }
  const std::string options = BracketedOptions(depth, field->options());
  if (!options.empty()) {
    contents->append(bracket_open ? ", " : " [");
    contents->append(options);
    bracket_open = true;
  }
  if (bracket_open) contents->append("]");
  // A group's body follows on the same line and ends with its own brace, so it takes no semicolon.
  // The depth is passed unchanged because the body indents its members itself.
  if (field->type() == FieldDescriptor::TYPE_GROUP) {
    MessageBodyDebugString(field->message_type(), depth, contents);
  } else {
    contents->append(";\n");
  }
}

}  // namespace

std::string FieldDescriptor::DebugString() const {
  std::string contents;
  int depth = 0;
  // An extension makes sense only inside an "extend" block naming the extended type, so the field
  // is wrapped in one and moved a level in.
  if (is_extension()) {
    strings::SubstituteAndAppend(&contents, "extend .$0 {\n", containing_type()->full_name());
    depth = 1;
  }
  FieldDebugString(this, depth, &contents);
  if (is_extension()) contents.append("}\n");
  return contents;
}

// ------------------------------------------------------------------ copies

namespace {

// "." and the full name, without the "." for an unqualified placeholder.
template <typename TypeDescriptor>
std::string TypeReference(const TypeDescriptor* type) {
  return type->is_unqualified_placeholder() ? type->full_name() : "." + type->full_name();
}

}  // namespace

void FileDescriptor::CopyTo(FileDescriptorProto* proto) const {
  proto->set_name(name());
  if (!package().empty()) proto->set_package(package());
  // Order matters: public and weak dependencies are stored as indices into this list, not as
  // names. All the lists are appended to, so the target message should start out empty.
  for (int i = 0; i < dependency_count(); i++) proto->add_dependency(dependency(i)->name());
  for (int i = 0; i < public_dependency_count(); i++) proto->add_public_dependency(public_dependencies_[i]);
  for (int i = 0; i < weak_dependency_count(); i++) proto->add_weak_dependency(weak_dependencies_[i]);
  for (int i = 0; i < message_type_count(); i++) message_type(i)->CopyTo(proto->add_message_type());
  for (int i = 0; i < enum_type_count(); i++) enum_type(i)->CopyTo(proto->add_enum_type());
  for (int i = 0; i < service_count(); i++) {
    const ServiceDescriptor* source = service(i);
    ServiceDescriptorProto* target = proto->add_service();
    target->set_name(source->name());
    for (int j = 0; j < source->method_count(); j++) source->method(j)->CopyTo(target->add_method());
    // Compared by address, not by content: options that are the shared default instance were not
    // given. Calling mutable_options() would mark the field as present in the copy, so it is
    // skipped for them.
    if (&source->options() != &ServiceOptions::default_instance()) {
      target->mutable_options()->CopyFrom(source->options());
    }
  }
  for (int i = 0; i < extension_count(); i++) extension(i)->CopyTo(proto->add_extension());
  if (&options() != &FileOptions::default_instance()) proto->mutable_options()->CopyFrom(options());
}

void Descriptor::CopyTo(DescriptorProto* proto) const {
  proto->set_name(name());
  for (int i = 0; i < field_count(); i++) field(i)->CopyTo(proto->add_field());
  // Group types are copied here like any other nested type, unlike in the printed form, because
  // the message describes a group's field and its type separately.
  for (int i = 0; i < nested_type_count(); i++) nested_type(i)->CopyTo(proto->add_nested_type());
  for (int i = 0; i < enum_type_count(); i++) enum_type(i)->CopyTo(proto->add_enum_type());
  for (int i = 0; i < extension_range_count(); i++) {
    DescriptorProto_ExtensionRange* range = proto->add_extension_range();
    // Start and end are copied as stored, with the end exclusive in the message too; only the
    // printed form subtracts one.
    range->set_start(extension_range(i)->start);
    range->set_end(extension_range(i)->end);
  }
  for (int i = 0; i < extension_count(); i++) extension(i)->CopyTo(proto->add_extension());
  if (&options() != &MessageOptions::default_instance()) proto->mutable_options()->CopyFrom(options());
}

void FieldDescriptor::CopyTo(FieldDescriptorProto* proto) const {
  proto->set_name(name());
  proto->set_number(number());
  // The casts rely on the label and type enums having the same numbers as their counterparts in
  // the descriptor message.
  proto->set_label(static_cast<FieldDescriptorProto_Label>(label()));
  proto->set_type(static_cast<FieldDescriptorProto_Type>(type()));
  if (is_extension()) proto->set_extendee(TypeReference(containing_type()));
  if (cpp_type() == CPPTYPE_MESSAGE) {
    // A placeholder may stand for an enum as well: leave the type unset.
    if (message_type()->is_placeholder()) proto->clear_type();
    proto->set_type_name(TypeReference(message_type()));
  } else if (cpp_type() == CPPTYPE_ENUM) {
    proto->set_type_name(TypeReference(enum_type()));
  }
  // Unquoted form: the message holds the bare value, with strings raw and bytes escaped.
  if (has_default_value()) proto->set_default_value(DefaultValueAsString(false));
  if (&options() != &FieldOptions::default_instance()) proto->mutable_options()->CopyFrom(options());
}

void EnumDescriptor::CopyTo(EnumDescriptorProto* proto) const {
  proto->set_name(name());
  for (int i = 0; i < value_count(); i++) {
    const EnumValueDescriptor* source = value(i);
    EnumValueDescriptorProto* target = proto->add_value();
    target->set_name(source->name());
    target->set_number(source->number());
    if (&source->options() != &EnumValueOptions::default_instance()) {
      target->mutable_options()->CopyFrom(source->options());
    }
  }
  if (&options() != &EnumOptions::default_instance()) proto->mutable_options()->CopyFrom(options());
}

void MethodDescriptor::CopyTo(MethodDescriptorProto* proto) const {
  proto->set_name(name());
  proto->set_input_type(TypeReference(input_type()));
  proto->set_output_type(TypeReference(output_type()));
  if (&options() != &MethodOptions::default_instance()) proto->mutable_options()->CopyFrom(options());
}

}  // namespace vorlix::protobuf
