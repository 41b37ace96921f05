// Run-time descriptions of schema files: a FileDescriptor per built file and,
// inside it, message types, fields and extensions, enums and their values,
// services and methods. Descriptors are plain records built by the
// descriptor builder inside a DescriptorPool, which owns every string, array
// and options message they point at; they never change after their build
// and live as long as their pool.
#pragma once

#include <memory>
#include <string>

#include "protobuf/stubs/common.h"
#include "protobuf/stubs/mutex.h"
#include "protobuf/wire_format_lite.h"

namespace vorlix::protobuf {

class Descriptor;
class FieldDescriptor;
class EnumDescriptor;
class EnumValueDescriptor;
class ServiceDescriptor;
class MethodDescriptor;
class FileDescriptor;
class DescriptorDatabase;
class DescriptorPool;
class DescriptorBuilder;
class FileDescriptorTables;
class Message;
struct Symbol;

class FileDescriptorProto;
class DescriptorProto;
class FieldDescriptorProto;
class EnumDescriptorProto;
class EnumValueDescriptorProto;
class ServiceDescriptorProto;
class MethodDescriptorProto;
class FileOptions;
class MessageOptions;
class FieldOptions;
class EnumOptions;
class EnumValueOptions;
class ServiceOptions;
class MethodOptions;
class SourceCodeInfo;

// A message type.
class Descriptor {
 public:
  struct ExtensionRange {
    int start;  // inclusive
    int end;    // exclusive
  };

  const std::string& name() const { return *name_; }
  const std::string& full_name() const { return *full_name_; }
  const FileDescriptor* file() const { return file_; }
  // The enclosing message, or null at file scope.
  const Descriptor* containing_type() const { return containing_type_; }
  const MessageOptions& options() const { return *options_; }
  bool is_placeholder() const { return is_placeholder_; }
  bool is_unqualified_placeholder() const { return is_unqualified_placeholder_; }

  int field_count() const { return field_count_; }
  const FieldDescriptor* field(int index) const;
  int nested_type_count() const { return nested_type_count_; }
  const Descriptor* nested_type(int index) const { return nested_types_ + index; }
  int enum_type_count() const { return enum_type_count_; }
  const EnumDescriptor* enum_type(int index) const;
  int extension_range_count() const { return extension_range_count_; }
  const ExtensionRange* extension_range(int index) const { return extension_ranges_ + index; }
  // Extensions declared inside this message, whatever they extend.
  int extension_count() const { return extension_count_; }
  const FieldDescriptor* extension(int index) const;

  // A field of this message (never an extension declared in it), or null.
  const FieldDescriptor* FindFieldByName(const std::string& name) const;
  const FieldDescriptor* FindFieldByNumber(int number) const;
  bool IsExtensionNumber(int number) const;

  void CopyTo(DescriptorProto* proto) const;

 private:
  friend class DescriptorBuilder;

  const std::string* name_;
  const std::string* full_name_;
  const FileDescriptor* file_;
  const Descriptor* containing_type_;
  const MessageOptions* options_;
  bool is_placeholder_;
  bool is_unqualified_placeholder_;
  int field_count_;
  FieldDescriptor* fields_;
  int nested_type_count_;
  Descriptor* nested_types_;
  int enum_type_count_;
  EnumDescriptor* enum_types_;
  int extension_range_count_;
  ExtensionRange* extension_ranges_;
  int extension_count_;
  FieldDescriptor* extensions_;
};

// A field of a message, or an extension.
class FieldDescriptor {
 public:
  enum Type {
    TYPE_DOUBLE = 1,
    TYPE_FLOAT = 2,
    TYPE_INT64 = 3,
    TYPE_UINT64 = 4,
    TYPE_INT32 = 5,
    TYPE_FIXED64 = 6,
    TYPE_FIXED32 = 7,
    TYPE_BOOL = 8,
    TYPE_STRING = 9,
    TYPE_GROUP = 10,
    TYPE_MESSAGE = 11,
    TYPE_BYTES = 12,
    TYPE_UINT32 = 13,
    TYPE_ENUM = 14,
    TYPE_SFIXED32 = 15,
    TYPE_SFIXED64 = 16,
    TYPE_SINT32 = 17,
    TYPE_SINT64 = 18,
    MAX_TYPE = 18,
  };
  enum CppType {
    CPPTYPE_INT32 = 1,
    CPPTYPE_INT64 = 2,
    CPPTYPE_UINT32 = 3,
    CPPTYPE_UINT64 = 4,
    CPPTYPE_DOUBLE = 5,
    CPPTYPE_FLOAT = 6,
    CPPTYPE_BOOL = 7,
    CPPTYPE_ENUM = 8,
    CPPTYPE_STRING = 9,
    CPPTYPE_MESSAGE = 10,
    MAX_CPPTYPE = 10,
  };
  enum Label {
    LABEL_OPTIONAL = 1,
    LABEL_REQUIRED = 2,
    LABEL_REPEATED = 3,
    MAX_LABEL = 3,
  };

