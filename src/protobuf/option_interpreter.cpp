/*
 * Turns options that were parsed only as a name and a value into encoded fields of an options
 * message. For each one, the name is resolved to a chain of fields, earlier settings are searched
 * for a duplicate, and the value is encoded into a fresh UnknownFieldSet, wrapped once per
 * enclosing field and merged into the message's unknown fields. After the last option the message
 * is serialised and parsed again, which moves the fields its class knows into place. The current
 * option and its pending entry are held in members during this work, and the error helpers and
 * name lookups depend on them.
 */
#include "protobuf/option_interpreter.h"

#include <cstring>
#include <memory>

#include "protobuf/descriptor.pb.h"
#include "protobuf/descriptor_tables.h"
#include "protobuf/io/coded_stream.h"
#include "protobuf/io/zero_copy_stream_impl.h"
#include "protobuf/message.h"
#include "protobuf/stubs/strutil.h"
#include "protobuf/unknown_field_set.h"
#include "protobuf/wire_format.h"
#include "protobuf/wire_format_lite.h"

namespace vorlix::protobuf {

namespace {

using ErrorCollector = DescriptorPool::ErrorCollector;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

const char kNoUninterpretedField[] = "No field named \"uninterpreted_option\" in the Options proto.";

// Copies the bytes and so keeps the bit pattern, where a cast would convert the number: the float
// 1.0 gives 0x3F800000, not 1. Using memcpy avoids reading an object through a pointer of another
// type.
template <typename To, typename From>
To BitCast(From value) {
  static_assert(sizeof(To) == sizeof(From));
  To result;
  std::memcpy(&result, &value, sizeof(result));
  return result;
}

}  // namespace

// The builder is used without further null tests by the methods below, so a null one is fatal
// here.
OptionInterpreter::OptionInterpreter(DescriptorBuilder* builder) : builder_(builder) {
  VX_PB_LOG_IF(FATAL, builder_ == nullptr) << "CHECK failed: builder_: ";
}

OptionInterpreter::~OptionInterpreter() = default;

// Returns false so that a caller can report and fail in one statement. Both the current option and
// the pending entry must be set, which holds only inside the loop of InterpretOptions.
bool OptionInterpreter::AddNameError(const std::string& message) {
  builder_->AddError(options_to_interpret_->element_name, *uninterpreted_option_, ErrorCollector::OPTION_NAME,
                     message);
  return false;
}

// Works like AddNameError, but places the error at the option's value instead of its name.
bool OptionInterpreter::AddValueError(const std::string& message) {
  builder_->AddError(options_to_interpret_->element_name, *uninterpreted_option_, ErrorCollector::OPTION_VALUE,
                     message);
  return false;
}

// Reads the pending options from original_options and writes the results to options. On failure it
// returns false and skips the final reparse, so options then still holds the earlier results as
// unknown fields.
bool OptionInterpreter::InterpretOptions(PendingOptions* options_to_interpret) {
  Message* options = options_to_interpret->options;
  const Message* original_options = options_to_interpret->original_options;
  options_to_interpret_ = options_to_interpret;

  const FieldDescriptor* uninterpreted_options_field =
      options->GetDescriptor()->FindFieldByName("uninterpreted_option");
  VX_PB_LOG_IF(FATAL, uninterpreted_options_field == nullptr)
      << "CHECK failed: uninterpreted_options_field != NULL: " << kNoUninterpretedField;
  // Every option is either interpreted into place or added back unchanged.
  options->GetReflection()->ClearField(options, uninterpreted_options_field);

  // Looked up again instead of reusing the field above: reflection needs a field from the
  // descriptor of the very message it works on, and nothing here requires the two messages to
  // share one.
  const FieldDescriptor* original_uninterpreted_options_field =
      original_options->GetDescriptor()->FindFieldByName("uninterpreted_option");
  VX_PB_LOG_IF(FATAL, original_uninterpreted_options_field == nullptr)
      << "CHECK failed: original_uninterpreted_options_field != NULL: " << kNoUninterpretedField;

  bool failed = false;
  const Reflection* original_reflection = original_options->GetReflection();
  const int count = original_reflection->FieldSize(*original_options, original_uninterpreted_options_field);
  for (int i = 0; i < count; ++i) {
    // The cast is unchecked, so the original options must hold their entries as the generated
    // UninterpretedOption class.
    uninterpreted_option_ = static_cast<const UninterpretedOption*>(
        &original_reflection->GetRepeatedMessage(*original_options, original_uninterpreted_options_field, i));
    // Stopping at the first failure means this class reports at most one error per call.
    if (!InterpretSingleOption(options)) {
      failed = true;
      break;
    }
  }
  // Reset on failure too, since both pointers refer to objects of the caller that need not outlive
  // this call.
  uninterpreted_option_ = nullptr;
  options_to_interpret_ = nullptr;

  if (!failed) {
    // Fields the options class knows move from the unknown fields into
    // place; extensions it does not know stay unknown.
    std::string buffer;
    // For example, if the options class has a bool field deprecated, then deprecated = true sits
    // in the unknown fields as a varint until this round trip sets the real field. Parsing clears
    // options first, so the buffer has to hold the complete message.
    options->AppendPartialToString(&buffer);
    VX_PB_LOG_IF(FATAL, !options->ParseFromString(buffer))
        << "CHECK failed: options->ParseFromString(buf): " << "Protocol message serialized itself in invalid fashion.";
  }
  return !failed;
}

// Handles the option in uninterpreted_option_. For (foo).bar.baz = 5 the loop ends with foo and
// bar in intermediate_fields and baz in field. True means that the option was either encoded or
// kept uninterpreted; false means that an error was reported.
bool OptionInterpreter::InterpretSingleOption(Message* options) {
  const UninterpretedOption& option = *uninterpreted_option_;
  // An empty name has to be ruled out before name(0) is read below.
  if (option.name_size() == 0) return AddNameError("Option must have a name.");
  // This field is where options that cannot be resolved are kept, so an option may not set it by
  // name.
  if (option.name(0).name_part() == "uninterpreted_option") {
    return AddNameError("Option must not use reserved name " + Quoted("uninterpreted_option") + ".");
  }

  const Descriptor* options_descriptor = nullptr;
  // Prefers the builder's own descriptor of the options message and falls back to the compiled one
  // if the builder finds no such message. It matters because containing types are compared by
  // pointer below: an extension built against one descriptor would not match the other, even with
  // equal names.
  const Symbol symbol = builder_->FindSymbolNotEnforcingDeps(options->GetDescriptor()->full_name());
  options_descriptor = symbol.type == Symbol::MESSAGE ? symbol.descriptor : options->GetDescriptor();
  VX_PB_LOG_IF(FATAL, options_descriptor == nullptr) << "CHECK failed: options_descriptor: ";

  const Descriptor* descriptor = options_descriptor;
  const FieldDescriptor* field = nullptr;
  std::vector<const FieldDescriptor*> intermediate_fields;
  std::string debug_msg_name;

  // Each pass resolves one name part inside descriptor, then steps into that field's message type
  // for the next part.
  for (int i = 0; i < option.name_size(); ++i) {
    const std::string& name_part = option.name(i).name_part();
    if (!debug_msg_name.empty()) debug_msg_name += ".";
    if (option.name(i).is_extension()) {
      debug_msg_name += "(" + name_part + ")";
      // Extension names are resolved from the scope of the element that carries the option,
      // whereas a plain name is searched only in the current message. A symbol that is not a field
      // counts as not found.
      const Symbol found = builder_->LookupSymbol(name_part, options_to_interpret_->name_scope);
      field = found.type == Symbol::FIELD ? found.field_descriptor : nullptr;
    } else {
      debug_msg_name += name_part;
      field = descriptor->FindFieldByName(name_part);
    }

    if (field == nullptr) {
      if (builder_->AllowsUnknownDependencies()) {
        // The option may belong to a file that was not available; it is
        // kept as it came.
        AddWithoutInterpreting(option, options);
        return true;
      }
      return AddNameError("Option " + Quoted(debug_msg_name) + " unknown.");
    }
    // Catches an extension that exists but extends another message, such as a field option used on
    // a message.
    if (field->containing_type() != descriptor) {
      // A placeholder stands in for a type that was not available, so whether the extension fits
      // cannot be decided, and the option is kept as it came.
      if (field->containing_type()->is_placeholder()) {
        AddWithoutInterpreting(option, options);
        return true;
      }
      return AddNameError("Option field " + Quoted(debug_msg_name) + " is not a field or extension of message " +
                          Quoted(descriptor->name()) + ".");
    }
    // Tested for each part, so a repeated message in the middle of the path is refused as well as
    // a repeated last field.
    if (field->is_repeated()) {
      return AddNameError("Option field " + Quoted(debug_msg_name) + " is repeated. Repeated options are not supported.");
    }
    // Only the parts before the last must be messages. The last may have any type; a message there
    // needs an aggregate value, which SetAggregateOption handles.
    if (i < option.name_size() - 1) {
      if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
        return AddNameError("Option " + Quoted(debug_msg_name) + " is an atomic type, not a message.");
      }
      intermediate_fields.push_back(field);
      descriptor = field->message_type();
    }
  }

