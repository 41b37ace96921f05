// The extension fields of one message object: fields whose numbers lie in
// an extension range of the message type, stored by number in ascending
// order. The set parses, sizes, serialises, merges, clears and validates
// them. Typed calls pass the number and the declared field type; the parser
// learns a number's type from an extension finder.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "protobuf/io/coded_stream.h"
#include "protobuf/repeated_field.h"
#include "protobuf/stubs/common.h"
#include "protobuf/wire_format_lite.h"

namespace vorlix::protobuf {

class Descriptor;
class DescriptorPool;
class FieldDescriptor;
class MessageFactory;
class MessageLite;
class UnknownFieldSet;

namespace internal {

using EnumValidityFuncWithArg = bool(const void* arg, int number);

// What a finder knows about one extension number.
struct ExtensionInfo {
  uint8 type = 0;  // WireFormatLite::FieldType
  bool is_repeated = false;
  bool is_packed = false;
  // Enums: answers whether a number is a value of the enum.
  struct EnumValidityCheck {
    EnumValidityFuncWithArg* func = nullptr;
    const void* arg = nullptr;
  } enum_validity_check;
  // Messages and groups: the prototype new values are created from.
  const MessageLite* message_prototype = nullptr;
  const FieldDescriptor* descriptor = nullptr;
};

class ExtensionFinder {
 public:
  ExtensionFinder() = default;
  ExtensionFinder(const ExtensionFinder&) = delete;
  ExtensionFinder& operator=(const ExtensionFinder&) = delete;
  virtual ~ExtensionFinder();
  virtual bool Find(int number, ExtensionInfo* output) = 0;
};

// Looks numbers up in the process-wide registry of generated extensions,
// keyed by the containing type's default instance and the number.
class GeneratedExtensionFinder : public ExtensionFinder {
 public:
  explicit GeneratedExtensionFinder(const MessageLite* containing_type) : containing_type_(containing_type) {}
  ~GeneratedExtensionFinder() override;
  bool Find(int number, ExtensionInfo* output) override;

 private:
  const MessageLite* containing_type_;
};

// Looks numbers up as extensions of one type in a descriptor pool; message
// extensions take their prototypes from the factory.
class DescriptorPoolExtensionFinder : public ExtensionFinder {
 public:
  DescriptorPoolExtensionFinder(const DescriptorPool* pool, MessageFactory* factory, const Descriptor* containing)
      : pool_(pool), factory_(factory), containing_(containing) {}
  ~DescriptorPoolExtensionFinder() override;
  bool Find(int number, ExtensionInfo* output) override;

 private:
  const DescriptorPool* pool_;
  MessageFactory* factory_;
  const Descriptor* containing_;
};

class ExtensionSet {
 public:
  using FieldType = uint8;

  ExtensionSet() = default;
  ExtensionSet(const ExtensionSet&) = delete;
  ExtensionSet& operator=(const ExtensionSet&) = delete;
  ~ExtensionSet();

  // Adds an extension of a generated type to the process-wide registry;
  // a number registered again keeps its first entry.
  static void RegisterExtension(const MessageLite* containing_type, int number, const ExtensionInfo& info);

  // Present: a record exists and, when singular, was not cleared since.
  bool Has(int number) const;
  // Elements of a repeated record; 0 without a record.
  int ExtensionSize(int number) const;
  void ClearExtension(int number);
  // Number of records, cleared ones included.
  int NumRecords() const { return static_cast<int>(extensions_.size()); }

#define VX_PB_EXTENSION_SCALAR_ACCESSORS(Name, CType)                                                  \
  CType Get##Name(int number, CType default_value) const;                                             \
  void Set##Name(int number, FieldType type, CType value, const FieldDescriptor* descriptor);         \
  CType GetRepeated##Name(int number, int index) const;                                               \
  void SetRepeated##Name(int number, int index, CType value);                                         \
  void Add##Name(int number, FieldType type, bool packed, CType value, const FieldDescriptor* descriptor);
  VX_PB_EXTENSION_SCALAR_ACCESSORS(Int32, int32)
  VX_PB_EXTENSION_SCALAR_ACCESSORS(Int64, int64)
  VX_PB_EXTENSION_SCALAR_ACCESSORS(UInt32, uint32)
  VX_PB_EXTENSION_SCALAR_ACCESSORS(UInt64, uint64)
  VX_PB_EXTENSION_SCALAR_ACCESSORS(Float, float)
  VX_PB_EXTENSION_SCALAR_ACCESSORS(Double, double)
  VX_PB_EXTENSION_SCALAR_ACCESSORS(Bool, bool)
  VX_PB_EXTENSION_SCALAR_ACCESSORS(Enum, int)
#undef VX_PB_EXTENSION_SCALAR_ACCESSORS

  const std::string& GetString(int number, const std::string& default_value) const;
  std::string* MutableString(int number, FieldType type, const FieldDescriptor* descriptor);
  void SetString(int number, FieldType type, const std::string& value, const FieldDescriptor* descriptor) {
    *MutableString(number, type, descriptor) = value;
  }
  const std::string& GetRepeatedString(int number, int index) const;
  std::string* MutableRepeatedString(int number, int index);
  std::string* AddString(int number, FieldType type, const FieldDescriptor* descriptor);