  static constexpr int kMaxNumber = (1 << 29) - 1;
  static constexpr int kFirstReservedNumber = 19000;
  static constexpr int kLastReservedNumber = 19999;

  const std::string& name() const { return *name_; }
  const std::string& full_name() const { return *full_name_; }
  const std::string& lowercase_name() const { return *lowercase_name_; }
  const std::string& camelcase_name() const { return *camelcase_name_; }
  const FileDescriptor* file() const { return file_; }
  int number() const { return number_; }
  Type type() const { return type_; }
  const char* type_name() const { return kTypeToName[type_]; }
  CppType cpp_type() const { return TypeToCppType(type_); }
  const char* cpp_type_name() const;
  Label label() const { return label_; }
  bool is_required() const { return label_ == LABEL_REQUIRED; }
  bool is_optional() const { return label_ == LABEL_OPTIONAL; }
  bool is_repeated() const { return label_ == LABEL_REPEATED; }
  bool is_packable() const {
    return is_repeated() && type_ != TYPE_STRING && type_ != TYPE_GROUP && type_ != TYPE_MESSAGE &&
           type_ != TYPE_BYTES;
  }
  bool is_extension() const { return is_extension_; }
  // The field's position in the array it was declared in.
  int index() const;

  const Descriptor* containing_type() const { return containing_type_; }
  const Descriptor* extension_scope() const { return extension_scope_; }
  const Descriptor* message_type() const { return message_type_; }
  const EnumDescriptor* enum_type() const { return enum_type_; }
  const FieldDescriptor* experimental_map_key() const { return experimental_map_key_; }
  const FieldOptions& options() const { return *options_; }

  bool has_default_value() const { return has_default_value_; }
  int32 default_value_int32() const { return default_value_int32_; }
  int64 default_value_int64() const { return default_value_int64_; }
  uint32 default_value_uint32() const { return default_value_uint32_; }
  uint64 default_value_uint64() const { return default_value_uint64_; }
  float default_value_float() const { return default_value_float_; }
  double default_value_double() const { return default_value_double_; }
  bool default_value_bool() const { return default_value_bool_; }
  const EnumValueDescriptor* default_value_enum() const { return default_value_enum_; }
  const std::string& default_value_string() const { return *default_value_string_; }

  // The declared default as schema text; a failed check without one.
  std::string DefaultValueAsString(bool quote_string_type) const;
  // The field in schema-language form (options other than the default are
  // printed by the text-format layer; here they are left out).
  std::string DebugString() const;
  void CopyTo(FieldDescriptorProto* proto) const;

  // The wire format's table: both enumerations share their numbers.
  static CppType TypeToCppType(Type type) {
    return static_cast<CppType>(WireFormatLite::FieldTypeToCppType(static_cast<WireFormatLite::FieldType>(type)));
  }
  static const char* TypeName(Type type) { return kTypeToName[type]; }
  static const char* LabelName(Label label) { return kLabelToName[label]; }

 private:
  friend class DescriptorBuilder;

  static const char* const kTypeToName[MAX_TYPE + 1];
  static const char* const kCppTypeToName[MAX_CPPTYPE + 1];
  static const char* const kLabelToName[MAX_LABEL + 1];

  const std::string* name_;
  const std::string* full_name_;
  const std::string* lowercase_name_;
  const std::string* camelcase_name_;
  const FileDescriptor* file_;
  int number_;
  Type type_;
  Label label_;
  bool is_extension_;
  const Descriptor* containing_type_;
  const Descriptor* extension_scope_;
  const Descriptor* message_type_;
  const EnumDescriptor* enum_type_;
  const FieldDescriptor* experimental_map_key_;
  const FieldOptions* options_;
  bool has_default_value_;
  union {
    int32 default_value_int32_;
    int64 default_value_int64_;
    uint32 default_value_uint32_;
    uint64 default_value_uint64_;
    float default_value_float_;
    double default_value_double_;
    bool default_value_bool_;
    const EnumValueDescriptor* default_value_enum_;
    const std::string* default_value_string_;
  };
};

class EnumDescriptor {
 public:
  const std::string& name() const { return *name_; }
  const std::string& full_name() const { return *full_name_; }
  const FileDescriptor* file() const { return file_; }
  const Descriptor* containing_type() const { return containing_type_; }
  const EnumOptions& options() const { return *options_; }
  bool is_placeholder() const { return is_placeholder_; }
  bool is_unqualified_placeholder() const { return is_unqualified_placeholder_; }
  int value_count() const { return value_count_; }
  const EnumValueDescriptor* value(int index) const;

