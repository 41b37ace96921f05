// The reflective half of every message: a message names its descriptor and
// its Reflection, and the generic forms of the MessageLite operations work
// through them (reflection operations and the wire format over reflection).
// Generated classes override most operations with their own code.
#pragma once

#include <string>
#include <vector>

#include "protobuf/message_lite.h"

namespace vorlix::protobuf {

class Descriptor;
class EnumValueDescriptor;
class FieldDescriptor;
class MessageFactory;
class Reflection;
class UnknownFieldSet;
template <typename Element>
class RepeatedField;
template <typename Element>
class RepeatedPtrField;

// What GetMetadata() returns: a message's descriptor and its reflection.
struct Metadata {
  const Descriptor* descriptor = nullptr;
  const Reflection* reflection = nullptr;
};

class Message : public MessageLite {
 public:
  Message() = default;
  ~Message() override;

  std::string GetTypeName() const override;
  Message* New() const override = 0;
  void Clear() override;
  bool IsInitialized() const override;
  std::string InitializationErrorString() const override;
  // MergeFrom(other as a Message).
  void MergeFromSameType(const MessageLite& other) override;
  bool MergePartialFromCodedStream(io::CodedInputStream* input) override;
  int ByteSize() const override;
  void SerializeWithCachedSizes(io::CodedOutputStream* output) const override;

  virtual void CopyFrom(const Message& from);
  virtual void MergeFrom(const Message& from);
  virtual void DiscardUnknownFields();
  // Bytes of memory held.
  virtual int SpaceUsed() const;

 protected:
  virtual void SetCachedSize(int size) const;

 public:
  virtual const Reflection* GetReflection() const;
  virtual Metadata GetMetadata() const = 0;
  const Descriptor* GetDescriptor() const { return GetMetadata().descriptor; }
};

// Hands out the prototype (default instance) of a message type.
class MessageFactory {
 public:
  MessageFactory() = default;
  MessageFactory(const MessageFactory&) = delete;
  MessageFactory& operator=(const MessageFactory&) = delete;
  virtual ~MessageFactory();

  // The default instance of the type, or null when this factory has none.
  virtual const Message* GetPrototype(const Descriptor* type) = 0;

  // The process-wide factory of the compiled-in classes. It builds the
  // prototypes of a schema file the first time one of its types is asked
  // for.
  static MessageFactory* generated_factory();

  // Start-up registration of a compiled-in schema file: the function
  // registers every type of the file (InternalRegisterGeneratedMessage).
  // A second registration of a name is FATAL.
  static void InternalRegisterGeneratedFile(const char* filename, void (*register_messages)(const std::string&));
  // Called only from inside a file's registration function.
  static void InternalRegisterGeneratedMessage(const Descriptor* descriptor, const Message* prototype);
};

// Reads and writes the fields of any message by FieldDescriptor, without
// knowing its class. Every accessor checks that the field belongs to the
// message's type and suits the method; misuse is a FATAL usage report.
// Indices are not checked: 0 <= index < FieldSize.
class Reflection {
 public:
  Reflection() = default;
  Reflection(const Reflection&) = delete;
  Reflection& operator=(const Reflection&) = delete;
  virtual ~Reflection();

  virtual const UnknownFieldSet& GetUnknownFields(const Message& message) const = 0;
  virtual UnknownFieldSet* MutableUnknownFields(Message* message) const = 0;
  virtual int SpaceUsed(const Message& message) const = 0;
  virtual bool HasField(const Message& message, const FieldDescriptor* field) const = 0;
  virtual int FieldSize(const Message& message, const FieldDescriptor* field) const = 0;
  virtual void ClearField(Message* message, const FieldDescriptor* field) const = 0;
  virtual void RemoveLast(Message* message, const FieldDescriptor* field) const = 0;
  // The caller owns the returned message.
  virtual Message* ReleaseLast(Message* message, const FieldDescriptor* field) const = 0;
  virtual void Swap(Message* message1, Message* message2) const = 0;
  virtual void SwapElements(Message* message, const FieldDescriptor* field, int index1, int index2) const = 0;
  // The fields present, ordinary and extensions, by number.
  virtual void ListFields(const Message& message, std::vector<const FieldDescriptor*>* output) const = 0;

  virtual int32 GetInt32(const Message& message, const FieldDescriptor* field) const = 0;
  virtual int64 GetInt64(const Message& message, const FieldDescriptor* field) const = 0;
  virtual uint32 GetUInt32(const Message& message, const FieldDescriptor* field) const = 0;
  virtual uint64 GetUInt64(const Message& message, const FieldDescriptor* field) const = 0;
  virtual float GetFloat(const Message& message, const FieldDescriptor* field) const = 0;
  virtual double GetDouble(const Message& message, const FieldDescriptor* field) const = 0;
  virtual bool GetBool(const Message& message, const FieldDescriptor* field) const = 0;
  virtual std::string GetString(const Message& message, const FieldDescriptor* field) const = 0;
  virtual const EnumValueDescriptor* GetEnum(const Message& message, const FieldDescriptor* field) const = 0;
  virtual const Message& GetMessage(const Message& message, const FieldDescriptor* field,
                                    MessageFactory* factory = nullptr) const = 0;
  virtual const std::string& GetStringReference(const Message& message, const FieldDescriptor* field,
                                                std::string* scratch) const = 0;

