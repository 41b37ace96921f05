#include "protobuf/descriptor_builder.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>

#include "protobuf/descriptor_database.h"
#include "protobuf/generated_message_util.h"
#include "protobuf/option_interpreter.h"
#include "protobuf/stubs/strutil.h"
#include "protobuf/stubs/substitute.h"

namespace vorlix::protobuf {

namespace {

using ErrorCollector = DescriptorPool::ErrorCollector;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string ToLowercase(const std::string& name) {
  std::string result = name;
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

std::string ToCamelCase(const std::string& input) {
  bool capitalize_next = false;
  std::string result;
  result.reserve(input.size());
  for (char c : input) {
    if (c == '_') {
      capitalize_next = true;
    } else if (capitalize_next) {
      result.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
      capitalize_next = false;
    } else {
      result.push_back(c);
    }
  }
  if (!result.empty() && result[0] >= 'A' && result[0] <= 'Z') result[0] = static_cast<char>(result[0] - 'A' + 'a');
  return result;
}

bool IsIdentifierCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Letters, digits, '_' and single dots; a leading dot is allowed.
bool ValidateQualifiedName(const std::string& name) {
  bool last_was_period = false;
  for (size_t i = 0; i < name.size(); i++) {
    if (IsIdentifierCharacter(name[i])) {
      last_was_period = false;
    } else if (name[i] == '.') {
      if (last_was_period) return false;
      last_was_period = true;
    } else {
      return false;
    }
  }
  return !name.empty() && !last_was_period;
}

bool IsInPackage(const FileDescriptor* file, const std::string& package_name) {
  const std::string& package = file->package();
  return package.compare(0, package_name.size(), package_name) == 0 &&
         (package.size() == package_name.size() || package[package_name.size()] == '.');
}

bool IsLite(const FileDescriptor* file) {
  return file != nullptr && &file->options() != &FileOptions::default_instance() &&
         file->options().optimize_for() == FileOptions_OptimizeMode_LITE_RUNTIME;
}

// The C conversions of a 32-bit long, on a platform whose long has 64 bits:
// parse with the 64-bit conversion and saturate the way the 32-bit one does.
int32 ParseInt32(const char* text, char** end) {
  errno = 0;
  const long long value = std::strtoll(text, end, 0);
  if (value > kint32max) return kint32max;
  if (value < kint32min) return kint32min;
  return static_cast<int32>(value);
}

uint32 ParseUInt32(const char* text, char** end) {
  errno = 0;
  const unsigned long long value = std::strtoull(text, end, 0);
  if (errno == ERANGE) return kuint32max;
  const char* first = text;
  while (*first == ' ' || (*first >= '\t' && *first <= '\r')) first++;
  const bool negative = *first == '-' && *end != text;
  // strtoull negated the magnitude modulo 2^64; undo that to test it.
  const unsigned long long magnitude = negative ? 0 - value : value;
  if (magnitude > kuint32max) return kuint32max;
  return negative ? static_cast<uint32>(0 - magnitude) : static_cast<uint32>(magnitude);
}

float NarrowToFloat(double value) {
  if (std::isfinite(value) && std::fabs(value) > FLT_MAX) {
    return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(value);
}

}  // namespace

DescriptorBuilder::DescriptorBuilder(const DescriptorPool* pool, DescriptorPool::Tables* tables,
                                     DescriptorPool::ErrorCollector* error_collector)
    : pool_(pool), tables_(tables), error_collector_(error_collector) {}

DescriptorBuilder::~DescriptorBuilder() = default;

// ------------------------------------------------------------------- errors

void DescriptorBuilder::AddError(const std::string& element_name, const Message& descriptor,
                                 ErrorLocation location, const std::string& error) {
  if (error_collector_ == nullptr) {
    if (!had_errors_) VX_PB_LOG(ERROR) << "Invalid proto descriptor for file \"" << filename_ << "\":";
    VX_PB_LOG(ERROR) << "  " << element_name << ": " << error;
  } else {
    error_collector_->AddError(filename_, element_name, &descriptor, location, error);
  }
  had_errors_ = true;
}

void DescriptorBuilder::AddNotDefinedError(const std::string& element_name, const Message& descriptor,
                                           ErrorLocation location, const std::string& undefined_symbol) {
  if (possible_undeclared_dependency_ == nullptr) {
    AddError(element_name, descriptor, location, Quoted(undefined_symbol) + " is not defined.");
  } else {
    AddError(element_name, descriptor, location,
             Quoted(possible_undeclared_dependency_name_) + " seems to be defined in " +
                 Quoted(possible_undeclared_dependency_->name()) + ", which is not imported by " + Quoted(filename_) +
                 ".  To use it here, please add the necessary import.");
  }
}

void DescriptorBuilder::AddRecursiveImportError(const FileDescriptorProto& proto, size_t from_here) {
  std::string error_message("File recursively imports itself: ");
  for (; from_here < tables_->pending_files_.size(); from_here++) {
    error_message.append(tables_->pending_files_[from_here]);
    error_message.append(" -> ");
  }
  error_message.append(proto.name());
  AddError(proto.name(), proto, ErrorCollector::OTHER, error_message);
}

// ----------------------------------------------------------- name lookups

Symbol DescriptorBuilder::FindSymbolNotEnforcingDeps(const std::string& name) {
  Symbol result = tables_->FindSymbol(name);
  if (result.IsNull() && pool_->underlay_ != nullptr) result = pool_->underlay_->FindSymbol(name);
  if (result.IsNull() && pool_->TryFindSymbolInFallbackDatabase(name)) result = tables_->FindSymbol(name);
  return result;
}

bool DescriptorBuilder::AllowsUnknownDependencies() const { return pool_->allow_unknown_; }

Symbol DescriptorBuilder::FindSymbol(const std::string& name) {
  Symbol result = FindSymbolNotEnforcingDeps(name);
  if (result.IsNull()) return result;
  if (!pool_->enforce_dependencies_) return result;
  const FileDescriptor* file = result.GetFile();
  if (file == file_ || dependencies_.count(file) > 0) return result;
  if (result.type == Symbol::PACKAGE) {
    // A package is visible when this file or one it may use lies in it,
    // even if another file declared it first.
    if (IsInPackage(file_, name)) return result;
    for (const FileDescriptor* dependency : dependencies_) {
      if (dependency != nullptr && IsInPackage(dependency, name)) return result;
    }
  }
  possible_undeclared_dependency_ = file;
  possible_undeclared_dependency_name_ = name;
  return Symbol();
}

Symbol DescriptorBuilder::LookupSymbolNoPlaceholder(const std::string& name, const std::string& relative_to,
                                                    ResolveMode resolve_mode) {
  possible_undeclared_dependency_ = nullptr;
  if (!name.empty() && name[0] == '.') return FindSymbol(name.substr(1));

  // A compound name binds its first part to the innermost scope that
  // defines it; the rest must then be found there.
  const std::string::size_type name_dot_position = name.find_first_of('.');
  const std::string first_part_of_name =
      name_dot_position == std::string::npos ? name : name.substr(0, name_dot_position);
  std::string scope_to_try(relative_to);
  for (;;) {
    const std::string::size_type dot_position = scope_to_try.find_last_of('.');
    if (dot_position == std::string::npos) return FindSymbol(name);
    scope_to_try.erase(dot_position);
    const std::string::size_type old_size = scope_to_try.size();
    scope_to_try.append(1, '.');
    scope_to_try.append(first_part_of_name);
    Symbol result = FindSymbol(scope_to_try);
    if (!result.IsNull()) {
      if (first_part_of_name.size() < name.size()) {
        if (result.IsAggregate()) {
          scope_to_try.append(name, first_part_of_name.size(), std::string::npos);
          return FindSymbol(scope_to_try);
        }
      } else if (resolve_mode != LOOKUP_TYPES || result.IsType()) {
        return result;
      }
    }
    scope_to_try.erase(old_size);
  }
}

Symbol DescriptorBuilder::LookupSymbol(const std::string& name, const std::string& relative_to,
                                       PlaceholderType placeholder_type, ResolveMode resolve_mode) {
  Symbol result = LookupSymbolNoPlaceholder(name, relative_to, resolve_mode);
  if (result.IsNull() && pool_->allow_unknown_) result = NewPlaceholder(name, placeholder_type);
  return result;
}

// ------------------------------------------------------------ placeholders

Symbol DescriptorBuilder::NewPlaceholder(const std::string& name, PlaceholderType placeholder_type) {
  if (!ValidateQualifiedName(name)) return Symbol();
  const std::string* full_name = AllocateString(name[0] == '.' ? name.substr(1) : name);
  const std::string* placeholder_name = nullptr;
  const std::string* placeholder_package = nullptr;
  const std::string::size_type dot_position = full_name->find_last_of('.');
  if (dot_position == std::string::npos) {
    placeholder_package = &internal::GetEmptyString();
    placeholder_name = full_name;
  } else {
    placeholder_package = AllocateString(full_name->substr(0, dot_position));
    placeholder_name = AllocateString(full_name->substr(dot_position + 1));
  }

  FileDescriptor* placeholder_file = tables_->Allocate<FileDescriptor>();
  placeholder_file->name_ = AllocateString(*full_name + ".placeholder.proto");
  placeholder_file->package_ = placeholder_package;
  placeholder_file->pool_ = pool_;
  placeholder_file->options_ = &FileOptions::default_instance();
  placeholder_file->tables_ = &FileDescriptorTables::kEmpty;
  placeholder_file->source_code_info_ = &SourceCodeInfo::default_instance();

  const bool unqualified = name[0] != '.';
  if (placeholder_type == PLACEHOLDER_ENUM) {
    placeholder_file->enum_type_count_ = 1;
    placeholder_file->enum_types_ = tables_->AllocateArray<EnumDescriptor>(1);
    EnumDescriptor* placeholder_enum = &placeholder_file->enum_types_[0];
    placeholder_enum->full_name_ = full_name;
    placeholder_enum->name_ = placeholder_name;
    placeholder_enum->file_ = placeholder_file;
    placeholder_enum->options_ = &EnumOptions::default_instance();
    placeholder_enum->is_placeholder_ = true;
    placeholder_enum->is_unqualified_placeholder_ = unqualified;
    // An enum needs at least one value.
    placeholder_enum->value_count_ = 1;
    placeholder_enum->values_ = tables_->AllocateArray<EnumValueDescriptor>(1);
    EnumValueDescriptor* placeholder_value = &placeholder_enum->values_[0];
    placeholder_value->name_ = AllocateString("PLACEHOLDER_VALUE");
    placeholder_value->full_name_ = placeholder_package->empty()
                                        ? placeholder_value->name_
                                        : AllocateString(*placeholder_package + ".PLACEHOLDER_VALUE");
    placeholder_value->number_ = 0;
    placeholder_value->type_ = placeholder_enum;
    placeholder_value->options_ = &EnumValueOptions::default_instance();
    return Symbol::Of(Symbol::ENUM, placeholder_enum);
  }
  placeholder_file->message_type_count_ = 1;
  placeholder_file->message_types_ = tables_->AllocateArray<Descriptor>(1);
  Descriptor* placeholder_message = &placeholder_file->message_types_[0];
  placeholder_message->full_name_ = full_name;
  placeholder_message->name_ = placeholder_name;
  placeholder_message->file_ = placeholder_file;
  placeholder_message->options_ = &MessageOptions::default_instance();
  placeholder_message->is_placeholder_ = true;
  placeholder_message->is_unqualified_placeholder_ = unqualified;
  if (placeholder_type == PLACEHOLDER_EXTENDABLE_MESSAGE) {
    placeholder_message->extension_range_count_ = 1;
    placeholder_message->extension_ranges_ = tables_->AllocateArray<Descriptor::ExtensionRange>(1);
    placeholder_message->extension_ranges_->start = 1;
    placeholder_message->extension_ranges_->end = FieldDescriptor::kMaxNumber + 1;
  }
  return Symbol::Of(Symbol::MESSAGE, placeholder_message);
}

const FileDescriptor* DescriptorBuilder::NewPlaceholderFile(const std::string& name) {
  FileDescriptor* placeholder = tables_->Allocate<FileDescriptor>();
  placeholder->name_ = AllocateString(name);
  placeholder->package_ = &internal::GetEmptyString();
  placeholder->pool_ = pool_;
  placeholder->options_ = &FileOptions::default_instance();
  placeholder->tables_ = &FileDescriptorTables::kEmpty;
  placeholder->source_code_info_ = &SourceCodeInfo::default_instance();
  return placeholder;
}

// ---------------------------------------------------------- names, symbols

bool DescriptorBuilder::AddSymbol(const std::string& full_name, const void* parent, const std::string& name,
                                  const Message& proto, Symbol symbol) {
  if (parent == nullptr) parent = file_;
  if (tables_->AddSymbol(full_name, symbol)) {
    if (!file_tables_->AddAliasUnderParent(parent, name, symbol)) {
      VX_PB_LOG(ERROR) << "\"" << full_name
                       << "\" not previously defined in symbols_by_name_, but was defined in symbols_by_parent_; "
                          "this shouldn't be possible.";
      return false;
    }
    return true;
  }
  const FileDescriptor* other_file = tables_->FindSymbol(full_name).GetFile();
  if (other_file == file_) {
    const std::string::size_type dot_position = full_name.find_last_of('.');
    if (dot_position == std::string::npos) {
      AddError(full_name, proto, ErrorCollector::NAME, Quoted(full_name) + " is already defined.");
    } else {
      AddError(full_name, proto, ErrorCollector::NAME,
               Quoted(full_name.substr(dot_position + 1)) + " is already defined in " +
                   Quoted(full_name.substr(0, dot_position)) + ".");
    }
  } else {
    AddError(full_name, proto, ErrorCollector::NAME,
             Quoted(full_name) + " is already defined in file " + Quoted(other_file->name()) + ".");
  }
  return false;
}

void DescriptorBuilder::AddPackage(const std::string& name, const Message& proto, const FileDescriptor* file) {
  if (tables_->AddSymbol(name, Symbol::Of(Symbol::PACKAGE, file))) {
    const std::string::size_type dot_position = name.find_last_of('.');
    if (dot_position == std::string::npos) {
      ValidateSymbolName(name, name, proto);
    } else {
      AddPackage(*AllocateString(name.substr(0, dot_position)), proto, file);
      ValidateSymbolName(name.substr(dot_position + 1), name, proto);
    }
    return;
  }
  Symbol existing_symbol = tables_->FindSymbol(name);
  // Any number of files may share a package.
  if (existing_symbol.type != Symbol::PACKAGE) {
    AddError(name, proto, ErrorCollector::NAME,
             Quoted(name) + " is already defined (as something other than a package) in file " +
                 Quoted(existing_symbol.GetFile()->name()) + ".");
  }
}

void DescriptorBuilder::ValidateSymbolName(const std::string& name, const std::string& full_name,
                                           const Message& proto) {
  if (name.empty()) {
    AddError(full_name, proto, ErrorCollector::NAME, "Missing name.");
    return;
  }
  for (char c : name) {
    if (!IsIdentifierCharacter(c)) {
      AddError(full_name, proto, ErrorCollector::NAME, Quoted(name) + " is not a valid identifier.");
    }
  }
}

const std::string* DescriptorBuilder::FullName(const std::string& scope, const std::string& name) {
  return AllocateString(scope.empty() ? name : scope + "." + name);
}

template <typename OptionsType>
const OptionsType* DescriptorBuilder::AllocateOptions(const OptionsType& original, const std::string& name_scope,
                                                      const std::string& element_name) {
  // Copied through its serialisation, so that the copy holds what the
  // producer wrote, unknown fields included.
  OptionsType* options = tables_->AllocateMessage<OptionsType>();
  options->ParsePartialFromString(original.SerializePartialAsString());
  if (options->uninterpreted_option_size() > 0) {
    options_to_interpret_.push_back(PendingOptions{name_scope, element_name, &original, options});
  }
  return options;
}

// ---------------------------------------------------------------- the file

template <typename Record, typename ProtoList, typename BuildOne>
void DescriptorBuilder::BuildArray(const ProtoList& protos, int* count, Record** array, BuildOne build_one) {
  *count = protos.size();
  *array = tables_->AllocateArray<Record>(protos.size());
  for (int i = 0; i < protos.size(); i++) build_one(protos.Get(i), &(*array)[i]);
}

const FileDescriptor* DescriptorBuilder::BuildFile(const FileDescriptorProto& proto) {
  filename_ = proto.name();

  // The same file built again gives the existing one; a different file of
  // that name is reported once the checkpoint is open.
  const FileDescriptor* existing_file = tables_->FindFile(filename_);
  if (existing_file != nullptr) {
    FileDescriptorProto existing_proto;
    existing_file->CopyTo(&existing_proto);
    if (existing_proto.SerializePartialAsString() == proto.SerializePartialAsString()) return existing_file;
  }

  for (size_t i = 0; i < tables_->pending_files_.size(); i++) {
    if (tables_->pending_files_[i] == proto.name()) {
      AddRecursiveImportError(proto, i);
      return nullptr;
    }
  }

  // Imports come from the database before this build's checkpoint exists.
  if (pool_->fallback_database_ != nullptr) {
    tables_->pending_files_.push_back(proto.name());
    for (int i = 0; i < proto.dependency_size(); i++) {
      if (tables_->FindFile(proto.dependency(i)) == nullptr &&
          (pool_->underlay_ == nullptr || pool_->underlay_->FindFileByName(proto.dependency(i)) == nullptr)) {
        pool_->TryFindFileInFallbackDatabase(proto.dependency(i));
      }
    }
    tables_->pending_files_.pop_back();
  }

  tables_->AddCheckpoint();

  FileDescriptor* result = tables_->Allocate<FileDescriptor>();
  file_ = result;
  if (proto.has_source_code_info()) {
    SourceCodeInfo* info = tables_->AllocateMessage<SourceCodeInfo>();
    info->CopyFrom(proto.source_code_info());
    result->source_code_info_ = info;
  } else {
    result->source_code_info_ = &SourceCodeInfo::default_instance();
  }
  file_tables_ = tables_->AllocateFileTables();
  result->tables_ = file_tables_;

  if (!proto.has_name()) AddError("", proto, ErrorCollector::OTHER, "Missing field: FileDescriptorProto.name.");
  result->name_ = AllocateString(proto.name());
  result->package_ = AllocateString(proto.has_package() ? proto.package() : std::string());
  result->pool_ = pool_;

  if (!tables_->AddFile(result)) {
    AddError(proto.name(), proto, ErrorCollector::OTHER, "A file with this name is already in the pool.");
    tables_->RollbackToLastCheckpoint();
    return nullptr;
  }
  if (!result->package().empty()) AddPackage(result->package(), proto, result);

  std::set<std::string> seen_dependencies;
  result->dependency_count_ = proto.dependency_size();
  result->dependencies_ = tables_->AllocateArray<const FileDescriptor*>(proto.dependency_size());
  for (int i = 0; i < proto.dependency_size(); i++) {
    const std::string& dependency_name = proto.dependency(i);
    if (!seen_dependencies.insert(dependency_name).second) {
      AddError(proto.name(), proto, ErrorCollector::OTHER, "Import " + Quoted(dependency_name) + " was listed twice.");
    }
    const FileDescriptor* dependency = tables_->FindFile(dependency_name);
    if (dependency == nullptr && pool_->underlay_ != nullptr) {
      dependency = pool_->underlay_->FindFileByName(dependency_name);
    }
    if (dependency == nullptr) {
      if (pool_->allow_unknown_) {
        dependency = NewPlaceholderFile(dependency_name);
      } else if (pool_->fallback_database_ == nullptr) {
        AddError(proto.name(), proto, ErrorCollector::OTHER, "Import " + Quoted(dependency_name) + " has not been loaded.");
      } else {
        AddError(proto.name(), proto, ErrorCollector::OTHER,
                 "Import " + Quoted(dependency_name) + " was not found or had errors.");
      }
    }
    result->dependencies_[i] = dependency;
  }

  // Indices into the imports; bad ones are reported and dropped.
  auto copy_indices = [&](int count, auto index_at, int* target, const char* error) {
    int kept = 0;
    for (int i = 0; i < count; i++) {
      const int index = index_at(i);
      if (index >= 0 && index < proto.dependency_size()) {
        target[kept++] = index;
      } else {
        AddError(proto.name(), proto, ErrorCollector::OTHER, error);
      }
    }
    return kept;
  };
  result->public_dependencies_ = tables_->AllocateArray<int>(proto.public_dependency_size());
  result->public_dependency_count_ =
      copy_indices(proto.public_dependency_size(), [&](int i) { return proto.public_dependency(i); },
                   result->public_dependencies_, "Invalid public dependency index.");

  dependencies_.clear();
  for (int i = 0; i < result->dependency_count(); i++) RecordPublicDependencies(result->dependency(i));

  result->weak_dependencies_ = tables_->AllocateArray<int>(proto.weak_dependency_size());
  result->weak_dependency_count_ =
      copy_indices(proto.weak_dependency_size(), [&](int i) { return proto.weak_dependency(i); },
                   result->weak_dependencies_, "Invalid weak dependency index.");

  BuildArray(proto.message_type(), &result->message_type_count_, &result->message_types_,
             [&](const auto& child, Descriptor* record) { BuildMessage(child, nullptr, record); });
  BuildArray(proto.enum_type(), &result->enum_type_count_, &result->enum_types_,
             [&](const auto& child, EnumDescriptor* record) { BuildEnum(child, nullptr, record); });
  BuildArray(proto.service(), &result->service_count_, &result->services_,
             [&](const auto& child, ServiceDescriptor* record) { BuildService(child, record); });
  BuildArray(proto.extension(), &result->extension_count_, &result->extensions_,
             [&](const auto& child, FieldDescriptor* record) { BuildFieldOrExtension(child, nullptr, record, true); });

  if (proto.has_options()) {
    result->options_ = AllocateOptions(proto.options(), result->package() + ".dummy", result->name());
  }

  CrossLinkFile(result, proto);

  if (!had_errors_) {
    OptionInterpreter interpreter(this);
    for (PendingOptions& pending : options_to_interpret_) interpreter.InterpretOptions(&pending);
  }
  options_to_interpret_.clear();

  if (!had_errors_) ValidateFileOptions(result, proto);

  if (had_errors_) {
    tables_->RollbackToLastCheckpoint();
    return nullptr;
  }
  tables_->ClearLastCheckpoint();
  return result;
}

void DescriptorBuilder::RecordPublicDependencies(const FileDescriptor* file) {
  if (file == nullptr || !dependencies_.insert(file).second) return;
  for (int i = 0; i < file->public_dependency_count(); i++) RecordPublicDependencies(file->public_dependency(i));
}

// ---------------------------------------------------------------- elements

void DescriptorBuilder::BuildMessage(const DescriptorProto& proto, const Descriptor* parent, Descriptor* result) {
  const std::string& scope = parent == nullptr ? file_->package() : parent->full_name();
  const std::string* full_name = FullName(scope, proto.name());
  ValidateSymbolName(proto.name(), *full_name, proto);

  result->name_ = AllocateString(proto.name());
  result->full_name_ = full_name;
  result->file_ = file_;
  result->containing_type_ = parent;
  result->is_placeholder_ = false;
  result->is_unqualified_placeholder_ = false;

  BuildArray(proto.field(), &result->field_count_, &result->fields_,
             [&](const auto& child, FieldDescriptor* record) { BuildFieldOrExtension(child, result, record, false); });
  BuildArray(proto.nested_type(), &result->nested_type_count_, &result->nested_types_,
             [&](const auto& child, Descriptor* record) { BuildMessage(child, result, record); });
  BuildArray(proto.enum_type(), &result->enum_type_count_, &result->enum_types_,
             [&](const auto& child, EnumDescriptor* record) { BuildEnum(child, result, record); });
  BuildArray(proto.extension_range(), &result->extension_range_count_, &result->extension_ranges_,
             [&](const auto& child, Descriptor::ExtensionRange* record) { BuildExtensionRange(child, result, record); });
  BuildArray(proto.extension(), &result->extension_count_, &result->extensions_,
             [&](const auto& child, FieldDescriptor* record) { BuildFieldOrExtension(child, result, record, true); });

  if (proto.has_options()) result->options_ = AllocateOptions(proto.options(), *full_name, *full_name);

  AddSymbol(*full_name, parent, result->name(), proto, Symbol::Of(Symbol::MESSAGE, result));

  for (int i = 0; i < result->field_count(); i++) {
    const FieldDescriptor* field = result->field(i);
    for (int j = 0; j < result->extension_range_count(); j++) {
      const Descriptor::ExtensionRange* range = result->extension_range(j);
      if (range->start <= field->number() && field->number() < range->end) {
        AddError(field->full_name(), proto.extension_range(j), ErrorCollector::NUMBER,
                 strings::Substitute("Extension range $0 to $1 includes field \"$2\" ($3).", range->start,
                                     range->end - 1, field->name(), field->number()));
      }
    }
  }
  for (int i = 0; i < result->extension_range_count(); i++) {
    const Descriptor::ExtensionRange* range1 = result->extension_range(i);
    for (int j = i + 1; j < result->extension_range_count(); j++) {
      const Descriptor::ExtensionRange* range2 = result->extension_range(j);
      if (range1->end > range2->start && range2->end > range1->start) {
        AddError(*full_name, proto.extension_range(j), ErrorCollector::NUMBER,
                 strings::Substitute("Extension range $0 to $1 overlaps with already-defined range $2 to $3.",
                                     range2->start, range2->end - 1, range1->start, range1->end - 1));
      }
    }
  }
}

void DescriptorBuilder::BuildFieldOrExtension(const FieldDescriptorProto& proto, const Descriptor* parent,
                                              FieldDescriptor* result, bool is_extension) {
  const std::string& scope = parent == nullptr ? file_->package() : parent->full_name();
  const std::string* full_name = FullName(scope, proto.name());
  ValidateSymbolName(proto.name(), *full_name, proto);

  result->name_ = AllocateString(proto.name());
  result->full_name_ = full_name;
  result->file_ = file_;
  result->number_ = proto.number();
  result->is_extension_ = is_extension;
  // Well-formed names are lower-case already and share the string.
  const std::string lowercase_name = ToLowercase(proto.name());
  result->lowercase_name_ = lowercase_name == proto.name() ? result->name_ : AllocateString(lowercase_name);
  result->camelcase_name_ = AllocateString(ToCamelCase(proto.name()));
  result->type_ = static_cast<FieldDescriptor::Type>(proto.type());
  result->label_ = static_cast<FieldDescriptor::Label>(proto.label());
  result->has_default_value_ = proto.has_default_value();

  if (proto.has_default_value() && result->is_repeated()) {
    AddError(*full_name, proto, ErrorCollector::DEFAULT_VALUE, "Repeated fields can't have default values.");
  }
  if (proto.has_type()) ParseDefaultValue(proto, result);

  if (result->number() <= 0) {
    AddError(*full_name, proto, ErrorCollector::NUMBER, "Field numbers must be positive integers.");
  } else if (!is_extension && result->number() > FieldDescriptor::kMaxNumber) {
    // Extension numbers are checked against the extended type's ranges.
    AddError(*full_name, proto, ErrorCollector::NUMBER,
             strings::Substitute("Field numbers cannot be greater than $0.", FieldDescriptor::kMaxNumber));
  } else if (result->number() >= FieldDescriptor::kFirstReservedNumber &&
             result->number() <= FieldDescriptor::kLastReservedNumber) {
    AddError(*full_name, proto, ErrorCollector::NUMBER,
             strings::Substitute("Field numbers $0 through $1 are reserved for the protocol buffer library "
                                 "implementation.",
                                 FieldDescriptor::kFirstReservedNumber, FieldDescriptor::kLastReservedNumber));
  }

  if (is_extension) {
    if (!proto.has_extendee()) {
      AddError(*full_name, proto, ErrorCollector::EXTENDEE, "FieldDescriptorProto.extendee not set for extension field.");
    }
    result->extension_scope_ = parent;
  } else {
    if (proto.has_extendee()) {
      AddError(*full_name, proto, ErrorCollector::EXTENDEE, "FieldDescriptorProto.extendee set for non-extension field.");
    }
    result->containing_type_ = parent;
  }

  if (proto.has_options()) result->options_ = AllocateOptions(proto.options(), *full_name, *full_name);

  AddSymbol(*full_name, parent, result->name(), proto, Symbol::Of(Symbol::FIELD, result));
}

void DescriptorBuilder::ParseDefaultValue(const FieldDescriptorProto& proto, FieldDescriptor* result) {
  if (!proto.has_default_value()) {
    switch (result->cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING:
        result->default_value_string_ = &internal::GetEmptyString();
        break;
      case FieldDescriptor::CPPTYPE_ENUM:     // the first value, at cross-linking
      case FieldDescriptor::CPPTYPE_MESSAGE:  // none
        break;
      default:
        result->default_value_uint64_ = 0;  // zero of every numeric category
        break;
    }
    return;
  }
  const std::string& text = proto.default_value();
  const char* const start = text.c_str();
  char* end = nullptr;
  switch (result->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      result->default_value_int32_ = ParseInt32(start, &end);
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      errno = 0;
      result->default_value_int64_ = std::strtoll(start, &end, 0);
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      result->default_value_uint32_ = ParseUInt32(start, &end);
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      errno = 0;
      result->default_value_uint64_ = std::strtoull(start, &end, 0);
      break;
    case FieldDescriptor::CPPTYPE_FLOAT:
    case FieldDescriptor::CPPTYPE_DOUBLE: {
      double value = 0;
      if (text == "inf") {
        value = std::numeric_limits<double>::infinity();
      } else if (text == "-inf") {
        value = -std::numeric_limits<double>::infinity();
      } else if (text == "nan") {
        value = std::numeric_limits<double>::quiet_NaN();
      } else {
        const char* parsed_end = nullptr;
        value = ParseDoubleCLocale(start, &parsed_end);
        end = const_cast<char*>(parsed_end);
      }
      if (result->cpp_type() == FieldDescriptor::CPPTYPE_FLOAT) {
        result->default_value_float_ = NarrowToFloat(value);
      } else {
        result->default_value_double_ = value;
      }
      break;
    }
    case FieldDescriptor::CPPTYPE_BOOL:
      if (text == "true") {
        result->default_value_bool_ = true;
      } else if (text == "false") {
        result->default_value_bool_ = false;
      } else {
        AddError(result->full_name(), proto, ErrorCollector::DEFAULT_VALUE, "Boolean default must be true or false.");
      }
      break;
    case FieldDescriptor::CPPTYPE_ENUM:
      result->default_value_enum_ = nullptr;  // resolved at cross-linking
      break;
    case FieldDescriptor::CPPTYPE_STRING:
      result->default_value_string_ =
          AllocateString(result->type() == FieldDescriptor::TYPE_STRING ? text : UnescapeCEscapeString(text));
      break;
    case FieldDescriptor::CPPTYPE_MESSAGE:
      AddError(result->full_name(), proto, ErrorCollector::DEFAULT_VALUE, "Messages can't have default values.");
      result->has_default_value_ = false;
      break;
  }
  // A numeric text must be used up entirely (an embedded NUL counts as
  // left over).
  if (end != nullptr && (text.empty() || end != start + text.size())) {
    AddError(result->full_name(), proto, ErrorCollector::DEFAULT_VALUE, "Couldn't parse default value.");
  }
}

void DescriptorBuilder::BuildExtensionRange(const DescriptorProto_ExtensionRange& proto, const Descriptor* parent,
                                            Descriptor::ExtensionRange* result) {
  result->start = proto.start();
  result->end = proto.end();
  if (result->start <= 0) {
    AddError(parent->full_name(), proto, ErrorCollector::NUMBER, "Extension numbers must be positive integers.");
  }
  if (result->start >= result->end) {
    AddError(parent->full_name(), proto, ErrorCollector::NUMBER,
             "Extension range end number must be greater than start number.");
  }
}

void DescriptorBuilder::BuildEnum(const EnumDescriptorProto& proto, const Descriptor* parent,
                                  EnumDescriptor* result) {
  const std::string& scope = parent == nullptr ? file_->package() : parent->full_name();
  const std::string* full_name = FullName(scope, proto.name());
  ValidateSymbolName(proto.name(), *full_name, proto);

  result->name_ = AllocateString(proto.name());
  result->full_name_ = full_name;
  result->file_ = file_;
  result->containing_type_ = parent;
  result->is_placeholder_ = false;
  result->is_unqualified_placeholder_ = false;

  if (proto.value_size() == 0) {
    AddError(*full_name, proto, ErrorCollector::NAME, "Enums must contain at least one value.");
  }
  BuildArray(proto.value(), &result->value_count_, &result->values_,
             [&](const auto& child, EnumValueDescriptor* record) { BuildEnumValue(child, result, record); });

  if (proto.has_options()) result->options_ = AllocateOptions(proto.options(), *full_name, *full_name);

  AddSymbol(*full_name, parent, result->name(), proto, Symbol::Of(Symbol::ENUM, result));
}

void DescriptorBuilder::BuildEnumValue(const EnumValueDescriptorProto& proto, const EnumDescriptor* parent,
                                       EnumValueDescriptor* result) {
  result->name_ = AllocateString(proto.name());
  result->number_ = proto.number();
  result->type_ = parent;

  // Values are siblings of their enum: the enum's name gives way to theirs.
  std::string full_name = parent->full_name();
  full_name.resize(full_name.size() - parent->name().size());
  full_name.append(proto.name());
  result->full_name_ = AllocateString(full_name);

  ValidateSymbolName(proto.name(), *result->full_name_, proto);

  if (proto.has_options()) {
    result->options_ = AllocateOptions(proto.options(), *result->full_name_, *result->full_name_);
  }

  const Symbol symbol = Symbol::Of(Symbol::ENUM_VALUE, result);
  const bool added_to_outer_scope =
      AddSymbol(*result->full_name_, parent->containing_type(), result->name(), proto, symbol);
  const bool added_to_inner_scope = file_tables_->AddAliasUnderParent(parent, result->name(), symbol);
  if (added_to_inner_scope && !added_to_outer_scope) {
    const std::string& outer_scope =
        parent->containing_type() == nullptr ? file_->package() : parent->containing_type()->full_name();
    const std::string outer_scope_text = outer_scope.empty() ? "the global scope" : Quoted(outer_scope);
    AddError(*result->full_name_, proto, ErrorCollector::NAME,
             "Note that enum values use C++ scoping rules, meaning that enum values are siblings of their type, "
             "not children of it.  Therefore, " +
                 Quoted(result->name()) + " must be unique within " + outer_scope_text + ", not just within " +
                 Quoted(parent->name()) + ".");
  }
  // The first value with a number stays the one found by it.
  file_tables_->AddEnumValueByNumber(result);
}

void DescriptorBuilder::BuildService(const ServiceDescriptorProto& proto, ServiceDescriptor* result) {
  const std::string* full_name = FullName(file_->package(), proto.name());
  ValidateSymbolName(proto.name(), *full_name, proto);

  result->name_ = AllocateString(proto.name());
  result->full_name_ = full_name;
  result->file_ = file_;
  BuildArray(proto.method(), &result->method_count_, &result->methods_,
             [&](const auto& child, MethodDescriptor* record) { BuildMethod(child, result, record); });

  if (proto.has_options()) result->options_ = AllocateOptions(proto.options(), *full_name, *full_name);

  AddSymbol(*full_name, nullptr, result->name(), proto, Symbol::Of(Symbol::SERVICE, result));
}

void DescriptorBuilder::BuildMethod(const MethodDescriptorProto& proto, const ServiceDescriptor* parent,
                                    MethodDescriptor* result) {
  result->name_ = AllocateString(proto.name());
  result->service_ = parent;
  const std::string* full_name = AllocateString(parent->full_name() + "." + proto.name());
  result->full_name_ = full_name;
  ValidateSymbolName(proto.name(), *full_name, proto);
  result->input_type_ = nullptr;
  result->output_type_ = nullptr;

  if (proto.has_options()) result->options_ = AllocateOptions(proto.options(), *full_name, *full_name);

  AddSymbol(*full_name, parent, result->name(), proto, Symbol::Of(Symbol::METHOD, result));
}

// ------------------------------------------------------------- cross-links

void DescriptorBuilder::CrossLinkFile(FileDescriptor* file, const FileDescriptorProto& proto) {
  if (file->options_ == nullptr) file->options_ = &FileOptions::default_instance();
  for (int i = 0; i < file->message_type_count(); i++) CrossLinkMessage(&file->message_types_[i], proto.message_type(i));
  for (int i = 0; i < file->extension_count(); i++) CrossLinkField(&file->extensions_[i], proto.extension(i));
  for (int i = 0; i < file->enum_type_count(); i++) CrossLinkEnum(&file->enum_types_[i], proto.enum_type(i));
  for (int i = 0; i < file->service_count(); i++) CrossLinkService(&file->services_[i], proto.service(i));
}

void DescriptorBuilder::CrossLinkMessage(Descriptor* message, const DescriptorProto& proto) {
  if (message->options_ == nullptr) message->options_ = &MessageOptions::default_instance();
  for (int i = 0; i < message->nested_type_count(); i++) {
    CrossLinkMessage(&message->nested_types_[i], proto.nested_type(i));
  }
  for (int i = 0; i < message->enum_type_count(); i++) CrossLinkEnum(&message->enum_types_[i], proto.enum_type(i));
  for (int i = 0; i < message->field_count(); i++) CrossLinkField(&message->fields_[i], proto.field(i));
  for (int i = 0; i < message->extension_count(); i++) CrossLinkField(&message->extensions_[i], proto.extension(i));
}

void DescriptorBuilder::CrossLinkField(FieldDescriptor* field, const FieldDescriptorProto& proto) {
  if (field->options_ == nullptr) field->options_ = &FieldOptions::default_instance();

  if (proto.has_extendee()) {
    Symbol extendee = LookupSymbol(proto.extendee(), field->full_name(), PLACEHOLDER_EXTENDABLE_MESSAGE);
    if (extendee.IsNull()) {
      AddNotDefinedError(field->full_name(), proto, ErrorCollector::EXTENDEE, proto.extendee());
      return;
    }
    if (extendee.type != Symbol::MESSAGE) {
      AddError(field->full_name(), proto, ErrorCollector::EXTENDEE, Quoted(proto.extendee()) + " is not a message type.");
      return;
    }
    field->containing_type_ = extendee.descriptor;
    if (!field->containing_type()->IsExtensionNumber(field->number())) {
      AddError(field->full_name(), proto, ErrorCollector::NUMBER,
               strings::Substitute("\"$0\" does not declare $1 as an extension number.",
                                   field->containing_type()->full_name(), field->number()));
    }
  }

  if (proto.has_type_name()) {
    // With a default the type can only be an enum.
    const bool expecting_enum = proto.type() == FieldDescriptorProto_Type_TYPE_ENUM || proto.has_default_value();
    Symbol type = LookupSymbol(proto.type_name(), field->full_name(),
                               expecting_enum ? PLACEHOLDER_ENUM : PLACEHOLDER_MESSAGE, LOOKUP_TYPES);
    if (type.IsNull()) {
      AddNotDefinedError(field->full_name(), proto, ErrorCollector::TYPE, proto.type_name());
      return;
    }
    if (!proto.has_type()) {
      if (type.type == Symbol::MESSAGE) {
        field->type_ = FieldDescriptor::TYPE_MESSAGE;
      } else if (type.type == Symbol::ENUM) {
        field->type_ = FieldDescriptor::TYPE_ENUM;
      } else {
        AddError(field->full_name(), proto, ErrorCollector::TYPE, Quoted(proto.type_name()) + " is not a type.");
        return;
      }
    }
    if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      if (type.type != Symbol::MESSAGE) {
        AddError(field->full_name(), proto, ErrorCollector::TYPE, Quoted(proto.type_name()) + " is not a message type.");
        return;
      }
      field->message_type_ = type.descriptor;
      if (field->has_default_value()) {
        AddError(field->full_name(), proto, ErrorCollector::DEFAULT_VALUE, "Messages can't have default values.");
      }
    } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_ENUM) {
      if (type.type != Symbol::ENUM) {
        AddError(field->full_name(), proto, ErrorCollector::TYPE, Quoted(proto.type_name()) + " is not an enum type.");
        return;
      }
      field->enum_type_ = type.enum_descriptor;
      // A placeholder enum has no real values to name.
      if (field->enum_type()->is_placeholder()) field->has_default_value_ = false;
      if (field->has_default_value()) {
        Symbol default_value = LookupSymbolNoPlaceholder(proto.default_value(), field->enum_type()->full_name());
        if (default_value.type == Symbol::ENUM_VALUE &&
            default_value.enum_value_descriptor->type() == field->enum_type()) {
          field->default_value_enum_ = default_value.enum_value_descriptor;
        } else {
          AddError(field->full_name(), proto, ErrorCollector::DEFAULT_VALUE,
                   "Enum type " + Quoted(field->enum_type()->full_name()) + " has no value named " +
                       Quoted(proto.default_value()) + ".");
        }
      } else if (field->enum_type()->value_count() > 0) {
        field->default_value_enum_ = field->enum_type()->value(0);
      }
    } else {
      AddError(field->full_name(), proto, ErrorCollector::TYPE, "Field with primitive type has type_name.");
    }
  } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE ||
             field->cpp_type() == FieldDescriptor::CPPTYPE_ENUM) {
    AddError(field->full_name(), proto, ErrorCollector::TYPE, "Field with message or enum type missing type_name.");
  }