  const UnknownFieldSet& existing = options->GetReflection()->GetUnknownFields(*options);
  // Has to run before the new value is merged into the same set, or the option would find itself
  // and be refused.
  if (!ExamineIfOptionIsSet(intermediate_fields.begin(), intermediate_fields.end(), field, debug_msg_name,
                            existing)) {
    return false;
  }

  auto unknown_fields = std::make_unique<UnknownFieldSet>();
  // The value goes into a separate set first, so a bad value leaves options untouched.
  if (!SetOptionValue(field, unknown_fields.get())) return false;

  // Wrapped in one field per intermediate field, innermost first.
  for (auto iter = intermediate_fields.rbegin(); iter != intermediate_fields.rend(); ++iter) {
    // For (foo).bar.baz = 5 the set starts as baz = 5, becomes bar holding baz = 5 after the first
    // pass, and foo holding bar after the second.
    auto parent_unknown_fields = std::make_unique<UnknownFieldSet>();
    switch ((*iter)->type()) {
      case FieldDescriptor::TYPE_MESSAGE: {
        std::string* outstr = parent_unknown_fields->AddLengthDelimited((*iter)->number());
        // The streams live in the braces of this case, so they are destroyed, and the string is
        // trimmed to the bytes written, before the set is moved on below.
        io::StringOutputStream outstr_stream(outstr);
        io::CodedOutputStream out(&outstr_stream);
        WireFormat::SerializeUnknownFields(*unknown_fields, &out);
        VX_PB_LOG_IF(FATAL, out.HadError())
            << "CHECK failed: !out.HadError(): " << "Unexpected failure while serializing option submessage "
            << debug_msg_name << "\".";
        break;
      }
      case FieldDescriptor::TYPE_GROUP:
        // A group holds a nested field set, so its fields are copied over without being
        // serialised.
        parent_unknown_fields->AddGroup((*iter)->number())->MergeFrom(*unknown_fields);
        break;
      default:
        VX_PB_LOG(FATAL) << "Invalid wire type for CPPTYPE_MESSAGE: " << (*iter)->type();
        return false;
    }
    unknown_fields = std::move(parent_unknown_fields);
  }

