// Where a descriptor pool finds the files it has not built yet: by file
// name, by a symbol the file defines, or by an extension it declares.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "protobuf/stubs/common.h"

namespace vorlix::protobuf {

class FileDescriptorProto;
class DescriptorProto;
class FieldDescriptorProto;

class DescriptorDatabase {
 public:
  DescriptorDatabase() = default;
  DescriptorDatabase(const DescriptorDatabase&) = delete;
  DescriptorDatabase& operator=(const DescriptorDatabase&) = delete;
  virtual ~DescriptorDatabase();

  // True when the out message was filled.
  virtual bool FindFileByName(const std::string& filename, FileDescriptorProto* output) = 0;
  virtual bool FindFileContainingSymbol(const std::string& symbol_name, FileDescriptorProto* output) = 0;
  virtual bool FindFileContainingExtension(const std::string& containing_type, int field_number,
                                           FileDescriptorProto* output) = 0;
  // The numbers of the extensions of a type; false when none are known.
  virtual bool FindAllExtensionNumbers(const std::string& extendee_type, std::vector<int>* output);
};

// Serialised files indexed by name, top-level symbol and extension. The
// bytes are neither copied nor owned: they must outlive the database.
class EncodedDescriptorDatabase : public DescriptorDatabase {
 public:
  EncodedDescriptorDatabase() = default;
  ~EncodedDescriptorDatabase() override;

  // Indexes a serialised FileDescriptorProto. False, with an ERROR line,
  // when the bytes do not parse or the file clashes with one already held
  // (what was indexed before the clash stays).
  bool Add(const void* encoded_file_descriptor, int size);

  bool FindFileByName(const std::string& filename, FileDescriptorProto* output) override;
  bool FindFileContainingSymbol(const std::string& symbol_name, FileDescriptorProto* output) override;
  bool FindFileContainingExtension(const std::string& containing_type, int field_number,
                                   FileDescriptorProto* output) override;
  bool FindAllExtensionNumbers(const std::string& extendee_type, std::vector<int>* output) override;

 private:
  // A file's bytes; (null, 0) stands for absence.
  using Value = std::pair<const void*, int>;

  // Three maps ordered by byte-wise comparison of their keys.
  class FileIndex {
   public:
    bool AddFile(const FileDescriptorProto& file, Value value);
    Value FindFile(const std::string& filename) const;
    Value FindSymbol(const std::string& name) const;
    Value FindExtension(const std::string& containing_type, int field_number) const;
    bool FindAllExtensionNumbers(const std::string& containing_type, std::vector<int>* output) const;

   private:
    bool AddSymbol(const std::string& name, Value value);
    bool AddNestedExtensions(const DescriptorProto& message_type, Value value);
    bool AddExtension(const FieldDescriptorProto& field, Value value);

    std::map<std::string, Value> by_name_;
    std::map<std::string, Value> by_symbol_;
    std::map<std::pair<std::string, int>, Value> by_extension_;
  };

  static bool MaybeParse(Value value, FileDescriptorProto* output);

  FileIndex index_;
};

}  // namespace vorlix::protobuf