  if (!file_tables_->AddFieldByNumber(field)) {
    const FieldDescriptor* conflicting_field =
        file_tables_->FindFieldByNumber(field->containing_type(), field->number());
    if (field->is_extension()) {
      // Extensions without an extendee (an error said already) share the
      // empty containing type and may meet here.
      const std::string extended =
          field->containing_type() == nullptr ? "unknown" : field->containing_type()->full_name();
      AddError(field->full_name(), proto, ErrorCollector::NUMBER,
               strings::Substitute("Extension number $0 has already been used in \"$1\" by extension \"$2\".",
                                   field->number(), extended, conflicting_field->full_name()));
    } else {
      AddError(field->full_name(), proto, ErrorCollector::NUMBER,
               strings::Substitute("Field number $0 has already been used in \"$1\" by field \"$2\".",
                                   field->number(), field->containing_type()->full_name(), conflicting_field->name()));
    }
  }
  // Between files the first extension of a number stays and nothing is said.
  if (field->is_extension()) tables_->AddExtension(field);
  file_tables_->AddFieldByStylizedNames(field);
}

void DescriptorBuilder::CrossLinkEnum(EnumDescriptor* enum_type, const EnumDescriptorProto& /*proto*/) {
  if (enum_type->options_ == nullptr) enum_type->options_ = &EnumOptions::default_instance();
  for (int i = 0; i < enum_type->value_count(); i++) {
    EnumValueDescriptor* value = &enum_type->values_[i];
    if (value->options_ == nullptr) value->options_ = &EnumValueOptions::default_instance();
  }
}