  // Merging appends and does not join equal numbers: (foo).a = 1 followed by (foo).b = 2 leaves
  // two entries for foo. The reparse at the end of InterpretOptions, or a later reader of the
  // bytes, merges them into one message.
  options->GetReflection()->MutableUnknownFields(options)->MergeFrom(*unknown_fields);
  return true;
}

// Appends a copy to the list that InterpretOptions emptied at the start, so kept options stay in
// their original order. The field comes from the message's own descriptor, as reflection requires.
void OptionInterpreter::AddWithoutInterpreting(const UninterpretedOption& uninterpreted_option, Message* options) {
  const FieldDescriptor* field = options->GetDescriptor()->FindFieldByName("uninterpreted_option");
  VX_PB_LOG_IF(FATAL, field == nullptr) << "CHECK failed: field != NULL: ";
  options->GetReflection()->AddMessage(options, field)->CopyFrom(uninterpreted_option);
}

// Walks down one enclosing field per call and, once none is left, looks for the innermost field in
// the set it has reached. After (foo) = { a: 1 }, setting (foo).a is an error but (foo).b is fine;
// after (foo).a = 1, setting the whole of (foo) is an error. False means that the error has been
// reported.
bool OptionInterpreter::ExamineIfOptionIsSet(
    std::vector<const FieldDescriptor*>::const_iterator intermediate_fields_iter,
    std::vector<const FieldDescriptor*>::const_iterator intermediate_fields_end,
    const FieldDescriptor* innermost_field, const std::string& debug_msg_name, const UnknownFieldSet& unknown_fields) {
  // Options are written only as unknown fields while interpreting, so the
  // unknown fields hold every option set before this one.
  if (intermediate_fields_iter == intermediate_fields_end) {
    for (int i = 0; i < unknown_fields.field_count(); ++i) {
      // Unknown fields carry numbers but no names, so the number is what identifies an option.
      if (unknown_fields.field(i).number() == innermost_field->number()) {
        return AddNameError("Option " + Quoted(debug_msg_name) + " was already set.");
      }
    }
    return true;
  }

  for (int i = 0; i < unknown_fields.field_count(); ++i) {
    const UnknownField& unknown_field = unknown_fields.field(i);
    // The loop goes on after a match that holds no duplicate, because each earlier option under
    // the same parent left its own entry.
    if (unknown_field.number() != (*intermediate_fields_iter)->number()) continue;
    switch ((*intermediate_fields_iter)->type()) {
      case FieldDescriptor::TYPE_MESSAGE:
        if (unknown_field.type() == UnknownField::TYPE_LENGTH_DELIMITED) {
          UnknownFieldSet intermediate_unknown_fields;
          // A submessage is stored as bytes, so it is parsed into a temporary set to look inside.
          // Bytes that do not parse as fields are passed over as not containing the option.
          if (intermediate_unknown_fields.ParseFromString(unknown_field.length_delimited()) &&
              !ExamineIfOptionIsSet(intermediate_fields_iter + 1, intermediate_fields_end, innermost_field,
                                    debug_msg_name, intermediate_unknown_fields)) {
            return false;
          }
        }
        break;
      case FieldDescriptor::TYPE_GROUP:
        // A group is already a nested set, so the search can enter it directly.
        if (unknown_field.type() == UnknownField::TYPE_GROUP &&
            !ExamineIfOptionIsSet(intermediate_fields_iter + 1, intermediate_fields_end, innermost_field,
                                  debug_msg_name, unknown_field.group())) {
          return false;
        }
        break;
      default:
        VX_PB_LOG(FATAL) << "Invalid wire type for CPPTYPE_MESSAGE: " << (*intermediate_fields_iter)->type();
        return false;
    }
  }
  return true;
}