  virtual void SetInt32(Message* message, const FieldDescriptor* field, int32 value) const = 0;
  virtual void SetInt64(Message* message, const FieldDescriptor* field, int64 value) const = 0;
  virtual void SetUInt32(Message* message, const FieldDescriptor* field, uint32 value) const = 0;
  virtual void SetUInt64(Message* message, const FieldDescriptor* field, uint64 value) const = 0;
  virtual void SetFloat(Message* message, const FieldDescriptor* field, float value) const = 0;
  virtual void SetDouble(Message* message, const FieldDescriptor* field, double value) const = 0;
  virtual void SetBool(Message* message, const FieldDescriptor* field, bool value) const = 0;
  virtual void SetString(Message* message, const FieldDescriptor* field, const std::string& value) const = 0;
  virtual void SetEnum(Message* message, const FieldDescriptor* field, const EnumValueDescriptor* value) const = 0;
  virtual Message* MutableMessage(Message* message, const FieldDescriptor* field,
                                  MessageFactory* factory = nullptr) const = 0;
  // The caller owns the returned message; null when none was created.
  virtual Message* ReleaseMessage(Message* message, const FieldDescriptor* field,
                                  MessageFactory* factory = nullptr) const = 0;

  virtual int32 GetRepeatedInt32(const Message& message, const FieldDescriptor* field, int index) const = 0;
  virtual int64 GetRepeatedInt64(const Message& message, const FieldDescriptor* field, int index) const = 0;
  virtual uint32 GetRepeatedUInt32(const Message& message, const FieldDescriptor* field, int index) const = 0;
  virtual uint64 GetRepeatedUInt64(const Message& message, const FieldDescriptor* field, int index) const = 0;
  virtual float GetRepeatedFloat(const Message& message, const FieldDescriptor* field, int index) const = 0;
  virtual double GetRepeatedDouble(const Message& message, const FieldDescriptor* field, int index) const = 0;
  virtual bool GetRepeatedBool(const Message& message, const FieldDescriptor* field, int index) const = 0;
  virtual std::string GetRepeatedString(const Message& message, const FieldDescriptor* field, int index) const = 0;
  virtual const EnumValueDescriptor* GetRepeatedEnum(const Message& message, const FieldDescriptor* field,
                                                     int index) const = 0;
  virtual const Message& GetRepeatedMessage(const Message& message, const FieldDescriptor* field,
                                            int index) const = 0;
  virtual const std::string& GetRepeatedStringReference(const Message& message, const FieldDescriptor* field,
                                                        int index, std::string* scratch) const = 0;

  virtual void SetRepeatedInt32(Message* message, const FieldDescriptor* field, int index, int32 value) const = 0;
  virtual void SetRepeatedInt64(Message* message, const FieldDescriptor* field, int index, int64 value) const = 0;
  virtual void SetRepeatedUInt32(Message* message, const FieldDescriptor* field, int index, uint32 value) const = 0;
  virtual void SetRepeatedUInt64(Message* message, const FieldDescriptor* field, int index, uint64 value) const = 0;
  virtual void SetRepeatedFloat(Message* message, const FieldDescriptor* field, int index, float value) const = 0;
  virtual void SetRepeatedDouble(Message* message, const FieldDescriptor* field, int index, double value) const = 0;
  virtual void SetRepeatedBool(Message* message, const FieldDescriptor* field, int index, bool value) const = 0;
  virtual void SetRepeatedString(Message* message, const FieldDescriptor* field, int index,
                                 const std::string& value) const = 0;
  virtual void SetRepeatedEnum(Message* message, const FieldDescriptor* field, int index,
                               const EnumValueDescriptor* value) const = 0;
  virtual Message* MutableRepeatedMessage(Message* message, const FieldDescriptor* field, int index) const = 0;

  virtual void AddInt32(Message* message, const FieldDescriptor* field, int32 value) const = 0;
  virtual void AddInt64(Message* message, const FieldDescriptor* field, int64 value) const = 0;
  virtual void AddUInt32(Message* message, const FieldDescriptor* field, uint32 value) const = 0;
  virtual void AddUInt64(Message* message, const FieldDescriptor* field, uint64 value) const = 0;
  virtual void AddFloat(Message* message, const FieldDescriptor* field, float value) const = 0;
  virtual void AddDouble(Message* message, const FieldDescriptor* field, double value) const = 0;
  virtual void AddBool(Message* message, const FieldDescriptor* field, bool value) const = 0;
  virtual void AddString(Message* message, const FieldDescriptor* field, const std::string& value) const = 0;
  virtual void AddEnum(Message* message, const FieldDescriptor* field, const EnumValueDescriptor* value) const = 0;
  virtual Message* AddMessage(Message* message, const FieldDescriptor* field,
                              MessageFactory* factory = nullptr) const = 0;

  virtual const FieldDescriptor* FindKnownExtensionByName(const std::string& name) const = 0;
  virtual const FieldDescriptor* FindKnownExtensionByNumber(int number) const = 0;

  // The container of a repeated field: RepeatedPtrField<std::string> of a
  // string field kept as STRING (its ctype option), RepeatedPtrField<Message>
  // of a message field.
  RepeatedPtrField<std::string>* MutableRepeatedStrings(Message* message, const FieldDescriptor* field) const;
  RepeatedPtrField<Message>* MutableRepeatedMessages(Message* message, const FieldDescriptor* field) const;

 protected:
  // The address of a repeated field's container after the label and type
  // checks; ctype -1 and desc null accept any representation and type.
  virtual void* MutableRawRepeatedField(Message* message, const FieldDescriptor* field, int cpp_type, int ctype,
                                        const Descriptor* desc) const = 0;
};

}  // namespace vorlix::protobuf