void DescriptorBuilder::CrossLinkService(ServiceDescriptor* service, const ServiceDescriptorProto& proto) {
  if (service->options_ == nullptr) service->options_ = &ServiceOptions::default_instance();
  for (int i = 0; i < service->method_count(); i++) CrossLinkMethod(&service->methods_[i], proto.method(i));
}

void DescriptorBuilder::CrossLinkMethod(MethodDescriptor* method, const MethodDescriptorProto& proto) {
  if (method->options_ == nullptr) method->options_ = &MethodOptions::default_instance();
  auto resolve = [&](const std::string& type_name, ErrorLocation location) -> const Descriptor* {
    Symbol type = LookupSymbol(type_name, method->full_name());
    if (type.IsNull()) {
      AddNotDefinedError(method->full_name(), proto, location, type_name);
      return nullptr;
    }
    if (type.type != Symbol::MESSAGE) {
      AddError(method->full_name(), proto, location, Quoted(type_name) + " is not a message type.");
      return nullptr;
    }
    return type.descriptor;
  };
  method->input_type_ = resolve(proto.input_type(), ErrorCollector::INPUT_TYPE);
  method->output_type_ = resolve(proto.output_type(), ErrorCollector::OUTPUT_TYPE);
}

// -------------------------------------------------------- option validation