// The C++ type decides which kinds of value are accepted and in what range; for integers the
// declared type then decides the encoding, in the SetInt32 family below. On success exactly one
// field is added, and on a mismatch an error is reported and nothing is added.
bool OptionInterpreter::SetOptionValue(const FieldDescriptor* option_field, UnknownFieldSet* unknown_fields) {
  const UninterpretedOption& option = *uninterpreted_option_;
  const std::string& full_name = option_field->full_name();
  const int number = option_field->number();
  switch (option_field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      if (option.has_positive_int_value()) {
        // Compared at 64 bits before the cast, which would otherwise wrap: 2147483647 passes and
        // 2147483648 is refused.
        if (option.positive_int_value() > static_cast<uint64>(kint32max)) {
          return AddValueError("Value out of range for int32 option " + Quoted(full_name) + ".");
        }
        SetInt32(number, static_cast<int32>(option.positive_int_value()), option_field->type(), unknown_fields);
      } else if (option.has_negative_int_value()) {
        // The lower bound is inclusive: -2147483648 passes and -2147483649 is refused.
        if (option.negative_int_value() < static_cast<int64>(kint32min)) {
          return AddValueError("Value out of range for int32 option " + Quoted(full_name) + ".");
        }
        SetInt32(number, static_cast<int32>(option.negative_int_value()), option_field->type(), unknown_fields);
      } else {
        return AddValueError("Value must be integer for int32 option " + Quoted(full_name) + ".");
      }
      break;

    case FieldDescriptor::CPPTYPE_INT64:
      if (option.has_positive_int_value()) {
        // The unsigned value can be up to twice what int64 holds, so 9223372036854775808 is
        // refused here.
        if (option.positive_int_value() > static_cast<uint64>(kint64max)) {
          return AddValueError("Value out of range for int64 option " + Quoted(full_name) + ".");
        }
        SetInt64(number, static_cast<int64>(option.positive_int_value()), option_field->type(), unknown_fields);
      } else if (option.has_negative_int_value()) {
        // No range test is needed, as the value is already a signed 64-bit number.
        SetInt64(number, option.negative_int_value(), option_field->type(), unknown_fields);
      } else {
        return AddValueError("Value must be integer for int64 option " + Quoted(full_name) + ".");
      }
      break;

    case FieldDescriptor::CPPTYPE_UINT32:
      if (option.has_positive_int_value()) {
        // 4294967295 is the largest value accepted. A negative value does not get this far and
        // ends in the error below.
        if (option.positive_int_value() > static_cast<uint64>(kuint32max)) {
          return AddValueError("Value out of range for uint32 option " + Quoted(option_field->name()) + ".");
        }
        SetUInt32(number, static_cast<uint32>(option.positive_int_value()), option_field->type(), unknown_fields);
      } else {
        return AddValueError("Value must be non-negative integer for uint32 option " + Quoted(full_name) + ".");
      }
      break;

    case FieldDescriptor::CPPTYPE_UINT64:
      if (option.has_positive_int_value()) {
        // The value already has the width of the option, so there is no range to test.
        SetUInt64(number, option.positive_int_value(), option_field->type(), unknown_fields);
      } else {
        return AddValueError("Value must be non-negative integer for uint64 option " + Quoted(full_name) + ".");
      }
      break;

    case FieldDescriptor::CPPTYPE_FLOAT: {
      float value;
      if (option.has_double_value()) {
        value = static_cast<float>(option.double_value());
      } else if (option.has_positive_int_value()) {
        // Integers are accepted for a float option, so 3 works like 3.0. Large ones are rounded to
        // the nearest float: 16777217 becomes 16777216.
        value = static_cast<float>(option.positive_int_value());
      } else if (option.has_negative_int_value()) {
        value = static_cast<float>(option.negative_int_value());
      } else {
        return AddValueError("Value must be number for float option " + Quoted(full_name) + ".");
      }
      // A float travels as its raw 32 bits in a fixed32 field, so the bits are copied and not
      // converted.
      unknown_fields->AddFixed32(number, BitCast<uint32>(value));
      break;
    }

    case FieldDescriptor::CPPTYPE_DOUBLE: {
      double value;
      if (option.has_double_value()) {
        value = option.double_value();
      } else if (option.has_positive_int_value()) {
        // Integers beyond 2 to the power 53 may be rounded: 9007199254740993 becomes
        // 9007199254740992.
        value = static_cast<double>(option.positive_int_value());
      } else if (option.has_negative_int_value()) {
        value = static_cast<double>(option.negative_int_value());
      } else {
        return AddValueError("Value must be number for double option " + Quoted(full_name) + ".");
      }
      unknown_fields->AddFixed64(number, BitCast<uint64>(value));
      break;
    }

    case FieldDescriptor::CPPTYPE_BOOL: {
      // The words true and false arrive as identifiers, so the quoted string "true" and the number
      // 1 are both refused.
      if (!option.has_identifier_value()) {
        return AddValueError("Value must be identifier for boolean option " + Quoted(full_name) + ".");
      }
      if (option.identifier_value() == "true") {
        unknown_fields->AddVarint(number, 1);
      } else if (option.identifier_value() == "false") {
        unknown_fields->AddVarint(number, 0);
      } else {
        return AddValueError("Value must be " + Quoted("true") + " or " + Quoted("false") + " for boolean option " +
                             Quoted(full_name) + ".");
      }
      break;
    }

    case FieldDescriptor::CPPTYPE_ENUM: {
      if (!option.has_identifier_value()) {
        return AddValueError("Value must be identifier for enum-valued option " + Quoted(full_name) + ".");
      }
      const EnumDescriptor* enum_type = option_field->enum_type();
      const std::string& value_name = option.identifier_value();
      const EnumValueDescriptor* enum_value = nullptr;
      if (enum_type->file()->pool() == DescriptorPool::generated_pool()) {
        // The generated pool's own tables; no lock needed.
        enum_value = enum_type->FindValueByName(value_name);
      } else {
        // Enum values are siblings of their type: the value's full name is
        // the enum's scope and the identifier.
        std::string fully_qualified_name = enum_type->full_name();
        // Cuts the enum's own name but leaves the dot before it: for foo.Color and the value RED,
        // foo.Color becomes foo. and then foo.RED. An enum without an outer scope leaves an empty
        // prefix, giving just RED.
        fully_qualified_name.resize(fully_qualified_name.size() - enum_type->name().size());
        fully_qualified_name += value_name;
        const Symbol symbol = builder_->FindSymbolNotEnforcingDeps(fully_qualified_name);
        if (symbol.type == Symbol::ENUM_VALUE) {
          // Enums in one scope share it for their values, so foo.RED may belong to foo.Size when
          // foo.Color was meant. The name exists in that case, which is why the message differs
          // from the one for an unknown value.
          if (symbol.enum_value_descriptor->type() != enum_type) {
            return AddValueError("Enum type " + Quoted(enum_type->full_name()) + " has no value named " +
                                 Quoted(value_name) + " for option " + Quoted(full_name) +
                                 ". This appears to be a value from a sibling type.");
          }
          enum_value = symbol.enum_value_descriptor;
        }
      }
      // Also reached when the name belongs to a symbol of another kind, such as a message.
      if (enum_value == nullptr) {
        return AddValueError("Enum type " + Quoted(enum_type->full_name()) + " has no value named " +
                             Quoted(value_name) + " for option " + Quoted(full_name) + ".");
      }
      // Widened through int64 so that a negative enum number is sign-extended, as in SetInt32.
      unknown_fields->AddVarint(number, static_cast<uint64>(static_cast<int64>(enum_value->number())));
      break;
    }

    // Options of type bytes have this C++ type too and take the same path.
    case FieldDescriptor::CPPTYPE_STRING:
      if (!option.has_string_value()) {
        return AddValueError("Value must be quoted string for string option " + Quoted(full_name) + ".");
      }
      unknown_fields->AddLengthDelimited(number, option.string_value());
      break;

    case FieldDescriptor::CPPTYPE_MESSAGE:
      return SetAggregateOption(option_field, unknown_fields);
  }
  return true;
}

