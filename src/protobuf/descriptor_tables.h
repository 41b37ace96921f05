// The tables behind descriptor lookups: the per-file tables of a built file
// and the pool's own tables with their owner lists and checkpoints. Only the
// descriptor code includes this header.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "protobuf/descriptor.h"

namespace vorlix::protobuf {

// What every symbol table stores: a kind and one descriptor.
struct Symbol {
  enum Type {
    NULL_SYMBOL = 0,
    MESSAGE = 1,
    FIELD = 2,
    ENUM = 3,
    ENUM_VALUE = 4,
    SERVICE = 5,
    METHOD = 6,
    PACKAGE = 7,
  };
  Type type = NULL_SYMBOL;
  union {
    const void* pointer = nullptr;
    const Descriptor* descriptor;
    const FieldDescriptor* field_descriptor;
    const EnumDescriptor* enum_descriptor;
    const EnumValueDescriptor* enum_value_descriptor;
    const ServiceDescriptor* service_descriptor;
    const MethodDescriptor* method_descriptor;
    const FileDescriptor* package_file_descriptor;
  };

  bool IsNull() const { return type == NULL_SYMBOL; }
  bool IsType() const { return type == MESSAGE || type == ENUM; }
  bool IsAggregate() const { return type == MESSAGE || type == PACKAGE || type == ENUM || type == SERVICE; }
  const FileDescriptor* GetFile() const;

  static Symbol Of(Type type, const void* pointer) {
    Symbol symbol;
    symbol.type = type;
    symbol.pointer = pointer;
    return symbol;
  }
};

namespace internal {

// Keys of the name and number tables; the texts are pool-owned.
using PointerStringKey = std::pair<const void*, std::string_view>;
using PointerNumberKey = std::pair<const void*, int>;

struct PointerStringHash {
  size_t operator()(const PointerStringKey& key) const {
    return reinterpret_cast<uintptr_t>(key.first) * 65535u + std::hash<std::string_view>()(key.second);
  }
};
struct PointerNumberHash {
  size_t operator()(const PointerNumberKey& key) const {
    return reinterpret_cast<uintptr_t>(key.first) * 65535u + static_cast<size_t>(static_cast<uint32>(key.second));
  }
};

}  // namespace internal

// The lookup tables of one built file. The first entry for a key wins.
class FileDescriptorTables {
 public:
  FileDescriptorTables() = default;
  FileDescriptorTables(const FileDescriptorTables&) = delete;
  FileDescriptorTables& operator=(const FileDescriptorTables&) = delete;

  // The empty tables of placeholder files: constant and never destroyed.
  static const FileDescriptorTables& kEmpty;

  Symbol FindNestedSymbol(const void* parent, std::string_view name) const;
  Symbol FindNestedSymbolOfType(const void* parent, std::string_view name, Symbol::Type type) const;
  const FieldDescriptor* FindFieldByNumber(const Descriptor* parent, int number) const;
  const FieldDescriptor* FindFieldByLowercaseName(const void* parent, std::string_view name) const;
  const FieldDescriptor* FindFieldByCamelcaseName(const void* parent, std::string_view name) const;
  const EnumValueDescriptor* FindEnumValueByNumber(const EnumDescriptor* parent, int number) const;

  bool AddAliasUnderParent(const void* parent, std::string_view name, Symbol symbol);
  bool AddFieldByNumber(const FieldDescriptor* field);
  void AddFieldByStylizedNames(const FieldDescriptor* field);
  bool AddEnumValueByNumber(const EnumValueDescriptor* value);

 private:
  std::unordered_map<internal::PointerStringKey, Symbol, internal::PointerStringHash> symbols_by_parent_;
  std::unordered_map<internal::PointerStringKey, const FieldDescriptor*, internal::PointerStringHash>
      fields_by_lowercase_name_;
  std::unordered_map<internal::PointerStringKey, const FieldDescriptor*, internal::PointerStringHash>
      fields_by_camelcase_name_;
  std::unordered_map<internal::PointerNumberKey, const FieldDescriptor*, internal::PointerNumberHash>
      fields_by_number_;
  std::unordered_map<internal::PointerNumberKey, const EnumValueDescriptor*, internal::PointerNumberHash>
      enum_values_by_number_;
};

// The pool's tables: what it owns, its name indexes and the checkpoints
// that let a failed build leave nothing behind.
class DescriptorPool::Tables {
 public:
  Tables() = default;
  Tables(const Tables&) = delete;
  Tables& operator=(const Tables&) = delete;
  ~Tables();

  // Files whose imports are being loaded from the fallback database.
  std::vector<std::string> pending_files_;
  // Files the fallback database could not supply or that failed to build.
  std::unordered_set<std::string> known_bad_files_;

  void AddCheckpoint();
  void ClearLastCheckpoint();
  void RollbackToLastCheckpoint();

  Symbol FindSymbol(std::string_view key) const;
  const FileDescriptor* FindFile(std::string_view key) const;
  const FieldDescriptor* FindExtension(const Descriptor* extendee, int number) const;

  bool AddSymbol(const std::string& full_name, Symbol symbol);
  bool AddFile(const FileDescriptor* file);
  bool AddExtension(const FieldDescriptor* field);

  const std::string* AllocateString(std::string_view value);
  // Zeroed storage for count records of T (null for 0).
  template <typename T>
  T* AllocateArray(int count) {
    if (count <= 0) return nullptr;
    return static_cast<T*>(AllocateBytes(sizeof(T) * static_cast<size_t>(count)));
  }
  template <typename T>
  T* Allocate() {
    return AllocateArray<T>(1);
  }
  template <typename MessageType>
  MessageType* AllocateMessage() {
    auto* message = new MessageType;
    messages_.push_back(message);
    return message;
  }
  FileDescriptorTables* AllocateFileTables();

  DescriptorPool::TableCounts Counts() const;

 private:
  void* AllocateBytes(size_t size);

  struct CheckpointState {
    int strings_before;
    int messages_before;
    int file_tables_before;
    int allocations_before;
    int symbols_before;
    int files_before;
    int extensions_before;
  };

  std::vector<std::string*> strings_;
  std::vector<Message*> messages_;
  std::vector<FileDescriptorTables*> file_tables_;
  std::vector<void*> allocations_;

  std::unordered_map<std::string_view, Symbol> symbols_by_name_;
  std::unordered_map<std::string_view, const FileDescriptor*> files_by_name_;
  std::map<std::pair<const Descriptor*, int>, const FieldDescriptor*> extensions_;

  std::vector<CheckpointState> checkpoints_;
  std::vector<std::string_view> symbols_after_checkpoint_;
  std::vector<std::string_view> files_after_checkpoint_;
  std::vector<std::pair<const Descriptor*, int>> extensions_after_checkpoint_;
};

}  // namespace vorlix::protobuf