void DescriptorBuilder::ValidateFileOptions(FileDescriptor* file, const FileDescriptorProto& proto) {
  for (int i = 0; i < file->message_type_count(); i++) {
    ValidateMessageOptions(&file->message_types_[i], proto.message_type(i));
  }
  for (int i = 0; i < file->enum_type_count(); i++) ValidateEnumOptions(&file->enum_types_[i], proto.enum_type(i));
  for (int i = 0; i < file->service_count(); i++) ValidateServiceOptions(&file->services_[i], proto.service(i));
  for (int i = 0; i < file->extension_count(); i++) ValidateFieldOptions(&file->extensions_[i], proto.extension(i));

  if (!IsLite(file)) {
    for (int i = 0; i < file->dependency_count(); i++) {
      if (IsLite(file->dependency(i))) {
        AddError(file->name(), proto, ErrorCollector::OTHER,
                 "Files that do not use optimize_for = LITE_RUNTIME cannot import files which do use this option.  "
                 "This file is not lite, but it imports " +
                     Quoted(file->dependency(i)->name()) + " which is.");
        break;
      }
    }
  }
}

void DescriptorBuilder::ValidateMessageOptions(Descriptor* message, const DescriptorProto& proto) {
  for (int i = 0; i < message->field_count(); i++) ValidateFieldOptions(&message->fields_[i], proto.field(i));
  for (int i = 0; i < message->nested_type_count(); i++) {
    ValidateMessageOptions(&message->nested_types_[i], proto.nested_type(i));
  }
  for (int i = 0; i < message->enum_type_count(); i++) ValidateEnumOptions(&message->enum_types_[i], proto.enum_type(i));
  for (int i = 0; i < message->extension_count(); i++) {
    ValidateFieldOptions(&message->extensions_[i], proto.extension(i));
  }
  // Compared in 64 bits: a message set takes every 32-bit end.
  const int64 max_extension_range =
      message->options().message_set_wire_format() ? kint32max : FieldDescriptor::kMaxNumber;
  for (int i = 0; i < message->extension_range_count(); i++) {
    if (message->extension_range(i)->end > max_extension_range + 1) {
      AddError(message->full_name(), proto.extension_range(i), ErrorCollector::NUMBER,
               strings::Substitute("Extension numbers cannot be greater than $0.", max_extension_range));
    }
  }
}