// Parses the text between the braces into a temporary message of the option's type, then stores
// that message's serialised form as an unknown field. The result has the same shape as one built
// from single-field options, so InterpretSingleOption can wrap it in the same way.
bool OptionInterpreter::SetAggregateOption(const FieldDescriptor* option_field, UnknownFieldSet* unknown_fields) {
  const UninterpretedOption& option = *uninterpreted_option_;
  if (!option.has_aggregate_value()) {
    return AddValueError("Option " + Quoted(option_field->full_name()) +
                         " is a message. To set the entire message, use syntax like " +
                         Quoted(option_field->name() + " = { <proto text format> }") +
                         ". To set fields within it, use syntax like " + Quoted(option_field->name() + ".foo = value") +
                         ".");
  }

  const Descriptor* type = option_field->message_type();
  // Built from the descriptor at run time, so the option's type needs no generated class. The
  // prototype belongs to the factory, which is a member and therefore outlives this local message.
  std::unique_ptr<Message> dynamic(dynamic_factory_.GetPrototype(type)->New());
  VX_PB_LOG_IF(FATAL, dynamic == nullptr)
      << "CHECK failed: dynamic.get() != NULL: " << "Could not create an instance of " << option_field->DebugString();

  OptionErrorCollector collector;
  OptionExtensionFinder finder(builder_);
  TextFormat::Parser parser;
  // The parser keeps pointers to the collector and the finder, so both are declared before it and
  // destroyed after it.
  parser.RecordErrorsTo(&collector);
  // Lets extension names in brackets inside the value, such as { [pkg.ext]: 1 }, be resolved with
  // the symbols of the builder.
  parser.SetFinder(&finder);
  if (!parser.ParseFromString(option.aggregate_value(), dynamic.get())) {
    return AddValueError("Error while parsing option value for " + Quoted(option_field->name()) + ": " +
                         collector.errors());
  }

  std::string serial;
  dynamic->AppendPartialToString(&serial);
  if (option_field->type() == FieldDescriptor::TYPE_MESSAGE) {
    unknown_fields->AddLengthDelimited(option_field->number(), serial);
  } else {
    VX_PB_LOG_IF(FATAL, option_field->type() != FieldDescriptor::TYPE_GROUP)
        << "CHECK failed: (option_field->type()) == (FieldDescriptor::TYPE_GROUP): ";
    // The serialised message has no group tags around it. AddGroup supplies the enclosing field,
    // and the bytes are parsed into the set it returns.
    UnknownFieldSet* group = unknown_fields->AddGroup(option_field->number());
    group->ParseFromString(serial);
  }
  return true;
}