  const EnumValueDescriptor* FindValueByName(const std::string& name) const;
  // The first value declared with the number, or null.
  const EnumValueDescriptor* FindValueByNumber(int number) const;

  void CopyTo(EnumDescriptorProto* proto) const;

 private:
  friend class DescriptorBuilder;

  const std::string* name_;
  const std::string* full_name_;
  const FileDescriptor* file_;
  const Descriptor* containing_type_;
  const EnumOptions* options_;
  bool is_placeholder_;
  bool is_unqualified_placeholder_;
  int value_count_;
  EnumValueDescriptor* values_;
};

class EnumValueDescriptor {
 public:
  const std::string& name() const { return *name_; }
  // A sibling of the enum type: pkg.Outer.VALUE for a value of pkg.Outer.Kind.
  const std::string& full_name() const { return *full_name_; }
  int number() const { return number_; }
  const EnumDescriptor* type() const { return type_; }
  const EnumValueOptions& options() const { return *options_; }
  int index() const;

 private:
  friend class DescriptorBuilder;

  const std::string* name_;
  const std::string* full_name_;
  int number_;
  const EnumDescriptor* type_;
  const EnumValueOptions* options_;
};

class ServiceDescriptor {
 public:
  const std::string& name() const { return *name_; }
  const std::string& full_name() const { return *full_name_; }
  const FileDescriptor* file() const { return file_; }
  const ServiceOptions& options() const { return *options_; }
  int method_count() const { return method_count_; }
  const MethodDescriptor* method(int index) const;

 private:
  friend class DescriptorBuilder;

  const std::string* name_;
  const std::string* full_name_;
  const FileDescriptor* file_;
  const ServiceOptions* options_;
  int method_count_;
  MethodDescriptor* methods_;
};

class MethodDescriptor {
 public:
  const std::string& name() const { return *name_; }
  const std::string& full_name() const { return *full_name_; }
  const ServiceDescriptor* service() const { return service_; }
  const Descriptor* input_type() const { return input_type_; }
  const Descriptor* output_type() const { return output_type_; }
  const MethodOptions& options() const { return *options_; }

  void CopyTo(MethodDescriptorProto* proto) const;

 private:
  friend class DescriptorBuilder;

  const std::string* name_;
  const std::string* full_name_;
  const ServiceDescriptor* service_;
  const Descriptor* input_type_;
  const Descriptor* output_type_;
  const MethodOptions* options_;
};

class FileDescriptor {
 public:
  const std::string& name() const { return *name_; }
  const std::string& package() const { return *package_; }
  const DescriptorPool* pool() const { return pool_; }
  int dependency_count() const { return dependency_count_; }
  // Null for an import that could not be resolved in a pool that allows
  // unknown dependencies is never handed out: those get placeholder files.
  const FileDescriptor* dependency(int index) const { return dependencies_[index]; }
  int public_dependency_count() const { return public_dependency_count_; }
  const FileDescriptor* public_dependency(int index) const {
    return dependencies_[public_dependencies_[index]];
  }
  int weak_dependency_count() const { return weak_dependency_count_; }
  const FileDescriptor* weak_dependency(int index) const { return dependencies_[weak_dependencies_[index]]; }
  int message_type_count() const { return message_type_count_; }
  const Descriptor* message_type(int index) const { return message_types_ + index; }
  int enum_type_count() const { return enum_type_count_; }
  const EnumDescriptor* enum_type(int index) const { return enum_types_ + index; }
  int service_count() const { return service_count_; }
  const ServiceDescriptor* service(int index) const { return services_ + index; }
  int extension_count() const { return extension_count_; }
  const FieldDescriptor* extension(int index) const { return extensions_ + index; }
  const FileOptions& options() const { return *options_; }
  const SourceCodeInfo& source_code_info() const { return *source_code_info_; }

  void CopyTo(FileDescriptorProto* proto) const;

 private:
  friend class DescriptorBuilder;
  friend class Descriptor;
  friend class EnumDescriptor;