void DescriptorBuilder::ValidateFieldOptions(FieldDescriptor* field, const FieldDescriptorProto& proto) {
  if (field->options().has_experimental_map_key()) ValidateMapKey(field, proto);

  if (field->options().lazy() && field->type() != FieldDescriptor::TYPE_MESSAGE) {
    AddError(field->full_name(), proto, ErrorCollector::TYPE, "[lazy = true] can only be specified for submessage fields.");
  }
  if (field->options().packed() && !field->is_packable()) {
    AddError(field->full_name(), proto, ErrorCollector::TYPE,
             "[packed = true] can only be specified for repeated primitive fields.");
  }
  const Descriptor* containing_type = field->containing_type();
  if (containing_type != nullptr && &containing_type->options() != &MessageOptions::default_instance() &&
      containing_type->options().message_set_wire_format()) {
    if (field->is_extension()) {
      if (!field->is_optional() || field->type() != FieldDescriptor::TYPE_MESSAGE) {
        AddError(field->full_name(), proto, ErrorCollector::TYPE, "Extensions of MessageSets must be optional messages.");
      }
    } else {
      AddError(field->full_name(), proto, ErrorCollector::NAME, "MessageSets cannot have fields, only extensions.");
    }
  }
  if (IsLite(field->file()) && containing_type != nullptr && !IsLite(containing_type->file())) {
    AddError(field->full_name(), proto, ErrorCollector::EXTENDEE,
             "Extensions to non-lite types can only be declared in non-lite files.  Note that you cannot extend a "
             "non-lite type to contain a lite type, but the reverse is allowed.");
  }
}