// The three declared types that share int32 in C++ differ on the wire, and a reader decodes by
// declared type, so the wrong encoding would yield another number. The other setters below follow
// the same pattern.
void OptionInterpreter::SetInt32(int number, int32 value, FieldDescriptor::Type type,
                                 UnknownFieldSet* unknown_fields) {
  switch (type) {
    case FieldDescriptor::TYPE_INT32:
      // Sign-extended to 64 bits, as the wire format asks for negative int32 values: -1 becomes
      // 0xFFFFFFFFFFFFFFFF, a varint of ten bytes. A direct cast to uint32 would store 4294967295
      // instead.
      unknown_fields->AddVarint(number, static_cast<uint64>(static_cast<int64>(value)));
      break;
    case FieldDescriptor::TYPE_SFIXED32:
      // Keeps the two's complement bits, so -2 is stored as 0xFFFFFFFE.
      unknown_fields->AddFixed32(number, static_cast<uint32>(value));
      break;
    case FieldDescriptor::TYPE_SINT32:
      // ZigZag keeps numbers near zero short whatever their sign: 0, -1, 1 and -2 become 0, 1, 2
      // and 3.
      unknown_fields->AddVarint(number, WireFormatLite::ZigZagEncode32(value));
      break;
    default:
      // Reached only if the declared type does not belong to the C++ type that SetOptionValue
      // switched on.
      VX_PB_LOG(FATAL) << "Invalid wire type for CPPTYPE_INT32: " << type;
      break;
  }
}

