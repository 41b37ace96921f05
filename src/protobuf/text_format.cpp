/*
 * Converts messages to and from the protobuf text format through reflection. Parser clears the
 * target and starts a ParseRun, a recursive-descent reader that looks at one token at a time and
 * sets fields as it goes; afterwards Parser checks the required fields. Printer works the other
 * way: it walks the fields that reflection lists, then the unknown ones, and sends the pieces to a
 * TextSink, which adds indentation and fills the stream's buffers. Parse errors go to the
 * collector or the log, while the sink remembers a stream failure and writes nothing more.
 */
#include "protobuf/text_format.h"

#include <cmath>
#include <limits>

#include "protobuf/descriptor.h"
#include "protobuf/descriptor.pb.h"
#include "protobuf/io/zero_copy_stream_impl.h"
#include "protobuf/message.h"
#include "protobuf/reflection_ops.h"
#include "protobuf/stubs/strutil.h"
#include "protobuf/unknown_field_set.h"

namespace vorlix::protobuf {

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Changes ASCII letters only, so the result does not depend on the locale.
std::string LowerCase(std::string text) {
  for (char& c : text) {
    if ('A' <= c && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The number in this text has to agree with TextFormat::kMaxNestingDepth, which the check itself
// uses.
const char kNestingError[] = "Message nesting is deeper than 100 levels.";

}  // namespace

// One parse: the tokenizer over the input and the state of the reading.
class ParseRun {
 public:
  ParseRun(const Descriptor* root_message_type, io::ZeroCopyInputStream* input, io::ErrorCollector* error_collector,
           const TextFormat::Finder* finder, TextFormat::ParseInfoTree* parse_info_tree, bool allow_unknown_field)
      : error_collector_(error_collector),
        finder_(finder),
        parse_info_tree_(parse_info_tree),
        tokenizer_error_collector_(this),
        tokenizer_(input, &tokenizer_error_collector_),
        root_message_type_(root_message_type),
        allow_unknown_field_(allow_unknown_field) {
    // Lets numbers such as 1.5f through and makes '#' start a comment.
    tokenizer_.set_allow_f_after_float(true);
    tokenizer_.set_comment_style(io::Tokenizer::SH_COMMENT_STYLE);
    // Loads the first token, which every LookingAt test relies on. This waits for the constructor
    // body because a tokenizer error calls ReportError, which uses had_errors_ and
    // root_message_type_, and both are initialised after the tokenizer.
    tokenizer_.Next();
  }

  // Reads fields until the input ends. A failed field stops the parse at once, and the fields set
  // before it stay in the message.
  bool Parse(Message* output) {
    while (!LookingAtType(io::Tokenizer::TYPE_END)) {
      if (!ConsumeField(output)) return false;
    }
    // The tokenizer can report an error and still deliver tokens that parse well, so the flag is
    // checked as well.
    return !had_errors_;
  }

  // Every error passes through here, including the tokenizer's, so had_errors_ is set whether or
  // not there is a collector. Lines and columns count from 0, and a collector receives them that
  // way.
  void ReportError(int line, int column, const std::string& message) {
    had_errors_ = true;
    if (error_collector_ != nullptr) {
      error_collector_->AddError(line, column, message);
      return;
    }
    VX_PB_LOG(ERROR) << "Error parsing text-format " << root_message_type_->full_name() << ": "
                     << Position(line, column) << message;
  }

  // Unlike an error, a warning leaves had_errors_ alone and cannot make the parse fail.
  void ReportWarning(int line, int column, const std::string& message) {
    if (error_collector_ != nullptr) {
      error_collector_->AddWarning(line, column, message);
      return;
    }
    VX_PB_LOG(WARNING) << "Warning parsing text-format " << root_message_type_->full_name() << ": "
                       << Position(line, column) << message;
  }

 private:
  // Hands the tokenizer's errors to the run.
  class TokenizerErrorCollector : public io::ErrorCollector {
   public:
    explicit TokenizerErrorCollector(ParseRun* run) : run_(run) {}
    void AddError(int line, int column, const std::string& message) override {
      run_->ReportError(line, column, message);
    }
    void AddWarning(int line, int column, const std::string& message) override {
      run_->ReportWarning(line, column, message);
    }

   private:
    ParseRun* run_;
  };

  static std::string Position(int line, int column) {
    // A negative line marks an error that belongs to no place in the text, such as missing
    // required fields.
    if (line < 0) return "";
    return IntegerToText(int32{line + 1}) + ":" + IntegerToText(int32{column + 1}) + ": ";
  }

  void ReportError(const std::string& message) {
    ReportError(tokenizer_.current().line, tokenizer_.current().column, message);
  }
  void ReportWarning(const std::string& message) {
    ReportWarning(tokenizer_.current().line, tokenizer_.current().column, message);
  }

  bool LookingAt(const std::string& text) const { return tokenizer_.current().text == text; }
  bool LookingAtType(io::Tokenizer::TokenType type) const { return tokenizer_.current().type == type; }

  // Moves on only when the text matches, so callers can try one alternative after another without
  // losing a token.
  bool TryConsume(const std::string& text) {
    if (!LookingAt(text)) return false;
    tokenizer_.Next();
    return true;
  }

  // The form for tokens that must be there: a mismatch is reported at the current token and fails
  // the parse.
  bool Consume(const std::string& text) {
    if (TryConsume(text)) return true;
    ReportError("Expected " + Quoted(text) + ", found " + Quoted(tokenizer_.current().text) + ".");
    return false;
  }

  bool ConsumeIdentifier(std::string* identifier) {
    if (!LookingAtType(io::Tokenizer::TYPE_IDENTIFIER)) {
      ReportError("Expected identifier.");
      return false;
    }
    *identifier = tokenizer_.current().text;
    tokenizer_.Next();
    return true;
  }

  // "[a.b.c]" after the "[": the dotted name up to and including the "]".
  bool ConsumeExtensionName(std::string* name) {
    if (!ConsumeIdentifier(name)) return false;
    while (TryConsume(".")) {
      std::string part;
      if (!ConsumeIdentifier(&part)) return false;
      *name += "." + part;
    }
    return Consume("]");
  }

  // Adjacent string tokens are joined, so "ab" "cd" gives abcd. At least one is required.
  bool ConsumeString(std::string* text) {
    if (!LookingAtType(io::Tokenizer::TYPE_STRING)) {
      ReportError("Expected string.");
      return false;
    }
    text->clear();
    while (LookingAtType(io::Tokenizer::TYPE_STRING)) {
      io::Tokenizer::ParseStringAppend(tokenizer_.current().text, text);
      tokenizer_.Next();
    }
    return true;
  }

  bool ConsumeUnsignedInteger(uint64 max_value, uint64* value) {
    if (!LookingAtType(io::Tokenizer::TYPE_INTEGER)) {
      ReportError("Expected integer.");
      return false;
    }
    // The limit comes from the field's type, which lets callers narrow the result without losing
    // bits.
    if (!io::Tokenizer::ParseInteger(tokenizer_.current().text, max_value, value)) {
      ReportError("Integer out of range.");
      return false;
    }
    tokenizer_.Next();
    return true;
  }

  // The negation is done on the unsigned value, so the most negative value
  // of the type (whose magnitude is one above the maximum) comes out exact.
  bool ConsumeSignedInteger(uint64 max_value, int64* value) {
    // With kint32max as the limit, a leading '-' raises it to 2147483648, so -2147483648 is
    // accepted while 2147483648 is out of range.
    const bool negative = TryConsume("-");
    uint64 magnitude = 0;
    if (!ConsumeUnsignedInteger(negative ? max_value + 1 : max_value, &magnitude)) return false;
    *value = static_cast<int64>(negative ? uint64{0} - magnitude : magnitude);
    return true;
  }

  // Accepts an optional '-' and then an integer, a float, or one of the words inf, infinity and
  // nan in any letter case. These cover the texts that SpecialNumberText produces for printing.
  bool ConsumeDouble(double* value) {
    const bool negative = TryConsume("-");
    if (LookingAtType(io::Tokenizer::TYPE_INTEGER)) {
      uint64 integer = 0;
      // Digits without a point or exponent are read as an integer first, so they must fit in 64
      // bits; larger values have to be written as floats, such as 1e20.
      if (!ConsumeUnsignedInteger(kuint64max, &integer)) return false;
      *value = static_cast<double>(integer);
    } else if (LookingAtType(io::Tokenizer::TYPE_FLOAT)) {
      *value = io::Tokenizer::ParseFloat(tokenizer_.current().text);
      tokenizer_.Next();
    } else if (LookingAtType(io::Tokenizer::TYPE_IDENTIFIER)) {
      const std::string text = LowerCase(tokenizer_.current().text);
      if (text == "inf" || text == "infinity") {
        *value = std::numeric_limits<double>::infinity();
      } else if (text == "nan") {
        *value = std::numeric_limits<double>::quiet_NaN();
      } else {
        ReportError("Expected double.");
        return false;
      }
      tokenizer_.Next();
    } else {
      ReportError("Expected double.");
      return false;
    }
    if (negative) *value = -*value;
    return true;
  }

  // A group goes by its type name only. For a type MyGroup whose field is named mygroup, "MyGroup"
  // misses the direct lookup and is found in lower case, while "mygroup" is found directly but
  // refused by the last check.
  const FieldDescriptor* FindFieldByName(const Descriptor* descriptor, const std::string& name) const {
    const FieldDescriptor* field = descriptor->FindFieldByName(name);
    // Groups are written with their type's capitalisation.
    if (field == nullptr) {
      field = descriptor->FindFieldByName(LowerCase(name));
      // The lower-case match counts for groups only; otherwise "Foo" would set an ordinary field
      // named foo.
      if (field != nullptr && field->type() != FieldDescriptor::TYPE_GROUP) field = nullptr;
    }
    if (field != nullptr && field->type() == FieldDescriptor::TYPE_GROUP && field->message_type()->name() != name) {
      field = nullptr;
    }
    return field;
  }

  // Reads one field: its name, its value or message body, and an optional separator. It calls
  // itself through ConsumeFieldMessage for nested messages. On false the token position is
  // somewhere inside the field, so callers give up instead of going on.
  bool ConsumeField(Message* message) {
    const Reflection* reflection = message->GetReflection();
    const Descriptor* descriptor = message->GetDescriptor();
    // Taken before the name is consumed, so the recorded location is where the field starts,
    // including the "[" of an extension.
    const int start_line = tokenizer_.current().line;
    const int start_column = tokenizer_.current().column;

    const FieldDescriptor* field = nullptr;
    std::string name;
    if (TryConsume("[")) {
      if (!ConsumeExtensionName(&name)) return false;
      // A finder replaces the reflection lookup completely: when it returns null, the extension
      // counts as unknown.
      field = finder_ != nullptr ? finder_->FindExtension(message, name) : reflection->FindKnownExtensionByName(name);
      if (field == nullptr) {
        const std::string text = "Extension " + Quoted(name) + " is not defined or is not an extension of " +
                                 Quoted(descriptor->full_name()) + ".";
        if (!allow_unknown_field_) {
          ReportError(text);
          return false;
        }
        ReportWarning(text);
      }
    } else {
      if (!ConsumeIdentifier(&name)) return false;
      field = FindFieldByName(descriptor, name);
      if (field == nullptr) {
        const std::string text =
            "Message type " + Quoted(descriptor->full_name()) + " has no field named " + Quoted(name) + ".";
        if (!allow_unknown_field_) {
          ReportError(text);
          return false;
        }
        ReportWarning(text);
      }
    }

    if (field == nullptr) {
      // A null field gets this far only when unknown fields are allowed; both lookups above return
      // otherwise.
      VX_PB_CHECK(allow_unknown_field_);
      return SkipFieldBody();
    }

    // Parser clears the message before the run, so a singular field that is already set was set by
    // this same text.
    if (!field->is_repeated() && reflection->HasField(*message, field)) {
      ReportError("Non-repeated field " + Quoted(name) + " is specified multiple times.");
      return false;
    }

    if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      // The colon is optional before a message body: "a { }" and "a: { }" are the same. Other
      // values require it.
      TryConsume(":");
      if (!ConsumeFieldMessage(message, reflection, field)) return false;
    } else {
      if (!Consume(":")) return false;
      // The short list form, "v: [1, 2, 3]". Each round demands a value, so a comma must be
      // followed by another one. The plain form repeats the name instead, "v: 1 v: 2", and each
      // repetition comes through ConsumeField again.
      if (field->is_repeated() && TryConsume("[")) {
        while (true) {
          if (!ConsumeFieldValue(message, reflection, field)) return false;
          if (TryConsume("]")) break;
          if (!Consume(",")) return false;
        }
      } else if (!ConsumeFieldValue(message, reflection, field)) {
        return false;
      }
    }

    // At most one separator is taken, either ";" or ",".
    if (!TryConsume(";")) TryConsume(",");

    if (field->options().deprecated()) ReportWarning("text format contains deprecated field " + Quoted(name));

    // Recorded after the value was read, so a failed field has no location. A bracketed list adds
    // one location for the whole list.
    if (parse_info_tree_ != nullptr) parse_info_tree_->RecordLocation(field, {start_line, start_column});
    return true;
  }

  // The opening delimiter of a message body, counted against the nesting
  // limit; *delimiter receives the closing one.
  bool ConsumeMessageOpening(std::string* delimiter) {
    // A body is refused when kMaxNestingDepth bodies are already open, which bounds the recursion
    // of both the reading and the skipping methods. The test looks for an opening token first, so
    // that any other token gets the "Expected" error below.
    if (depth_ >= TextFormat::kMaxNestingDepth && (LookingAt("<") || LookingAt("{"))) {
      ReportError(kNestingError);
      return false;
    }
    if (TryConsume("<")) {
      *delimiter = ">";
    } else {
      if (!Consume("{")) return false;
      *delimiter = "}";
    }
    ++depth_;
    return true;
  }

  // Reads a nested message. While its fields are read, parse_info_tree_ points to the subtree of
  // this message, so their locations land there; the parent tree comes back at the end. A failure
  // leaves the tree and depth_ unrestored, which does no harm because the whole run ends.
  bool ConsumeFieldMessage(Message* message, const Reflection* reflection, const FieldDescriptor* field) {
    TextFormat::ParseInfoTree* parent = parse_info_tree_;
    if (parent != nullptr) parse_info_tree_ = parent->CreateNested(field);

    std::string delimiter;
    if (!ConsumeMessageOpening(&delimiter)) return false;
    // Created only once the opening delimiter was read. An empty body "{}" therefore still adds an
    // element or marks the field as set.
    Message* target =
        field->is_repeated() ? reflection->AddMessage(message, field) : reflection->MutableMessage(message, field);
    // Stops at either closing token; Consume then reports one that does not match the opening, as
    // in "{ >". At the end of the input, ConsumeField fails for want of a name, so the loop ends
    // there too.
    while (!LookingAt(">") && !LookingAt("}")) {
      if (!ConsumeField(target)) return false;
    }
    if (!Consume(delimiter)) return false;
    --depth_;
    parse_info_tree_ = parent;
    return true;
  }

  // Reads one value of the field's C++ type and stores it. Repeated fields append with Add,
  // singular ones use Set; the caller handles the list brackets and the colon.
  bool ConsumeFieldValue(Message* message, const Reflection* reflection, const FieldDescriptor* field) {
    const bool repeated = field->is_repeated();
    switch (field->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32: {
        int64 value = 0;
        // The limit is that of int32, so the casts below keep the value exact.
        if (!ConsumeSignedInteger(static_cast<uint64>(kint32max), &value)) return false;
        if (repeated) {
          reflection->AddInt32(message, field, static_cast<int32>(value));
        } else {
          reflection->SetInt32(message, field, static_cast<int32>(value));
        }
        break;
      }
      case FieldDescriptor::CPPTYPE_INT64: {
        int64 value = 0;
        if (!ConsumeSignedInteger(static_cast<uint64>(kint64max), &value)) return false;
        if (repeated) {
          reflection->AddInt64(message, field, value);
        } else {
          reflection->SetInt64(message, field, value);
        }
        break;
      }
      case FieldDescriptor::CPPTYPE_UINT32: {
        uint64 value = 0;
        if (!ConsumeUnsignedInteger(kuint32max, &value)) return false;
        if (repeated) {
          reflection->AddUInt32(message, field, static_cast<uint32>(value));
        } else {
          reflection->SetUInt32(message, field, static_cast<uint32>(value));
        }
        break;
      }
      case FieldDescriptor::CPPTYPE_UINT64: {
        uint64 value = 0;
        if (!ConsumeUnsignedInteger(kuint64max, &value)) return false;
        if (repeated) {
          reflection->AddUInt64(message, field, value);
        } else {
          reflection->SetUInt64(message, field, value);
        }
        break;
      }
      case FieldDescriptor::CPPTYPE_DOUBLE: {
        double value = 0;
        if (!ConsumeDouble(&value)) return false;
        if (repeated) {
          reflection->AddDouble(message, field, value);
        } else {
          reflection->SetDouble(message, field, value);
        }
        break;
      }
      case FieldDescriptor::CPPTYPE_FLOAT: {
        double value = 0;
        // Read in double precision and narrowed when stored, so digits beyond float precision are
        // rounded away.
        if (!ConsumeDouble(&value)) return false;
        if (repeated) {
          reflection->AddFloat(message, field, static_cast<float>(value));
        } else {
          reflection->SetFloat(message, field, static_cast<float>(value));
        }
        break;
      }
      case FieldDescriptor::CPPTYPE_BOOL: {
        bool value = false;
        if (!ConsumeBool(field, &value)) return false;
        if (repeated) {
          reflection->AddBool(message, field, value);
        } else {
          reflection->SetBool(message, field, value);
        }
        break;
      }
      case FieldDescriptor::CPPTYPE_ENUM: {
        const EnumValueDescriptor* value = nullptr;
        if (!ConsumeEnum(field, &value)) return false;
        if (repeated) {
          reflection->AddEnum(message, field, value);
        } else {
          reflection->SetEnum(message, field, value);
        }
        break;
      }
      case FieldDescriptor::CPPTYPE_STRING: {
        std::string value;
        if (!ConsumeString(&value)) return false;
        if (repeated) {
          reflection->AddString(message, field, value);
        } else {
          reflection->SetString(message, field, value);
        }
        break;
      }
      case FieldDescriptor::CPPTYPE_MESSAGE:
        // ConsumeField sends message fields to ConsumeFieldMessage, so arriving here means the
        // calling code was changed wrongly.
        VX_PB_LOG(FATAL) << "Reached an unintended state: CPPTYPE_MESSAGE";
        return false;
    }
    return true;
  }

  bool ConsumeBool(const FieldDescriptor* field, bool* value) {
    if (LookingAtType(io::Tokenizer::TYPE_INTEGER)) {
      uint64 integer = 0;
      // The limit of 1 leaves 0 and 1; a 2 is reported as out of range.
      if (!ConsumeUnsignedInteger(1, &integer)) return false;
      *value = integer != 0;
      return true;
    }
    std::string identifier;
    if (!ConsumeIdentifier(&identifier)) return false;
    // The words are case-sensitive: "True" is an error.
    if (identifier == "true" || identifier == "t") {
      *value = true;
    } else if (identifier == "false" || identifier == "f") {
      *value = false;
    } else {
      ReportError("Invalid value for boolean field " + Quoted(field->name()) + ". Value: " + Quoted(identifier) +
                  ".");
      return false;
    }
    return true;
  }

  // Accepts a value's name or its number. The text is kept in both cases, so the error for an
  // unknown value can quote what was asked for.
  bool ConsumeEnum(const FieldDescriptor* field, const EnumValueDescriptor** value) {
    const EnumDescriptor* enum_type = field->enum_type();
    std::string text;
    if (LookingAtType(io::Tokenizer::TYPE_IDENTIFIER)) {
      if (!ConsumeIdentifier(&text)) return false;
      *value = enum_type->FindValueByName(text);
    } else if (LookingAt("-") || LookingAtType(io::Tokenizer::TYPE_INTEGER)) {
      int64 number = 0;
      // Enum numbers are read with the limits of int32, negative ones included.
      if (!ConsumeSignedInteger(static_cast<uint64>(kint32max), &number)) return false;
      text = IntegerToText(static_cast<int32>(number));
      *value = enum_type->FindValueByNumber(static_cast<int32>(number));
    } else {
      ReportError("Expected integer or identifier.");
      return false;
    }
    if (*value == nullptr) {
      ReportError("Unknown enumeration value of " + Quoted(text) + " for field " + Quoted(field->name()) + ".");
      return false;
    }
    return true;
  }

  // The rest of an unknown field after its name: a value after ":" unless a
  // message body follows; then one separator.
  bool SkipFieldBody() {
    bool skipped;
    // Three forms occur: "x: 5" skips a value, while "x { }" and "x: { }" skip a body. Without a
    // colon only a body is accepted. The colon is consumed even when a body follows.
    if (TryConsume(":") && !LookingAt("{") && !LookingAt("<")) {
      skipped = SkipFieldValue();
    } else {
      skipped = SkipFieldMessage();
    }
    if (!skipped) return false;
    if (!TryConsume(";")) TryConsume(",");
    return true;
  }

  // Inside an unknown message the names are checked for form only and not looked up, so they cause
  // no warnings of their own.
  bool SkipField() {
    std::string name;
    if (TryConsume("[")) {
      if (!ConsumeExtensionName(&name)) return false;
    } else if (!ConsumeIdentifier(&name)) {
      return false;
    }
    return SkipFieldBody();
  }

  // Follows the same steps as ConsumeFieldMessage but stores nothing. It shares the opening check,
  // so unknown bodies count toward the nesting limit as well.
  bool SkipFieldMessage() {
    std::string delimiter;
    if (!ConsumeMessageOpening(&delimiter)) return false;
    while (!LookingAt(">") && !LookingAt("}")) {
      if (!SkipField()) return false;
    }
    if (!Consume(delimiter)) return false;
    --depth_;
    return true;
  }

  bool SkipFieldValue() {
    // Adjacent strings form one value, just as in ConsumeString, so all of them are skipped
    // together.
    if (LookingAtType(io::Tokenizer::TYPE_STRING)) {
      while (LookingAtType(io::Tokenizer::TYPE_STRING)) tokenizer_.Next();
      return true;
    }
    const bool negative = TryConsume("-");
    if (!LookingAtType(io::Tokenizer::TYPE_INTEGER) && !LookingAtType(io::Tokenizer::TYPE_FLOAT) &&
        !LookingAtType(io::Tokenizer::TYPE_IDENTIFIER)) {
      return false;
    }
    // After a '-' only the words ConsumeDouble knows make sense; without the sign any identifier
    // passes, since it may be an enum name or a bool.
    if (negative && LookingAtType(io::Tokenizer::TYPE_IDENTIFIER)) {
      const std::string text = LowerCase(tokenizer_.current().text);
      if (text != "inf" && text != "infinity" && text != "nan") {
        ReportError("Invalid float number: " + text);
        return false;
      }
    }
    tokenizer_.Next();
    return true;
  }

  io::ErrorCollector* error_collector_;
  const TextFormat::Finder* finder_;
  TextFormat::ParseInfoTree* parse_info_tree_;
  // Declared before tokenizer_ because the tokenizer receives its address on construction; members
  // are built in the order of declaration.
  TokenizerErrorCollector tokenizer_error_collector_;
  io::Tokenizer tokenizer_;
  const Descriptor* root_message_type_;
  bool allow_unknown_field_;
  bool had_errors_ = false;
  int depth_ = 0;  // message bodies open at the current token
};

TextFormat::Finder::~Finder() = default;

void TextFormat::ParseInfoTree::RecordLocation(const FieldDescriptor* field, std::pair<int, int> location) {
  // Locations are kept in the order of the text, so index n is the n-th recorded occurrence of the
  // field.
  locations_[field].push_back(location);
}

TextFormat::ParseInfoTree* TextFormat::ParseInfoTree::CreateNested(const FieldDescriptor* field) {
  std::vector<std::unique_ptr<ParseInfoTree>>& trees = nested_[field];
  trees.push_back(std::make_unique<ParseInfoTree>());
  // The vector holds pointers to the trees, so the returned address stays valid when later
  // siblings make the vector grow. The parent owns the subtree.
  return trees.back().get();
}

// Gives {-1, -1} for a field without locations and for an index out of range, instead of failing.
std::pair<int, int> TextFormat::ParseInfoTree::GetLocation(const FieldDescriptor* field, int index) const {
  auto it = locations_.find(field);
  if (it == locations_.end() || index < 0 || static_cast<size_t>(index) >= it->second.size()) return {-1, -1};
  return it->second[static_cast<size_t>(index)];
}

TextFormat::ParseInfoTree* TextFormat::ParseInfoTree::GetTreeForNested(const FieldDescriptor* field,
                                                                       int index) const {
  auto it = nested_.find(field);
  if (it == nested_.end() || index < 0 || static_cast<size_t>(index) >= it->second.size()) return nullptr;
  return it->second[static_cast<size_t>(index)].get();
}

bool TextFormat::Parser::Parse(io::ZeroCopyInputStream* input, Message* output) {
  // Earlier content is dropped even when the parse then fails. After a failure the message holds
  // whatever was read up to that point.
  output->Clear();
  ParseRun run(output->GetDescriptor(), input, error_collector_, finder_, parse_info_tree_, allow_unknown_field_);
  if (!run.Parse(output)) return false;
  // Required fields can be checked only now, when the whole text was read; allow_partial_ skips
  // the check.
  if (!allow_partial_ && !output->IsInitialized()) {
    std::vector<std::string> missing;
    internal::ReflectionOps::FindInitializationErrors(*output, "", &missing);
    std::string list;
    JoinStrings(missing.begin(), missing.end(), &list);
    // Reported through the run so that it reaches the same collector or log as the syntax errors.
    // Line -1 says that it has no position.
    run.ReportError(-1, 0, "Message missing required fields: " + list);
    return false;
  }
  return true;
}

bool TextFormat::Parser::ParseFromString(const std::string& input, Message* output) {
  io::ArrayInputStream stream(input.data(), static_cast<int>(input.size()));
  return Parse(&stream, output);
}

bool TextFormat::ParseFromString(const std::string& input, Message* output) {
  Parser parser;
  return parser.ParseFromString(input, output);
}

bool TextFormat::PrintToString(const Message& message, std::string* output) {
  Printer printer;
  return printer.PrintToString(message, output);
}

// Writes text into a zero-copy stream, indenting every line.
class TextFormat::Printer::TextSink {
 public:
  // Each level is two spaces; a level of zero or below starts without indentation.
  TextSink(io::ZeroCopyOutputStream* output, int initial_indent_level)
      : output_(output),
        indent_(static_cast<size_t>(initial_indent_level > 0 ? initial_indent_level * 2 : 0), ' '),
        initial_indent_level_(initial_indent_level) {}
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;
  ~TextSink() {
    // Returns the unused tail of the last buffer, so the stream does not count bytes that were
    // never written. The output is complete only after the sink is destroyed.
    if (!failed_ && buffer_size_ > 0) output_->BackUp(buffer_size_);
  }

  void Indent() { indent_ += "  "; }
  void Outdent() {
    if (indent_.empty() || indent_.size() < static_cast<size_t>(initial_indent_level_) * 2) {
      VX_PB_LOG(ERROR) << " Outdent() without matching Indent().";
      return;
    }
    indent_.resize(indent_.size() - 2);
  }

  void Print(const std::string& text) { Print(text.data(), text.size()); }
  // Splits the text after each newline and marks a new line. The indentation is written with the
  // next text, not with the newline itself, so Indent and Outdent calls in between still take
  // effect on that line.
  void Print(const char* text, size_t size) {
    size_t pos = 0;
    for (size_t i = 0; i < size; ++i) {
      if (text[i] == '\n') {
        Write(text + pos, i - pos + 1);
        pos = i + 1;
        at_start_of_line_ = true;
      }
    }
    Write(text + pos, size - pos);
  }

  bool failed() const { return failed_; }

 private:
  void Write(const char* data, size_t size) {
    // An empty write returns before the indentation, so text that ends in a newline gets no spaces
    // after it.
    if (failed_ || size == 0) return;
    if (at_start_of_line_) {
      // Cleared before the indentation is written, because that goes through Write too and would
      // otherwise call itself without end.
      at_start_of_line_ = false;
      Write(indent_.data(), indent_.size());
      if (failed_) return;
    }
    // Fills the current buffer and asks for another until the rest fits: 10 bytes with 4 free copy
    // 4 and go on with 6. A buffer of size zero from the stream just leads to another request.
    while (size > static_cast<size_t>(buffer_size_)) {
      if (buffer_size_ > 0) {
        std::copy(data, data + buffer_size_, buffer_);
        data += buffer_size_;
        size -= static_cast<size_t>(buffer_size_);
      }
      void* next = nullptr;
      if (!output_->Next(&next, &buffer_size_)) {
        failed_ = true;
        // Next may have changed the size; zero keeps it in step with having no buffer.
        buffer_size_ = 0;
        return;
      }
      buffer_ = static_cast<char*>(next);
    }
    std::copy(data, data + size, buffer_);
    buffer_ += size;
    buffer_size_ -= static_cast<int>(size);
  }

  io::ZeroCopyOutputStream* output_;
  char* buffer_ = nullptr;
  int buffer_size_ = 0;
  bool at_start_of_line_ = true;
  bool failed_ = false;
  std::string indent_;
  int initial_indent_level_;
};

bool TextFormat::Printer::Print(const Message& message, io::ZeroCopyOutputStream* output) const {
  TextSink sink(output, initial_indent_level_);
  Print(message, &sink);
  return !sink.failed();
}

bool TextFormat::Printer::PrintToString(const Message& message, std::string* output) const {
  output->clear();
  io::StringOutputStream stream(output);
  // The sink lives inside this Print call, so its unused bytes are given back before the caller
  // sees the string.
  return Print(message, &stream);
}

bool TextFormat::Printer::PrintUnknownFieldsToString(const UnknownFieldSet& unknown_fields,
                                                     std::string* output) const {
  output->clear();
  io::StringOutputStream stream(output);
  // Declared after the stream and so destroyed before it, which lets the sink hand back its unused
  // bytes while the stream still exists.
  TextSink sink(&stream, initial_indent_level_);
  PrintUnknownFields(unknown_fields, 0, &sink);
  return !sink.failed();
}

// For a singular field index has to be negative, and for a repeated one it is the element's
// position. The result is the bare value without name or braces; a message gives its fields.
void TextFormat::Printer::PrintFieldValueToString(const Message& message, const FieldDescriptor* field, int index,
                                                  std::string* output) const {
  output->clear();
  io::StringOutputStream stream(output);
  TextSink sink(&stream, initial_indent_level_);
  PrintFieldValue(message, field, index, &sink);
}

void TextFormat::Printer::Print(const Message& message, TextSink* sink) const {
  const Reflection* reflection = message.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  reflection->ListFields(message, &fields);
  for (const FieldDescriptor* field : fields) PrintField(message, field, sink);
  // Unknown fields come after all known ones, at depth 0 for each message, since the depth counts
  // only nesting inside the unknown data.
  PrintUnknownFields(reflection->GetUnknownFields(message), 0, sink);
}

// In single-line mode a nested field comes out as "a { b: 1 } " with a space at the end. Otherwise
// the body gets its own lines, one level deeper, until CloseBlock.
void TextFormat::Printer::OpenBlock(TextSink* sink) const {
  if (single_line_mode_) {
    sink->Print(" { ");
  } else {
    sink->Print(" {\n");
    sink->Indent();
  }
}

void TextFormat::Printer::CloseBlock(TextSink* sink) const {
  if (single_line_mode_) {
    sink->Print("} ");
  } else {
    sink->Outdent();
    sink->Print("}\n");
  }
}

void TextFormat::Printer::EndValue(TextSink* sink) const { sink->Print(single_line_mode_ ? " " : "\n"); }

void TextFormat::Printer::PrintField(const Message& message, const FieldDescriptor* field, TextSink* sink) const {
  const Reflection* reflection = message.GetReflection();
  // Strings and messages keep the form with one name per element even when short lists are asked
  // for; numbers, bools and enums use brackets.
  if (use_short_repeated_primitives_ && field->is_repeated() &&
      field->cpp_type() != FieldDescriptor::CPPTYPE_STRING && field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
    PrintShortRepeatedField(message, field, sink);
    return;
  }
  int count;
  if (field->is_repeated()) {
    count = reflection->FieldSize(message, field);
  } else {
    // A singular field is treated as a list of zero or one elements, so both kinds share the loop
    // below.
    count = reflection->HasField(message, field) ? 1 : 0;
  }
  for (int j = 0; j < count; ++j) {
    PrintFieldName(field, sink);
    // PrintFieldValue takes -1 as the sign to use the singular getters.
    const int index = field->is_repeated() ? j : -1;
    if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      OpenBlock(sink);
      PrintFieldValue(message, field, index, sink);
      CloseBlock(sink);
    } else {
      sink->Print(": ");
      PrintFieldValue(message, field, index, sink);
      EndValue(sink);
    }
  }
}

// Writes "v: [1, 2, 3]", the list form that ConsumeField reads back.
void TextFormat::Printer::PrintShortRepeatedField(const Message& message, const FieldDescriptor* field,
                                                  TextSink* sink) const {
  PrintFieldName(field, sink);
  sink->Print(": [");
  const int size = message.GetReflection()->FieldSize(message, field);
  for (int i = 0; i < size; ++i) {
    if (i > 0) sink->Print(", ");
    PrintFieldValue(message, field, i, sink);
  }
  sink->Print(single_line_mode_ ? "] " : "]\n");
}

void TextFormat::Printer::PrintFieldName(const FieldDescriptor* field, TextSink* sink) const {
  if (field->is_extension()) {
    sink->Print("[");
    // An optional message extension of a message set that is declared inside its own message type
    // is printed under that type's name instead of the extension's.
    if (field->containing_type()->options().message_set_wire_format() &&
        field->type() == FieldDescriptor::TYPE_MESSAGE && field->is_optional() &&
        field->extension_scope() == field->message_type()) {
      sink->Print(field->message_type()->full_name());
    } else {
      sink->Print(field->full_name());
    }
    sink->Print("]");
  } else if (field->type() == FieldDescriptor::TYPE_GROUP) {
    // The parser accepts a group only under its type name, so the field's lower-case name would
    // not read back.
    sink->Print(field->message_type()->name());
  } else {
    sink->Print(field->name());
  }
}

void TextFormat::Printer::PrintFieldValue(const Message& message, const FieldDescriptor* field, int index,
                                          TextSink* sink) const {
  const Reflection* reflection = message.GetReflection();
  // The sign of index selects the getter, so it has to agree with the field: reflection offers
  // separate calls for repeated and singular fields.
  const bool repeated = index >= 0;
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      sink->Print(IntegerToText(repeated ? reflection->GetRepeatedInt32(message, field, index)
                                         : reflection->GetInt32(message, field)));
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      sink->Print(IntegerToText(repeated ? reflection->GetRepeatedInt64(message, field, index)
                                         : reflection->GetInt64(message, field)));
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      sink->Print(IntegerToText(repeated ? reflection->GetRepeatedUInt32(message, field, index)
                                         : reflection->GetUInt32(message, field)));
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      sink->Print(IntegerToText(repeated ? reflection->GetRepeatedUInt64(message, field, index)
                                         : reflection->GetUInt64(message, field)));
      break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      sink->Print(DoubleToText(repeated ? reflection->GetRepeatedDouble(message, field, index)
                                        : reflection->GetDouble(message, field)));
      break;
    case FieldDescriptor::CPPTYPE_FLOAT:
      sink->Print(FloatToText(repeated ? reflection->GetRepeatedFloat(message, field, index)
                                       : reflection->GetFloat(message, field)));
      break;
    case FieldDescriptor::CPPTYPE_BOOL: {
      const bool value = repeated ? reflection->GetRepeatedBool(message, field, index)
                                  : reflection->GetBool(message, field);
      sink->Print(value ? "true" : "false");
      break;
    }
    case FieldDescriptor::CPPTYPE_ENUM: {
      const EnumValueDescriptor* value = repeated ? reflection->GetRepeatedEnum(message, field, index)
                                                  : reflection->GetEnum(message, field);
      sink->Print(value->name());
      break;
    }
    case FieldDescriptor::CPPTYPE_STRING: {
      // The returned reference may point to scratch, so scratch has to live as long as value is
      // used.
      std::string scratch;
      const std::string& value = repeated ? reflection->GetRepeatedStringReference(message, field, index, &scratch)
                                          : reflection->GetStringReference(message, field, &scratch);
      sink->Print("\"");
      // With UTF-8 escaping on, bytes from 0x80 up are copied as they are, which keeps non-ASCII
      // text readable; otherwise each becomes an octal escape.
      sink->Print(utf8_string_escaping_ ? CEscapeKeepHighBytes(value) : CEscape(value));
      sink->Print("\"");
      break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      // Prints only the fields inside; the braces come from PrintField, which calls OpenBlock and
      // CloseBlock around this.
      Print(repeated ? reflection->GetRepeatedMessage(message, field, index) : reflection->GetMessage(message, field),
            sink);
      break;
  }
}

// Prints fields that have no descriptor, so the number stands in place of a name and the wire type
// decides the form. depth counts the blocks opened inside the unknown data.
void TextFormat::Printer::PrintUnknownFields(const UnknownFieldSet& unknown_fields, int depth,
                                             TextSink* sink) const {
  for (int i = 0; i < unknown_fields.field_count(); ++i) {
    const UnknownField& field = unknown_fields.field(i);
    sink->Print(IntegerToText(int32{field.number()}));
    switch (field.type()) {
      case UnknownField::TYPE_VARINT:
        sink->Print(": " + IntegerToText(field.varint()));
        EndValue(sink);
        break;
      case UnknownField::TYPE_FIXED32: {
        char hex[32];
        sink->Print(": 0x");
        // Padded to the full width of the type, so 42 appears as 0x0000002a here and with 16
        // digits in the 64-bit case.
        sink->Print(HexToBuffer(field.fixed32(), hex, 8));
        EndValue(sink);
        break;
      }
      case UnknownField::TYPE_FIXED64: {
        char hex[32];
        sink->Print(": 0x");
        sink->Print(HexToBuffer(field.fixed64(), hex, 16));
        EndValue(sink);
        break;
      }
      case UnknownField::TYPE_LENGTH_DELIMITED: {
        const std::string& value = field.length_delimited();
        // Nested blocks go no deeper than the parser accepts; deeper bytes
        // are printed as a string.
        UnknownFieldSet embedded;
        // The wire format does not tell a nested message from a string, so bytes that parse as
        // fields are shown as a block: 08 01 becomes field 1 with value 1. A string that happens
        // to parse is shown that way as well. An empty value would parse too, but is printed as
        // "".
        if (depth < kMaxNestingDepth && !value.empty() && embedded.ParseFromString(value)) {
          OpenBlock(sink);
          PrintUnknownFields(embedded, depth + 1, sink);
          CloseBlock(sink);
        } else {
          sink->Print(": \"" + CEscape(value) + "\"");
          EndValue(sink);
        }
        break;
      }
      case UnknownField::TYPE_GROUP:
        OpenBlock(sink);
        // A group is marked as such in the wire format, so nothing has to be guessed; it still
        // counts as a level for the values inside it.
        PrintUnknownFields(field.group(), depth + 1, sink);
        CloseBlock(sink);
        break;
    }
  }
}

}  // namespace vorlix::protobuf