void DescriptorBuilder::ValidateEnumOptions(EnumDescriptor* enum_type, const EnumDescriptorProto& proto) {
  const EnumOptions& options = enum_type->options();
  if (options.has_allow_alias() && options.allow_alias()) return;
  std::map<int, std::string> used_values;
  for (int i = 0; i < enum_type->value_count(); i++) {
    const EnumValueDescriptor* value = enum_type->value(i);
    auto inserted = used_values.emplace(value->number(), value->full_name());
    if (inserted.second) continue;
    const std::string error = Quoted(value->full_name()) + " uses the same enum value as " +
                              Quoted(inserted.first->second) +
                              ". If this is intended, set 'option allow_alias = true;' to the enum definition.";
    if (!options.allow_alias()) {
      AddError(enum_type->full_name(), proto, ErrorCollector::NUMBER, error);
    } else {
      // Unset, the option defaults to allowing aliases: a warning only.
      VX_PB_LOG(ERROR) << error;
    }
  }
}

void DescriptorBuilder::ValidateServiceOptions(ServiceDescriptor* service, const ServiceDescriptorProto& proto) {
  if (IsLite(service->file()) &&
      (service->file()->options().cc_generic_services() || service->file()->options().java_generic_services())) {
    AddError(service->full_name(), proto, ErrorCollector::NAME,
             "Files with optimize_for = LITE_RUNTIME cannot define services unless you set both options "
             "cc_generic_services and java_generic_sevices to false.");
  }
}

