// The one implementation of Reflection. It works from a layout description
// that the creator of a message class hands it: where each field lives
// inside an object, where the has-bit words, the unknown-field set and the
// extension set live, which object is the default instance and how large an
// object is. Generated classes and dynamic messages both describe
// themselves this way. Extensions go to the message's ExtensionSet.
#pragma once

#include <string>
#include <vector>

#include "protobuf/descriptor.h"
#include "protobuf/message.h"

namespace vorlix::protobuf {

class DescriptorPool;

namespace internal {

class ExtensionSet;

// Every method is const because the object holds only the layout, never message data, so one
// instance can serve all messages of a type. Reads and writes reach into a message at raw byte
// offsets. A message of another type, or offsets that no longer match the class, would therefore
// make a method touch unrelated memory. The public typed methods differ mainly in the C++ type,
// which the private templates take as T.
class GeneratedMessageReflection final : public Reflection {
 public:
  // offsets: one byte offset per field, in field-index order (not owned).
  // extensions_offset is -1 for a type without an extension set; a null
  // pool means the generated pool.
  GeneratedMessageReflection(const Descriptor* descriptor, const Message* default_instance, const int offsets[],
                             int has_bits_offset, int unknown_fields_offset, int extensions_offset,
                             const DescriptorPool* pool, MessageFactory* factory, int object_size);
  ~GeneratedMessageReflection() override;

  const UnknownFieldSet& GetUnknownFields(const Message& message) const override;
  // The result points into the message at unknown_fields_offset_, so it is usable only while that
  // message lives.
  UnknownFieldSet* MutableUnknownFields(Message* message) const override;
  // Counts bytes as an int. object_size_ supplies the size of the object itself, since a Message
  // reference does not reveal the size of the concrete class.
  int SpaceUsed(const Message& message) const override;
  // For singular fields only. A repeated field has no presence of its own; ask FieldSize()
  // instead.
  bool HasField(const Message& message, const FieldDescriptor* field) const override;
  int FieldSize(const Message& message, const FieldDescriptor* field) const override;
  void ClearField(Message* message, const FieldDescriptor* field) const override;
  void RemoveLast(Message* message, const FieldDescriptor* field) const override;
  // Takes the last element out of a repeated message field and hands it to the caller, who must
  // delete it. RemoveLast() shortens the field without returning anything.
  Message* ReleaseLast(Message* message, const FieldDescriptor* field) const override;
  // Both messages must be of the type this object describes, since one set of offsets is applied
  // to the two of them.
  void Swap(Message* message1, Message* message2) const override;
  void SwapElements(Message* message, const FieldDescriptor* field, int index1, int index2) const override;
  void ListFields(const Message& message, std::vector<const FieldDescriptor*>* output) const override;

  int32 GetInt32(const Message& message, const FieldDescriptor* field) const override;
  int64 GetInt64(const Message& message, const FieldDescriptor* field) const override;
  uint32 GetUInt32(const Message& message, const FieldDescriptor* field) const override;
  uint64 GetUInt64(const Message& message, const FieldDescriptor* field) const override;
  float GetFloat(const Message& message, const FieldDescriptor* field) const override;
  double GetDouble(const Message& message, const FieldDescriptor* field) const override;
  bool GetBool(const Message& message, const FieldDescriptor* field) const override;
  // Returns a copy, which stays valid whatever happens to the message later. GetStringReference()
  // can avoid that copy.
  std::string GetString(const Message& message, const FieldDescriptor* field) const override;
  // Enum fields are handled as descriptors in the public interface, while EnumValueOf() works from
  // the plain number.
  const EnumValueDescriptor* GetEnum(const Message& message, const FieldDescriptor* field) const override;
  // A default argument of a virtual function is taken from the static type of the call, so this
  // nullptr must stay equal to the one in Reflection.
  const Message& GetMessage(const Message& message, const FieldDescriptor* field,
                            MessageFactory* factory = nullptr) const override;
  // The reference may lead to the string inside the message or to *scratch, so both must outlive
  // its use and neither may be changed meanwhile.
  const std::string& GetStringReference(const Message& message, const FieldDescriptor* field,
                                        std::string* scratch) const override;

