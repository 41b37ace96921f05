/*
 * Reads proto2 schema text into a FileDescriptorProto by recursive descent, one token at a time.
 * ParseProtoSource clears the outputs and runs a Parser, whose methods fill the proto as they go
 * and return false once an error is recorded, so the first syntax error ends the parse. Lexical
 * errors from the tokenizer land in the same error list and fail the file even where the grammar
 * matched. Along the way the place of each declared name is noted under its full name, so that
 * errors found later, when the descriptors are built, can point back into the source.
 */
#include "proto_parser.h"

#include <cstdint>
#include <limits>

#include "protobuf/io/tokenizer.h"
#include "protobuf/io/zero_copy_stream_impl.h"
#include "protobuf/stubs/strutil.h"

namespace protobuf_gen {

namespace pb = vorlix::protobuf;
using Tokenizer = pb::io::Tokenizer;
using FieldProto = pb::FieldDescriptorProto;

namespace {

struct ScalarType {
  const char* name;
  FieldProto::Type type;
};

// Compared with whole tokens, before any named type is tried, so a bare use of one of these words
// means the scalar. A type that is not listed here goes on to be read as a message or enum name.
constexpr ScalarType kScalarTypes[] = {
    {"double", FieldProto::TYPE_DOUBLE},     {"float", FieldProto::TYPE_FLOAT},
    {"int64", FieldProto::TYPE_INT64},       {"uint64", FieldProto::TYPE_UINT64},
    {"int32", FieldProto::TYPE_INT32},       {"fixed64", FieldProto::TYPE_FIXED64},
    {"fixed32", FieldProto::TYPE_FIXED32},   {"bool", FieldProto::TYPE_BOOL},
    {"string", FieldProto::TYPE_STRING},     {"bytes", FieldProto::TYPE_BYTES},
    {"uint32", FieldProto::TYPE_UINT32},     {"sfixed32", FieldProto::TYPE_SFIXED32},
    {"sfixed64", FieldProto::TYPE_SFIXED64}, {"sint32", FieldProto::TYPE_SINT32},
    {"sint64", FieldProto::TYPE_SINT64},
};

// 2^29 - 1. Adding 1 for an exclusive range end still fits an int.
constexpr int kMaxFieldNumber = 536870911;

// Lexical errors of the tokenizer, kept with the parser's own.
class TokenizerErrors : public pb::io::ErrorCollector {
 public:
  explicit TokenizerErrors(std::vector<ParseError>* errors) : errors_(errors) {}
  void AddError(int line, int column, const std::string& message) override {
    // The tokenizer counts lines and columns from 0, ParseError from 1. The callback receives no
    // token, so the text stays empty.
    errors_->push_back(ParseError{line + 1, column + 1, "", message});
  }

 private:
  std::vector<ParseError>* errors_;
};

// Looks ahead by one token: current() is the token not yet consumed and previous() the one just
// consumed. An error about the next token uses Fail, and one about a token already passed uses
// FailAt with that token.
class Parser {
 public:
  // The input stream reads straight from source's buffer, so source must outlive the parser. The
  // call to Next() loads the first token; before it, current() holds nothing that the Parse
  // methods could test.
  Parser(const std::string& source, std::vector<ParseError>* errors, SourceLocations* locations)
      : input_(source.data(), static_cast<int>(source.size())),
        lexical_errors_(errors),
        tokenizer_(&input_, &lexical_errors_),
        errors_(errors),
        locations_(locations) {
    tokenizer_.Next();
  }

  bool ParseFile(pb::FileDescriptorProto* file) {
    while (!AtEnd()) {
      if (!ParseTopLevel(file)) return false;
    }
    // Lexical errors do not stop the loop above, so a file can reach its end with errors in the
    // list; this test makes it fail all the same.
    return errors_->empty();
  }

 private:
  const Tokenizer::Token& current() const { return tokenizer_.current(); }
  bool AtEnd() const { return current().type == Tokenizer::TYPE_END; }
  // Compares the text and not the token type. A quoted string keeps its quotes in the token text,
  // so the string "message" is not mistaken for the keyword.
  bool LookingAt(const char* text) const { return current().text == text; }
  bool LookingAtType(Tokenizer::TokenType type) const { return current().type == type; }

