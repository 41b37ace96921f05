// The text format: the human-readable form of a message (field names,
// values, nested messages in braces), read into any message through
// reflection by TextFormat::Parser and written by TextFormat::Printer.
// Nesting is limited to kMaxNestingDepth levels on both sides, so text that
// reaches the parser from outside cannot exhaust the stack.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "protobuf/io/tokenizer.h"
#include "protobuf/io/zero_copy_stream.h"
#include "protobuf/stubs/common.h"

namespace vorlix::protobuf {

class Descriptor;
class FieldDescriptor;
class Message;
class UnknownFieldSet;

class TextFormat {
 public:
  // Levels of "{" or "<" a parse accepts, and levels of nested unknown-field
  // blocks the printer writes; the wire format's recursion limit.
  static constexpr int kMaxNestingDepth = 100;

  // Resolves the names of extensions written as "[name]".
  class Finder {
   public:
    Finder() = default;
    Finder(const Finder&) = delete;
    Finder& operator=(const Finder&) = delete;
    virtual ~Finder();
    virtual const FieldDescriptor* FindExtension(Message* message, const std::string& name) const = 0;
  };

  // Where each field of a parse stood, and the trees of its sub-messages.
  class ParseInfoTree {
   public:
    ParseInfoTree() = default;
    ParseInfoTree(const ParseInfoTree&) = delete;
    ParseInfoTree& operator=(const ParseInfoTree&) = delete;

    void RecordLocation(const FieldDescriptor* field, std::pair<int, int> location);
    ParseInfoTree* CreateNested(const FieldDescriptor* field);

    // (line, column) of the index-th value of the field, or (-1, -1).
    std::pair<int, int> GetLocation(const FieldDescriptor* field, int index) const;
    // The tree of the index-th sub-message of the field, or nullptr.
    ParseInfoTree* GetTreeForNested(const FieldDescriptor* field, int index) const;

   private:
    std::map<const FieldDescriptor*, std::vector<std::pair<int, int>>> locations_;
    std::map<const FieldDescriptor*, std::vector<std::unique_ptr<ParseInfoTree>>> nested_;
  };

  class Parser {
   public:
    Parser() = default;
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // Clears the message and reads the text into it; false at the first
    // error (the message keeps what was read before it).
    bool Parse(io::ZeroCopyInputStream* input, Message* output);
    bool ParseFromString(const std::string& input, Message* output);

    void RecordErrorsTo(io::ErrorCollector* error_collector) { error_collector_ = error_collector; }
    void SetFinder(const Finder* finder) { finder_ = finder; }
    void WriteLocationsTo(ParseInfoTree* tree) { parse_info_tree_ = tree; }
    void AllowPartialMessage(bool allow) { allow_partial_ = allow; }
    void AllowUnknownField(bool allow) { allow_unknown_field_ = allow; }

   private:
    io::ErrorCollector* error_collector_ = nullptr;
    const Finder* finder_ = nullptr;
    ParseInfoTree* parse_info_tree_ = nullptr;
    bool allow_partial_ = false;
    bool allow_unknown_field_ = false;
  };

  class Printer {
   public:
    Printer() = default;

    bool Print(const Message& message, io::ZeroCopyOutputStream* output) const;
    bool PrintToString(const Message& message, std::string* output) const;
    // The unknown fields alone, as Print writes them after the known ones.
    bool PrintUnknownFieldsToString(const UnknownFieldSet& unknown_fields, std::string* output) const;
    // One value: index -1 for a non-repeated field, else the element.
    void PrintFieldValueToString(const Message& message, const FieldDescriptor* field, int index,
                                 std::string* output) const;

    void SetInitialIndentLevel(int level) { initial_indent_level_ = level; }
    void SetSingleLineMode(bool single_line) { single_line_mode_ = single_line; }
    void SetUseShortRepeatedPrimitives(bool use) { use_short_repeated_primitives_ = use; }
    void SetUseUtf8StringEscaping(bool use) { utf8_string_escaping_ = use; }

   private:
    class TextSink;

    void Print(const Message& message, TextSink* sink) const;
    void PrintField(const Message& message, const FieldDescriptor* field, TextSink* sink) const;
    void PrintShortRepeatedField(const Message& message, const FieldDescriptor* field, TextSink* sink) const;
    void PrintFieldName(const FieldDescriptor* field, TextSink* sink) const;
    void PrintFieldValue(const Message& message, const FieldDescriptor* field, int index, TextSink* sink) const;
    void PrintUnknownFields(const UnknownFieldSet& unknown_fields, int depth, TextSink* sink) const;
    void OpenBlock(TextSink* sink) const;
    void CloseBlock(TextSink* sink) const;
    void EndValue(TextSink* sink) const;

    int32 initial_indent_level_ = 0;
    bool single_line_mode_ = false;
    bool use_short_repeated_primitives_ = false;
    bool utf8_string_escaping_ = false;
  };

  // Parse and print with the default settings.
  static bool ParseFromString(const std::string& input, Message* output);
  static bool PrintToString(const Message& message, std::string* output);
};

}  // namespace vorlix::protobuf
