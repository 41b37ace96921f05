// Turns one FileDescriptorProto into a FileDescriptor inside a pool: checks
// of the file and its imports, a pass that creates every descriptor and
// registers every name, cross-linking, option validation, and commit or
// rollback of the pool's tables. One builder serves one build.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "protobuf/descriptor.h"
#include "protobuf/descriptor.pb.h"
#include "protobuf/descriptor_tables.h"

namespace vorlix::protobuf {

// An options message that still holds uninterpreted options, kept for the
// option interpreter: the scope its extension names are resolved in, the
// element errors are reported against, the options as they came and the
// pool-owned copy the descriptor points to.
struct PendingOptions {
  std::string name_scope;
  std::string element_name;
  const Message* original_options;
  Message* options;
};

class DescriptorBuilder {
 public:
  // Runs with the pool's lock held.
  DescriptorBuilder(const DescriptorPool* pool, DescriptorPool::Tables* tables,
                    DescriptorPool::ErrorCollector* error_collector);
  DescriptorBuilder(const DescriptorBuilder&) = delete;
  DescriptorBuilder& operator=(const DescriptorBuilder&) = delete;
  ~DescriptorBuilder();

  // The built file, or null with every error reported and the pool as it
  // was before.
  const FileDescriptor* BuildFile(const FileDescriptorProto& proto);

  using ErrorLocation = DescriptorPool::ErrorCollector::ErrorLocation;
  enum PlaceholderType { PLACEHOLDER_MESSAGE, PLACEHOLDER_ENUM, PLACEHOLDER_EXTENDABLE_MESSAGE };
  enum ResolveMode { LOOKUP_ALL, LOOKUP_TYPES };

  void AddError(const std::string& element_name, const Message& descriptor, ErrorLocation location,
                const std::string& error);
  // A name relative to a scope, innermost scope first; with allow-unknown
  // pools an unresolved name becomes a placeholder.
  Symbol LookupSymbol(const std::string& name, const std::string& relative_to,
                      PlaceholderType placeholder_type = PLACEHOLDER_MESSAGE, ResolveMode resolve_mode = LOOKUP_ALL);
  Symbol LookupSymbolNoPlaceholder(const std::string& name, const std::string& relative_to,
                                   ResolveMode resolve_mode = LOOKUP_ALL);
  // A full name found anywhere the pool can see, imported or not.
  Symbol FindSymbolNotEnforcingDeps(const std::string& name);
  // Whether unresolved names become placeholders in this pool.
  bool AllowsUnknownDependencies() const;

 private:
  Symbol FindSymbol(const std::string& name);
  void AddNotDefinedError(const std::string& element_name, const Message& descriptor, ErrorLocation location,
                          const std::string& undefined_symbol);
  void AddRecursiveImportError(const FileDescriptorProto& proto, size_t from_here);
  void RecordPublicDependencies(const FileDescriptor* file);

  bool AddSymbol(const std::string& full_name, const void* parent, const std::string& name,
                 const Message& proto, Symbol symbol);
  void AddPackage(const std::string& name, const Message& proto, const FileDescriptor* file);
  void ValidateSymbolName(const std::string& name, const std::string& full_name, const Message& proto);

  Symbol NewPlaceholder(const std::string& name, PlaceholderType placeholder_type);
  const FileDescriptor* NewPlaceholderFile(const std::string& name);

  const std::string* AllocateString(const std::string& value) { return tables_->AllocateString(value); }
  const std::string* FullName(const std::string& scope, const std::string& name);
  template <typename OptionsType>
  const OptionsType* AllocateOptions(const OptionsType& original, const std::string& name_scope,
                                     const std::string& element_name);

  // Sizes a child array by the proto's count, then builds each child in
  // its place.
  template <typename Record, typename ProtoList, typename BuildOne>
  void BuildArray(const ProtoList& protos, int* count, Record** array, BuildOne build_one);

  void BuildMessage(const DescriptorProto& proto, const Descriptor* parent, Descriptor* result);
  void BuildFieldOrExtension(const FieldDescriptorProto& proto, const Descriptor* parent, FieldDescriptor* result,
                             bool is_extension);
  void ParseDefaultValue(const FieldDescriptorProto& proto, FieldDescriptor* result);
  void BuildExtensionRange(const DescriptorProto_ExtensionRange& proto, const Descriptor* parent,
                           Descriptor::ExtensionRange* result);
  void BuildEnum(const EnumDescriptorProto& proto, const Descriptor* parent, EnumDescriptor* result);
  void BuildEnumValue(const EnumValueDescriptorProto& proto, const EnumDescriptor* parent,
                      EnumValueDescriptor* result);
  void BuildService(const ServiceDescriptorProto& proto, ServiceDescriptor* result);
  void BuildMethod(const MethodDescriptorProto& proto, const ServiceDescriptor* parent, MethodDescriptor* result);

  void CrossLinkFile(FileDescriptor* file, const FileDescriptorProto& proto);
  void CrossLinkMessage(Descriptor* message, const DescriptorProto& proto);
  void CrossLinkField(FieldDescriptor* field, const FieldDescriptorProto& proto);
  void CrossLinkEnum(EnumDescriptor* enum_type, const EnumDescriptorProto& proto);
  void CrossLinkService(ServiceDescriptor* service, const ServiceDescriptorProto& proto);
  void CrossLinkMethod(MethodDescriptor* method, const MethodDescriptorProto& proto);

  void ValidateFileOptions(FileDescriptor* file, const FileDescriptorProto& proto);
  void ValidateMessageOptions(Descriptor* message, const DescriptorProto& proto);
  void ValidateFieldOptions(FieldDescriptor* field, const FieldDescriptorProto& proto);
  void ValidateEnumOptions(EnumDescriptor* enum_type, const EnumDescriptorProto& proto);
  void ValidateServiceOptions(ServiceDescriptor* service, const ServiceDescriptorProto& proto);
  void ValidateMapKey(FieldDescriptor* field, const FieldDescriptorProto& proto);

  const DescriptorPool* pool_;
  DescriptorPool::Tables* tables_;
  DescriptorPool::ErrorCollector* error_collector_;
  std::vector<PendingOptions> options_to_interpret_;
  bool had_errors_ = false;
  std::string filename_;
  FileDescriptor* file_ = nullptr;
  FileDescriptorTables* file_tables_ = nullptr;
  std::set<const FileDescriptor*> dependencies_;
  const FileDescriptor* possible_undeclared_dependency_ = nullptr;
  std::string possible_undeclared_dependency_name_;
};

}  // namespace vorlix::protobuf