  bool Fail(const std::string& message) { return FailAt(current(), message); }
  // The false result lets callers write "return Fail(...)". At the end of input the token's text
  // is empty, which is what FormatParseError goes by.
  bool FailAt(const Tokenizer::Token& token, const std::string& message) {
    errors_->push_back(ParseError{token.line + 1, token.column + 1, token.text, message});
    return false;
  }
  // Moves on only when the text matches, so callers can try several alternatives in a row from the
  // same token.
  bool TryConsume(const char* text) {
    if (!LookingAt(text)) return false;
    tokenizer_.Next();
    return true;
  }
  bool Consume(const char* text) { return TryConsume(text) || Fail(std::string("Expected \"") + text + "\"."); }
  bool ConsumeIdentifier(std::string* output, const char* what) {
    if (!LookingAtType(Tokenizer::TYPE_IDENTIFIER)) return Fail(std::string("Expected ") + what + ".");
    *output = current().text;
    tokenizer_.Next();
    return true;
  }
  // Stores the unescaped contents without quotes: the tokens "ab" "cd" become abcd. At least one
  // string is needed, and the first token that is not a string stays current.
  bool ConsumeString(std::string* output, const char* what) {
    if (!LookingAtType(Tokenizer::TYPE_STRING)) return Fail(std::string("Expected ") + what + ".");
    output->clear();
    while (LookingAtType(Tokenizer::TYPE_STRING)) {  // adjacent strings join
      Tokenizer::ParseStringAppend(current().text, output);
      tokenizer_.Next();
    }
    return true;
  }
  bool ConsumeInteger(uint64_t max_value, uint64_t* output, const char* what) {
    if (!LookingAtType(Tokenizer::TYPE_INTEGER)) return Fail(std::string("Expected ") + what + ".");
    // Fails before the token is consumed, so the error is placed at the number itself.
    if (!Tokenizer::ParseInteger(current().text, max_value, output)) return Fail("Integer out of range.");
    tokenizer_.Next();
    return true;
  }
  // The minus sign is a token of its own, so the limit applies to the magnitude: 2147483647
  // without a sign, 2147483648 with one. Negation goes through int64_t because 2147483648 does not
  // fit a 32-bit int, while its negative does.
  bool ConsumeSignedInt(int* output, const char* what) {
    const bool negative = TryConsume("-");
    uint64_t value = 0;
    const uint64_t max = static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) + (negative ? 1 : 0);
    if (!ConsumeInteger(max, &value, what)) return false;
    *output = negative ? static_cast<int>(-static_cast<int64_t>(value)) : static_cast<int>(value);
    return true;
  }
  bool ConsumeEndOfDeclaration() { return Consume(";"); }

  // Each branch handles one declaration and leaves the token after it current, which is what lets
  // ParseFile simply loop. Stray semicolons count as empty declarations. Messages and enums are
  // added to the proto before they are parsed, so a failed parse leaves a partly filled proto.
  bool ParseTopLevel(pb::FileDescriptorProto* file) {
    if (TryConsume(";")) return true;
    if (LookingAt("syntax")) return ParseSyntax();
    if (LookingAt("package")) return ParsePackage(file);
    if (LookingAt("option")) return ParseFileOption(file);
    if (TryConsume("message")) return ParseMessage(file->add_message_type());
    if (TryConsume("enum")) return ParseEnum(file->add_enum_type());
    return Fail("Expected a top-level declaration: syntax, package, option, message or enum.");
  }

  bool ParseSyntax() {
    tokenizer_.Next();
    std::string syntax;
    if (!Consume("=") || !ConsumeString(&syntax, "the syntax name")) return false;
    // The string has already been consumed, so the error is placed at the previous token. The
    // syntax name is checked but not stored in the proto.
    if (syntax != "proto2") return FailAt(tokenizer_.previous(), "Only proto2 syntax is supported.");
    return ConsumeEndOfDeclaration();
  }

  bool ParsePackage(pb::FileDescriptorProto* file) {
    // Tested before "package" is consumed, so that the error points at the second declaration.
    if (file->has_package()) return Fail("Multiple package definitions.");
    tokenizer_.Next();
    std::string package;
    for (;;) {
      std::string part;
      if (!ConsumeIdentifier(&part, "an identifier")) return false;
      package += part;
      if (!TryConsume(".")) break;
      package += '.';
    }
    file->set_package(package);
    // Names noted from here on begin with the package, giving full names such as "pkg.Outer" for
    // the lookup of build errors.
    scope_ = package;
    return ConsumeEndOfDeclaration();
  }