void DescriptorBuilder::ValidateMapKey(FieldDescriptor* field, const FieldDescriptorProto& proto) {
  if (!field->is_repeated()) {
    AddError(field->full_name(), proto, ErrorCollector::TYPE, "map type is only allowed for repeated fields.");
    return;
  }
  if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
    AddError(field->full_name(), proto, ErrorCollector::TYPE, "map type is only allowed for fields with a message type.");
    return;
  }
  const Descriptor* item_type = field->message_type();
  if (item_type == nullptr) {
    AddError(field->full_name(), proto, ErrorCollector::TYPE, "Could not find field type.");
    return;
  }
  const std::string& key_name = field->options().experimental_map_key();
  Symbol key = LookupSymbol(key_name, item_type->full_name() + "." + key_name);
  if (key.IsNull() || key.type != Symbol::FIELD || key.field_descriptor->is_extension()) {
    AddError(field->full_name(), proto, ErrorCollector::TYPE,
             "Could not find field named " + Quoted(key_name) + " in type " + Quoted(item_type->full_name()) + ".");
    return;
  }
  const FieldDescriptor* key_field = key.field_descriptor;
  if (key_field->is_repeated()) {
    AddError(field->full_name(), proto, ErrorCollector::TYPE, "map_key must not name a repeated field.");
    return;
  }
  if (key_field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
    AddError(field->full_name(), proto, ErrorCollector::TYPE, "map key must name a scalar or string field.");
    return;
  }
  field->experimental_map_key_ = key_field;
}

}  // namespace vorlix::protobuf
