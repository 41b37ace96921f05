// Interprets the options a schema producer could not resolve: each
// UninterpretedOption of an options message is resolved to its option field
// (a field or extension of the options type, possibly reached through
// message-typed fields), its value checked against the field's type and
// encoded into the options message's unknown fields; the options message is
// then re-parsed so that the fields its class knows move into place.
#pragma once

#include <string>
#include <vector>

#include "protobuf/descriptor.h"
#include "protobuf/descriptor_builder.h"
#include "protobuf/dynamic_message.h"
#include "protobuf/io/tokenizer.h"
#include "protobuf/text_format.h"

namespace vorlix::protobuf {

class UninterpretedOption;
class UnknownFieldSet;

class OptionInterpreter {
 public:
  explicit OptionInterpreter(DescriptorBuilder* builder);
  OptionInterpreter(const OptionInterpreter&) = delete;
  OptionInterpreter& operator=(const OptionInterpreter&) = delete;
  ~OptionInterpreter();

  // False when an option failed; the builder has recorded the error.
  bool InterpretOptions(PendingOptions* options_to_interpret);

 private:
  // Resolves extension names of aggregate values in the builder's scopes.
  class OptionExtensionFinder : public TextFormat::Finder {
   public:
    explicit OptionExtensionFinder(DescriptorBuilder* builder) : builder_(builder) {}
    const FieldDescriptor* FindExtension(Message* message, const std::string& name) const override;

   private:
    DescriptorBuilder* builder_;
  };

  // Collects the text parser's errors as one "; "-separated string.
  class OptionErrorCollector : public io::ErrorCollector {
   public:
    void AddError(int line, int column, const std::string& message) override;
    void AddWarning(int line, int column, const std::string& message) override;
    const std::string& errors() const { return errors_; }

   private:
    std::string errors_;
  };

  bool InterpretSingleOption(Message* options);
  bool ExamineIfOptionIsSet(std::vector<const FieldDescriptor*>::const_iterator intermediate_fields_iter,
                            std::vector<const FieldDescriptor*>::const_iterator intermediate_fields_end,
                            const FieldDescriptor* innermost_field, const std::string& debug_msg_name,
                            const UnknownFieldSet& unknown_fields);
  bool SetOptionValue(const FieldDescriptor* option_field, UnknownFieldSet* unknown_fields);
  bool SetAggregateOption(const FieldDescriptor* option_field, UnknownFieldSet* unknown_fields);
  void SetInt32(int number, int32 value, FieldDescriptor::Type type, UnknownFieldSet* unknown_fields);
  void SetInt64(int number, int64 value, FieldDescriptor::Type type, UnknownFieldSet* unknown_fields);
  void SetUInt32(int number, uint32 value, FieldDescriptor::Type type, UnknownFieldSet* unknown_fields);
  void SetUInt64(int number, uint64 value, FieldDescriptor::Type type, UnknownFieldSet* unknown_fields);
  // Keeps the current option as it is in the options' uninterpreted list
  // (an unresolved name in a pool that allows unknown dependencies).
  void AddWithoutInterpreting(const UninterpretedOption& uninterpreted_option, Message* options);

  bool AddNameError(const std::string& message);
  bool AddValueError(const std::string& message);

  DescriptorBuilder* builder_;
  const PendingOptions* options_to_interpret_ = nullptr;
  const UninterpretedOption* uninterpreted_option_ = nullptr;
  DynamicMessageFactory dynamic_factory_;
};

}  // namespace vorlix::protobuf