  bool ParseFileOption(pb::FileDescriptorProto* file) {
    tokenizer_.Next();
    // A copy, because current() returns a reference to the tokenizer's token, which changes with
    // Next(). The unsupported-option error needs the name's own position after the "=" is gone.
    const Tokenizer::Token name_token = current();
    std::string name;
    if (!ConsumeIdentifier(&name, "an option name") || !Consume("=")) return false;
    pb::FileOptions* options = file->mutable_options();
    std::string text;
    if (name == "java_package" || name == "java_outer_classname" || name == "go_package") {
      if (!ConsumeString(&text, "a string")) return false;
      if (name == "java_package") options->set_java_package(text);
      if (name == "java_outer_classname") options->set_java_outer_classname(text);
      if (name == "go_package") options->set_go_package(text);
    } else if (name == "optimize_for") {
      if (LookingAt("SPEED")) {
        options->set_optimize_for(pb::FileOptions::SPEED);
      } else if (LookingAt("CODE_SIZE")) {
        options->set_optimize_for(pb::FileOptions::CODE_SIZE);
      } else if (LookingAt("LITE_RUNTIME")) {
        options->set_optimize_for(pb::FileOptions::LITE_RUNTIME);
      } else {
        return Fail("Expected SPEED, CODE_SIZE or LITE_RUNTIME.");
      }
      // The comparisons above only peek, so the matched word is consumed here once for all three.
      tokenizer_.Next();
    } else {
      return FailAt(name_token, "Unsupported file option \"" + name + "\".");
    }
    return ConsumeEndOfDeclaration();
  }

  bool ParseMessage(pb::DescriptorProto* message) {
    std::string name;
    if (!ConsumeIdentifier(&name, "a message name")) return false;
    message->set_name(name);
    // Must come before InScope, so that the message is noted under its parent: Inner within
    // pkg.Outer becomes "pkg.Outer.Inner". Fields and nested types in the body are then noted
    // under that longer name.
    NoteLocation(name);
    return InScope(name, [&] { return ParseMessageBody(message); });
  }

  bool ParseMessageBody(pb::DescriptorProto* message) {
    if (!Consume("{")) return false;
    while (!TryConsume("}")) {
      // Tested ahead of ParseField, which would also fail here but would complain of a missing
      // label rather than the missing brace.
      if (AtEnd()) return Fail("Reached end of input in message definition (missing '}').");
      if (TryConsume(";")) continue;
      if (TryConsume("message")) {
        if (!ParseMessage(message->add_nested_type())) return false;
      } else if (TryConsume("enum")) {
        if (!ParseEnum(message->add_enum_type())) return false;
      } else if (TryConsume("extensions")) {
        if (!ParseExtensions(message)) return false;
      } else if (!ParseField(message)) {
        return false;
      }
    }
    return true;
  }

  // Parses one or more ranges separated by commas. The source gives inclusive ends and the
  // descriptor keeps exclusive ones: "100 to 199" is stored as 100 and 200, a lone "100" as 100
  // and 101, and "100 to max" ends at 536870912.
  bool ParseExtensions(pb::DescriptorProto* message) {
    do {
      uint64_t start = 0;
      if (!ConsumeInteger(kMaxFieldNumber, &start, "a field number")) return false;
      uint64_t end = start;
      if (TryConsume("to")) {
        if (TryConsume("max")) {
          end = kMaxFieldNumber;
        } else if (!ConsumeInteger(kMaxFieldNumber, &end, "a field number or \"max\"")) {
          return false;
        }
      }
      pb::DescriptorProto_ExtensionRange* range = message->add_extension_range();
      range->set_start(static_cast<int>(start));
      range->set_end(static_cast<int>(end) + 1);  // exclusive
    } while (TryConsume(","));
    return ConsumeEndOfDeclaration();
  }