  const std::string* name_;
  const std::string* package_;
  const DescriptorPool* pool_;
  int dependency_count_;
  const FileDescriptor** dependencies_;
  int public_dependency_count_;
  int* public_dependencies_;
  int weak_dependency_count_;
  int* weak_dependencies_;
  int message_type_count_;
  Descriptor* message_types_;
  int enum_type_count_;
  EnumDescriptor* enum_types_;
  int service_count_;
  ServiceDescriptor* services_;
  int extension_count_;
  FieldDescriptor* extensions_;
  const FileOptions* options_;
  const FileDescriptorTables* tables_;
  const SourceCodeInfo* source_code_info_;
};

inline const FieldDescriptor* Descriptor::field(int index) const { return fields_ + index; }
inline const EnumDescriptor* Descriptor::enum_type(int index) const { return enum_types_ + index; }
inline const FieldDescriptor* Descriptor::extension(int index) const { return extensions_ + index; }
inline const EnumValueDescriptor* EnumDescriptor::value(int index) const { return values_ + index; }
inline const MethodDescriptor* ServiceDescriptor::method(int index) const { return methods_ + index; }
inline int EnumValueDescriptor::index() const { return static_cast<int>(this - type_->value(0)); }

// Owns built files and finds files, types and extensions across them; a
// lookup that misses asks the fallback database for the defining file and
// builds it. Every public lookup holds the pool's lock for its whole run.
class DescriptorPool {
 public:
  // Where a build error lies within its element.
  class ErrorCollector {
   public:
    enum ErrorLocation {
      NAME = 0,
      NUMBER = 1,
      TYPE = 2,
      EXTENDEE = 3,
      DEFAULT_VALUE = 4,
      INPUT_TYPE = 5,
      OUTPUT_TYPE = 6,
      OPTION_NAME = 7,
      OPTION_VALUE = 8,
      OTHER = 9,
    };
    virtual ~ErrorCollector();
    virtual void AddError(const std::string& filename, const std::string& element_name, const Message* descriptor,
                          ErrorLocation location, const std::string& message) = 0;
  };

  // A pool without fallback database and without underlay.
  DescriptorPool();
  // Neither is owned; both may be null. Build errors of files loaded from
  // the database go to the collector, or to the log when it is null.
  explicit DescriptorPool(DescriptorDatabase* fallback_database, ErrorCollector* error_collector = nullptr);
  // A pool consulted after its own tables; read-only, not owned.
  explicit DescriptorPool(const DescriptorPool* underlay);
  DescriptorPool(const DescriptorPool&) = delete;
  DescriptorPool& operator=(const DescriptorPool&) = delete;
  ~DescriptorPool();

  // The pool of the compiled-in schemas; its fallback database holds their
  // encoded files.
  static const DescriptorPool* generated_pool();
  // Adds a compiled-in schema's encoded file to the generated pool's
  // database; the bytes must outlive the pool. A refusal is a failed check.
  static void InternalAddGeneratedFile(const void* encoded_file_descriptor, int size);

  const FileDescriptor* FindFileByName(const std::string& name) const;
  const Descriptor* FindMessageTypeByName(const std::string& name) const;
  const FieldDescriptor* FindExtensionByName(const std::string& name) const;
  const FieldDescriptor* FindExtensionByNumber(const Descriptor* extendee, int number) const;

  // Builds a file; its imports must be in the pool (or its underlay or
  // fallback database). Errors go to the log, or to the collector. Null on
  // failure, with the pool unchanged.
  const FileDescriptor* BuildFile(const FileDescriptorProto& proto);
  const FileDescriptor* BuildFileCollectingErrors(const FileDescriptorProto& proto, ErrorCollector* error_collector);

  // Unresolved imports and names become placeholders instead of errors.
  // Meant for tools that work on schemas in isolation; call before use.
  void AllowUnknownDependencies() { allow_unknown_ = true; }
  // Whether a file may use only the symbols of the files it imports (on by
  // default).
  void EnforceDependencies(bool enforce) { enforce_dependencies_ = enforce; }

  // What the pool's tables hold, for tests of rollback.
  struct TableCounts {
    int strings = 0;
    int messages = 0;
    int file_tables = 0;
    int allocations = 0;
    int symbols = 0;
    int files = 0;
    int extensions = 0;
    int checkpoints = 0;
    bool operator==(const TableCounts&) const = default;
  };
  TableCounts InternalCountsForTest() const;

  class Tables;

 private:
  friend class DescriptorBuilder;
  friend class FieldDescriptor;

  // A symbol by full name: own tables, then the underlay, then the
  // fallback database. Takes the lock.
  Symbol FindSymbol(const std::string& name) const;
  const FileDescriptor* BuildFileFromDatabase(const FileDescriptorProto& proto) const;
  bool TryFindFileInFallbackDatabase(const std::string& name) const;
  bool TryFindSymbolInFallbackDatabase(const std::string& name) const;
  bool TryFindExtensionInFallbackDatabase(const Descriptor* containing_type, int number) const;
  bool IsSubSymbolOfBuiltType(const std::string& name) const;

  mutable Mutex mutex_;
  DescriptorDatabase* fallback_database_;
  ErrorCollector* default_error_collector_;
  const DescriptorPool* underlay_;
  std::unique_ptr<Tables> tables_;
  bool enforce_dependencies_;
  bool allow_unknown_;
};

}  // namespace vorlix::protobuf