  // The record's message, or default_value when absent.
  const MessageLite& GetMessage(int number, const MessageLite& default_value) const;
  MessageLite* MutableMessage(int number, FieldType type, const MessageLite& prototype,
                              const FieldDescriptor* descriptor);
  // Removes the record and hands its message to the caller; nullptr when
  // there is no record.
  MessageLite* ReleaseMessage(int number);
  const MessageLite& GetRepeatedMessage(int number, int index) const;
  MessageLite* MutableRepeatedMessage(int number, int index);
  MessageLite* AddMessage(int number, FieldType type, const MessageLite& prototype, const FieldDescriptor* descriptor);

  // The same keyed by descriptors, for reflection: prototypes come from the
  // factory.
  const MessageLite& GetMessage(int number, const Descriptor* message_type, MessageFactory* factory) const;
  MessageLite* MutableMessage(const FieldDescriptor* descriptor, MessageFactory* factory);
  MessageLite* ReleaseMessage(const FieldDescriptor* descriptor, MessageFactory* factory);
  MessageLite* AddMessage(const FieldDescriptor* descriptor, MessageFactory* factory);
  // Appends, in ascending number, the descriptor of every record that holds
  // data; a record without one is looked up in the pool.
  void AppendToList(const Descriptor* containing_type, const DescriptorPool* pool,
                    std::vector<const FieldDescriptor*>* output) const;

  void RemoveLast(int number);
  MessageLite* ReleaseLast(int number);
  void SwapElements(int number, int index1, int index2);
  // The record's container (RepeatedField<T> or RepeatedPtrField<T>).
  void* MutableRawRepeatedField(int number);

  // Clears every record; the records stay for reuse.
  void Clear();
  void MergeFrom(const ExtensionSet& other);
  void Swap(ExtensionSet* other);
  bool IsInitialized() const;

  // Parses one extension field whose tag was just read: with the input's
  // extension pool when it carries one, else with the generated registry.
  // Numbers neither knows go to unknown_fields.
  bool ParseField(uint32 tag, io::CodedInputStream* input, const MessageLite* containing_type,
                  UnknownFieldSet* unknown_fields);
  // The same with the given finder; unknown numbers and enum values go to
  // the skipper.
  bool ParseField(uint32 tag, io::CodedInputStream* input, ExtensionFinder* extension_finder,
                  FieldSkipper* field_skipper);

  // Writes the records with start_number <= number < end_number in
  // ascending number, with the sizes cached by ByteSize().
  void SerializeWithCachedSizes(int start_number, int end_number, io::CodedOutputStream* output) const;
  uint8* SerializeWithCachedSizesToArray(int start_number, int end_number, uint8* target) const;
  // Also caches the payload size of packed records.
  int ByteSize() const;
  int SpaceUsedExcludingSelf() const;

 private:
  struct Extension {
    union {
      int32 int32_value;
      int64 int64_value;
      uint32 uint32_value;
      uint64 uint64_value;
      float float_value;
      double double_value;
      bool bool_value;
      std::string* string_value;
      MessageLite* message_value;
      RepeatedField<int32>* repeated_int32_value;
      RepeatedField<int64>* repeated_int64_value;
      RepeatedField<uint32>* repeated_uint32_value;
      RepeatedField<uint64>* repeated_uint64_value;
      RepeatedField<float>* repeated_float_value;
      RepeatedField<double>* repeated_double_value;
      RepeatedField<bool>* repeated_bool_value;
      RepeatedPtrField<std::string>* repeated_string_value;
      RepeatedPtrField<MessageLite>* repeated_message_value;
    };
    FieldType type = 0;
    bool is_repeated = false;
    bool is_cleared = false;
    bool is_packed = false;
    mutable int cached_size = 0;
    const FieldDescriptor* descriptor = nullptr;

    struct ElementView;

    Extension() : uint64_value(0) {}
    WireFormatLite::CppType cpp_type() const {
      return WireFormatLite::FieldTypeToCppType(static_cast<WireFormatLite::FieldType>(type));
    }
    int GetSize() const;
    void Clear();
    void Free();
    bool IsInitialized() const;
    int ByteSize(int number) const;
    template <typename Sink>
    void Write(int number, Sink* sink) const;
    int SpaceUsedExcludingSelf() const;
  };

  // Inserts a zero record when there is none; stores the descriptor either
  // way. True when the record is new.
  bool MaybeNewExtension(int number, const FieldDescriptor* descriptor, Extension** result);
  const Extension* FindOrNull(int number) const;
  Extension* FindOrNull(int number);
  // The record of a repeated number, which must exist.
  const Extension& RepeatedRecord(int number) const;
  Extension& RepeatedRecord(int number);
  template <typename T>
  T GetScalar(int number, T default_value) const;
  template <typename T>
  void SetScalar(int number, FieldType type, T value, const FieldDescriptor* descriptor);
  template <typename T>
  void AddScalar(int number, FieldType type, bool packed, T value, const FieldDescriptor* descriptor);
  // Reads one value of the extension's declared type and stores it.
  bool ParseValue(int number, const ExtensionInfo& info, bool packed, io::CodedInputStream* input,
                  FieldSkipper* field_skipper);

  std::map<int, Extension> extensions_;
};

}  // namespace internal
}  // namespace vorlix::protobuf