  // The setters are const with respect to this object; what changes is the message behind the
  // pointer.
  void SetInt32(Message* message, const FieldDescriptor* field, int32 value) const override;
  void SetInt64(Message* message, const FieldDescriptor* field, int64 value) const override;
  void SetUInt32(Message* message, const FieldDescriptor* field, uint32 value) const override;
  void SetUInt64(Message* message, const FieldDescriptor* field, uint64 value) const override;
  void SetFloat(Message* message, const FieldDescriptor* field, float value) const override;
  void SetDouble(Message* message, const FieldDescriptor* field, double value) const override;
  void SetBool(Message* message, const FieldDescriptor* field, bool value) const override;
  void SetString(Message* message, const FieldDescriptor* field, const std::string& value) const override;
  void SetEnum(Message* message, const FieldDescriptor* field, const EnumValueDescriptor* value) const override;
  // The submessage stays owned by its parent, so the caller must not delete it. Asking for it
  // marks the field as present, even if nothing is then written to it.
  Message* MutableMessage(Message* message, const FieldDescriptor* field,
                          MessageFactory* factory = nullptr) const override;
  // Ownership passes to the caller, unlike with MutableMessage(). The field counts as unset
  // afterwards.
  Message* ReleaseMessage(Message* message, const FieldDescriptor* field,
                          MessageFactory* factory = nullptr) const override;

  // For all the indexed accessors, index runs from 0 to FieldSize() - 1. With three elements, 2 is
  // the last valid index.
  int32 GetRepeatedInt32(const Message& message, const FieldDescriptor* field, int index) const override;
  int64 GetRepeatedInt64(const Message& message, const FieldDescriptor* field, int index) const override;
  uint32 GetRepeatedUInt32(const Message& message, const FieldDescriptor* field, int index) const override;
  uint64 GetRepeatedUInt64(const Message& message, const FieldDescriptor* field, int index) const override;
  float GetRepeatedFloat(const Message& message, const FieldDescriptor* field, int index) const override;
  double GetRepeatedDouble(const Message& message, const FieldDescriptor* field, int index) const override;
  bool GetRepeatedBool(const Message& message, const FieldDescriptor* field, int index) const override;
  std::string GetRepeatedString(const Message& message, const FieldDescriptor* field, int index) const override;
  const EnumValueDescriptor* GetRepeatedEnum(const Message& message, const FieldDescriptor* field,
                                             int index) const override;
  const Message& GetRepeatedMessage(const Message& message, const FieldDescriptor* field, int index) const override;
  const std::string& GetRepeatedStringReference(const Message& message, const FieldDescriptor* field, int index,
                                                std::string* scratch) const override;

  void SetRepeatedInt32(Message* message, const FieldDescriptor* field, int index, int32 value) const override;
  void SetRepeatedInt64(Message* message, const FieldDescriptor* field, int index, int64 value) const override;
  void SetRepeatedUInt32(Message* message, const FieldDescriptor* field, int index, uint32 value) const override;
  void SetRepeatedUInt64(Message* message, const FieldDescriptor* field, int index, uint64 value) const override;
  void SetRepeatedFloat(Message* message, const FieldDescriptor* field, int index, float value) const override;
  void SetRepeatedDouble(Message* message, const FieldDescriptor* field, int index, double value) const override;
  void SetRepeatedBool(Message* message, const FieldDescriptor* field, int index, bool value) const override;
  void SetRepeatedString(Message* message, const FieldDescriptor* field, int index,
                         const std::string& value) const override;
  void SetRepeatedEnum(Message* message, const FieldDescriptor* field, int index,
                       const EnumValueDescriptor* value) const override;
  // The element remains owned by the repeated field; the pointer is for changing it in place.
  Message* MutableRepeatedMessage(Message* message, const FieldDescriptor* field, int index) const override;