// The value already fills 64 bits, so the plain cast keeps its sign bits and no widening step is
// needed.
void OptionInterpreter::SetInt64(int number, int64 value, FieldDescriptor::Type type,
                                 UnknownFieldSet* unknown_fields) {
  switch (type) {
    case FieldDescriptor::TYPE_INT64:
      unknown_fields->AddVarint(number, static_cast<uint64>(value));
      break;
    case FieldDescriptor::TYPE_SFIXED64:
      unknown_fields->AddFixed64(number, static_cast<uint64>(value));
      break;
    case FieldDescriptor::TYPE_SINT64:
      // The 64-bit form of the same mapping: -3 becomes 5 and 3 becomes 6.
      unknown_fields->AddVarint(number, WireFormatLite::ZigZagEncode64(value));
      break;
    default:
      VX_PB_LOG(FATAL) << "Invalid wire type for CPPTYPE_INT64: " << type;
      break;
  }
}

// Unsigned values are widened with zeros, so 4294967295 stays that number as a varint of five
// bytes.
void OptionInterpreter::SetUInt32(int number, uint32 value, FieldDescriptor::Type type,
                                  UnknownFieldSet* unknown_fields) {
  switch (type) {
    case FieldDescriptor::TYPE_UINT32:
      unknown_fields->AddVarint(number, value);
      break;
    case FieldDescriptor::TYPE_FIXED32:
      unknown_fields->AddFixed32(number, value);
      break;
    default:
      VX_PB_LOG(FATAL) << "Invalid wire type for CPPTYPE_UINT32: " << type;
      break;
  }
}