  // The order of steps matters: the type is set before the options are read, because ParseDefault
  // chooses the form of the default by type. The label is mandatory, which also keeps fields apart
  // from the nested declarations that ParseMessageBody tests first.
  bool ParseField(pb::DescriptorProto* message) {
    FieldProto* field = message->add_field();
    if (TryConsume("optional")) {
      field->set_label(FieldProto::LABEL_OPTIONAL);
    } else if (TryConsume("required")) {
      field->set_label(FieldProto::LABEL_REQUIRED);
    } else if (TryConsume("repeated")) {
      field->set_label(FieldProto::LABEL_REPEATED);
    } else {
      return Fail("Expected \"optional\", \"required\", \"repeated\", \"message\", \"enum\" or \"extensions\".");
    }
    // Has to be tested before ParseType, which would take "group" for the name of a message or
    // enum.
    if (TryConsume("group")) return ParseGroup(message, field);
    if (!ParseType(field)) return false;
    std::string name;
    if (!ConsumeIdentifier(&name, "a field name")) return false;
    field->set_name(name);
    NoteLocation(name);
    if (!ParseFieldNumber(field)) return false;
    if (LookingAt("[") && !ParseFieldOptions(field)) return false;
    return ConsumeEndOfDeclaration();
  }

  // "group Name = N { ... }": a nested message Name and a field name of the
  // same name in lower case whose type is that message.
  bool ParseGroup(pb::DescriptorProto* message, FieldProto* field) {
    std::string name;
    if (!ConsumeIdentifier(&name, "a group name")) return false;
    // The capital keeps the two names apart, since the nested message and the field are declared
    // in the same scope: "Result" gives the message Result and the field result. An identifier
    // token has at least one character, so name[0] exists.
    if (name[0] < 'A' || name[0] > 'Z') {
      return FailAt(tokenizer_.previous(), "Group names must start with a capital letter.");
    }
    std::string field_name = name;
    for (char& c : field_name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    field->set_name(field_name);
    // Both names are noted at the same token, so a build error about either the field or the
    // message points at the group's name.
    NoteLocation(field_name);
    NoteLocation(name);
    field->set_type(FieldProto::TYPE_GROUP);
    field->set_type_name(name);
    if (!ParseFieldNumber(field)) return false;
    if (LookingAt("[") && !ParseFieldOptions(field)) return false;
    pb::DescriptorProto* group = message->add_nested_type();
    group->set_name(name);
    // A group ends with its closing brace and needs no semicolon; if one follows, the enclosing
    // body skips it.
    return InScope(name, [&] { return ParseMessageBody(group); });
  }

  // A scalar sets the field's type; a named type sets just type_name and leaves the type unset,
  // which ParseDefault relies on to recognise it. A leading dot is kept, as it marks a name that
  // is already fully qualified.
  bool ParseType(FieldProto* field) {
    for (const ScalarType& scalar : kScalarTypes) {
      if (LookingAt(scalar.name)) {
        field->set_type(scalar.type);
        tokenizer_.Next();
        return true;
      }
    }
    std::string type_name;
    if (TryConsume(".")) type_name = ".";
    for (;;) {
      std::string part;
      if (!ConsumeIdentifier(&part, "a type name")) return false;
      type_name += part;
      if (!TryConsume(".")) break;
      type_name += '.';
    }
    // Message or enum is decided when the file is built.
    field->set_type_name(type_name);
    return true;
  }

  bool ParseFieldNumber(FieldProto* field) {
    uint64_t number = 0;
    if (!Consume("=") || !ConsumeInteger(kMaxFieldNumber, &number, "a field number")) return false;
    field->set_number(static_cast<int>(number));
    return true;
  }

  // Called with "[" current. At least one option is required, and further ones follow commas, as
  // in [default = 5, deprecated = true].
  bool ParseFieldOptions(FieldProto* field) {
    tokenizer_.Next();  // "["
    do {
      const Tokenizer::Token name_token = current();
      std::string name;
      if (!ConsumeIdentifier(&name, "an option name") || !Consume("=")) return false;
      if (name == "default") {
        // Must run before ParseDefault, which marks the default as present as soon as it starts.
        if (field->has_default_value()) return Fail("Already set option \"default\".");
        if (!ParseDefault(field)) return false;
      } else if (name == "deprecated" || name == "packed") {
        bool value = false;
        if (!ParseBool(&value)) return false;
        // The options message is touched only for these two names, so a field with nothing but a
        // default gets no options of its own.
        if (name == "deprecated") field->mutable_options()->set_deprecated(value);
        if (name == "packed") field->mutable_options()->set_packed(value);
      } else {
        return FailAt(name_token, "Unsupported field option \"" + name + "\".");
      }
    } while (TryConsume(","));
    return Consume("]");
  }

  bool ParseBool(bool* value) {
    if (TryConsume("true")) {
      *value = true;
      return true;
    }
    if (TryConsume("false")) {
      *value = false;
      return true;
    }
    return Fail("Expected \"true\" or \"false\".");
  }

  // The default as the descriptor stores it: decimal integers, the shortest
  // exact text of a floating-point value, "true"/"false", an enum value's
  // name, the bytes of a string, and C escapes for bytes.
  bool ParseDefault(FieldProto* field) {
    // Taking the mutable string already sets the field's presence, even if reading the value then
    // fails.
    std::string* value = field->mutable_default_value();
    // A message type also arrives here, because messages and enums cannot be told apart until the
    // file is built.
    if (!field->has_type()) {  // a named type: an enum value's name
      return ConsumeIdentifier(value, "an enum value name");
    }
    switch (field->type()) {
      case FieldProto::TYPE_INT32:
      case FieldProto::TYPE_INT64:
      case FieldProto::TYPE_SINT32:
      case FieldProto::TYPE_SINT64:
      case FieldProto::TYPE_SFIXED32:
      case FieldProto::TYPE_SFIXED64: {
        const bool is32 = field->type() == FieldProto::TYPE_INT32 || field->type() == FieldProto::TYPE_SINT32 ||
                          field->type() == FieldProto::TYPE_SFIXED32;
        const bool negative = TryConsume("-");
        // One more is allowed after a minus sign, as the negative range reaches one further: an
        // int32 default may be 2147483647 or -2147483648. The magnitude stays unsigned and the
        // sign is added as text, so the lowest int64 never has to be negated.
        const uint64_t max = (is32 ? static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                                   : static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) +
                             (negative ? 1 : 0);
        uint64_t number = 0;
        if (!ConsumeInteger(max, &number, "an integer")) return false;
        *value = negative ? "-" + pb::IntegerToText(static_cast<pb::uint64>(number))
                          : pb::IntegerToText(static_cast<pb::uint64>(number));
        return true;
      }
      case FieldProto::TYPE_UINT32:
      case FieldProto::TYPE_UINT64:
      case FieldProto::TYPE_FIXED32:
      case FieldProto::TYPE_FIXED64: {
        const bool is32 = field->type() == FieldProto::TYPE_UINT32 || field->type() == FieldProto::TYPE_FIXED32;
        uint64_t number = 0;
        if (!ConsumeInteger(is32 ? std::numeric_limits<uint32_t>::max() : std::numeric_limits<uint64_t>::max(),
                            &number, "an unsigned integer")) {
          return false;
        }
        *value = pb::IntegerToText(static_cast<pb::uint64>(number));
        return true;
      }
      case FieldProto::TYPE_FLOAT:
      case FieldProto::TYPE_DOUBLE: {
        const bool negative = TryConsume("-");
        double number = 0;
        // inf and nan are plain identifiers to the tokenizer, so they are matched by text before
        // the number tokens are considered. A sign in front has already been consumed.
        if (LookingAt("inf")) {
          number = std::numeric_limits<double>::infinity();
        } else if (LookingAt("nan")) {
          number = std::numeric_limits<double>::quiet_NaN();
        } else if (LookingAtType(Tokenizer::TYPE_INTEGER)) {
          // A whole number such as 3 is an integer token and not a float token, so it needs its
          // own branch. Values beyond the uint64 range are rejected here.
          uint64_t integer = 0;
          if (!Tokenizer::ParseInteger(current().text, std::numeric_limits<uint64_t>::max(), &integer)) {
            return Fail("Integer out of range.");
          }
          number = static_cast<double>(integer);
        } else if (LookingAtType(Tokenizer::TYPE_FLOAT)) {
          number = Tokenizer::ParseFloat(current().text);
        } else {
          return Fail("Expected a number.");
        }
        // No branch above consumes its token, so this one call serves them all, and their errors
        // still point at the offending token.
        tokenizer_.Next();
        *value = (negative ? "-" : "") + pb::DoubleToText(number);
        return true;
      }
      case FieldProto::TYPE_BOOL: {
        bool flag = false;
        if (!ParseBool(&flag)) return false;
        *value = flag ? "true" : "false";
        return true;
      }
      case FieldProto::TYPE_STRING:
        return ConsumeString(value, "a string");
      // The default is stored in a text field, while a bytes value may hold any byte; escaping
      // keeps it printable. A string default is stored as it is.
      case FieldProto::TYPE_BYTES: {
        std::string bytes;
        if (!ConsumeString(&bytes, "a string")) return false;
        *value = pb::CEscape(bytes);
        return true;
      }
      // Reached for groups: ParseGroup sets their type before the options are read, and every
      // scalar type has a case above.
      default:
        return Fail("This field cannot have a default value.");
    }
  }

  // The body does not go through InScope, so for an enum Color with a value RED in package pkg the
  // noted names are "pkg.Color" and "pkg.RED".
  bool ParseEnum(pb::EnumDescriptorProto* enum_type) {
    std::string name;
    if (!ConsumeIdentifier(&name, "an enum name")) return false;
    NoteLocation(name);
    if (!Consume("{")) return false;
    enum_type->set_name(name);
    while (!TryConsume("}")) {
      if (AtEnd()) return Fail("Reached end of input in enum definition (missing '}').");
      if (TryConsume(";")) continue;
      pb::EnumValueDescriptorProto* value = enum_type->add_value();
      std::string value_name;
      int number = 0;
      if (!ConsumeIdentifier(&value_name, "an enum value name")) return false;
      // Enum values are scoped like siblings of their enum.
      NoteLocation(value_name);
      // Every value needs an explicit number, which may be negative; none is derived from the
      // value before it.
      if (!Consume("=") ||
          !ConsumeSignedInt(&number, "an integer")) {
        return false;
      }
      value->set_name(value_name);
      value->set_number(number);
      if (!ConsumeEndOfDeclaration()) return false;
    }
    return true;
  }

  // Notes where the name just consumed stands, under scope + name.
  void NoteLocation(const std::string& name) {
    if (locations_ == nullptr) return;
    // This relies on the name being the last token consumed, so callers must note it before they
    // consume anything further. If the same full name is noted twice, the later place replaces the
    // earlier one.
    const Tokenizer::Token& token = tokenizer_.previous();
    const std::string full_name = scope_.empty() ? name : scope_ + "." + name;
    (*locations_)[full_name] = ParseError{token.line + 1, token.column + 1, token.text, ""};
  }
  // Runs body with name added to the scope.
  template <typename Body>
  bool InScope(const std::string& name, Body body) {
    // The whole outer scope is saved and put back, whether or not the body succeeds. Nested calls
    // each hold their own copy, so leaving pkg.Outer.Inner returns to pkg.Outer.
    const std::string outer = scope_;
    scope_ = scope_.empty() ? name : scope_ + "." + name;
    const bool result = body();
    scope_ = outer;
    return result;
  }

  // The declaration order matters: the tokenizer holds pointers to the input and the error
  // collector, so both must be constructed before it and destroyed after it.
  pb::io::ArrayInputStream input_;
  TokenizerErrors lexical_errors_;
  Tokenizer tokenizer_;
  // Owned by the caller and shared with lexical_errors_, so both kinds of error stay in the order
  // they were found.
  std::vector<ParseError>* errors_;
  // Also the caller's; null when no locations are wanted.
  SourceLocations* locations_;
  std::string scope_;  // the package and enclosing types
};

}  // namespace

// Earlier contents of the outputs are dropped, so they can be reused between calls. The errors
// pointer must be valid, while locations may be null. When the result is false, the proto may hold
// the declarations read before the error and should not be built.
bool ParseProtoSource(const std::string& file_name, const std::string& source, pb::FileDescriptorProto* file,
                      std::vector<ParseError>* errors, SourceLocations* locations) {
  errors->clear();
  file->Clear();
  file->set_name(file_name);
  if (locations != nullptr) locations->clear();
  Parser parser(source, errors, locations);
  const bool parsed = parser.ParseFile(file);
  return parsed && errors->empty();
}

std::string FormatParseError(const std::string& path, const ParseError& error) {
  std::string text = path + ":" + std::to_string(error.line) + ":" + std::to_string(error.column) + ": " + error.message;
  text += error.text.empty() ? " (at end of input)" : " (at '" + error.text + "')";
  return text;
}

}  // namespace protobuf_gen