  void AddInt32(Message* message, const FieldDescriptor* field, int32 value) const override;
  void AddInt64(Message* message, const FieldDescriptor* field, int64 value) const override;
  void AddUInt32(Message* message, const FieldDescriptor* field, uint32 value) const override;
  void AddUInt64(Message* message, const FieldDescriptor* field, uint64 value) const override;
  void AddFloat(Message* message, const FieldDescriptor* field, float value) const override;
  void AddDouble(Message* message, const FieldDescriptor* field, double value) const override;
  void AddBool(Message* message, const FieldDescriptor* field, bool value) const override;
  void AddString(Message* message, const FieldDescriptor* field, const std::string& value) const override;
  void AddEnum(Message* message, const FieldDescriptor* field, const EnumValueDescriptor* value) const override;
  // Appends an empty element and returns it for filling in. The message keeps ownership.
  Message* AddMessage(Message* message, const FieldDescriptor* field, MessageFactory* factory = nullptr) const override;

  const FieldDescriptor* FindKnownExtensionByName(const std::string& name) const override;
  const FieldDescriptor* FindKnownExtensionByNumber(int number) const override;

 protected:
  // The result is untyped, so the caller casts it to a concrete repeated container. cpp_type,
  // ctype and desc state what the caller expects the field to be, because a wrong cast would not
  // be noticed by the compiler.
  void* MutableRawRepeatedField(Message* message, const FieldDescriptor* field, int cpp_type, int ctype,
                                const Descriptor* desc) const override;

 private:
  // T must be exactly the type stored at the field's offset; the compiler cannot check this, since
  // the address comes from offsets_ at run time.
  template <typename T>
  const T& GetRaw(const Message& message, const FieldDescriptor* field) const;
  template <typename T>
  T* MutableRaw(Message* message, const FieldDescriptor* field) const;
  // Takes the field's value from default_instance_, which has the same layout as any other message
  // of the type, so the same offset applies.
  template <typename T>
  const T& DefaultRaw(const FieldDescriptor* field) const;
  // Presence flags are packed 32 to a word, so 40 flags take two words.
  const uint32* GetHasBits(const Message& message) const;
  uint32* MutableHasBits(Message* message) const;
  bool HasBit(const Message& message, const FieldDescriptor* field) const;
  void SetBit(Message* message, const FieldDescriptor* field) const;
  void ClearBit(Message* message, const FieldDescriptor* field) const;
  // Valid only when extensions_offset_ is not -1. Used as an offset, -1 would point one byte
  // before the message.
  const ExtensionSet& GetExtensionSet(const Message& message) const;
  ExtensionSet* MutableExtensionSet(Message* message) const;

  // The shared body behind the typed singular getters. It returns T by value, so the result does
  // not depend on the message's lifetime.
  template <typename T>
  T GetField(const Message& message, const FieldDescriptor* field) const;
  template <typename T>
  void SetField(Message* message, const FieldDescriptor* field, const T& value) const;
  template <typename T>
  T GetRepeatedField(const Message& message, const FieldDescriptor* field, int index) const;
  template <typename T>
  void SetRepeatedField(Message* message, const FieldDescriptor* field, int index, const T& value) const;
  // Takes the value by const reference so that the same template serves numbers and strings
  // without an extra copy.
  template <typename T>
  void AddField(Message* message, const FieldDescriptor* field, const T& value) const;
  // Turns a stored enum number back into the descriptor that GetEnum() and GetRepeatedEnum()
  // return.
  const EnumValueDescriptor* EnumValueOf(const FieldDescriptor* field, int number) const;
  // The usage checks of the Part's table, in order.
  void CheckField(const FieldDescriptor* field, const char* method, int label_rule, int cpp_type) const;

  // The pointers below are raw, so what they point at must stay alive as long as this object is
  // used. Members are initialised in this order, which differs from the constructor's parameter
  // order: object_size_ comes before the pool and the factory.
  const Descriptor* descriptor_;
  const Message* default_instance_;
  const int* offsets_;
  // This offset and the next two count bytes from the start of the message object, like the
  // entries of offsets_.
  int has_bits_offset_;
  int unknown_fields_offset_;
  int extensions_offset_;
  int object_size_;
  const DescriptorPool* descriptor_pool_;
  MessageFactory* message_factory_;
};

}  // namespace internal
}  // namespace vorlix::protobuf