// Small values are shorter as a varint, while fixed64 takes eight bytes for any value; the
// declared type settles which one is used.
void OptionInterpreter::SetUInt64(int number, uint64 value, FieldDescriptor::Type type,
                                  UnknownFieldSet* unknown_fields) {
  switch (type) {
    case FieldDescriptor::TYPE_UINT64:
      unknown_fields->AddVarint(number, value);
      break;
    case FieldDescriptor::TYPE_FIXED64:
      unknown_fields->AddFixed64(number, value);
      break;
    default:
      VX_PB_LOG(FATAL) << "Invalid wire type for CPPTYPE_UINT64: " << type;
      break;
  }
}

// ------------------------------------------------- text parser helpers

const FieldDescriptor* OptionInterpreter::OptionExtensionFinder::FindExtension(Message* message,
                                                                              const std::string& name) const {
  const Descriptor* type = message->GetDescriptor();
  // The lookup starts in the scope of the message being parsed, so the name may be written
  // relative to that scope.
  const Symbol result = builder_->LookupSymbolNoPlaceholder(name, type->full_name());
  // An ordinary field can share the name being looked up, so being a field is not enough.
  if (result.type == Symbol::FIELD && result.field_descriptor->is_extension()) return result.field_descriptor;
  if (result.type == Symbol::MESSAGE && type->options().message_set_wire_format()) {
    // A MessageSet extension is named by its message type.
    const Descriptor* foreign_type = result.descriptor;
    for (int i = 0; i < foreign_type->extension_count(); ++i) {
      const FieldDescriptor* extension = foreign_type->extension(i);
      // Accepts the pattern where a message declares an extension of the set with itself as the
      // type: inside message Foo, extend Bar { optional Foo ext = 100; } lets the text say [Foo].
      // Each condition is needed, since Foo may also declare extensions of other messages or of
      // other types.
      if (extension->containing_type() == type && extension->type() == FieldDescriptor::TYPE_MESSAGE &&
          extension->is_optional() && extension->message_type() == foreign_type) {
        return extension;
      }
    }
  }
  // Null tells the text parser that the name is not a known extension.
  return nullptr;
}

// Joins several parse errors into one text, such as "first; second", because SetAggregateOption
// reports them as a single value error. The positions are dropped.
void OptionInterpreter::OptionErrorCollector::AddError(int /*line*/, int /*column*/, const std::string& message) {
  if (!errors_.empty()) errors_ += "; ";
  errors_ += message;
}

// Warnings are discarded, so they do not show up in the text of a reported error.
void OptionInterpreter::OptionErrorCollector::AddWarning(int /*line*/, int /*column*/,
                                                         const std::string& /*message*/) {}

}  // namespace vorlix::protobuf
