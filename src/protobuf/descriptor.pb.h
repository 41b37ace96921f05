// The classes of the descriptor schema (vorlix/protobuf/descriptor.proto):
// the messages that describe schema files, message types, fields, enums,
// services and their options. Each class has its own code to clear, check,
// parse, size, serialise and merge itself; a merge from another Message and
// the rest of reflection go through the class's GeneratedMessageReflection.
#pragma once

#include <string>

#include "protobuf/extension_set.h"
#include "protobuf/generated_message_util.h"
#include "protobuf/message.h"
#include "protobuf/repeated_field.h"
#include "protobuf/unknown_field_set.h"

namespace vorlix::protobuf {

// Hands the encoded schema file to the generated pool, registers it with the
// generated message factory and creates the default instances (once).
void protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
// Builds the descriptors and reflection objects of the file's classes;
// reached only once, through the first GetMetadata() or registration.
void protobuf_AssignDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
// Registers the file's prototypes with the generated message factory.
void protobuf_RegisterTypes_vorlix_2fprotobuf_2fdescriptor_2eproto(const std::string& file_name);
// Frees the default instances and reflection objects; run by
// ShutdownLibrary().
void protobuf_ShutdownFile_vorlix_2fprotobuf_2fdescriptor_2eproto();

// The schema file in its standard encoding.
extern const char kDescriptorProtoEncoded[];
// The array above is declared with no bound, so sizeof cannot be used on it from here and the
// length has to travel beside it. The encoded bytes may contain zeros, so a string-length call
// would not give the right answer either. Whoever replaces the array has to change this number in
// the same step.
inline constexpr int kDescriptorProtoEncodedSize = 4135;

// The classes name each other before they are defined: FileDescriptorSet holds
// FileDescriptorProto, which holds DescriptorProto, which holds itself. These declarations are
// enough for pointers, references and the pointer-based containers used as members. Anything that
// creates, clears or reads such an object needs the full class, which is why the inline accessors
// stand after the last class.
class FileDescriptorSet;
class FileDescriptorProto;
class DescriptorProto;
class DescriptorProto_ExtensionRange;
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
class UninterpretedOption;
class UninterpretedOption_NamePart;
class SourceCodeInfo;
class SourceCodeInfo_Location;

// The kinds a field can be declared with. The numbers are what the encoded schema stores for
// FieldDescriptorProto.type, so existing values cannot be renumbered without misreading stored
// schemas. They run from 1 to 18 with no gap and there is no 0, so a zeroed variable does not hold
// a named kind.
enum FieldDescriptorProto_Type {
  FieldDescriptorProto_Type_TYPE_DOUBLE = 1,
  FieldDescriptorProto_Type_TYPE_FLOAT = 2,
  FieldDescriptorProto_Type_TYPE_INT64 = 3,
  FieldDescriptorProto_Type_TYPE_UINT64 = 4,
  FieldDescriptorProto_Type_TYPE_INT32 = 5,
  FieldDescriptorProto_Type_TYPE_FIXED64 = 6,
  FieldDescriptorProto_Type_TYPE_FIXED32 = 7,
  FieldDescriptorProto_Type_TYPE_BOOL = 8,
  FieldDescriptorProto_Type_TYPE_STRING = 9,
  FieldDescriptorProto_Type_TYPE_GROUP = 10,
  FieldDescriptorProto_Type_TYPE_MESSAGE = 11,
  FieldDescriptorProto_Type_TYPE_BYTES = 12,
  FieldDescriptorProto_Type_TYPE_UINT32 = 13,
  FieldDescriptorProto_Type_TYPE_ENUM = 14,
  FieldDescriptorProto_Type_TYPE_SFIXED32 = 15,
  FieldDescriptorProto_Type_TYPE_SFIXED64 = 16,
  FieldDescriptorProto_Type_TYPE_SINT32 = 17,
  FieldDescriptorProto_Type_TYPE_SINT64 = 18,
};
// The bounds follow the numbers and not the order in the list. A table indexed directly by the
// enum value needs MAX + 1 entries, here 18 + 1 = 19, with entry 0 left over because the lowest
// value is 1. Adding a kind beyond the last one means moving MAX as well.
inline constexpr FieldDescriptorProto_Type FieldDescriptorProto_Type_MIN = FieldDescriptorProto_Type_TYPE_DOUBLE;
inline constexpr FieldDescriptorProto_Type FieldDescriptorProto_Type_MAX = FieldDescriptorProto_Type_TYPE_SINT64;

// How often a field may occur. Like the kinds above it starts at 1, and LABEL_OPTIONAL is what
// FieldDescriptorProto.label() gives when no label was stored, so a reader who cares about the
// difference has to ask has_label().
enum FieldDescriptorProto_Label {
  FieldDescriptorProto_Label_LABEL_OPTIONAL = 1,
  FieldDescriptorProto_Label_LABEL_REQUIRED = 2,
  FieldDescriptorProto_Label_LABEL_REPEATED = 3,
};
inline constexpr FieldDescriptorProto_Label FieldDescriptorProto_Label_MIN = FieldDescriptorProto_Label_LABEL_OPTIONAL;
inline constexpr FieldDescriptorProto_Label FieldDescriptorProto_Label_MAX = FieldDescriptorProto_Label_LABEL_REPEATED;

// The choices for FileOptions.optimize_for. SPEED is value 1 and doubles as the default:
// FileOptions puts it back whenever the field is cleared. The values are stored in encoded
// options, so a new choice takes a new number.
enum FileOptions_OptimizeMode {
  FileOptions_OptimizeMode_SPEED = 1,
  FileOptions_OptimizeMode_CODE_SIZE = 2,
  FileOptions_OptimizeMode_LITE_RUNTIME = 3,
};
inline constexpr FileOptions_OptimizeMode FileOptions_OptimizeMode_MIN = FileOptions_OptimizeMode_SPEED;
inline constexpr FileOptions_OptimizeMode FileOptions_OptimizeMode_MAX = FileOptions_OptimizeMode_LITE_RUNTIME;

// The choices for FieldOptions.ctype. Unlike the other enums here this one begins at 0, so STRING
// is both the default and the value of a zeroed variable.
enum FieldOptions_CType {
  FieldOptions_CType_STRING = 0,
  FieldOptions_CType_CORD = 1,
  FieldOptions_CType_STRING_PIECE = 2,
};
inline constexpr FieldOptions_CType FieldOptions_CType_MIN = FieldOptions_CType_STRING;
// With values 0 to 2, a table indexed by this enum has MAX + 1 = 3 entries and no spare slot at
// the front.
inline constexpr FieldOptions_CType FieldOptions_CType_MAX = FieldOptions_CType_STRING_PIECE;

// A list of schema files, the outermost message of this schema. It has one repeated field and
// nothing optional, so an empty set is a valid message and the number of files is the only thing
// to ask about presence.
class FileDescriptorSet final : public Message {
 public:
  // The constructor and destructor are only declared here. Both need to build or destroy file_,
  // and at this point FileDescriptorProto is still an incomplete type, so an inline body would
  // force the container's code to be compiled without the element class.
  FileDescriptorSet();
  ~FileDescriptorSet() override;

  // One shared, read-only object per class, made by the AddDesc function and gone after the
  // shutdown function has run. It shows the value of a field that was not set. A reference taken
  // from here must not be used after shutdown.
  static const FileDescriptorSet& default_instance();

  // Creates an empty object of the same class, which the caller then owns. The return type is
  // narrowed from Message, so code that knows the concrete class needs no cast, while code holding
  // only a Message pointer still gets the right class through the virtual call.
  FileDescriptorSet* New() const override;
  // Brings the message back to its unset state so that one object can be reused for several
  // parses. Parsing merges into what is there, so a caller who wants just the new input clears
  // first.
  void Clear() override;
  // Asks whether the required fields are present, here and in nested messages. In this schema the
  // required fields are the two of UninterpretedOption_NamePart, which a file set can reach
  // through the options of its files, so the answer can be false even though this class has no
  // required field of its own.
  bool IsInitialized() const override;
  // Reads fields until the input or the enclosing limit ends and adds them to the present content:
  // repeated fields grow, and a singular value that comes again replaces the earlier one. It
  // returns false on malformed input, and what was read up to then stays in the message. Missing
  // required fields are not reported here; that is the job of IsInitialized().
  bool MergePartialFromCodedStream(io::CodedInputStream* input) override;
  // Works out the encoded length and stores it, together with the lengths of nested messages, for
  // the serialising methods. A nested message is written with its length in front, so the lengths
  // must be known before the first byte goes out.
  int ByteSize() const override;
  // Writes with the lengths left behind by the last ByteSize() call. The order is ByteSize()
  // first, then this, with no change to the message or its children in between; a change would
  // leave a stale length in front of a nested message and make the output unreadable.
  void SerializeWithCachedSizes(io::CodedOutputStream* output) const override;
  // The same output into plain memory. The caller supplies at least GetCachedSize() bytes from a
  // fresh ByteSize() call, as the pointer carries no limit of its own, and gets back the position
  // just past the last byte written.
  uint8* SerializeWithCachedSizesToArray(uint8* target) const override;
  // Returns the stored number without computing anything. It is meaningful only after ByteSize()
  // and until the next change of the message.
  int GetCachedSize() const override { return cached_size_; }
  // Replaces the content, whereas MergeFrom() below adds to it. Take a set with two files and a
  // source with three: copying leaves three files and merging leaves five.
  void CopyFrom(const Message& from) override;
  void MergeFrom(const Message& from) override;
  // Gives the descriptor and the reflection object of this class. The first call in the program
  // may have to build them for the whole schema file, so it costs far more than later ones.
  Metadata GetMetadata() const override;

  // Fields met while parsing that the class does not know are kept here and written out again, so
  // a message from a newer schema can pass through this program without losing data.
  const UnknownFieldSet& unknown_fields() const { return unknown_fields_; }
  // Hands out the address of the member itself. Changes made through it affect the encoded size,
  // so they belong before ByteSize(), like changes to ordinary fields.
  UnknownFieldSet* mutable_unknown_fields() { return &unknown_fields_; }

  // repeated FileDescriptorProto file = 1;
  int file_size() const;
  // Empties the list and makes file_size() 0. Pointers and references to elements obtained earlier
  // must not be used afterwards.
  void clear_file();
  const FileDescriptorProto& file(int index) const;
  // Two overloads share this name: with an index it gives one element to edit, and without one it
  // gives the whole container. The index must lie between 0 and file_size() - 1; it does not
  // append.
  FileDescriptorProto* mutable_file(int index);
  // Appends an empty element and returns it for filling in. The list owns the element, so the
  // caller must not delete it.
  FileDescriptorProto* add_file();
  const RepeatedPtrField<FileDescriptorProto>& file() const;
  RepeatedPtrField<FileDescriptorProto>* mutable_file();

 private:
  // These three functions need the private parts of the class: the first creates
  // default_instance_, the second frees it, and the third describes the data members to the
  // reflection object. Renaming or removing a data member therefore also concerns the function
  // that builds the reflection.
  friend void protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_ShutdownFile_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_AssignDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();

  // Private here but still reachable through the virtual function in Message, which is how shared
  // code can record a size it has computed. It is const because sizing a message counts as reading
  // it, hence the mutable member it writes to.
  void SetCachedSize(int size) const override { cached_size_ = size; }
  void InitFields();
  void FreeFields();

  UnknownFieldSet unknown_fields_;
  // The files in the order they were added or parsed. The container holds the messages by pointer,
  // so it can be declared as a member while the element class is still incomplete.
  RepeatedPtrField<FileDescriptorProto> file_;
  // Mutable so that the const size pass can leave its result for the const write pass. It carries
  // no information about the fields and plays no part in comparing or copying the content.
  mutable int cached_size_;
  // One bit for each declared field, in words of 32. No accessor of this class touches it, because
  // a repeated field shows its presence by its size.
  uint32 has_bits_[1];

  // Owned by the class as a whole. It is filled and emptied by the befriended functions, and
  // default_instance() hands it out.
  static FileDescriptorSet* default_instance_;
};

// One schema file: its name and package, the files it imports, the types, services and extensions
// it declares at the top level, and its options. Nested types are not listed here but inside the
// DescriptorProto that contains them. Presence of the four singular fields is kept in has_bits_;
// the seven repeated fields go by their size.
class FileDescriptorProto final : public Message {
 public:
  FileDescriptorProto();
  ~FileDescriptorProto() override;

  static const FileDescriptorProto& default_instance();

  FileDescriptorProto* New() const override;
  void Clear() override;
  bool IsInitialized() const override;
  bool MergePartialFromCodedStream(io::CodedInputStream* input) override;
  int ByteSize() const override;
  void SerializeWithCachedSizes(io::CodedOutputStream* output) const override;
  uint8* SerializeWithCachedSizesToArray(uint8* target) const override;
  int GetCachedSize() const override { return cached_size_; }
  // There is no overload for the concrete class here, so a copy between two FileDescriptorProto
  // objects also takes this general path. The options classes further down do have one of their
  // own.
  void CopyFrom(const Message& from) override;
  void MergeFrom(const Message& from) override;
  Metadata GetMetadata() const override;

  const UnknownFieldSet& unknown_fields() const { return unknown_fields_; }
  UnknownFieldSet* mutable_unknown_fields() { return &unknown_fields_; }

  // optional string name = 1;
  bool has_name() const;
  // Empties the value and drops the presence bit, so afterwards has_name() is false and name() is
  // the empty string. A string object that was already allocated is kept for the next use.
  void clear_name();
  const std::string& name() const;
  // Stores a copy of the text and marks the field as present, even when the text is empty. So
  // after set_name("") the value reads the same as before, but has_name() is now true and the
  // field is written out.
  void set_name(const std::string& value);
  // Takes text ending in a zero byte, and the pointer must not be null because it is assigned
  // straight to a std::string. Text with zero bytes inside has to go through the other overload,
  // which knows its length.
  void set_name(const char* value);
  // Marks the field as present at once, whether or not the caller writes anything. It is meant for
  // changing the value; a caller who just wants to look uses name(), which leaves the message
  // alone.
  std::string* mutable_name();
  // Sets or clears the presence bit alone.
  void set_has_name();
  // The value stays behind: after set_name("a.proto") and this call, has_name() is false while
  // name() still returns "a.proto". To drop both, use clear_name().
  void clear_has_name();

  // optional string package = 2;
  bool has_package() const;
  void clear_package();
  const std::string& package() const;
  void set_package(const std::string& value);
  void set_package(const char* value);
  std::string* mutable_package();
  // Sets or clears the presence bit alone.
  void set_has_package();
  void clear_has_package();

  // repeated string dependency = 3;
  int dependency_size() const;
  void clear_dependency();
  const std::string& dependency(int index) const;
  std::string* mutable_dependency(int index);
  void set_dependency(int index, const std::string& value);
  // Appends an empty string and returns it for filling in place; the overload below copies a
  // finished one. With either, the new import takes the next index, which is the number
  // public_dependency and weak_dependency refer to.
  std::string* add_dependency();
  void add_dependency(const std::string& value);
  const RepeatedPtrField<std::string>& dependency() const;
  RepeatedPtrField<std::string>* mutable_dependency();

  // repeated int32 public_dependency = 10;
  int public_dependency_size() const;
  // The entries are positions in the dependency list and not file names. With dependency holding
  // "a.proto" and "b.proto", a public_dependency of 1 stands for "b.proto". Clearing this list
  // leaves the imports themselves in place.
  void clear_public_dependency();
  ::vorlix::protobuf::int32 public_dependency(int index) const;
  // Overwrites an existing entry, so index has to be below public_dependency_size(); use
  // add_public_dependency() to grow the list. The value should be a valid position in dependency,
  // which these accessors do not compare.
  void set_public_dependency(int index, ::vorlix::protobuf::int32 value);
  void add_public_dependency(::vorlix::protobuf::int32 value);
  const RepeatedField<::vorlix::protobuf::int32>& public_dependency() const;
  RepeatedField<::vorlix::protobuf::int32>* mutable_public_dependency();

  // repeated int32 weak_dependency = 11;
  int weak_dependency_size() const;
  // Also a list of positions in dependency, kept apart from the public ones. Removing or
  // reordering imports does not adjust either list, so whoever edits dependency has to renumber
  // both.
  void clear_weak_dependency();
  ::vorlix::protobuf::int32 weak_dependency(int index) const;
  void set_weak_dependency(int index, ::vorlix::protobuf::int32 value);
  void add_weak_dependency(::vorlix::protobuf::int32 value);
  const RepeatedField<::vorlix::protobuf::int32>& weak_dependency() const;
  RepeatedField<::vorlix::protobuf::int32>* mutable_weak_dependency();

  // repeated DescriptorProto message_type = 4;
  int message_type_size() const;
  // Messages declared at the top level of the file. A message inside another one is found in that
  // one's nested_type, so a walk over all types has to recurse from here.
  void clear_message_type();
  const DescriptorProto& message_type(int index) const;
  DescriptorProto* mutable_message_type(int index);
  DescriptorProto* add_message_type();
  const RepeatedPtrField<DescriptorProto>& message_type() const;
  RepeatedPtrField<DescriptorProto>* mutable_message_type();

  // repeated EnumDescriptorProto enum_type = 5;
  int enum_type_size() const;
  void clear_enum_type();
  const EnumDescriptorProto& enum_type(int index) const;
  EnumDescriptorProto* mutable_enum_type(int index);
  EnumDescriptorProto* add_enum_type();
  const RepeatedPtrField<EnumDescriptorProto>& enum_type() const;
  RepeatedPtrField<EnumDescriptorProto>* mutable_enum_type();

  // repeated ServiceDescriptorProto service = 6;
  int service_size() const;
  void clear_service();
  const ServiceDescriptorProto& service(int index) const;
  ServiceDescriptorProto* mutable_service(int index);
  ServiceDescriptorProto* add_service();
  const RepeatedPtrField<ServiceDescriptorProto>& service() const;
  RepeatedPtrField<ServiceDescriptorProto>* mutable_service();

  // repeated FieldDescriptorProto extension = 7;
  int extension_size() const;
  // Extension fields declared at file level. They have the same form as ordinary fields, with
  // extendee naming the message they add to; extensions declared inside a message are in
  // DescriptorProto.extension.
  void clear_extension();
  const FieldDescriptorProto& extension(int index) const;
  FieldDescriptorProto* mutable_extension(int index);
  FieldDescriptorProto* add_extension();
  const RepeatedPtrField<FieldDescriptorProto>& extension() const;
  RepeatedPtrField<FieldDescriptorProto>* mutable_extension();

  // optional FileOptions options = 8;
  bool has_options() const;
  // Empties the FileOptions object without deleting it. A pointer obtained from mutable_options()
  // stays valid and refers to the now empty options.
  void clear_options();
  const FileOptions& options() const;
  // Creates the options object on the first call and returns the same one after that. The message
  // owns it. The call alone makes has_options() true, so an empty options message is written out
  // even if nothing was set in it.
  FileOptions* mutable_options();
  // Sets or clears the presence bit alone.
  void set_has_options();
  void clear_has_options();

  // optional SourceCodeInfo source_code_info = 9;
  bool has_source_code_info() const;
  // The positions and comments can take more room than the schema itself, and dropping them does
  // not change any declaration. As with options, the emptied object is kept for reuse.
  void clear_source_code_info();
  const SourceCodeInfo& source_code_info() const;
  SourceCodeInfo* mutable_source_code_info();
  // Sets or clears the presence bit alone.
  void set_has_source_code_info();
  void clear_has_source_code_info();

 private:
  friend void protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_ShutdownFile_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_AssignDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();

  void SetCachedSize(int size) const override { cached_size_ = size; }
  // The accessors count on a fixed starting state: string pointers hold EmptyStringPointer(),
  // since the getters dereference them with no null check, and message pointers are null, since
  // their getters test for that. The members below have no initialisers of their own, so this
  // state has to be set up before the first accessor runs.
  void InitFields();
  void FreeFields();
  // Found in the classes with a singular message field. Such a getter falls back on the pointer
  // inside the default instance, so that pointer has to be filled there, after the default
  // instances it refers to exist and before the getter is used on a message that has no child.
  void InitAsDefaultInstance();

  UnknownFieldSet unknown_fields_;
  // Points either to the shared empty string or to a string owned by this object, and is never
  // null while accessors are in use. Comparing with EmptyStringPointer() tells the two apart; that
  // comparison is needed before any write or delete.
  std::string* name_;
  std::string* package_;
  RepeatedPtrField<std::string> dependency_;
  // Plain integers stored by value, in contrast to the pointer-based containers for strings and
  // messages around it.
  RepeatedField<::vorlix::protobuf::int32> public_dependency_;
  RepeatedField<::vorlix::protobuf::int32> weak_dependency_;
  RepeatedPtrField<DescriptorProto> message_type_;
  RepeatedPtrField<EnumDescriptorProto> enum_type_;
  RepeatedPtrField<ServiceDescriptorProto> service_;
  RepeatedPtrField<FieldDescriptorProto> extension_;
  // Null until somebody asks for a mutable object. Null does not by itself mean absent: presence
  // is the bit in has_bits_, and the object stays in place after a clear.
  FileOptions* options_;
  SourceCodeInfo* source_code_info_;
  mutable int cached_size_;
  // Eleven fields are declared, so one 32-bit word is enough. Bits are handed out in order of
  // declaration and repeated fields take a place too: name has 0x1 and package 0x2, the seven
  // lists account for the next seven places, and options follows with 0x200.
  uint32 has_bits_[1];

  static FileDescriptorProto* default_instance_;
};

// One message type with its fields, the types and extensions declared inside it, and the number
// ranges it opens to extensions. It can contain itself through nested_type, so code that walks it
// must recurse, and the depth is set by the data.
class DescriptorProto final : public Message {
 public:
  DescriptorProto();
  ~DescriptorProto() override;

  using ExtensionRange = DescriptorProto_ExtensionRange;

  static const DescriptorProto& default_instance();

  DescriptorProto* New() const override;
  void Clear() override;
  bool IsInitialized() const override;
  bool MergePartialFromCodedStream(io::CodedInputStream* input) override;
  int ByteSize() const override;
  void SerializeWithCachedSizes(io::CodedOutputStream* output) const override;
  uint8* SerializeWithCachedSizesToArray(uint8* target) const override;
  int GetCachedSize() const override { return cached_size_; }
  void CopyFrom(const Message& from) override;
  void MergeFrom(const Message& from) override;
  Metadata GetMetadata() const override;

  const UnknownFieldSet& unknown_fields() const { return unknown_fields_; }
  UnknownFieldSet* mutable_unknown_fields() { return &unknown_fields_; }

  // optional string name = 1;
  bool has_name() const;
  void clear_name();
  const std::string& name() const;
  void set_name(const std::string& value);
  void set_name(const char* value);
  std::string* mutable_name();
  // Sets or clears the presence bit alone.
  void set_has_name();
  void clear_has_name();

  // repeated FieldDescriptorProto field = 2;
  int field_size() const;
  // The fields stand in order of declaration, which need not be the order of their numbers.
  // Finding a field by number means searching the list for a matching number().
  void clear_field();
  const FieldDescriptorProto& field(int index) const;
  FieldDescriptorProto* mutable_field(int index);
  FieldDescriptorProto* add_field();
  const RepeatedPtrField<FieldDescriptorProto>& field() const;
  RepeatedPtrField<FieldDescriptorProto>* mutable_field();

  // repeated FieldDescriptorProto extension = 6;
  int extension_size() const;
  // Three things with similar names must be kept apart: this list holds extension fields declared
  // inside the message, extension_range holds the numbers other schemas may use to extend it, and
  // the extension_set() of the options classes holds actual extension values.
  void clear_extension();
  const FieldDescriptorProto& extension(int index) const;
  FieldDescriptorProto* mutable_extension(int index);
  FieldDescriptorProto* add_extension();
  const RepeatedPtrField<FieldDescriptorProto>& extension() const;
  RepeatedPtrField<FieldDescriptorProto>* mutable_extension();

  // repeated DescriptorProto nested_type = 3;
  int nested_type_size() const;
  void clear_nested_type();
  const DescriptorProto& nested_type(int index) const;
  DescriptorProto* mutable_nested_type(int index);
  // Returns a new, empty message type that belongs to this one. Destroying or clearing the outer
  // message ends the life of the nested one as a usable object.
  DescriptorProto* add_nested_type();
  const RepeatedPtrField<DescriptorProto>& nested_type() const;
  RepeatedPtrField<DescriptorProto>* mutable_nested_type();

  // repeated EnumDescriptorProto enum_type = 4;
  int enum_type_size() const;
  void clear_enum_type();
  const EnumDescriptorProto& enum_type(int index) const;
  EnumDescriptorProto* mutable_enum_type(int index);
  EnumDescriptorProto* add_enum_type();
  const RepeatedPtrField<EnumDescriptorProto>& enum_type() const;
  RepeatedPtrField<EnumDescriptorProto>* mutable_enum_type();

  // repeated DescriptorProto_ExtensionRange extension_range = 5;
  int extension_range_size() const;
  void clear_extension_range();
  const DescriptorProto_ExtensionRange& extension_range(int index) const;
  DescriptorProto_ExtensionRange* mutable_extension_range(int index);
  DescriptorProto_ExtensionRange* add_extension_range();
  const RepeatedPtrField<DescriptorProto_ExtensionRange>& extension_range() const;
  RepeatedPtrField<DescriptorProto_ExtensionRange>* mutable_extension_range();

  // optional MessageOptions options = 7;
  bool has_options() const;
  // Works on the MessageOptions child as a whole. Clearing a single option inside it is done on
  // the child, through mutable_options().
  void clear_options();
  const MessageOptions& options() const;
  MessageOptions* mutable_options();
  // Sets or clears the presence bit alone.
  void set_has_options();
  void clear_has_options();

 private:
  friend void protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_ShutdownFile_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_AssignDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();

  void SetCachedSize(int size) const override { cached_size_ = size; }
  void InitFields();
  void FreeFields();
  // Concerns options_ alone, the one singular message field of this class. The five lists need no
  // such step because an empty list is already a valid default.
  void InitAsDefaultInstance();

  UnknownFieldSet unknown_fields_;
  std::string* name_;
  RepeatedPtrField<FieldDescriptorProto> field_;
  RepeatedPtrField<FieldDescriptorProto> extension_;
  // A container of the class that is still being defined. This is possible because the elements
  // are held through pointers; a member holding them by value would have no finite size.
  RepeatedPtrField<DescriptorProto> nested_type_;
  RepeatedPtrField<EnumDescriptorProto> enum_type_;
  RepeatedPtrField<DescriptorProto_ExtensionRange> extension_range_;
  MessageOptions* options_;
  mutable int cached_size_;
  // Seven declared fields use the low seven bits. The field extension has number 6 but stands
  // third, so its place is the third bit; the position in the schema's declaration decides and the
  // number does not.
  uint32 has_bits_[1];

  static DescriptorProto* default_instance_;
};

// One block of field numbers that a message leaves open for extensions, given by two integers.
// Both are optional and read as 0 when unset, so has_start() and has_end() tell a missing bound
// from a stored 0. Nothing in these accessors compares the two bounds with each other.
class DescriptorProto_ExtensionRange final : public Message {
 public:
  DescriptorProto_ExtensionRange();
  ~DescriptorProto_ExtensionRange() override;

  static const DescriptorProto_ExtensionRange& default_instance();

  DescriptorProto_ExtensionRange* New() const override;
  void Clear() override;
  bool IsInitialized() const override;
  bool MergePartialFromCodedStream(io::CodedInputStream* input) override;
  int ByteSize() const override;
  void SerializeWithCachedSizes(io::CodedOutputStream* output) const override;
  uint8* SerializeWithCachedSizesToArray(uint8* target) const override;
  int GetCachedSize() const override { return cached_size_; }
  void CopyFrom(const Message& from) override;
  void MergeFrom(const Message& from) override;
  Metadata GetMetadata() const override;

  const UnknownFieldSet& unknown_fields() const { return unknown_fields_; }
  UnknownFieldSet* mutable_unknown_fields() { return &unknown_fields_; }

  // optional int32 start = 1;
  bool has_start() const;
  void clear_start();
  ::vorlix::protobuf::int32 start() const;
  // Stores the value and marks it present. A setter call with 0 is not the same as no call:
  // start() gives 0 either way, but has_start() is true only after the call, and only then is the
  // field written out.
  void set_start(::vorlix::protobuf::int32 value);
  // Sets or clears the presence bit alone.
  void set_has_start();
  void clear_has_start();

  // optional int32 end = 2;
  bool has_end() const;
  void clear_end();
  ::vorlix::protobuf::int32 end() const;
  void set_end(::vorlix::protobuf::int32 value);
  // Sets or clears the presence bit alone.
  void set_has_end();
  void clear_has_end();

 private:
  friend void protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_ShutdownFile_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_AssignDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();

  void SetCachedSize(int size) const override { cached_size_ = size; }
  void InitFields();
  void FreeFields();

  UnknownFieldSet unknown_fields_;
  ::vorlix::protobuf::int32 start_;
  ::vorlix::protobuf::int32 end_;
  mutable int cached_size_;
  // Two fields, two bits: start has 0x1 and end has 0x2. With both set the word is 0x3; clearing
  // end leaves 0x1.
  uint32 has_bits_[1];

  static DescriptorProto_ExtensionRange* default_instance_;
};

// One field of a message, or one extension. A field's kind is given by type, and for message and
// enum kinds type_name says which one; extendee is used for extensions. The names and the default
// are kept as text, so resolving them is left to the code that builds descriptors from this
// message.
class FieldDescriptorProto final : public Message {
 public:
  FieldDescriptorProto();
  ~FieldDescriptorProto() override;

  using Type = FieldDescriptorProto_Type;
  // Short names for the values of the namespace-level enum, so that code can write
  // FieldDescriptorProto::TYPE_INT32. They are constants and not a second enum, so both spellings
  // have the same type and can be mixed in comparisons and switches.
  static constexpr Type TYPE_DOUBLE = FieldDescriptorProto_Type_TYPE_DOUBLE;
  static constexpr Type TYPE_FLOAT = FieldDescriptorProto_Type_TYPE_FLOAT;
  static constexpr Type TYPE_INT64 = FieldDescriptorProto_Type_TYPE_INT64;
  static constexpr Type TYPE_UINT64 = FieldDescriptorProto_Type_TYPE_UINT64;
  static constexpr Type TYPE_INT32 = FieldDescriptorProto_Type_TYPE_INT32;
  static constexpr Type TYPE_FIXED64 = FieldDescriptorProto_Type_TYPE_FIXED64;
  static constexpr Type TYPE_FIXED32 = FieldDescriptorProto_Type_TYPE_FIXED32;
  static constexpr Type TYPE_BOOL = FieldDescriptorProto_Type_TYPE_BOOL;
  static constexpr Type TYPE_STRING = FieldDescriptorProto_Type_TYPE_STRING;
  static constexpr Type TYPE_GROUP = FieldDescriptorProto_Type_TYPE_GROUP;
  static constexpr Type TYPE_MESSAGE = FieldDescriptorProto_Type_TYPE_MESSAGE;
  static constexpr Type TYPE_BYTES = FieldDescriptorProto_Type_TYPE_BYTES;
  static constexpr Type TYPE_UINT32 = FieldDescriptorProto_Type_TYPE_UINT32;
  static constexpr Type TYPE_ENUM = FieldDescriptorProto_Type_TYPE_ENUM;
  static constexpr Type TYPE_SFIXED32 = FieldDescriptorProto_Type_TYPE_SFIXED32;
  static constexpr Type TYPE_SFIXED64 = FieldDescriptorProto_Type_TYPE_SFIXED64;
  static constexpr Type TYPE_SINT32 = FieldDescriptorProto_Type_TYPE_SINT32;
  static constexpr Type TYPE_SINT64 = FieldDescriptorProto_Type_TYPE_SINT64;
  // Bounds under the class name, taken from the namespace-level constants, so there is one place
  // to change when the enum grows.
  static constexpr Type Type_MIN = FieldDescriptorProto_Type_MIN;
  static constexpr Type Type_MAX = FieldDescriptorProto_Type_MAX;
  using Label = FieldDescriptorProto_Label;
  // The same arrangement for the labels. The value names keep their prefix, LABEL_ or TYPE_, which
  // keeps the two sets apart inside one class scope.
  static constexpr Label LABEL_OPTIONAL = FieldDescriptorProto_Label_LABEL_OPTIONAL;
  static constexpr Label LABEL_REQUIRED = FieldDescriptorProto_Label_LABEL_REQUIRED;
  static constexpr Label LABEL_REPEATED = FieldDescriptorProto_Label_LABEL_REPEATED;
  static constexpr Label Label_MIN = FieldDescriptorProto_Label_MIN;
  static constexpr Label Label_MAX = FieldDescriptorProto_Label_MAX;

  static const FieldDescriptorProto& default_instance();

  FieldDescriptorProto* New() const override;
  void Clear() override;
  bool IsInitialized() const override;
  bool MergePartialFromCodedStream(io::CodedInputStream* input) override;
  int ByteSize() const override;
  void SerializeWithCachedSizes(io::CodedOutputStream* output) const override;
  uint8* SerializeWithCachedSizesToArray(uint8* target) const override;
  int GetCachedSize() const override { return cached_size_; }
  void CopyFrom(const Message& from) override;
  void MergeFrom(const Message& from) override;
  Metadata GetMetadata() const override;

  const UnknownFieldSet& unknown_fields() const { return unknown_fields_; }
  UnknownFieldSet* mutable_unknown_fields() { return &unknown_fields_; }

  // optional string name = 1;
  bool has_name() const;
  // Optional in the schema, as are all fields of this class, so nothing here stops a field without
  // a name or number from being parsed. Checking that the description makes sense is not the job
  // of this class.
  void clear_name();
  const std::string& name() const;
  void set_name(const std::string& value);
  void set_name(const char* value);
  std::string* mutable_name();
  // Sets or clears the presence bit alone.
  void set_has_name();
  void clear_has_name();

  // optional int32 number = 3;
  bool has_number() const;
  void clear_number();
  ::vorlix::protobuf::int32 number() const;
  // The number that identifies the field in encoded data. The setter accepts any int32, including
  // 0 and negative values, which are not legal field numbers; the message records what it is
  // given.
  void set_number(::vorlix::protobuf::int32 value);
  // Sets or clears the presence bit alone.
  void set_has_number();
  void clear_has_number();

  // optional FieldDescriptorProto_Label label = 4;
  bool has_label() const;
  void clear_label();
  FieldDescriptorProto_Label label() const;
  // Stores the value without a range check. Pass one of the named labels; a number cast to the
  // enum type would be kept and returned by label() as it is.
  void set_label(FieldDescriptorProto_Label value);
  // Sets or clears the presence bit alone.
  void set_has_label();
  void clear_has_label();

  // optional FieldDescriptorProto_Type type = 5;
  bool has_type() const;
  // Makes type() read TYPE_DOUBLE again, because value 1 is the default. A schema that gives a
  // type_name but leaves the kind open therefore looks like a double to anyone who does not call
  // has_type() first.
  void clear_type();
  FieldDescriptorProto_Type type() const;
  void set_type(FieldDescriptorProto_Type value);
  // Sets or clears the presence bit alone.
  void set_has_type();
  void clear_has_type();

  // optional string type_name = 6;
  bool has_type_name() const;
  void clear_type_name();
  const std::string& type_name() const;
  // The name of a message or enum type, for fields of those kinds. It is stored as given and not
  // looked up, so it may refer to a type that is defined elsewhere or not at all.
  void set_type_name(const std::string& value);
  void set_type_name(const char* value);
  std::string* mutable_type_name();
  // Sets or clears the presence bit alone.
  void set_has_type_name();
  void clear_has_type_name();

  // optional string extendee = 2;
  bool has_extendee() const;
  void clear_extendee();
  const std::string& extendee() const;
  // Its field number is 2, though it is declared after type_name with number 6. The number governs
  // the encoding and the place in the declaration governs the presence bit.
  void set_extendee(const std::string& value);
  void set_extendee(const char* value);
  std::string* mutable_extendee();
  // Sets or clears the presence bit alone.
  void set_has_extendee();
  void clear_has_extendee();

  // optional string default_value = 7;
  bool has_default_value() const;
  void clear_default_value();
  const std::string& default_value() const;
  // The default is held as text whatever the kind of the field: an int32 field with default 7 has
  // the string "7" here. An empty string default differs from no default, and has_default_value()
  // is the only way to see it.
  void set_default_value(const std::string& value);
  void set_default_value(const char* value);
  std::string* mutable_default_value();
  // Sets or clears the presence bit alone.
  void set_has_default_value();
  void clear_has_default_value();

  // optional FieldOptions options = 8;
  bool has_options() const;
  // Clears the FieldOptions child, including extension values set on it, and keeps the child
  // object itself.
  void clear_options();
  const FieldOptions& options() const;
  FieldOptions* mutable_options();
  // Sets or clears the presence bit alone.
  void set_has_options();
  void clear_has_options();

 private:
  friend void protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_ShutdownFile_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_AssignDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();

  void SetCachedSize(int size) const override { cached_size_ = size; }
  void InitFields();
  void FreeFields();
  void InitAsDefaultInstance();

  UnknownFieldSet unknown_fields_;
  std::string* name_;
  ::vorlix::protobuf::int32 number_;
  // Together with number_ this fills eight bytes, so on a 64-bit build the pointer that follows is
  // aligned without padding. The order of the members differs from the order of the fields for
  // that reason of space, and type_ stands further down next to another four-byte member.
  FieldDescriptorProto_Label label_;
  std::string* type_name_;
  std::string* extendee_;
  std::string* default_value_;
  FieldOptions* options_;
  FieldDescriptorProto_Type type_;
  mutable int cached_size_;
  // Eight fields take bits 0x1 to 0x80. A field with name, number, label and type set, and nothing
  // else, has 0x1 + 0x2 + 0x4 + 0x8 = 0xF.
  uint32 has_bits_[1];

  static FieldDescriptorProto* default_instance_;
};

// An enum type: its name, its values in order of declaration, and its options. The field called
// value is a list of messages, so value(0) is a whole EnumValueDescriptorProto and the number is
// one step further, in value(0).number().
class EnumDescriptorProto final : public Message {
 public:
  EnumDescriptorProto();
  ~EnumDescriptorProto() override;

  static const EnumDescriptorProto& default_instance();

  EnumDescriptorProto* New() const override;
  void Clear() override;
  bool IsInitialized() const override;
  bool MergePartialFromCodedStream(io::CodedInputStream* input) override;
  int ByteSize() const override;
  void SerializeWithCachedSizes(io::CodedOutputStream* output) const override;
  uint8* SerializeWithCachedSizesToArray(uint8* target) const override;
  int GetCachedSize() const override { return cached_size_; }
  void CopyFrom(const Message& from) override;
  void MergeFrom(const Message& from) override;
  Metadata GetMetadata() const override;

  const UnknownFieldSet& unknown_fields() const { return unknown_fields_; }
  UnknownFieldSet* mutable_unknown_fields() { return &unknown_fields_; }

  // optional string name = 1;
  bool has_name() const;
  void clear_name();
  const std::string& name() const;
  void set_name(const std::string& value);
  void set_name(const char* value);
  std::string* mutable_name();
  // Sets or clears the presence bit alone.
  void set_has_name();
  void clear_has_name();

  // repeated EnumValueDescriptorProto value = 2;
  int value_size() const;
  // Removes the entries but not the name or options of the enum. The order of the entries carries
  // meaning for readers that take the first value as the default, so refill the list in the
  // intended order.
  void clear_value();
  const EnumValueDescriptorProto& value(int index) const;
  EnumValueDescriptorProto* mutable_value(int index);
  EnumValueDescriptorProto* add_value();
  const RepeatedPtrField<EnumValueDescriptorProto>& value() const;
  RepeatedPtrField<EnumValueDescriptorProto>* mutable_value();

  // optional EnumOptions options = 3;
  bool has_options() const;
  void clear_options();
  const EnumOptions& options() const;
  EnumOptions* mutable_options();
  // Sets or clears the presence bit alone.
  void set_has_options();
  void clear_has_options();

 private:
  friend void protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_ShutdownFile_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_AssignDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();

  void SetCachedSize(int size) const override { cached_size_ = size; }
  void InitFields();
  void FreeFields();
  // Needed for the EnumOptions child, which options() reads from the default instance when this
  // message has none.
  void InitAsDefaultInstance();

  UnknownFieldSet unknown_fields_;
  std::string* name_;
  RepeatedPtrField<EnumValueDescriptorProto> value_;
  EnumOptions* options_;
  mutable int cached_size_;
  uint32 has_bits_[1];

  static EnumDescriptorProto* default_instance_;
};

// One named constant of an enum. Its number is signed and 0 is an ordinary value, so a missing
// number can be told from 0 only through has_number().
class EnumValueDescriptorProto final : public Message {
 public:
  EnumValueDescriptorProto();
  ~EnumValueDescriptorProto() override;

  static const EnumValueDescriptorProto& default_instance();

  EnumValueDescriptorProto* New() const override;
  void Clear() override;
  bool IsInitialized() const override;
  bool MergePartialFromCodedStream(io::CodedInputStream* input) override;
  int ByteSize() const override;
  void SerializeWithCachedSizes(io::CodedOutputStream* output) const override;
  uint8* SerializeWithCachedSizesToArray(uint8* target) const override;
  int GetCachedSize() const override { return cached_size_; }
  void CopyFrom(const Message& from) override;
  void MergeFrom(const Message& from) override;
  Metadata GetMetadata() const override;

  const UnknownFieldSet& unknown_fields() const { return unknown_fields_; }
  UnknownFieldSet* mutable_unknown_fields() { return &unknown_fields_; }

  // optional string name = 1;
  bool has_name() const;
  void clear_name();
  const std::string& name() const;
  void set_name(const std::string& value);
  void set_name(const char* value);
  std::string* mutable_name();
  // Sets or clears the presence bit alone.
  void set_has_name();
  void clear_has_name();

  // optional int32 number = 2;
  bool has_number() const;
  void clear_number();
  ::vorlix::protobuf::int32 number() const;
  // Takes any int32, also negative ones. Two values of one enum may carry the same number as far
  // as this class is concerned, since each entry is stored by itself and knows nothing of the
  // others.
  void set_number(::vorlix::protobuf::int32 value);
  // Sets or clears the presence bit alone.
  void set_has_number();
  void clear_has_number();

  // optional EnumValueOptions options = 3;
  bool has_options() const;
  void clear_options();
  const EnumValueOptions& options() const;
  EnumValueOptions* mutable_options();
  // Sets or clears the presence bit alone.
  void set_has_options();
  void clear_has_options();

 private:
  friend void protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_ShutdownFile_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_AssignDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();

  void SetCachedSize(int size) const override { cached_size_ = size; }
  void InitFields();
  void FreeFields();
  void InitAsDefaultInstance();

  UnknownFieldSet unknown_fields_;
  std::string* name_;
  EnumValueOptions* options_;
  ::vorlix::protobuf::int32 number_;
  mutable int cached_size_;
  uint32 has_bits_[1];

  static EnumValueDescriptorProto* default_instance_;
};

// A service with its methods in order of declaration. It describes the interface only; calling a
// method is the business of other code, which can use a method's position in this list as its
// index.
class ServiceDescriptorProto final : public Message {
 public:
  ServiceDescriptorProto();
  ~ServiceDescriptorProto() override;

  static const ServiceDescriptorProto& default_instance();

  ServiceDescriptorProto* New() const override;
  void Clear() override;
  bool IsInitialized() const override;
  bool MergePartialFromCodedStream(io::CodedInputStream* input) override;
  int ByteSize() const override;
  void SerializeWithCachedSizes(io::CodedOutputStream* output) const override;
  uint8* SerializeWithCachedSizesToArray(uint8* target) const override;
  int GetCachedSize() const override { return cached_size_; }
  void CopyFrom(const Message& from) override;
  void MergeFrom(const Message& from) override;
  Metadata GetMetadata() const override;

  const UnknownFieldSet& unknown_fields() const { return unknown_fields_; }
  UnknownFieldSet* mutable_unknown_fields() { return &unknown_fields_; }

  // optional string name = 1;
  bool has_name() const;
  void clear_name();
  const std::string& name() const;
  void set_name(const std::string& value);
  void set_name(const char* value);
  std::string* mutable_name();
  // Sets or clears the presence bit alone.
  void set_has_name();
  void clear_has_name();

  // repeated MethodDescriptorProto method = 2;
  int method_size() const;
  void clear_method();
  const MethodDescriptorProto& method(int index) const;
  MethodDescriptorProto* mutable_method(int index);
  // The new method starts with no name and no types. All of them are optional in the encoding, so
  // a half-filled method can be serialised without any complaint from here.
  MethodDescriptorProto* add_method();
  const RepeatedPtrField<MethodDescriptorProto>& method() const;
  RepeatedPtrField<MethodDescriptorProto>* mutable_method();

  // optional ServiceOptions options = 3;
  bool has_options() const;
  void clear_options();
  const ServiceOptions& options() const;
  ServiceOptions* mutable_options();
  // Sets or clears the presence bit alone.
  void set_has_options();
  void clear_has_options();

 private:
  friend void protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_ShutdownFile_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_AssignDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();

  void SetCachedSize(int size) const override { cached_size_ = size; }
  void InitFields();
  void FreeFields();
  void InitAsDefaultInstance();

  UnknownFieldSet unknown_fields_;
  std::string* name_;
  RepeatedPtrField<MethodDescriptorProto> method_;
  ServiceOptions* options_;
  mutable int cached_size_;
  uint32 has_bits_[1];

  static ServiceDescriptorProto* default_instance_;
};

// One method of a service. The request and response are given by type name, not by a nested
// description, so the types have to be found among the files of the schema. The three strings and
// the options child each have their own presence bit.
class MethodDescriptorProto final : public Message {
 public:
  MethodDescriptorProto();
  ~MethodDescriptorProto() override;

  static const MethodDescriptorProto& default_instance();

  MethodDescriptorProto* New() const override;
  void Clear() override;
  bool IsInitialized() const override;
  bool MergePartialFromCodedStream(io::CodedInputStream* input) override;
  int ByteSize() const override;
  void SerializeWithCachedSizes(io::CodedOutputStream* output) const override;
  uint8* SerializeWithCachedSizesToArray(uint8* target) const override;
  int GetCachedSize() const override { return cached_size_; }
  void CopyFrom(const Message& from) override;
  void MergeFrom(const Message& from) override;
  Metadata GetMetadata() const override;

  const UnknownFieldSet& unknown_fields() const { return unknown_fields_; }
  UnknownFieldSet* mutable_unknown_fields() { return &unknown_fields_; }

  // optional string name = 1;
  bool has_name() const;
  void clear_name();
  const std::string& name() const;
  void set_name(const std::string& value);
  void set_name(const char* value);
  std::string* mutable_name();
  // Sets or clears the presence bit alone.
  void set_has_name();
  void clear_has_name();

  // optional string input_type = 2;
  bool has_input_type() const;
  void clear_input_type();
  const std::string& input_type() const;
  // Kept as text and not resolved here. The getter returns an empty string when no name was
  // stored, so code that looks the type up has to be ready for that.
  void set_input_type(const std::string& value);
  void set_input_type(const char* value);
  std::string* mutable_input_type();
  // Sets or clears the presence bit alone.
  void set_has_input_type();
  void clear_has_input_type();

  // optional string output_type = 3;
  bool has_output_type() const;
  void clear_output_type();
  const std::string& output_type() const;
  void set_output_type(const std::string& value);
  void set_output_type(const char* value);
  std::string* mutable_output_type();
  // Sets or clears the presence bit alone.
  void set_has_output_type();
  void clear_has_output_type();

  // optional MethodOptions options = 4;
  bool has_options() const;
  void clear_options();
  const MethodOptions& options() const;
  MethodOptions* mutable_options();
  // Sets or clears the presence bit alone.
  void set_has_options();
  void clear_has_options();

 private:
  friend void protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_ShutdownFile_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_AssignDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();

  void SetCachedSize(int size) const override { cached_size_ = size; }
  void InitFields();
  void FreeFields();
  // Prepares options_ in the default instance. The three strings do not need it because the shared
  // empty string already serves as their default.
  void InitAsDefaultInstance();

  UnknownFieldSet unknown_fields_;
  std::string* name_;
  std::string* input_type_;
  std::string* output_type_;
  MethodOptions* options_;
  mutable int cached_size_;
  // Four fields in the low four bits. A method with name, input_type and output_type but no
  // options has 0x1 + 0x2 + 0x4 = 0x7.
  uint32 has_bits_[1];

  static MethodDescriptorProto* default_instance_;
};

// Settings that apply to a whole schema file. Besides its named fields it accepts extensions, so
// other schemas can add options of their own, and it keeps options not yet matched to a field in
// uninterpreted_option. An option can thus live in one of three places, and a merge or a clear has
// to cover all of them.
class FileOptions final : public Message {
 public:
  FileOptions();
  ~FileOptions() override;

  using OptimizeMode = FileOptions_OptimizeMode;
  // Short names for the namespace-level enum values, for use as FileOptions::SPEED. They have no
  // prefix, so a new member of this class must avoid these names.
  static constexpr OptimizeMode SPEED = FileOptions_OptimizeMode_SPEED;
  static constexpr OptimizeMode CODE_SIZE = FileOptions_OptimizeMode_CODE_SIZE;
  static constexpr OptimizeMode LITE_RUNTIME = FileOptions_OptimizeMode_LITE_RUNTIME;
  static constexpr OptimizeMode OptimizeMode_MIN = FileOptions_OptimizeMode_MIN;
  static constexpr OptimizeMode OptimizeMode_MAX = FileOptions_OptimizeMode_MAX;

  static const FileOptions& default_instance();

  FileOptions* New() const override;
  void Clear() override;
  bool IsInitialized() const override;
  bool MergePartialFromCodedStream(io::CodedInputStream* input) override;
  int ByteSize() const override;
  void SerializeWithCachedSizes(io::CodedOutputStream* output) const override;
  uint8* SerializeWithCachedSizesToArray(uint8* target) const override;
  int GetCachedSize() const override { return cached_size_; }
  void CopyFrom(const Message& from) override;
  void MergeFrom(const Message& from) override;
  Metadata GetMetadata() const override;
  // Chosen when the argument is known at compile time to be a FileOptions. A call with a plain
  // Message reference takes the other overload, even if the object behind it is a FileOptions,
  // because overloads are picked by the declared type.
  void CopyFrom(const FileOptions& from);
  // Merging takes over the fields that are present in from and leaves the others as they are. So a
  // false that was set explicitly in from overrides a true here, whereas an unset field in from
  // changes nothing. Repeated entries are appended and not replaced.
  void MergeFrom(const FileOptions& from);

  const UnknownFieldSet& unknown_fields() const { return unknown_fields_; }
  UnknownFieldSet* mutable_unknown_fields() { return &unknown_fields_; }
  // Fields numbered from 1000 on.
  const internal::ExtensionSet& extension_set() const { return extensions_; }
  // Gives direct access to the extension values, which have no accessors of their own in this
  // class. They add to the encoded size like ordinary fields, so change them before ByteSize().
  internal::ExtensionSet* mutable_extension_set() { return &extensions_; }

  // optional string java_package = 1;
  bool has_java_package() const;
  void clear_java_package();
  const std::string& java_package() const;
  void set_java_package(const std::string& value);
  void set_java_package(const char* value);
  std::string* mutable_java_package();
  // Sets or clears the presence bit alone.
  void set_has_java_package();
  void clear_has_java_package();

  // optional string java_outer_classname = 8;
  bool has_java_outer_classname() const;
  void clear_java_outer_classname();
  const std::string& java_outer_classname() const;
  void set_java_outer_classname(const std::string& value);
  void set_java_outer_classname(const char* value);
  std::string* mutable_java_outer_classname();
  // Sets or clears the presence bit alone.
  void set_has_java_outer_classname();
  void clear_has_java_outer_classname();

  // optional bool java_multiple_files = 10;
  bool has_java_multiple_files() const;
  void clear_java_multiple_files();
  bool java_multiple_files() const;
  // An explicit false counts as present. The value then equals the default, but the field is
  // written out and wins over a true in a message it is merged into.
  void set_java_multiple_files(bool value);
  // Sets or clears the presence bit alone.
  void set_has_java_multiple_files();
  void clear_has_java_multiple_files();

  // optional bool java_generate_equals_and_hash = 20;
  bool has_java_generate_equals_and_hash() const;
  void clear_java_generate_equals_and_hash();
  bool java_generate_equals_and_hash() const;
  void set_java_generate_equals_and_hash(bool value);
  // Sets or clears the presence bit alone.
  void set_has_java_generate_equals_and_hash();
  void clear_has_java_generate_equals_and_hash();

  // optional FileOptions_OptimizeMode optimize_for = 9;
  bool has_optimize_for() const;
  void clear_optimize_for();
  FileOptions_OptimizeMode optimize_for() const;
  // Expects one of the three named modes and stores it unchecked. When nothing is stored,
  // optimize_for() gives SPEED.
  void set_optimize_for(FileOptions_OptimizeMode value);
  // Sets or clears the presence bit alone.
  void set_has_optimize_for();
  void clear_has_optimize_for();

  // optional string go_package = 11;
  bool has_go_package() const;
  void clear_go_package();
  const std::string& go_package() const;
  void set_go_package(const std::string& value);
  void set_go_package(const char* value);
  std::string* mutable_go_package();
  // Sets or clears the presence bit alone.
  void set_has_go_package();
  void clear_has_go_package();

  // optional bool cc_generic_services = 16;
  bool has_cc_generic_services() const;
  void clear_cc_generic_services();
  bool cc_generic_services() const;
  void set_cc_generic_services(bool value);
  // Sets or clears the presence bit alone.
  void set_has_cc_generic_services();
  void clear_has_cc_generic_services();

  // optional bool java_generic_services = 17;
  bool has_java_generic_services() const;
  void clear_java_generic_services();
  bool java_generic_services() const;
  void set_java_generic_services(bool value);
  // Sets or clears the presence bit alone.
  void set_has_java_generic_services();
  void clear_has_java_generic_services();

  // optional bool py_generic_services = 18;
  bool has_py_generic_services() const;
  void clear_py_generic_services();
  bool py_generic_services() const;
  void set_py_generic_services(bool value);
  // Sets or clears the presence bit alone.
  void set_has_py_generic_services();
  void clear_has_py_generic_services();

  // repeated UninterpretedOption uninterpreted_option = 999;
  int uninterpreted_option_size() const;
  // Drops the entries that are still waiting for interpretation. It does not touch options that
  // have already been turned into fields or extensions.
  void clear_uninterpreted_option();
  const UninterpretedOption& uninterpreted_option(int index) const;
  UninterpretedOption* mutable_uninterpreted_option(int index);
  UninterpretedOption* add_uninterpreted_option();
  const RepeatedPtrField<UninterpretedOption>& uninterpreted_option() const;
  RepeatedPtrField<UninterpretedOption>* mutable_uninterpreted_option();

 private:
  friend void protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_ShutdownFile_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_AssignDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();

  void SetCachedSize(int size) const override { cached_size_ = size; }
  void InitFields();
  void FreeFields();

  // Holds the extension values by field number. Numbers from 1000 on go here, right after 999, the
  // number of uninterpreted_option, so the two never claim the same tag.
  internal::ExtensionSet extensions_;
  UnknownFieldSet unknown_fields_;
  std::string* java_package_;
  std::string* java_outer_classname_;
  // On a 64-bit build this enum and the four flags after it take 4 + 4 = 8 bytes, so the pointer
  // that follows needs no padding. The ninth named field, py_generic_services, has its flag near
  // the end beside the cached size instead.
  FileOptions_OptimizeMode optimize_for_;
  bool java_multiple_files_;
  bool java_generate_equals_and_hash_;
  bool cc_generic_services_;
  bool java_generic_services_;
  std::string* go_package_;
  RepeatedPtrField<UninterpretedOption> uninterpreted_option_;
  bool py_generic_services_;
  mutable int cached_size_;
  // Ten declared fields, nine of them singular with bits 0x1 to 0x100. Extensions do not appear in
  // this word; the ExtensionSet keeps track of which of them are present.
  uint32 has_bits_[1];

  static FileOptions* default_instance_;
};

// Settings for one message type: two flags plus the extension and uninterpreted parts shared by
// the options classes. Both flags default to false.
class MessageOptions final : public Message {
 public:
  MessageOptions();
  ~MessageOptions() override;

  static const MessageOptions& default_instance();

  MessageOptions* New() const override;
  void Clear() override;
  bool IsInitialized() const override;
  bool MergePartialFromCodedStream(io::CodedInputStream* input) override;
  int ByteSize() const override;
  void SerializeWithCachedSizes(io::CodedOutputStream* output) const override;
  uint8* SerializeWithCachedSizesToArray(uint8* target) const override;
  int GetCachedSize() const override { return cached_size_; }
  void CopyFrom(const Message& from) override;
  void MergeFrom(const Message& from) override;
  Metadata GetMetadata() const override;
  void CopyFrom(const MessageOptions& from);
  // Reads the fields of from directly, without going through reflection. That matters here because
  // descriptors are themselves built from these messages, and the direct form does not need a
  // descriptor to exist.
  void MergeFrom(const MessageOptions& from);

  const UnknownFieldSet& unknown_fields() const { return unknown_fields_; }
  UnknownFieldSet* mutable_unknown_fields() { return &unknown_fields_; }
  // Fields numbered from 1000 on.
  const internal::ExtensionSet& extension_set() const { return extensions_; }
  internal::ExtensionSet* mutable_extension_set() { return &extensions_; }

  // optional bool message_set_wire_format = 1;
  bool has_message_set_wire_format() const;
  void clear_message_set_wire_format();
  bool message_set_wire_format() const;
  void set_message_set_wire_format(bool value);
  // Sets or clears the presence bit alone.
  void set_has_message_set_wire_format();
  void clear_has_message_set_wire_format();

  // optional bool no_standard_descriptor_accessor = 2;
  bool has_no_standard_descriptor_accessor() const;
  void clear_no_standard_descriptor_accessor();
  bool no_standard_descriptor_accessor() const;
  void set_no_standard_descriptor_accessor(bool value);
  // Sets or clears the presence bit alone.
  void set_has_no_standard_descriptor_accessor();
  void clear_has_no_standard_descriptor_accessor();

  // repeated UninterpretedOption uninterpreted_option = 999;
  int uninterpreted_option_size() const;
  void clear_uninterpreted_option();
  const UninterpretedOption& uninterpreted_option(int index) const;
  UninterpretedOption* mutable_uninterpreted_option(int index);
  UninterpretedOption* add_uninterpreted_option();
  const RepeatedPtrField<UninterpretedOption>& uninterpreted_option() const;
  RepeatedPtrField<UninterpretedOption>* mutable_uninterpreted_option();

 private:
  friend void protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_ShutdownFile_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_AssignDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();

  void SetCachedSize(int size) const override { cached_size_ = size; }
  void InitFields();
  void FreeFields();

  internal::ExtensionSet extensions_;
  UnknownFieldSet unknown_fields_;
  RepeatedPtrField<UninterpretedOption> uninterpreted_option_;
  // Two one-byte flags, of which neither says whether it was set. A false here may be a default or
  // an explicit choice, and has_bits_ holds the difference.
  bool message_set_wire_format_;
  bool no_standard_descriptor_accessor_;
  mutable int cached_size_;
  uint32 has_bits_[1];

  static MessageOptions* default_instance_;
};

// Settings for one field. The string and the five scalar options have presence bits; deprecated
// has number 3 but stands after lazy with number 5, so its bit is the higher of the two.
class FieldOptions final : public Message {
 public:
  FieldOptions();
  ~FieldOptions() override;

  using CType = FieldOptions_CType;
  // Short names for the namespace-level enum. Here STRING means a choice for ctype and is
  // unrelated to FieldDescriptorProto::TYPE_STRING, whose value is 9 and whose type is another
  // enum.
  static constexpr CType STRING = FieldOptions_CType_STRING;
  static constexpr CType CORD = FieldOptions_CType_CORD;
  static constexpr CType STRING_PIECE = FieldOptions_CType_STRING_PIECE;
  static constexpr CType CType_MIN = FieldOptions_CType_MIN;
  static constexpr CType CType_MAX = FieldOptions_CType_MAX;

  static const FieldOptions& default_instance();

  FieldOptions* New() const override;
  void Clear() override;
  bool IsInitialized() const override;
  bool MergePartialFromCodedStream(io::CodedInputStream* input) override;
  int ByteSize() const override;
  void SerializeWithCachedSizes(io::CodedOutputStream* output) const override;
  uint8* SerializeWithCachedSizesToArray(uint8* target) const override;
  int GetCachedSize() const override { return cached_size_; }
  void CopyFrom(const Message& from) override;
  void MergeFrom(const Message& from) override;
  Metadata GetMetadata() const override;
  void CopyFrom(const FieldOptions& from);
  void MergeFrom(const FieldOptions& from);

  const UnknownFieldSet& unknown_fields() const { return unknown_fields_; }
  UnknownFieldSet* mutable_unknown_fields() { return &unknown_fields_; }
  // Fields numbered from 1000 on.
  const internal::ExtensionSet& extension_set() const { return extensions_; }
  internal::ExtensionSet* mutable_extension_set() { return &extensions_; }

  // optional FieldOptions_CType ctype = 1;
  bool has_ctype() const;
  void clear_ctype();
  FieldOptions_CType ctype() const;
  // Passing STRING stores 0, the same as the default, but also marks the field as chosen. Readers
  // that care whether the schema author wrote the option look at has_ctype().
  void set_ctype(FieldOptions_CType value);
  // Sets or clears the presence bit alone.
  void set_has_ctype();
  void clear_has_ctype();

  // optional bool packed = 2;
  bool has_packed() const;
  void clear_packed();
  bool packed() const;
  void set_packed(bool value);
  // Sets or clears the presence bit alone.
  void set_has_packed();
  void clear_has_packed();

  // optional bool lazy = 5;
  bool has_lazy() const;
  void clear_lazy();
  bool lazy() const;
  void set_lazy(bool value);
  // Sets or clears the presence bit alone.
  void set_has_lazy();
  void clear_has_lazy();

  // optional bool deprecated = 3;
  bool has_deprecated() const;
  void clear_deprecated();
  bool deprecated() const;
  void set_deprecated(bool value);
  // Sets or clears the presence bit alone.
  void set_has_deprecated();
  void clear_has_deprecated();

  // optional string experimental_map_key = 9;
  bool has_experimental_map_key() const;
  void clear_experimental_map_key();
  const std::string& experimental_map_key() const;
  void set_experimental_map_key(const std::string& value);
  void set_experimental_map_key(const char* value);
  std::string* mutable_experimental_map_key();
  // Sets or clears the presence bit alone.
  void set_has_experimental_map_key();
  void clear_has_experimental_map_key();

  // optional bool weak = 10;
  bool has_weak() const;
  void clear_weak();
  bool weak() const;
  void set_weak(bool value);
  // Sets or clears the presence bit alone.
  void set_has_weak();
  void clear_has_weak();

  // repeated UninterpretedOption uninterpreted_option = 999;
  int uninterpreted_option_size() const;
  void clear_uninterpreted_option();
  const UninterpretedOption& uninterpreted_option(int index) const;
  UninterpretedOption* mutable_uninterpreted_option(int index);
  UninterpretedOption* add_uninterpreted_option();
  const RepeatedPtrField<UninterpretedOption>& uninterpreted_option() const;
  RepeatedPtrField<UninterpretedOption>* mutable_uninterpreted_option();

 private:
  friend void protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_ShutdownFile_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_AssignDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();

  void SetCachedSize(int size) const override { cached_size_ = size; }
  void InitFields();
  void FreeFields();

  internal::ExtensionSet extensions_;
  UnknownFieldSet unknown_fields_;
  // Four bytes for the enum and one for each of the four flags make eight, so the string pointer
  // after them is aligned without a gap on a 64-bit build.
  FieldOptions_CType ctype_;
  bool packed_;
  bool lazy_;
  bool deprecated_;
  bool weak_;
  std::string* experimental_map_key_;
  RepeatedPtrField<UninterpretedOption> uninterpreted_option_;
  mutable int cached_size_;
  uint32 has_bits_[1];

  static FieldOptions* default_instance_;
};

// Settings for one enum type. Its only named field, allow_alias, is the one flag in this schema
// that is true by default, which needs care wherever flags are reset or compared with a zero
// value.
class EnumOptions final : public Message {
 public:
  EnumOptions();
  ~EnumOptions() override;

  static const EnumOptions& default_instance();

  EnumOptions* New() const override;
  void Clear() override;
  bool IsInitialized() const override;
  bool MergePartialFromCodedStream(io::CodedInputStream* input) override;
  int ByteSize() const override;
  void SerializeWithCachedSizes(io::CodedOutputStream* output) const override;
  uint8* SerializeWithCachedSizesToArray(uint8* target) const override;
  int GetCachedSize() const override { return cached_size_; }
  void CopyFrom(const Message& from) override;
  void MergeFrom(const Message& from) override;
  Metadata GetMetadata() const override;
  void CopyFrom(const EnumOptions& from);
  void MergeFrom(const EnumOptions& from);

  const UnknownFieldSet& unknown_fields() const { return unknown_fields_; }
  UnknownFieldSet* mutable_unknown_fields() { return &unknown_fields_; }
  // Fields numbered from 1000 on.
  const internal::ExtensionSet& extension_set() const { return extensions_; }
  internal::ExtensionSet* mutable_extension_set() { return &extensions_; }

  // optional bool allow_alias = 2;
  bool has_allow_alias() const;
  void clear_allow_alias();
  bool allow_alias() const;
  // Passing false is what changes the behaviour, since an unset field reads as true. The false has
  // to be marked present to survive encoding, and this setter does that.
  void set_allow_alias(bool value);
  // Sets or clears the presence bit alone.
  void set_has_allow_alias();
  void clear_has_allow_alias();

  // repeated UninterpretedOption uninterpreted_option = 999;
  int uninterpreted_option_size() const;
  void clear_uninterpreted_option();
  const UninterpretedOption& uninterpreted_option(int index) const;
  UninterpretedOption* mutable_uninterpreted_option(int index);
  UninterpretedOption* add_uninterpreted_option();
  const RepeatedPtrField<UninterpretedOption>& uninterpreted_option() const;
  RepeatedPtrField<UninterpretedOption>* mutable_uninterpreted_option();

 private:
  friend void protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_ShutdownFile_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_AssignDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();

  void SetCachedSize(int size) const override { cached_size_ = size; }
  void InitFields();
  void FreeFields();

  internal::ExtensionSet extensions_;
  UnknownFieldSet unknown_fields_;
  RepeatedPtrField<UninterpretedOption> uninterpreted_option_;
  // Must start out as true, in a new message as well as after a clear. Zeroing the object's memory
  // would silently turn an unset option into false.
  bool allow_alias_;
  mutable int cached_size_;
  uint32 has_bits_[1];

  static EnumOptions* default_instance_;
};

// Settings for a single enum value. It has no named options, so what it can hold are uninterpreted
// entries, extensions and unknown fields; an object with none of these encodes to nothing.
class EnumValueOptions final : public Message {
 public:
  EnumValueOptions();
  ~EnumValueOptions() override;

  static const EnumValueOptions& default_instance();

  EnumValueOptions* New() const override;
  void Clear() override;
  bool IsInitialized() const override;
  bool MergePartialFromCodedStream(io::CodedInputStream* input) override;
  int ByteSize() const override;
  void SerializeWithCachedSizes(io::CodedOutputStream* output) const override;
  uint8* SerializeWithCachedSizesToArray(uint8* target) const override;
  int GetCachedSize() const override { return cached_size_; }
  void CopyFrom(const Message& from) override;
  void MergeFrom(const Message& from) override;
  Metadata GetMetadata() const override;
  void CopyFrom(const EnumValueOptions& from);
  void MergeFrom(const EnumValueOptions& from);

  const UnknownFieldSet& unknown_fields() const { return unknown_fields_; }
  UnknownFieldSet* mutable_unknown_fields() { return &unknown_fields_; }
  // Fields numbered from 1000 on.
  const internal::ExtensionSet& extension_set() const { return extensions_; }
  // As this class has no option fields of its own, an interpreted option ends up in this set.
  // Looking at uninterpreted_option alone would miss it.
  internal::ExtensionSet* mutable_extension_set() { return &extensions_; }

  // repeated UninterpretedOption uninterpreted_option = 999;
  int uninterpreted_option_size() const;
  void clear_uninterpreted_option();
  const UninterpretedOption& uninterpreted_option(int index) const;
  UninterpretedOption* mutable_uninterpreted_option(int index);
  UninterpretedOption* add_uninterpreted_option();
  const RepeatedPtrField<UninterpretedOption>& uninterpreted_option() const;
  RepeatedPtrField<UninterpretedOption>* mutable_uninterpreted_option();

 private:
  friend void protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_ShutdownFile_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_AssignDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();

  void SetCachedSize(int size) const override { cached_size_ = size; }
  void InitFields();
  void FreeFields();

  internal::ExtensionSet extensions_;
  UnknownFieldSet unknown_fields_;
  RepeatedPtrField<UninterpretedOption> uninterpreted_option_;
  mutable int cached_size_;
  // One bit position belongs to uninterpreted_option, and no accessor here reads or writes it. The
  // word keeps the class in the same shape as the others that reflection works on.
  uint32 has_bits_[1];

  static EnumValueOptions* default_instance_;
};

// Settings for a service, with the same makeup as EnumValueOptions: a list of uninterpreted
// entries, an extension set and the unknown fields. It stays a separate class so that an extension
// can be tied to services and to nothing else.
class ServiceOptions final : public Message {
 public:
  ServiceOptions();
  ~ServiceOptions() override;

  static const ServiceOptions& default_instance();

  ServiceOptions* New() const override;
  void Clear() override;
  bool IsInitialized() const override;
  bool MergePartialFromCodedStream(io::CodedInputStream* input) override;
  int ByteSize() const override;
  void SerializeWithCachedSizes(io::CodedOutputStream* output) const override;
  uint8* SerializeWithCachedSizesToArray(uint8* target) const override;
  int GetCachedSize() const override { return cached_size_; }
  void CopyFrom(const Message& from) override;
  void MergeFrom(const Message& from) override;
  Metadata GetMetadata() const override;
  void CopyFrom(const ServiceOptions& from);
  // Appends the uninterpreted entries of from to those already here. Merging the same source twice
  // therefore leaves the entries in the list twice; use CopyFrom() to replace them.
  void MergeFrom(const ServiceOptions& from);

  const UnknownFieldSet& unknown_fields() const { return unknown_fields_; }
  UnknownFieldSet* mutable_unknown_fields() { return &unknown_fields_; }
  // Fields numbered from 1000 on.
  const internal::ExtensionSet& extension_set() const { return extensions_; }
  internal::ExtensionSet* mutable_extension_set() { return &extensions_; }

  // repeated UninterpretedOption uninterpreted_option = 999;
  int uninterpreted_option_size() const;
  void clear_uninterpreted_option();
  const UninterpretedOption& uninterpreted_option(int index) const;
  UninterpretedOption* mutable_uninterpreted_option(int index);
  UninterpretedOption* add_uninterpreted_option();
  const RepeatedPtrField<UninterpretedOption>& uninterpreted_option() const;
  RepeatedPtrField<UninterpretedOption>* mutable_uninterpreted_option();

 private:
  friend void protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_ShutdownFile_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_AssignDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();

  void SetCachedSize(int size) const override { cached_size_ = size; }
  void InitFields();
  void FreeFields();

  internal::ExtensionSet extensions_;
  UnknownFieldSet unknown_fields_;
  RepeatedPtrField<UninterpretedOption> uninterpreted_option_;
  mutable int cached_size_;
  uint32 has_bits_[1];

  static ServiceOptions* default_instance_;
};

// Settings for one method of a service. There are no named options; values come in as
// uninterpreted entries or as extensions numbered from 1000 on.
class MethodOptions final : public Message {
 public:
  MethodOptions();
  ~MethodOptions() override;

  static const MethodOptions& default_instance();

  MethodOptions* New() const override;
  void Clear() override;
  bool IsInitialized() const override;
  bool MergePartialFromCodedStream(io::CodedInputStream* input) override;
  int ByteSize() const override;
  void SerializeWithCachedSizes(io::CodedOutputStream* output) const override;
  uint8* SerializeWithCachedSizesToArray(uint8* target) const override;
  int GetCachedSize() const override { return cached_size_; }
  void CopyFrom(const Message& from) override;
  void MergeFrom(const Message& from) override;
  Metadata GetMetadata() const override;
  void CopyFrom(const MethodOptions& from);
  void MergeFrom(const MethodOptions& from);

  const UnknownFieldSet& unknown_fields() const { return unknown_fields_; }
  UnknownFieldSet* mutable_unknown_fields() { return &unknown_fields_; }
  // Fields numbered from 1000 on.
  const internal::ExtensionSet& extension_set() const { return extensions_; }
  internal::ExtensionSet* mutable_extension_set() { return &extensions_; }

  // repeated UninterpretedOption uninterpreted_option = 999;
  int uninterpreted_option_size() const;
  void clear_uninterpreted_option();
  const UninterpretedOption& uninterpreted_option(int index) const;
  UninterpretedOption* mutable_uninterpreted_option(int index);
  // The returned entry is empty and not yet complete in the sense of IsInitialized() once name
  // parts are added to it: each part needs both of its required fields. Fill them in before the
  // options are serialised.
  UninterpretedOption* add_uninterpreted_option();
  const RepeatedPtrField<UninterpretedOption>& uninterpreted_option() const;
  RepeatedPtrField<UninterpretedOption>* mutable_uninterpreted_option();

 private:
  friend void protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_ShutdownFile_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_AssignDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();

  void SetCachedSize(int size) const override { cached_size_ = size; }
  void InitFields();
  void FreeFields();

  internal::ExtensionSet extensions_;
  UnknownFieldSet unknown_fields_;
  RepeatedPtrField<UninterpretedOption> uninterpreted_option_;
  mutable int cached_size_;
  uint32 has_bits_[1];

  static MethodOptions* default_instance_;
};

// An option as it was written, before it is known which field it sets: a name split into parts and
// a value in one of six forms. The forms are separate optional fields and not a union, so nothing
// here enforces that just one is present. Whoever fills it in keeps that rule, and whoever reads
// it asks the has methods.
class UninterpretedOption final : public Message {
 public:
  UninterpretedOption();
  ~UninterpretedOption() override;

  using NamePart = UninterpretedOption_NamePart;

  static const UninterpretedOption& default_instance();

  UninterpretedOption* New() const override;
  void Clear() override;
  bool IsInitialized() const override;
  bool MergePartialFromCodedStream(io::CodedInputStream* input) override;
  int ByteSize() const override;
  void SerializeWithCachedSizes(io::CodedOutputStream* output) const override;
  uint8* SerializeWithCachedSizesToArray(uint8* target) const override;
  int GetCachedSize() const override { return cached_size_; }
  void CopyFrom(const Message& from) override;
  void MergeFrom(const Message& from) override;
  Metadata GetMetadata() const override;
  void CopyFrom(const UninterpretedOption& from);
  void MergeFrom(const UninterpretedOption& from);

  const UnknownFieldSet& unknown_fields() const { return unknown_fields_; }
  UnknownFieldSet* mutable_unknown_fields() { return &unknown_fields_; }

  // repeated UninterpretedOption_NamePart name = 2;
  int name_size() const;
  // The name is a list of parts, not a string, unlike the name fields of the descriptor classes.
  // It has no has_name(); an option without a name shows as name_size() being 0.
  void clear_name();
  const UninterpretedOption_NamePart& name(int index) const;
  UninterpretedOption_NamePart* mutable_name(int index);
  UninterpretedOption_NamePart* add_name();
  const RepeatedPtrField<UninterpretedOption_NamePart>& name() const;
  RepeatedPtrField<UninterpretedOption_NamePart>* mutable_name();

  // optional string identifier_value = 3;
  bool has_identifier_value() const;
  void clear_identifier_value();
  const std::string& identifier_value() const;
  // For a value written as a bare word, such as an enum value name or true. Quoted text goes to
  // string_value instead, which keeps the two apart: the word true and the string "true" are
  // different values.
  void set_identifier_value(const std::string& value);
  void set_identifier_value(const char* value);
  std::string* mutable_identifier_value();
  // Sets or clears the presence bit alone.
  void set_has_identifier_value();
  void clear_has_identifier_value();

  // optional uint64 positive_int_value = 4;
  bool has_positive_int_value() const;
  void clear_positive_int_value();
  ::vorlix::protobuf::uint64 positive_int_value() const;
  // Unsigned 64-bit, so values up to 18446744073709551615 fit, which an int64 could not hold.
  // Negative numbers go to the next field.
  void set_positive_int_value(::vorlix::protobuf::uint64 value);
  // Sets or clears the presence bit alone.
  void set_has_positive_int_value();
  void clear_has_positive_int_value();

  // optional int64 negative_int_value = 5;
  bool has_negative_int_value() const;
  void clear_negative_int_value();
  ::vorlix::protobuf::int64 negative_int_value() const;
  // Signed 64-bit, for values below zero down to -9223372036854775808. Setting it does not clear
  // positive_int_value, so when one replaces the other the old one has to be cleared by the
  // caller.
  void set_negative_int_value(::vorlix::protobuf::int64 value);
  // Sets or clears the presence bit alone.
  void set_has_negative_int_value();
  void clear_has_negative_int_value();

  // optional double double_value = 6;
  bool has_double_value() const;
  void clear_double_value();
  double double_value() const;
  void set_double_value(double value);
  // Sets or clears the presence bit alone.
  void set_has_double_value();
  void clear_has_double_value();

  // optional bytes string_value = 7;
  bool has_string_value() const;
  void clear_string_value();
  const std::string& string_value() const;
  // This field is of type bytes, so it may hold zero bytes and text that is not valid UTF-8. This
  // overload copies the full length of the std::string and is the right one for such data.
  void set_string_value(const std::string& value);
  // Stops at the first zero byte. Given the three bytes 'a', 0, 'b', it stores only "a", while the
  // std::string overload keeps all three.
  void set_string_value(const char* value);
  std::string* mutable_string_value();
  // Sets or clears the presence bit alone.
  void set_has_string_value();
  void clear_has_string_value();

  // optional string aggregate_value = 8;
  bool has_aggregate_value() const;
  void clear_aggregate_value();
  const std::string& aggregate_value() const;
  // For a value written as a block in braces. It is stored as unparsed text, because the message
  // type it belongs to is not known until the option name has been resolved.
  void set_aggregate_value(const std::string& value);
  void set_aggregate_value(const char* value);
  std::string* mutable_aggregate_value();
  // Sets or clears the presence bit alone.
  void set_has_aggregate_value();
  void clear_has_aggregate_value();

 private:
  friend void protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_ShutdownFile_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_AssignDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();

  void SetCachedSize(int size) const override { cached_size_ = size; }
  void InitFields();
  void FreeFields();

  UnknownFieldSet unknown_fields_;
  RepeatedPtrField<UninterpretedOption_NamePart> name_;
  std::string* identifier_value_;
  ::vorlix::protobuf::uint64 positive_int_value_;
  ::vorlix::protobuf::int64 negative_int_value_;
  double double_value_;
  std::string* string_value_;
  std::string* aggregate_value_;
  mutable int cached_size_;
  // The first place, 0x1, belongs to the repeated name, so the six value fields have bits 0x2 to
  // 0x40. A well-formed option has exactly one of those six set; for an unsigned value the word is
  // 0x4.
  uint32 has_bits_[1];

  static UninterpretedOption* default_instance_;
};

// One part of an option name. A part in parentheses names an extension and has is_extension true.
// For example (my.opt).size gives two parts, "my.opt" with true and "size" with false. Both fields
// are required, so a part that lacks either one makes the whole message around it uninitialised.
class UninterpretedOption_NamePart final : public Message {
 public:
  UninterpretedOption_NamePart();
  ~UninterpretedOption_NamePart() override;

  static const UninterpretedOption_NamePart& default_instance();

  UninterpretedOption_NamePart* New() const override;
  void Clear() override;
  // True when both presence bits are set, whatever the values. An empty name_part that was set
  // counts, and so does an is_extension that was set to false.
  bool IsInitialized() const override;
  bool MergePartialFromCodedStream(io::CodedInputStream* input) override;
  int ByteSize() const override;
  void SerializeWithCachedSizes(io::CodedOutputStream* output) const override;
  uint8* SerializeWithCachedSizesToArray(uint8* target) const override;
  int GetCachedSize() const override { return cached_size_; }
  void CopyFrom(const Message& from) override;
  void MergeFrom(const Message& from) override;
  Metadata GetMetadata() const override;
  void CopyFrom(const UninterpretedOption_NamePart& from);
  void MergeFrom(const UninterpretedOption_NamePart& from);

  const UnknownFieldSet& unknown_fields() const { return unknown_fields_; }
  UnknownFieldSet* mutable_unknown_fields() { return &unknown_fields_; }

  // required string name_part = 1;
  bool has_name_part() const;
  void clear_name_part();
  const std::string& name_part() const;
  // Stores the part without parentheses; those are expressed through is_extension. A name with
  // dots inside parentheses stays one part.
  void set_name_part(const std::string& value);
  void set_name_part(const char* value);
  std::string* mutable_name_part();
  // Sets or clears the presence bit alone.
  void set_has_name_part();
  void clear_has_name_part();

  // required bool is_extension = 2;
  bool has_is_extension() const;
  void clear_is_extension();
  bool is_extension() const;
  // Has to be called for ordinary parts too, with false. Leaving it out gives the same value when
  // read, but the required field is then missing and IsInitialized() fails.
  void set_is_extension(bool value);
  // Sets or clears the presence bit alone.
  void set_has_is_extension();
  void clear_has_is_extension();

 private:
  friend void protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_ShutdownFile_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_AssignDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();

  void SetCachedSize(int size) const override { cached_size_ = size; }
  void InitFields();
  void FreeFields();

  UnknownFieldSet unknown_fields_;
  std::string* name_part_;
  bool is_extension_;
  mutable int cached_size_;
  // Two required fields with bits 0x1 and 0x2. The part is complete when (has_bits_[0] & 0x3) ==
  // 0x3.
  uint32 has_bits_[1];

  static UninterpretedOption_NamePart* default_instance_;
};

// Where the pieces of a schema file stood in its source text, as a flat list of locations. Each
// location names its target by a path, so this message can be left out or cleared without touching
// the declarations it describes.
class SourceCodeInfo final : public Message {
 public:
  SourceCodeInfo();
  ~SourceCodeInfo() override;

  using Location = SourceCodeInfo_Location;

  static const SourceCodeInfo& default_instance();

  SourceCodeInfo* New() const override;
  void Clear() override;
  bool IsInitialized() const override;
  bool MergePartialFromCodedStream(io::CodedInputStream* input) override;
  int ByteSize() const override;
  void SerializeWithCachedSizes(io::CodedOutputStream* output) const override;
  uint8* SerializeWithCachedSizesToArray(uint8* target) const override;
  int GetCachedSize() const override { return cached_size_; }
  void CopyFrom(const Message& from) override;
  void MergeFrom(const Message& from) override;
  Metadata GetMetadata() const override;
  void CopyFrom(const SourceCodeInfo& from);
  void MergeFrom(const SourceCodeInfo& from);

  const UnknownFieldSet& unknown_fields() const { return unknown_fields_; }
  UnknownFieldSet* mutable_unknown_fields() { return &unknown_fields_; }

  // repeated SourceCodeInfo_Location location = 1;
  int location_size() const;
  void clear_location();
  const SourceCodeInfo_Location& location(int index) const;
  SourceCodeInfo_Location* mutable_location(int index);
  // Adds a location with an empty path. An empty path is meaningful, as it stands for the file
  // itself, so a location meant for a declaration must have its path filled in.
  SourceCodeInfo_Location* add_location();
  const RepeatedPtrField<SourceCodeInfo_Location>& location() const;
  RepeatedPtrField<SourceCodeInfo_Location>* mutable_location();

 private:
  friend void protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_ShutdownFile_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_AssignDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();

  void SetCachedSize(int size) const override { cached_size_ = size; }
  void InitFields();
  void FreeFields();

  UnknownFieldSet unknown_fields_;
  RepeatedPtrField<SourceCodeInfo_Location> location_;
  mutable int cached_size_;
  uint32 has_bits_[1];

  static SourceCodeInfo* default_instance_;
};

// One stretch of source text together with what it declares and the comments around it. The path
// leads from the FileDescriptorProto to the declaration and the span gives the position in the
// text. The two number lists go by their size, and the two comment strings have presence bits.
class SourceCodeInfo_Location final : public Message {
 public:
  SourceCodeInfo_Location();
  ~SourceCodeInfo_Location() override;

  static const SourceCodeInfo_Location& default_instance();

  SourceCodeInfo_Location* New() const override;
  void Clear() override;
  bool IsInitialized() const override;
  bool MergePartialFromCodedStream(io::CodedInputStream* input) override;
  int ByteSize() const override;
  void SerializeWithCachedSizes(io::CodedOutputStream* output) const override;
  uint8* SerializeWithCachedSizesToArray(uint8* target) const override;
  int GetCachedSize() const override { return cached_size_; }
  void CopyFrom(const Message& from) override;
  void MergeFrom(const Message& from) override;
  Metadata GetMetadata() const override;
  void CopyFrom(const SourceCodeInfo_Location& from);
  void MergeFrom(const SourceCodeInfo_Location& from);

  const UnknownFieldSet& unknown_fields() const { return unknown_fields_; }
  UnknownFieldSet* mutable_unknown_fields() { return &unknown_fields_; }

  // repeated int32 path = 1;
  int path_size() const;
  // The path alternates field numbers and list indexes, starting at FileDescriptorProto. With the
  // numbers in this schema, 5, 0, 2, 1 means enum_type (number 5) entry 0, then value (number 2)
  // entry 1: the second value of the first enum in the file.
  void clear_path();
  ::vorlix::protobuf::int32 path(int index) const;
  void set_path(int index, ::vorlix::protobuf::int32 value);
  // Numbers must be added from the outside in, since the order is the meaning. Inserting a
  // declaration ahead of others changes their indexes, so paths made earlier then point at the
  // wrong entry.
  void add_path(::vorlix::protobuf::int32 value);
  const RepeatedField<::vorlix::protobuf::int32>& path() const;
  RepeatedField<::vorlix::protobuf::int32>* mutable_path();

  // repeated int32 span = 2;
  int span_size() const;
  // The span has three or four numbers, counted from zero: start line, start column, end line, end
  // column, with the end line left out when it equals the start line. So 4, 2, 20 lies on one
  // line, and 4, 2, 6, 3 reaches across three.
  void clear_span();
  ::vorlix::protobuf::int32 span(int index) const;
  void set_span(int index, ::vorlix::protobuf::int32 value);
  void add_span(::vorlix::protobuf::int32 value);
  const RepeatedField<::vorlix::protobuf::int32>& span() const;
  RepeatedField<::vorlix::protobuf::int32>* mutable_span();

  // optional string leading_comments = 3;
  bool has_leading_comments() const;
  void clear_leading_comments();
  const std::string& leading_comments() const;
  void set_leading_comments(const std::string& value);
  void set_leading_comments(const char* value);
  std::string* mutable_leading_comments();
  // Sets or clears the presence bit alone.
  void set_has_leading_comments();
  void clear_has_leading_comments();

  // optional string trailing_comments = 4;
  bool has_trailing_comments() const;
  void clear_trailing_comments();
  const std::string& trailing_comments() const;
  void set_trailing_comments(const std::string& value);
  void set_trailing_comments(const char* value);
  std::string* mutable_trailing_comments();
  // Sets or clears the presence bit alone.
  void set_has_trailing_comments();
  void clear_has_trailing_comments();

 private:
  friend void protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_ShutdownFile_vorlix_2fprotobuf_2fdescriptor_2eproto();
  friend void protobuf_AssignDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();

  void SetCachedSize(int size) const override { cached_size_ = size; }
  void InitFields();
  void FreeFields();

  UnknownFieldSet unknown_fields_;
  RepeatedField<::vorlix::protobuf::int32> path_;
  // The encoded length of the path numbers without tag and length prefix. A packed list is written
  // as one block with its length in front, so the size pass leaves the number here for the write
  // pass. It is as short-lived as cached_size_ and is stale after any change to path_.
  mutable int path_cached_byte_size_ = 0;
  RepeatedField<::vorlix::protobuf::int32> span_;
  // The same for the span. Each packed list needs its own length because both are written
  // separately, and cached_size_ covers the whole message.
  mutable int span_cached_byte_size_ = 0;
  std::string* leading_comments_;
  std::string* trailing_comments_;
  mutable int cached_size_;
  // The lists path and span hold the first two places, so leading_comments has bit 0x4 and
  // trailing_comments 0x8. A location with both comments has 0xC.
  uint32 has_bits_[1];

  static SourceCodeInfo_Location* default_instance_;
};

// ------------------------------------------------------------ accessors

inline int FileDescriptorSet::file_size() const { return file_.size(); }
// The accessors stand after all the classes because many of them need complete types:
// FileDescriptorProto, for instance, creates a FileOptions, which is defined much later. They are
// inline so that the header can be included in several source files without duplicate definitions.
inline void FileDescriptorSet::clear_file() { file_.Clear(); }
// The reference points into the list. It is good for as long as that element stays there, so copy
// the message if it has to outlive a clear or the set itself.
inline const FileDescriptorProto& FileDescriptorSet::file(int index) const { return file_.Get(index); }
inline FileDescriptorProto* FileDescriptorSet::mutable_file(int index) { return file_.Mutable(index); }
inline FileDescriptorProto* FileDescriptorSet::add_file() { return file_.Add(); }
inline const RepeatedPtrField<FileDescriptorProto>& FileDescriptorSet::file() const { return file_; }
// Gives the container itself, for operations the accessors do not offer, such as removing or
// reordering elements. There is no presence bit to update for a repeated field, so changing it
// directly is enough.
inline RepeatedPtrField<FileDescriptorProto>* FileDescriptorSet::mutable_file() { return &file_; }

// The mask is fixed by the field's place in the declaration: place n, counted from 0, has the mask
// 1 << n. The has, set_has and clear_has methods of a field must use the same mask, and so must
// the reflection object that reads this word.
inline bool FileDescriptorProto::has_name() const { return (has_bits_[0] & 0x00000001u) != 0; }
inline void FileDescriptorProto::set_has_name() { has_bits_[0] |= 0x00000001u; }
// Inverting the mask keeps the other fields' bits. With name, package and options set the word is
// 0x203; taking name away gives 0x203 & 0xFFFFFFFE = 0x202.
inline void FileDescriptorProto::clear_has_name() { has_bits_[0] &= ~0x00000001u; }
inline void FileDescriptorProto::clear_name() {
  // The test protects the shared empty string, which other messages point to as well and which
  // must not be written to. If the pointer is still the shared one, the value is already empty and
  // there is nothing to do.
  if (name_ != internal::EmptyStringPointer()) name_->clear();
  clear_has_name();
}
// Safe to call without has_name(), because an unset field points to the shared empty string. A
// reference taken in that state keeps referring to the shared string, so it does not show a value
// set later; fetch it again after a first write.
inline const std::string& FileDescriptorProto::name() const { return *name_; }
inline std::string* FileDescriptorProto::mutable_name() {
  set_has_name();
  // The first write gives the message a string of its own. Without this step the caller would
  // write into the shared empty string, and unset string fields in other messages would suddenly
  // read as that text. Later calls find an own string and reuse it.
  if (name_ == internal::EmptyStringPointer()) name_ = new std::string;
  return name_;
}
// Goes through mutable_name(), so the presence bit and the allocation are handled in one place.
// The order also makes set_name(x.name()) work when x has no name: the source is then the shared
// string, which is copied into the new one.
inline void FileDescriptorProto::set_name(const std::string& value) { *mutable_name() = value; }
inline void FileDescriptorProto::set_name(const char* value) { *mutable_name() = value; }
inline bool FileDescriptorProto::has_package() const { return (has_bits_[0] & 0x00000002u) != 0; }
inline void FileDescriptorProto::set_has_package() { has_bits_[0] |= 0x00000002u; }
inline void FileDescriptorProto::clear_has_package() { has_bits_[0] &= ~0x00000002u; }
inline void FileDescriptorProto::clear_package() {
  // Emptying the string instead of deleting it keeps the pointer valid, and a message that is
  // cleared and refilled again and again does not allocate each time.
  if (package_ != internal::EmptyStringPointer()) package_->clear();
  clear_has_package();
}
inline const std::string& FileDescriptorProto::package() const { return *package_; }
inline std::string* FileDescriptorProto::mutable_package() {
  set_has_package();
  if (package_ == internal::EmptyStringPointer()) package_ = new std::string;
  return package_;
}
inline void FileDescriptorProto::set_package(const std::string& value) { *mutable_package() = value; }
inline void FileDescriptorProto::set_package(const char* value) { *mutable_package() = value; }
inline int FileDescriptorProto::dependency_size() const { return dependency_.size(); }
inline void FileDescriptorProto::clear_dependency() { dependency_.Clear(); }
inline const std::string& FileDescriptorProto::dependency(int index) const { return dependency_.Get(index); }
inline std::string* FileDescriptorProto::mutable_dependency(int index) { return dependency_.Mutable(index); }
// Replaces the text of an entry that already exists. The index is not extended on demand, so it
// has to be below dependency_size().
inline void FileDescriptorProto::set_dependency(int index, const std::string& value) { *dependency_.Mutable(index) = value; }
inline std::string* FileDescriptorProto::add_dependency() { return dependency_.Add(); }
// Add() makes the entry and the assignment copies the text into it. The entry exists from the
// moment of Add(), and its index is the size the list had before.
inline void FileDescriptorProto::add_dependency(const std::string& value) { *dependency_.Add() = value; }
inline const RepeatedPtrField<std::string>& FileDescriptorProto::dependency() const { return dependency_; }
inline RepeatedPtrField<std::string>* FileDescriptorProto::mutable_dependency() { return &dependency_; }
inline int FileDescriptorProto::public_dependency_size() const { return public_dependency_.size(); }
inline void FileDescriptorProto::clear_public_dependency() { public_dependency_.Clear(); }
inline ::vorlix::protobuf::int32 FileDescriptorProto::public_dependency(int index) const { return public_dependency_.Get(index); }
// Changes one position number in place. The entry refers to dependency by position, so it keeps
// its value, and changes its meaning, if that list is rearranged.
inline void FileDescriptorProto::set_public_dependency(int index, ::vorlix::protobuf::int32 value) { public_dependency_.Set(index, value); }
inline void FileDescriptorProto::add_public_dependency(::vorlix::protobuf::int32 value) { public_dependency_.Add(value); }
inline const RepeatedField<::vorlix::protobuf::int32>& FileDescriptorProto::public_dependency() const { return public_dependency_; }
inline RepeatedField<::vorlix::protobuf::int32>* FileDescriptorProto::mutable_public_dependency() { return &public_dependency_; }
inline int FileDescriptorProto::weak_dependency_size() const { return weak_dependency_.size(); }
inline void FileDescriptorProto::clear_weak_dependency() { weak_dependency_.Clear(); }
inline ::vorlix::protobuf::int32 FileDescriptorProto::weak_dependency(int index) const { return weak_dependency_.Get(index); }
inline void FileDescriptorProto::set_weak_dependency(int index, ::vorlix::protobuf::int32 value) { weak_dependency_.Set(index, value); }
inline void FileDescriptorProto::add_weak_dependency(::vorlix::protobuf::int32 value) { weak_dependency_.Add(value); }
inline const RepeatedField<::vorlix::protobuf::int32>& FileDescriptorProto::weak_dependency() const { return weak_dependency_; }
inline RepeatedField<::vorlix::protobuf::int32>* FileDescriptorProto::mutable_weak_dependency() { return &weak_dependency_; }
inline int FileDescriptorProto::message_type_size() const { return message_type_.size(); }
inline void FileDescriptorProto::clear_message_type() { message_type_.Clear(); }
inline const DescriptorProto& FileDescriptorProto::message_type(int index) const { return message_type_.Get(index); }
inline DescriptorProto* FileDescriptorProto::mutable_message_type(int index) { return message_type_.Mutable(index); }
// The element is created by the container and not here, so the complete DescriptorProto class has
// to be known at this point; it is, because the accessors follow the class definitions.
inline DescriptorProto* FileDescriptorProto::add_message_type() { return message_type_.Add(); }
inline const RepeatedPtrField<DescriptorProto>& FileDescriptorProto::message_type() const { return message_type_; }
inline RepeatedPtrField<DescriptorProto>* FileDescriptorProto::mutable_message_type() { return &message_type_; }
inline int FileDescriptorProto::enum_type_size() const { return enum_type_.size(); }
inline void FileDescriptorProto::clear_enum_type() { enum_type_.Clear(); }
inline const EnumDescriptorProto& FileDescriptorProto::enum_type(int index) const { return enum_type_.Get(index); }
inline EnumDescriptorProto* FileDescriptorProto::mutable_enum_type(int index) { return enum_type_.Mutable(index); }
inline EnumDescriptorProto* FileDescriptorProto::add_enum_type() { return enum_type_.Add(); }
inline const RepeatedPtrField<EnumDescriptorProto>& FileDescriptorProto::enum_type() const { return enum_type_; }
inline RepeatedPtrField<EnumDescriptorProto>* FileDescriptorProto::mutable_enum_type() { return &enum_type_; }
inline int FileDescriptorProto::service_size() const { return service_.size(); }
inline void FileDescriptorProto::clear_service() { service_.Clear(); }
inline const ServiceDescriptorProto& FileDescriptorProto::service(int index) const { return service_.Get(index); }
inline ServiceDescriptorProto* FileDescriptorProto::mutable_service(int index) { return service_.Mutable(index); }
inline ServiceDescriptorProto* FileDescriptorProto::add_service() { return service_.Add(); }
inline const RepeatedPtrField<ServiceDescriptorProto>& FileDescriptorProto::service() const { return service_; }
inline RepeatedPtrField<ServiceDescriptorProto>* FileDescriptorProto::mutable_service() { return &service_; }
inline int FileDescriptorProto::extension_size() const { return extension_.size(); }
inline void FileDescriptorProto::clear_extension() { extension_.Clear(); }
inline const FieldDescriptorProto& FileDescriptorProto::extension(int index) const { return extension_.Get(index); }
inline FieldDescriptorProto* FileDescriptorProto::mutable_extension(int index) { return extension_.Mutable(index); }
inline FieldDescriptorProto* FileDescriptorProto::add_extension() { return extension_.Add(); }
inline const RepeatedPtrField<FieldDescriptorProto>& FileDescriptorProto::extension() const { return extension_; }
inline RepeatedPtrField<FieldDescriptorProto>* FileDescriptorProto::mutable_extension() { return &extension_; }
// Tenth in the declaration, so the mask is 1 << 9 = 0x200, although the field number is 8. The
// masks between package (0x2) and this one belong to the seven repeated fields.
inline bool FileDescriptorProto::has_options() const { return (has_bits_[0] & 0x00000200u) != 0; }
// Sets the bit without creating the object. If options_ is still null at that moment,
// has_options() is true while options() returns the default options; mutable_options() does both
// steps.
inline void FileDescriptorProto::set_has_options() { has_bits_[0] |= 0x00000200u; }
inline void FileDescriptorProto::clear_has_options() { has_bits_[0] &= ~0x00000200u; }
inline void FileDescriptorProto::clear_options() {
  // Naming the class in the call picks FileOptions::Clear() directly and skips the virtual lookup.
  // That is correct because FileOptions is final, so the object cannot be of a derived class. A
  // null pointer means there is nothing to empty.
  if (options_ != nullptr) options_->FileOptions::Clear();
  clear_has_options();
}
// Readers get a valid reference in any case: their own object if there is one, otherwise the one
// held by the default instance. This needs default_instance_ to exist with its options_ filled in.
// After a clear the own object still exists, so it is that one, now empty, which is returned.
inline const FileOptions& FileDescriptorProto::options() const { return options_ != nullptr ? *options_ : *default_instance_->options_; }
inline FileOptions* FileDescriptorProto::mutable_options() {
  set_has_options();
  // Null is the sign for not yet created, where the string fields use the shared empty string
  // instead. The object is made once, so repeated calls return the same pointer and changes add
  // up.
  if (options_ == nullptr) options_ = new FileOptions;
  return options_;
}
// The eleventh and last declared field, hence 1 << 10 = 0x400, while its number is 9. The lists
// numbered 10 and 11 were declared earlier and have lower places.
inline bool FileDescriptorProto::has_source_code_info() const { return (has_bits_[0] & 0x00000400u) != 0; }
inline void FileDescriptorProto::set_has_source_code_info() { has_bits_[0] |= 0x00000400u; }
inline void FileDescriptorProto::clear_has_source_code_info() { has_bits_[0] &= ~0x00000400u; }
inline void FileDescriptorProto::clear_source_code_info() {
  if (source_code_info_ != nullptr) source_code_info_->SourceCodeInfo::Clear();
  clear_has_source_code_info();
}
// A file parsed without source positions returns the empty default here, so a loop over its
// locations simply runs zero times and needs no presence check first.
inline const SourceCodeInfo& FileDescriptorProto::source_code_info() const { return source_code_info_ != nullptr ? *source_code_info_ : *default_instance_->source_code_info_; }
inline SourceCodeInfo* FileDescriptorProto::mutable_source_code_info() {
  set_has_source_code_info();
  if (source_code_info_ == nullptr) source_code_info_ = new SourceCodeInfo;
  return source_code_info_;
}

inline bool DescriptorProto::has_name() const { return (has_bits_[0] & 0x00000001u) != 0; }
inline void DescriptorProto::set_has_name() { has_bits_[0] |= 0x00000001u; }
inline void DescriptorProto::clear_has_name() { has_bits_[0] &= ~0x00000001u; }
inline void DescriptorProto::clear_name() {
  if (name_ != internal::EmptyStringPointer()) name_->clear();
  clear_has_name();
}
inline const std::string& DescriptorProto::name() const { return *name_; }
inline std::string* DescriptorProto::mutable_name() {
  set_has_name();
  if (name_ == internal::EmptyStringPointer()) name_ = new std::string;
  return name_;
}
inline void DescriptorProto::set_name(const std::string& value) { *mutable_name() = value; }
inline void DescriptorProto::set_name(const char* value) { *mutable_name() = value; }
inline int DescriptorProto::field_size() const { return field_.size(); }
inline void DescriptorProto::clear_field() { field_.Clear(); }
inline const FieldDescriptorProto& DescriptorProto::field(int index) const { return field_.Get(index); }
inline FieldDescriptorProto* DescriptorProto::mutable_field(int index) { return field_.Mutable(index); }
// Appends one field description at the end. The position in this list is not the field number;
// that has to be set on the returned object with set_number().
inline FieldDescriptorProto* DescriptorProto::add_field() { return field_.Add(); }
inline const RepeatedPtrField<FieldDescriptorProto>& DescriptorProto::field() const { return field_; }
inline RepeatedPtrField<FieldDescriptorProto>* DescriptorProto::mutable_field() { return &field_; }
inline int DescriptorProto::extension_size() const { return extension_.size(); }
inline void DescriptorProto::clear_extension() { extension_.Clear(); }
inline const FieldDescriptorProto& DescriptorProto::extension(int index) const { return extension_.Get(index); }
inline FieldDescriptorProto* DescriptorProto::mutable_extension(int index) { return extension_.Mutable(index); }
inline FieldDescriptorProto* DescriptorProto::add_extension() { return extension_.Add(); }
inline const RepeatedPtrField<FieldDescriptorProto>& DescriptorProto::extension() const { return extension_; }
inline RepeatedPtrField<FieldDescriptorProto>* DescriptorProto::mutable_extension() { return &extension_; }
inline int DescriptorProto::nested_type_size() const { return nested_type_.size(); }
inline void DescriptorProto::clear_nested_type() { nested_type_.Clear(); }
inline const DescriptorProto& DescriptorProto::nested_type(int index) const { return nested_type_.Get(index); }
inline DescriptorProto* DescriptorProto::mutable_nested_type(int index) { return nested_type_.Mutable(index); }
// The returned object is of the same class as its parent, so a tree of any depth can be built by
// calling this on each result in turn.
inline DescriptorProto* DescriptorProto::add_nested_type() { return nested_type_.Add(); }
inline const RepeatedPtrField<DescriptorProto>& DescriptorProto::nested_type() const { return nested_type_; }
inline RepeatedPtrField<DescriptorProto>* DescriptorProto::mutable_nested_type() { return &nested_type_; }
inline int DescriptorProto::enum_type_size() const { return enum_type_.size(); }
inline void DescriptorProto::clear_enum_type() { enum_type_.Clear(); }
inline const EnumDescriptorProto& DescriptorProto::enum_type(int index) const { return enum_type_.Get(index); }
inline EnumDescriptorProto* DescriptorProto::mutable_enum_type(int index) { return enum_type_.Mutable(index); }
inline EnumDescriptorProto* DescriptorProto::add_enum_type() { return enum_type_.Add(); }
inline const RepeatedPtrField<EnumDescriptorProto>& DescriptorProto::enum_type() const { return enum_type_; }
inline RepeatedPtrField<EnumDescriptorProto>* DescriptorProto::mutable_enum_type() { return &enum_type_; }
inline int DescriptorProto::extension_range_size() const { return extension_range_.size(); }
inline void DescriptorProto::clear_extension_range() { extension_range_.Clear(); }
inline const DescriptorProto_ExtensionRange& DescriptorProto::extension_range(int index) const { return extension_range_.Get(index); }
inline DescriptorProto_ExtensionRange* DescriptorProto::mutable_extension_range(int index) { return extension_range_.Mutable(index); }
inline DescriptorProto_ExtensionRange* DescriptorProto::add_extension_range() { return extension_range_.Add(); }
inline const RepeatedPtrField<DescriptorProto_ExtensionRange>& DescriptorProto::extension_range() const { return extension_range_; }
inline RepeatedPtrField<DescriptorProto_ExtensionRange>* DescriptorProto::mutable_extension_range() { return &extension_range_; }
// Seventh in the declaration, so the mask is 1 << 6 = 0x40. The places from 0x2 to 0x20 belong to
// the five lists between name and options.
inline bool DescriptorProto::has_options() const { return (has_bits_[0] & 0x00000040u) != 0; }
inline void DescriptorProto::set_has_options() { has_bits_[0] |= 0x00000040u; }
inline void DescriptorProto::clear_has_options() { has_bits_[0] &= ~0x00000040u; }
inline void DescriptorProto::clear_options() {
  if (options_ != nullptr) options_->MessageOptions::Clear();
  clear_has_options();
}
// The fallback is DescriptorProto's own default instance and its MessageOptions. Each class with
// an options field does the same with its own default, so none of these getters depends on another
// descriptor class being used first.
inline const MessageOptions& DescriptorProto::options() const { return options_ != nullptr ? *options_ : *default_instance_->options_; }
inline MessageOptions* DescriptorProto::mutable_options() {
  set_has_options();
  if (options_ == nullptr) options_ = new MessageOptions;
  return options_;
}

inline bool DescriptorProto_ExtensionRange::has_start() const { return (has_bits_[0] & 0x00000001u) != 0; }
inline void DescriptorProto_ExtensionRange::set_has_start() { has_bits_[0] |= 0x00000001u; }
inline void DescriptorProto_ExtensionRange::clear_has_start() { has_bits_[0] &= ~0x00000001u; }
inline void DescriptorProto_ExtensionRange::clear_start() {
  // A scalar has no allocated storage, so the default is simply written back. Both steps are
  // needed: the getter returns the member without looking at the bit and would otherwise still
  // show the old number.
  start_ = 0;
  clear_has_start();
}
inline ::vorlix::protobuf::int32 DescriptorProto_ExtensionRange::start() const { return start_; }
// Marks the field and stores the number; the two steps do not depend on each other. No comparison
// is made with end, so the bounds can be set in either order.
inline void DescriptorProto_ExtensionRange::set_start(::vorlix::protobuf::int32 value) {
  set_has_start();
  start_ = value;
}
inline bool DescriptorProto_ExtensionRange::has_end() const { return (has_bits_[0] & 0x00000002u) != 0; }
inline void DescriptorProto_ExtensionRange::set_has_end() { has_bits_[0] |= 0x00000002u; }
inline void DescriptorProto_ExtensionRange::clear_has_end() { has_bits_[0] &= ~0x00000002u; }
inline void DescriptorProto_ExtensionRange::clear_end() {
  // Returns the bound to 0. A range with start 100 whose end was cleared reads as 100 and 0, so
  // code that uses ranges has to expect an end below the start or ask has_end().
  end_ = 0;
  clear_has_end();
}
inline ::vorlix::protobuf::int32 DescriptorProto_ExtensionRange::end() const { return end_; }
inline void DescriptorProto_ExtensionRange::set_end(::vorlix::protobuf::int32 value) {
  set_has_end();
  end_ = value;
}

inline bool FieldDescriptorProto::has_name() const { return (has_bits_[0] & 0x00000001u) != 0; }
inline void FieldDescriptorProto::set_has_name() { has_bits_[0] |= 0x00000001u; }
inline void FieldDescriptorProto::clear_has_name() { has_bits_[0] &= ~0x00000001u; }
inline void FieldDescriptorProto::clear_name() {
  if (name_ != internal::EmptyStringPointer()) name_->clear();
  clear_has_name();
}
inline const std::string& FieldDescriptorProto::name() const { return *name_; }
inline std::string* FieldDescriptorProto::mutable_name() {
  set_has_name();
  if (name_ == internal::EmptyStringPointer()) name_ = new std::string;
  return name_;
}
inline void FieldDescriptorProto::set_name(const std::string& value) { *mutable_name() = value; }
inline void FieldDescriptorProto::set_name(const char* value) { *mutable_name() = value; }
inline bool FieldDescriptorProto::has_number() const { return (has_bits_[0] & 0x00000002u) != 0; }
inline void FieldDescriptorProto::set_has_number() { has_bits_[0] |= 0x00000002u; }
inline void FieldDescriptorProto::clear_has_number() { has_bits_[0] &= ~0x00000002u; }
inline void FieldDescriptorProto::clear_number() {
  // Zero stands for unset here. It is not a legal field number, so a field that reads 0 has not
  // been given one properly, whether or not the bit is set.
  number_ = 0;
  clear_has_number();
}
inline ::vorlix::protobuf::int32 FieldDescriptorProto::number() const { return number_; }
inline void FieldDescriptorProto::set_number(::vorlix::protobuf::int32 value) {
  set_has_number();
  number_ = value;
}
inline bool FieldDescriptorProto::has_label() const { return (has_bits_[0] & 0x00000004u) != 0; }
inline void FieldDescriptorProto::set_has_label() { has_bits_[0] |= 0x00000004u; }
inline void FieldDescriptorProto::clear_has_label() { has_bits_[0] &= ~0x00000004u; }
inline void FieldDescriptorProto::clear_label() {
  // The value 1 is LABEL_OPTIONAL, the first label. Writing 0 instead would leave the member with
  // a value that names no label.
  label_ = static_cast<FieldDescriptorProto_Label>(1);
  clear_has_label();
}
inline FieldDescriptorProto_Label FieldDescriptorProto::label() const { return label_; }
inline void FieldDescriptorProto::set_label(FieldDescriptorProto_Label value) {
  set_has_label();
  label_ = value;
}
inline bool FieldDescriptorProto::has_type() const { return (has_bits_[0] & 0x00000008u) != 0; }
inline void FieldDescriptorProto::set_has_type() { has_bits_[0] |= 0x00000008u; }
inline void FieldDescriptorProto::clear_has_type() { has_bits_[0] &= ~0x00000008u; }
inline void FieldDescriptorProto::clear_type() {
  // The value 1 is TYPE_DOUBLE, which is a default in the technical sense only. It does not mean
  // that the field is a double, and has_type() must be asked before the value is believed.
  type_ = static_cast<FieldDescriptorProto_Type>(1);
  clear_has_type();
}
inline FieldDescriptorProto_Type FieldDescriptorProto::type() const { return type_; }
inline void FieldDescriptorProto::set_type(FieldDescriptorProto_Type value) {
  set_has_type();
  // Kept as passed in. Setting the kind does not alter type_name, so changing a message field to
  // an int32 field also takes a clear_type_name().
  type_ = value;
}
inline bool FieldDescriptorProto::has_type_name() const { return (has_bits_[0] & 0x00000010u) != 0; }
inline void FieldDescriptorProto::set_has_type_name() { has_bits_[0] |= 0x00000010u; }
inline void FieldDescriptorProto::clear_has_type_name() { has_bits_[0] &= ~0x00000010u; }
inline void FieldDescriptorProto::clear_type_name() {
  if (type_name_ != internal::EmptyStringPointer()) type_name_->clear();
  clear_has_type_name();
}
inline const std::string& FieldDescriptorProto::type_name() const { return *type_name_; }
inline std::string* FieldDescriptorProto::mutable_type_name() {
  set_has_type_name();
  if (type_name_ == internal::EmptyStringPointer()) type_name_ = new std::string;
  return type_name_;
}
inline void FieldDescriptorProto::set_type_name(const std::string& value) { *mutable_type_name() = value; }
inline void FieldDescriptorProto::set_type_name(const char* value) { *mutable_type_name() = value; }
// Sixth in the declaration, mask 1 << 5 = 0x20, though the field number is 2. Deriving the mask
// from the number would hit the bit of another field.
inline bool FieldDescriptorProto::has_extendee() const { return (has_bits_[0] & 0x00000020u) != 0; }
inline void FieldDescriptorProto::set_has_extendee() { has_bits_[0] |= 0x00000020u; }
inline void FieldDescriptorProto::clear_has_extendee() { has_bits_[0] &= ~0x00000020u; }
inline void FieldDescriptorProto::clear_extendee() {
  if (extendee_ != internal::EmptyStringPointer()) extendee_->clear();
  clear_has_extendee();
}
inline const std::string& FieldDescriptorProto::extendee() const { return *extendee_; }
inline std::string* FieldDescriptorProto::mutable_extendee() {
  set_has_extendee();
  if (extendee_ == internal::EmptyStringPointer()) extendee_ = new std::string;
  return extendee_;
}
inline void FieldDescriptorProto::set_extendee(const std::string& value) { *mutable_extendee() = value; }
inline void FieldDescriptorProto::set_extendee(const char* value) { *mutable_extendee() = value; }
inline bool FieldDescriptorProto::has_default_value() const { return (has_bits_[0] & 0x00000040u) != 0; }
inline void FieldDescriptorProto::set_has_default_value() { has_bits_[0] |= 0x00000040u; }
inline void FieldDescriptorProto::clear_has_default_value() { has_bits_[0] &= ~0x00000040u; }
inline void FieldDescriptorProto::clear_default_value() {
  // After this the value is empty and the bit is gone, which means no default. To give a string
  // field an empty default on purpose, call set_default_value("") instead, which leaves the bit
  // set.
  if (default_value_ != internal::EmptyStringPointer()) default_value_->clear();
  clear_has_default_value();
}
inline const std::string& FieldDescriptorProto::default_value() const { return *default_value_; }
inline std::string* FieldDescriptorProto::mutable_default_value() {
  set_has_default_value();
  if (default_value_ == internal::EmptyStringPointer()) default_value_ = new std::string;
  return default_value_;
}
inline void FieldDescriptorProto::set_default_value(const std::string& value) { *mutable_default_value() = value; }
inline void FieldDescriptorProto::set_default_value(const char* value) { *mutable_default_value() = value; }
inline bool FieldDescriptorProto::has_options() const { return (has_bits_[0] & 0x00000080u) != 0; }
inline void FieldDescriptorProto::set_has_options() { has_bits_[0] |= 0x00000080u; }
inline void FieldDescriptorProto::clear_has_options() { has_bits_[0] &= ~0x00000080u; }
inline void FieldDescriptorProto::clear_options() {
  // The call empties the options in place, so packed, ctype and the others go back to their
  // defaults together with any extension values.
  if (options_ != nullptr) options_->FieldOptions::Clear();
  clear_has_options();
}
inline const FieldOptions& FieldDescriptorProto::options() const { return options_ != nullptr ? *options_ : *default_instance_->options_; }
inline FieldOptions* FieldDescriptorProto::mutable_options() {
  set_has_options();
  if (options_ == nullptr) options_ = new FieldOptions;
  return options_;
}

inline bool EnumDescriptorProto::has_name() const { return (has_bits_[0] & 0x00000001u) != 0; }
inline void EnumDescriptorProto::set_has_name() { has_bits_[0] |= 0x00000001u; }
inline void EnumDescriptorProto::clear_has_name() { has_bits_[0] &= ~0x00000001u; }
inline void EnumDescriptorProto::clear_name() {
  if (name_ != internal::EmptyStringPointer()) name_->clear();
  clear_has_name();
}
inline const std::string& EnumDescriptorProto::name() const { return *name_; }
inline std::string* EnumDescriptorProto::mutable_name() {
  set_has_name();
  if (name_ == internal::EmptyStringPointer()) name_ = new std::string;
  return name_;
}
inline void EnumDescriptorProto::set_name(const std::string& value) { *mutable_name() = value; }
inline void EnumDescriptorProto::set_name(const char* value) { *mutable_name() = value; }
inline int EnumDescriptorProto::value_size() const { return value_.size(); }
inline void EnumDescriptorProto::clear_value() { value_.Clear(); }
inline const EnumValueDescriptorProto& EnumDescriptorProto::value(int index) const { return value_.Get(index); }
inline EnumValueDescriptorProto* EnumDescriptorProto::mutable_value(int index) { return value_.Mutable(index); }
// The new entry has neither name nor number. Its number reads as 0 until it is set, and it is not
// derived from the position in the list.
inline EnumValueDescriptorProto* EnumDescriptorProto::add_value() { return value_.Add(); }
inline const RepeatedPtrField<EnumValueDescriptorProto>& EnumDescriptorProto::value() const { return value_; }
inline RepeatedPtrField<EnumValueDescriptorProto>* EnumDescriptorProto::mutable_value() { return &value_; }
// The list value takes the second place, 0x2, so options has the third, 0x4.
// EnumValueDescriptorProto and ServiceDescriptorProto also have their options at 0x4, but each in
// a word of its own.
inline bool EnumDescriptorProto::has_options() const { return (has_bits_[0] & 0x00000004u) != 0; }
inline void EnumDescriptorProto::set_has_options() { has_bits_[0] |= 0x00000004u; }
inline void EnumDescriptorProto::clear_has_options() { has_bits_[0] &= ~0x00000004u; }
inline void EnumDescriptorProto::clear_options() {
  if (options_ != nullptr) options_->EnumOptions::Clear();
  clear_has_options();
}
// When no options were given, the EnumOptions returned here come from the default instance, so
// allow_alias() on the result follows that class's default of true.
inline const EnumOptions& EnumDescriptorProto::options() const { return options_ != nullptr ? *options_ : *default_instance_->options_; }
inline EnumOptions* EnumDescriptorProto::mutable_options() {
  set_has_options();
  if (options_ == nullptr) options_ = new EnumOptions;
  return options_;
}

inline bool EnumValueDescriptorProto::has_name() const { return (has_bits_[0] & 0x00000001u) != 0; }
inline void EnumValueDescriptorProto::set_has_name() { has_bits_[0] |= 0x00000001u; }
inline void EnumValueDescriptorProto::clear_has_name() { has_bits_[0] &= ~0x00000001u; }
inline void EnumValueDescriptorProto::clear_name() {
  if (name_ != internal::EmptyStringPointer()) name_->clear();
  clear_has_name();
}
inline const std::string& EnumValueDescriptorProto::name() const { return *name_; }
inline std::string* EnumValueDescriptorProto::mutable_name() {
  set_has_name();
  if (name_ == internal::EmptyStringPointer()) name_ = new std::string;
  return name_;
}
inline void EnumValueDescriptorProto::set_name(const std::string& value) { *mutable_name() = value; }
inline void EnumValueDescriptorProto::set_name(const char* value) { *mutable_name() = value; }
inline bool EnumValueDescriptorProto::has_number() const { return (has_bits_[0] & 0x00000002u) != 0; }
inline void EnumValueDescriptorProto::set_has_number() { has_bits_[0] |= 0x00000002u; }
inline void EnumValueDescriptorProto::clear_has_number() { has_bits_[0] &= ~0x00000002u; }
inline void EnumValueDescriptorProto::clear_number() {
  // The cleared number reads as 0, which is also a perfectly good enum number. Only the bit
  // dropped in the next step shows that none was given.
  number_ = 0;
  clear_has_number();
}
inline ::vorlix::protobuf::int32 EnumValueDescriptorProto::number() const { return number_; }
inline void EnumValueDescriptorProto::set_number(::vorlix::protobuf::int32 value) {
  set_has_number();
  number_ = value;
}
inline bool EnumValueDescriptorProto::has_options() const { return (has_bits_[0] & 0x00000004u) != 0; }
inline void EnumValueDescriptorProto::set_has_options() { has_bits_[0] |= 0x00000004u; }
inline void EnumValueDescriptorProto::clear_has_options() { has_bits_[0] &= ~0x00000004u; }
inline void EnumValueDescriptorProto::clear_options() {
  if (options_ != nullptr) options_->EnumValueOptions::Clear();
  clear_has_options();
}
// Returns a reference that may belong to the default instance, shared by all messages of this
// class. It is const for that reason; use mutable_options() to get an object that may be changed.
inline const EnumValueOptions& EnumValueDescriptorProto::options() const { return options_ != nullptr ? *options_ : *default_instance_->options_; }
inline EnumValueOptions* EnumValueDescriptorProto::mutable_options() {
  set_has_options();
  if (options_ == nullptr) options_ = new EnumValueOptions;
  return options_;
}

inline bool ServiceDescriptorProto::has_name() const { return (has_bits_[0] & 0x00000001u) != 0; }
inline void ServiceDescriptorProto::set_has_name() { has_bits_[0] |= 0x00000001u; }
inline void ServiceDescriptorProto::clear_has_name() { has_bits_[0] &= ~0x00000001u; }
inline void ServiceDescriptorProto::clear_name() {
  if (name_ != internal::EmptyStringPointer()) name_->clear();
  clear_has_name();
}
inline const std::string& ServiceDescriptorProto::name() const { return *name_; }
inline std::string* ServiceDescriptorProto::mutable_name() {
  set_has_name();
  if (name_ == internal::EmptyStringPointer()) name_ = new std::string;
  return name_;
}
inline void ServiceDescriptorProto::set_name(const std::string& value) { *mutable_name() = value; }
inline void ServiceDescriptorProto::set_name(const char* value) { *mutable_name() = value; }
inline int ServiceDescriptorProto::method_size() const { return method_.size(); }
inline void ServiceDescriptorProto::clear_method() { method_.Clear(); }
inline const MethodDescriptorProto& ServiceDescriptorProto::method(int index) const { return method_.Get(index); }
inline MethodDescriptorProto* ServiceDescriptorProto::mutable_method(int index) { return method_.Mutable(index); }
// The service owns the returned method. Its index, method_size() - 1 right after this call, stays
// the same as long as no earlier method is removed or moved.
inline MethodDescriptorProto* ServiceDescriptorProto::add_method() { return method_.Add(); }
inline const RepeatedPtrField<MethodDescriptorProto>& ServiceDescriptorProto::method() const { return method_; }
inline RepeatedPtrField<MethodDescriptorProto>* ServiceDescriptorProto::mutable_method() { return &method_; }
inline bool ServiceDescriptorProto::has_options() const { return (has_bits_[0] & 0x00000004u) != 0; }
inline void ServiceDescriptorProto::set_has_options() { has_bits_[0] |= 0x00000004u; }
inline void ServiceDescriptorProto::clear_has_options() { has_bits_[0] &= ~0x00000004u; }
inline void ServiceDescriptorProto::clear_options() {
  if (options_ != nullptr) options_->ServiceOptions::Clear();
  clear_has_options();
}
inline const ServiceOptions& ServiceDescriptorProto::options() const { return options_ != nullptr ? *options_ : *default_instance_->options_; }
inline ServiceOptions* ServiceDescriptorProto::mutable_options() {
  set_has_options();
  if (options_ == nullptr) options_ = new ServiceOptions;
  return options_;
}

inline bool MethodDescriptorProto::has_name() const { return (has_bits_[0] & 0x00000001u) != 0; }
inline void MethodDescriptorProto::set_has_name() { has_bits_[0] |= 0x00000001u; }
inline void MethodDescriptorProto::clear_has_name() { has_bits_[0] &= ~0x00000001u; }
inline void MethodDescriptorProto::clear_name() {
  if (name_ != internal::EmptyStringPointer()) name_->clear();
  clear_has_name();
}
inline const std::string& MethodDescriptorProto::name() const { return *name_; }
inline std::string* MethodDescriptorProto::mutable_name() {
  set_has_name();
  if (name_ == internal::EmptyStringPointer()) name_ = new std::string;
  return name_;
}
inline void MethodDescriptorProto::set_name(const std::string& value) { *mutable_name() = value; }
inline void MethodDescriptorProto::set_name(const char* value) { *mutable_name() = value; }
inline bool MethodDescriptorProto::has_input_type() const { return (has_bits_[0] & 0x00000002u) != 0; }
inline void MethodDescriptorProto::set_has_input_type() { has_bits_[0] |= 0x00000002u; }
inline void MethodDescriptorProto::clear_has_input_type() { has_bits_[0] &= ~0x00000002u; }
inline void MethodDescriptorProto::clear_input_type() {
  if (input_type_ != internal::EmptyStringPointer()) input_type_->clear();
  clear_has_input_type();
}
inline const std::string& MethodDescriptorProto::input_type() const { return *input_type_; }
inline std::string* MethodDescriptorProto::mutable_input_type() {
  set_has_input_type();
  // Each string field makes its own object on first write, so a method with just a name allocates
  // one string and leaves the two type names on the shared empty one.
  if (input_type_ == internal::EmptyStringPointer()) input_type_ = new std::string;
  return input_type_;
}
inline void MethodDescriptorProto::set_input_type(const std::string& value) { *mutable_input_type() = value; }
inline void MethodDescriptorProto::set_input_type(const char* value) { *mutable_input_type() = value; }
inline bool MethodDescriptorProto::has_output_type() const { return (has_bits_[0] & 0x00000004u) != 0; }
inline void MethodDescriptorProto::set_has_output_type() { has_bits_[0] |= 0x00000004u; }
inline void MethodDescriptorProto::clear_has_output_type() { has_bits_[0] &= ~0x00000004u; }
inline void MethodDescriptorProto::clear_output_type() {
  if (output_type_ != internal::EmptyStringPointer()) output_type_->clear();
  clear_has_output_type();
}
inline const std::string& MethodDescriptorProto::output_type() const { return *output_type_; }
inline std::string* MethodDescriptorProto::mutable_output_type() {
  set_has_output_type();
  if (output_type_ == internal::EmptyStringPointer()) output_type_ = new std::string;
  return output_type_;
}
inline void MethodDescriptorProto::set_output_type(const std::string& value) { *mutable_output_type() = value; }
inline void MethodDescriptorProto::set_output_type(const char* value) { *mutable_output_type() = value; }
inline bool MethodDescriptorProto::has_options() const { return (has_bits_[0] & 0x00000008u) != 0; }
inline void MethodDescriptorProto::set_has_options() { has_bits_[0] |= 0x00000008u; }
inline void MethodDescriptorProto::clear_has_options() { has_bits_[0] &= ~0x00000008u; }
// Leaves the name and the two types alone. The MethodOptions object, if there is one, is emptied
// and kept for the next mutable_options().
inline void MethodDescriptorProto::clear_options() {
  if (options_ != nullptr) options_->MethodOptions::Clear();
  clear_has_options();
}
inline const MethodOptions& MethodDescriptorProto::options() const { return options_ != nullptr ? *options_ : *default_instance_->options_; }
inline MethodOptions* MethodDescriptorProto::mutable_options() {
  set_has_options();
  if (options_ == nullptr) options_ = new MethodOptions;
  return options_;
}

inline bool FileOptions::has_java_package() const { return (has_bits_[0] & 0x00000001u) != 0; }
inline void FileOptions::set_has_java_package() { has_bits_[0] |= 0x00000001u; }
inline void FileOptions::clear_has_java_package() { has_bits_[0] &= ~0x00000001u; }
inline void FileOptions::clear_java_package() {
  if (java_package_ != internal::EmptyStringPointer()) java_package_->clear();
  clear_has_java_package();
}
inline const std::string& FileOptions::java_package() const { return *java_package_; }
inline std::string* FileOptions::mutable_java_package() {
  set_has_java_package();
  if (java_package_ == internal::EmptyStringPointer()) java_package_ = new std::string;
  return java_package_;
}
inline void FileOptions::set_java_package(const std::string& value) { *mutable_java_package() = value; }
inline void FileOptions::set_java_package(const char* value) { *mutable_java_package() = value; }
// Second in the declaration, mask 0x2, with field number 8. In this class the numbers and the
// places differ for most fields, so take the mask from the order in the schema and not from the
// number.
inline bool FileOptions::has_java_outer_classname() const { return (has_bits_[0] & 0x00000002u) != 0; }
inline void FileOptions::set_has_java_outer_classname() { has_bits_[0] |= 0x00000002u; }
inline void FileOptions::clear_has_java_outer_classname() { has_bits_[0] &= ~0x00000002u; }
inline void FileOptions::clear_java_outer_classname() {
  if (java_outer_classname_ != internal::EmptyStringPointer()) java_outer_classname_->clear();
  clear_has_java_outer_classname();
}
inline const std::string& FileOptions::java_outer_classname() const { return *java_outer_classname_; }
inline std::string* FileOptions::mutable_java_outer_classname() {
  set_has_java_outer_classname();
  if (java_outer_classname_ == internal::EmptyStringPointer()) java_outer_classname_ = new std::string;
  return java_outer_classname_;
}
inline void FileOptions::set_java_outer_classname(const std::string& value) { *mutable_java_outer_classname() = value; }
inline void FileOptions::set_java_outer_classname(const char* value) { *mutable_java_outer_classname() = value; }
inline bool FileOptions::has_java_multiple_files() const { return (has_bits_[0] & 0x00000004u) != 0; }
inline void FileOptions::set_has_java_multiple_files() { has_bits_[0] |= 0x00000004u; }
inline void FileOptions::clear_has_java_multiple_files() { has_bits_[0] &= ~0x00000004u; }
inline void FileOptions::clear_java_multiple_files() {
  // The default is written back so that the getter, which does not look at the bit, gives false.
  // Clearing is thus different from setting false: the value is the same, but a cleared field is
  // not written out.
  java_multiple_files_ = false;
  clear_has_java_multiple_files();
}
inline bool FileOptions::java_multiple_files() const { return java_multiple_files_; }
inline void FileOptions::set_java_multiple_files(bool value) {
  set_has_java_multiple_files();
  java_multiple_files_ = value;
}
inline bool FileOptions::has_java_generate_equals_and_hash() const { return (has_bits_[0] & 0x00000008u) != 0; }
inline void FileOptions::set_has_java_generate_equals_and_hash() { has_bits_[0] |= 0x00000008u; }
inline void FileOptions::clear_has_java_generate_equals_and_hash() { has_bits_[0] &= ~0x00000008u; }
inline void FileOptions::clear_java_generate_equals_and_hash() {
  java_generate_equals_and_hash_ = false;
  clear_has_java_generate_equals_and_hash();
}
inline bool FileOptions::java_generate_equals_and_hash() const { return java_generate_equals_and_hash_; }
// The same pattern serves the other flags of this class: the bit records that a choice was made,
// and the member records which. A merge looks at the bit, so an explicit false can override an
// earlier true.
inline void FileOptions::set_java_generate_equals_and_hash(bool value) {
  set_has_java_generate_equals_and_hash();
  java_generate_equals_and_hash_ = value;
}
inline bool FileOptions::has_optimize_for() const { return (has_bits_[0] & 0x00000010u) != 0; }
inline void FileOptions::set_has_optimize_for() { has_bits_[0] |= 0x00000010u; }
inline void FileOptions::clear_has_optimize_for() { has_bits_[0] &= ~0x00000010u; }
inline void FileOptions::clear_optimize_for() {
  // The value 1 is SPEED. A cleared or absent option therefore means SPEED, and the same value
  // must be there in a freshly made object.
  optimize_for_ = static_cast<FileOptions_OptimizeMode>(1);
  clear_has_optimize_for();
}
inline FileOptions_OptimizeMode FileOptions::optimize_for() const { return optimize_for_; }
inline void FileOptions::set_optimize_for(FileOptions_OptimizeMode value) {
  set_has_optimize_for();
  optimize_for_ = value;
}
inline bool FileOptions::has_go_package() const { return (has_bits_[0] & 0x00000020u) != 0; }
inline void FileOptions::set_has_go_package() { has_bits_[0] |= 0x00000020u; }
inline void FileOptions::clear_has_go_package() { has_bits_[0] &= ~0x00000020u; }
inline void FileOptions::clear_go_package() {
  if (go_package_ != internal::EmptyStringPointer()) go_package_->clear();
  clear_has_go_package();
}
inline const std::string& FileOptions::go_package() const { return *go_package_; }
inline std::string* FileOptions::mutable_go_package() {
  set_has_go_package();
  if (go_package_ == internal::EmptyStringPointer()) go_package_ = new std::string;
  return go_package_;
}
inline void FileOptions::set_go_package(const std::string& value) { *mutable_go_package() = value; }
inline void FileOptions::set_go_package(const char* value) { *mutable_go_package() = value; }
inline bool FileOptions::has_cc_generic_services() const { return (has_bits_[0] & 0x00000040u) != 0; }
inline void FileOptions::set_has_cc_generic_services() { has_bits_[0] |= 0x00000040u; }
inline void FileOptions::clear_has_cc_generic_services() { has_bits_[0] &= ~0x00000040u; }
inline void FileOptions::clear_cc_generic_services() {
  cc_generic_services_ = false;
  clear_has_cc_generic_services();
}
inline bool FileOptions::cc_generic_services() const { return cc_generic_services_; }
inline void FileOptions::set_cc_generic_services(bool value) {
  set_has_cc_generic_services();
  cc_generic_services_ = value;
}
inline bool FileOptions::has_java_generic_services() const { return (has_bits_[0] & 0x00000080u) != 0; }
inline void FileOptions::set_has_java_generic_services() { has_bits_[0] |= 0x00000080u; }
inline void FileOptions::clear_has_java_generic_services() { has_bits_[0] &= ~0x00000080u; }
inline void FileOptions::clear_java_generic_services() {
  java_generic_services_ = false;
  clear_has_java_generic_services();
}
inline bool FileOptions::java_generic_services() const { return java_generic_services_; }
inline void FileOptions::set_java_generic_services(bool value) {
  set_has_java_generic_services();
  java_generic_services_ = value;
}
// Ninth in the declaration, mask 1 << 8 = 0x100, the highest of the singular fields here. The list
// that follows takes the tenth place and needs no accessor for it.
inline bool FileOptions::has_py_generic_services() const { return (has_bits_[0] & 0x00000100u) != 0; }
inline void FileOptions::set_has_py_generic_services() { has_bits_[0] |= 0x00000100u; }
inline void FileOptions::clear_has_py_generic_services() { has_bits_[0] &= ~0x00000100u; }
inline void FileOptions::clear_py_generic_services() {
  py_generic_services_ = false;
  clear_has_py_generic_services();
}
inline bool FileOptions::py_generic_services() const { return py_generic_services_; }
inline void FileOptions::set_py_generic_services(bool value) {
  set_has_py_generic_services();
  py_generic_services_ = value;
}
inline int FileOptions::uninterpreted_option_size() const { return uninterpreted_option_.size(); }
inline void FileOptions::clear_uninterpreted_option() { uninterpreted_option_.Clear(); }
inline const UninterpretedOption& FileOptions::uninterpreted_option(int index) const { return uninterpreted_option_.Get(index); }
inline UninterpretedOption* FileOptions::mutable_uninterpreted_option(int index) { return uninterpreted_option_.Mutable(index); }
// Adds an option that has not been matched to a field yet. Once it has been interpreted the entry
// should leave this list, or the option would be stored twice, here and as a field.
inline UninterpretedOption* FileOptions::add_uninterpreted_option() { return uninterpreted_option_.Add(); }
inline const RepeatedPtrField<UninterpretedOption>& FileOptions::uninterpreted_option() const { return uninterpreted_option_; }
inline RepeatedPtrField<UninterpretedOption>* FileOptions::mutable_uninterpreted_option() { return &uninterpreted_option_; }

inline bool MessageOptions::has_message_set_wire_format() const { return (has_bits_[0] & 0x00000001u) != 0; }
inline void MessageOptions::set_has_message_set_wire_format() { has_bits_[0] |= 0x00000001u; }
inline void MessageOptions::clear_has_message_set_wire_format() { has_bits_[0] &= ~0x00000001u; }
inline void MessageOptions::clear_message_set_wire_format() {
  // False is the default for both flags of this class, so an untouched MessageOptions and a
  // cleared one read alike.
  message_set_wire_format_ = false;
  clear_has_message_set_wire_format();
}
inline bool MessageOptions::message_set_wire_format() const { return message_set_wire_format_; }
inline void MessageOptions::set_message_set_wire_format(bool value) {
  set_has_message_set_wire_format();
  message_set_wire_format_ = value;
}
// The mask 0x2 is the second and last singular one in this class. Both flags can be set
// independently, giving 0x3 with both present.
inline bool MessageOptions::has_no_standard_descriptor_accessor() const { return (has_bits_[0] & 0x00000002u) != 0; }
inline void MessageOptions::set_has_no_standard_descriptor_accessor() { has_bits_[0] |= 0x00000002u; }
inline void MessageOptions::clear_has_no_standard_descriptor_accessor() { has_bits_[0] &= ~0x00000002u; }
inline void MessageOptions::clear_no_standard_descriptor_accessor() {
  no_standard_descriptor_accessor_ = false;
  clear_has_no_standard_descriptor_accessor();
}
inline bool MessageOptions::no_standard_descriptor_accessor() const { return no_standard_descriptor_accessor_; }
inline void MessageOptions::set_no_standard_descriptor_accessor(bool value) {
  set_has_no_standard_descriptor_accessor();
  no_standard_descriptor_accessor_ = value;
}
inline int MessageOptions::uninterpreted_option_size() const { return uninterpreted_option_.size(); }
inline void MessageOptions::clear_uninterpreted_option() { uninterpreted_option_.Clear(); }
inline const UninterpretedOption& MessageOptions::uninterpreted_option(int index) const { return uninterpreted_option_.Get(index); }
inline UninterpretedOption* MessageOptions::mutable_uninterpreted_option(int index) { return uninterpreted_option_.Mutable(index); }
inline UninterpretedOption* MessageOptions::add_uninterpreted_option() { return uninterpreted_option_.Add(); }
inline const RepeatedPtrField<UninterpretedOption>& MessageOptions::uninterpreted_option() const { return uninterpreted_option_; }
inline RepeatedPtrField<UninterpretedOption>* MessageOptions::mutable_uninterpreted_option() { return &uninterpreted_option_; }

inline bool FieldOptions::has_ctype() const { return (has_bits_[0] & 0x00000001u) != 0; }
inline void FieldOptions::set_has_ctype() { has_bits_[0] |= 0x00000001u; }
inline void FieldOptions::clear_has_ctype() { has_bits_[0] &= ~0x00000001u; }
inline void FieldOptions::clear_ctype() {
  // Zero is STRING, the first choice of this enum. The other enum fields in this schema go back to
  // 1, so the line cannot be copied between them unchanged.
  ctype_ = static_cast<FieldOptions_CType>(0);
  clear_has_ctype();
}
inline FieldOptions_CType FieldOptions::ctype() const { return ctype_; }
inline void FieldOptions::set_ctype(FieldOptions_CType value) {
  set_has_ctype();
  ctype_ = value;
}
inline bool FieldOptions::has_packed() const { return (has_bits_[0] & 0x00000002u) != 0; }
inline void FieldOptions::set_has_packed() { has_bits_[0] |= 0x00000002u; }
inline void FieldOptions::clear_has_packed() { has_bits_[0] &= ~0x00000002u; }
inline void FieldOptions::clear_packed() {
  packed_ = false;
  clear_has_packed();
}
inline bool FieldOptions::packed() const { return packed_; }
// Records the wish alone. Whether the field can be packed depends on its kind and label, which are
// in the FieldDescriptorProto that owns these options and cannot be seen from here.
inline void FieldOptions::set_packed(bool value) {
  set_has_packed();
  packed_ = value;
}
inline bool FieldOptions::has_lazy() const { return (has_bits_[0] & 0x00000004u) != 0; }
inline void FieldOptions::set_has_lazy() { has_bits_[0] |= 0x00000004u; }
inline void FieldOptions::clear_has_lazy() { has_bits_[0] &= ~0x00000004u; }
inline void FieldOptions::clear_lazy() {
  lazy_ = false;
  clear_has_lazy();
}
inline bool FieldOptions::lazy() const { return lazy_; }
inline void FieldOptions::set_lazy(bool value) {
  set_has_lazy();
  lazy_ = value;
}
// Fourth in the declaration, so 0x8, while lazy with the higher number 5 has 0x4. The order of
// declaration is lazy, then deprecated.
inline bool FieldOptions::has_deprecated() const { return (has_bits_[0] & 0x00000008u) != 0; }
inline void FieldOptions::set_has_deprecated() { has_bits_[0] |= 0x00000008u; }
inline void FieldOptions::clear_has_deprecated() { has_bits_[0] &= ~0x00000008u; }
inline void FieldOptions::clear_deprecated() {
  deprecated_ = false;
  clear_has_deprecated();
}
inline bool FieldOptions::deprecated() const { return deprecated_; }
inline void FieldOptions::set_deprecated(bool value) {
  set_has_deprecated();
  deprecated_ = value;
}
inline bool FieldOptions::has_experimental_map_key() const { return (has_bits_[0] & 0x00000010u) != 0; }
inline void FieldOptions::set_has_experimental_map_key() { has_bits_[0] |= 0x00000010u; }
inline void FieldOptions::clear_has_experimental_map_key() { has_bits_[0] &= ~0x00000010u; }
inline void FieldOptions::clear_experimental_map_key() {
  if (experimental_map_key_ != internal::EmptyStringPointer()) experimental_map_key_->clear();
  clear_has_experimental_map_key();
}
inline const std::string& FieldOptions::experimental_map_key() const { return *experimental_map_key_; }
inline std::string* FieldOptions::mutable_experimental_map_key() {
  set_has_experimental_map_key();
  // The one string option in this class, handled like the strings of the descriptor classes: it
  // stays on the shared empty string until the first write and has its own storage from then on.
  if (experimental_map_key_ == internal::EmptyStringPointer()) experimental_map_key_ = new std::string;
  return experimental_map_key_;
}
inline void FieldOptions::set_experimental_map_key(const std::string& value) { *mutable_experimental_map_key() = value; }
inline void FieldOptions::set_experimental_map_key(const char* value) { *mutable_experimental_map_key() = value; }
inline bool FieldOptions::has_weak() const { return (has_bits_[0] & 0x00000020u) != 0; }
inline void FieldOptions::set_has_weak() { has_bits_[0] |= 0x00000020u; }
inline void FieldOptions::clear_has_weak() { has_bits_[0] &= ~0x00000020u; }
inline void FieldOptions::clear_weak() {
  weak_ = false;
  clear_has_weak();
}
inline bool FieldOptions::weak() const { return weak_; }
inline void FieldOptions::set_weak(bool value) {
  set_has_weak();
  weak_ = value;
}
inline int FieldOptions::uninterpreted_option_size() const { return uninterpreted_option_.size(); }
inline void FieldOptions::clear_uninterpreted_option() { uninterpreted_option_.Clear(); }
inline const UninterpretedOption& FieldOptions::uninterpreted_option(int index) const { return uninterpreted_option_.Get(index); }
inline UninterpretedOption* FieldOptions::mutable_uninterpreted_option(int index) { return uninterpreted_option_.Mutable(index); }
inline UninterpretedOption* FieldOptions::add_uninterpreted_option() { return uninterpreted_option_.Add(); }
inline const RepeatedPtrField<UninterpretedOption>& FieldOptions::uninterpreted_option() const { return uninterpreted_option_; }
inline RepeatedPtrField<UninterpretedOption>* FieldOptions::mutable_uninterpreted_option() { return &uninterpreted_option_; }

inline bool EnumOptions::has_allow_alias() const { return (has_bits_[0] & 0x00000001u) != 0; }
inline void EnumOptions::set_has_allow_alias() { has_bits_[0] |= 0x00000001u; }
inline void EnumOptions::clear_has_allow_alias() { has_bits_[0] &= ~0x00000001u; }
inline void EnumOptions::clear_allow_alias() {
  // The default is true, unlike the other flags in this schema. Writing false here would make a
  // cleared message disagree with a new one, and would turn an absent option into a refusal of
  // aliases.
  allow_alias_ = true;
  clear_has_allow_alias();
}
inline bool EnumOptions::allow_alias() const { return allow_alias_; }
// After set_allow_alias(false) the bit is set and the value false; clear_allow_alias() brings back
// true with no bit. Keep the has check in any code that writes this field out, as a test of the
// value alone would confuse the two.
inline void EnumOptions::set_allow_alias(bool value) {
  set_has_allow_alias();
  allow_alias_ = value;
}
inline int EnumOptions::uninterpreted_option_size() const { return uninterpreted_option_.size(); }
inline void EnumOptions::clear_uninterpreted_option() { uninterpreted_option_.Clear(); }
inline const UninterpretedOption& EnumOptions::uninterpreted_option(int index) const { return uninterpreted_option_.Get(index); }
inline UninterpretedOption* EnumOptions::mutable_uninterpreted_option(int index) { return uninterpreted_option_.Mutable(index); }
inline UninterpretedOption* EnumOptions::add_uninterpreted_option() { return uninterpreted_option_.Add(); }
inline const RepeatedPtrField<UninterpretedOption>& EnumOptions::uninterpreted_option() const { return uninterpreted_option_; }
inline RepeatedPtrField<UninterpretedOption>* EnumOptions::mutable_uninterpreted_option() { return &uninterpreted_option_; }

inline int EnumValueOptions::uninterpreted_option_size() const { return uninterpreted_option_.size(); }
inline void EnumValueOptions::clear_uninterpreted_option() { uninterpreted_option_.Clear(); }
inline const UninterpretedOption& EnumValueOptions::uninterpreted_option(int index) const { return uninterpreted_option_.Get(index); }
inline UninterpretedOption* EnumValueOptions::mutable_uninterpreted_option(int index) { return uninterpreted_option_.Mutable(index); }
// For this class an uninterpreted entry always concerns an extension or an error in the schema,
// since there is no named option it could be matched to.
inline UninterpretedOption* EnumValueOptions::add_uninterpreted_option() { return uninterpreted_option_.Add(); }
inline const RepeatedPtrField<UninterpretedOption>& EnumValueOptions::uninterpreted_option() const { return uninterpreted_option_; }
inline RepeatedPtrField<UninterpretedOption>* EnumValueOptions::mutable_uninterpreted_option() { return &uninterpreted_option_; }

inline int ServiceOptions::uninterpreted_option_size() const { return uninterpreted_option_.size(); }
inline void ServiceOptions::clear_uninterpreted_option() { uninterpreted_option_.Clear(); }
inline const UninterpretedOption& ServiceOptions::uninterpreted_option(int index) const { return uninterpreted_option_.Get(index); }
inline UninterpretedOption* ServiceOptions::mutable_uninterpreted_option(int index) { return uninterpreted_option_.Mutable(index); }
inline UninterpretedOption* ServiceOptions::add_uninterpreted_option() { return uninterpreted_option_.Add(); }
inline const RepeatedPtrField<UninterpretedOption>& ServiceOptions::uninterpreted_option() const { return uninterpreted_option_; }
inline RepeatedPtrField<UninterpretedOption>* ServiceOptions::mutable_uninterpreted_option() { return &uninterpreted_option_; }

// A count of 0 does not mean that the method has no options. Interpreted ones are in the extension
// set, so a complete check has to look at both.
inline int MethodOptions::uninterpreted_option_size() const { return uninterpreted_option_.size(); }
inline void MethodOptions::clear_uninterpreted_option() { uninterpreted_option_.Clear(); }
inline const UninterpretedOption& MethodOptions::uninterpreted_option(int index) const { return uninterpreted_option_.Get(index); }
inline UninterpretedOption* MethodOptions::mutable_uninterpreted_option(int index) { return uninterpreted_option_.Mutable(index); }
inline UninterpretedOption* MethodOptions::add_uninterpreted_option() { return uninterpreted_option_.Add(); }
inline const RepeatedPtrField<UninterpretedOption>& MethodOptions::uninterpreted_option() const { return uninterpreted_option_; }
inline RepeatedPtrField<UninterpretedOption>* MethodOptions::mutable_uninterpreted_option() { return &uninterpreted_option_; }

inline int UninterpretedOption::name_size() const { return name_.size(); }
inline void UninterpretedOption::clear_name() { name_.Clear(); }
inline const UninterpretedOption_NamePart& UninterpretedOption::name(int index) const { return name_.Get(index); }
inline UninterpretedOption_NamePart* UninterpretedOption::mutable_name(int index) { return name_.Mutable(index); }
// Parts are added from left to right as they stand in the option name. Each new part lacks its two
// required fields, so the option is uninitialised until both have been set on it.
inline UninterpretedOption_NamePart* UninterpretedOption::add_name() { return name_.Add(); }
inline const RepeatedPtrField<UninterpretedOption_NamePart>& UninterpretedOption::name() const { return name_; }
inline RepeatedPtrField<UninterpretedOption_NamePart>* UninterpretedOption::mutable_name() { return &name_; }
// The mask is 0x2 and not 0x1, because the repeated name stands first in the declaration and takes
// the first place.
inline bool UninterpretedOption::has_identifier_value() const { return (has_bits_[0] & 0x00000002u) != 0; }
inline void UninterpretedOption::set_has_identifier_value() { has_bits_[0] |= 0x00000002u; }
inline void UninterpretedOption::clear_has_identifier_value() { has_bits_[0] &= ~0x00000002u; }
inline void UninterpretedOption::clear_identifier_value() {
  if (identifier_value_ != internal::EmptyStringPointer()) identifier_value_->clear();
  clear_has_identifier_value();
}
inline const std::string& UninterpretedOption::identifier_value() const { return *identifier_value_; }
inline std::string* UninterpretedOption::mutable_identifier_value() {
  set_has_identifier_value();
  if (identifier_value_ == internal::EmptyStringPointer()) identifier_value_ = new std::string;
  return identifier_value_;
}
inline void UninterpretedOption::set_identifier_value(const std::string& value) { *mutable_identifier_value() = value; }
inline void UninterpretedOption::set_identifier_value(const char* value) { *mutable_identifier_value() = value; }
inline bool UninterpretedOption::has_positive_int_value() const { return (has_bits_[0] & 0x00000004u) != 0; }
inline void UninterpretedOption::set_has_positive_int_value() { has_bits_[0] |= 0x00000004u; }
inline void UninterpretedOption::clear_has_positive_int_value() { has_bits_[0] &= ~0x00000004u; }
inline void UninterpretedOption::clear_positive_int_value() {
  // Sets the value back to 0. An option written as 0 is also stored in this field, so the value
  // alone does not show whether there was one; the bit does.
  positive_int_value_ = 0;
  clear_has_positive_int_value();
}
inline ::vorlix::protobuf::uint64 UninterpretedOption::positive_int_value() const { return positive_int_value_; }
inline void UninterpretedOption::set_positive_int_value(::vorlix::protobuf::uint64 value) {
  set_has_positive_int_value();
  positive_int_value_ = value;
}
inline bool UninterpretedOption::has_negative_int_value() const { return (has_bits_[0] & 0x00000008u) != 0; }
inline void UninterpretedOption::set_has_negative_int_value() { has_bits_[0] |= 0x00000008u; }
inline void UninterpretedOption::clear_has_negative_int_value() { has_bits_[0] &= ~0x00000008u; }
inline void UninterpretedOption::clear_negative_int_value() {
  negative_int_value_ = 0;
  clear_has_negative_int_value();
}
inline ::vorlix::protobuf::int64 UninterpretedOption::negative_int_value() const { return negative_int_value_; }
// Does not look at the sign and does not touch the other value fields. After
// set_positive_int_value(5) and then set_negative_int_value(-5) the word contains 0x4 + 0x8 = 0xC
// and both fields count as present.
inline void UninterpretedOption::set_negative_int_value(::vorlix::protobuf::int64 value) {
  set_has_negative_int_value();
  negative_int_value_ = value;
}
inline bool UninterpretedOption::has_double_value() const { return (has_bits_[0] & 0x00000010u) != 0; }
inline void UninterpretedOption::set_has_double_value() { has_bits_[0] |= 0x00000010u; }
inline void UninterpretedOption::clear_has_double_value() { has_bits_[0] &= ~0x00000010u; }
inline void UninterpretedOption::clear_double_value() {
  // Gives 0.0 as the default. The bit matters here too, as an option written as 0.0 has the same
  // value.
  double_value_ = 0;
  clear_has_double_value();
}
inline double UninterpretedOption::double_value() const { return double_value_; }
inline void UninterpretedOption::set_double_value(double value) {
  set_has_double_value();
  double_value_ = value;
}
inline bool UninterpretedOption::has_string_value() const { return (has_bits_[0] & 0x00000020u) != 0; }
inline void UninterpretedOption::set_has_string_value() { has_bits_[0] |= 0x00000020u; }
inline void UninterpretedOption::clear_has_string_value() { has_bits_[0] &= ~0x00000020u; }
inline void UninterpretedOption::clear_string_value() {
  if (string_value_ != internal::EmptyStringPointer()) string_value_->clear();
  clear_has_string_value();
}
inline const std::string& UninterpretedOption::string_value() const { return *string_value_; }
inline std::string* UninterpretedOption::mutable_string_value() {
  set_has_string_value();
  if (string_value_ == internal::EmptyStringPointer()) string_value_ = new std::string;
  return string_value_;
}
inline void UninterpretedOption::set_string_value(const std::string& value) { *mutable_string_value() = value; }
// The assignment reads up to the terminating zero byte, so it suits literals and plain text. For
// data with a known length, build a std::string and use the overload above.
inline void UninterpretedOption::set_string_value(const char* value) { *mutable_string_value() = value; }
inline bool UninterpretedOption::has_aggregate_value() const { return (has_bits_[0] & 0x00000040u) != 0; }
inline void UninterpretedOption::set_has_aggregate_value() { has_bits_[0] |= 0x00000040u; }
inline void UninterpretedOption::clear_has_aggregate_value() { has_bits_[0] &= ~0x00000040u; }
inline void UninterpretedOption::clear_aggregate_value() {
  // The text can be long, since it is a whole block of source. Its storage is kept for reuse, so
  // clearing does not give the memory back while the message lives.
  if (aggregate_value_ != internal::EmptyStringPointer()) aggregate_value_->clear();
  clear_has_aggregate_value();
}
inline const std::string& UninterpretedOption::aggregate_value() const { return *aggregate_value_; }
inline std::string* UninterpretedOption::mutable_aggregate_value() {
  set_has_aggregate_value();
  if (aggregate_value_ == internal::EmptyStringPointer()) aggregate_value_ = new std::string;
  return aggregate_value_;
}
inline void UninterpretedOption::set_aggregate_value(const std::string& value) { *mutable_aggregate_value() = value; }
inline void UninterpretedOption::set_aggregate_value(const char* value) { *mutable_aggregate_value() = value; }

// One of the two bits that make the part complete, the other being 0x2 for is_extension. Dropping
// either one makes IsInitialized() false again.
inline bool UninterpretedOption_NamePart::has_name_part() const { return (has_bits_[0] & 0x00000001u) != 0; }
inline void UninterpretedOption_NamePart::set_has_name_part() { has_bits_[0] |= 0x00000001u; }
inline void UninterpretedOption_NamePart::clear_has_name_part() { has_bits_[0] &= ~0x00000001u; }
inline void UninterpretedOption_NamePart::clear_name_part() {
  if (name_part_ != internal::EmptyStringPointer()) name_part_->clear();
  clear_has_name_part();
}
inline const std::string& UninterpretedOption_NamePart::name_part() const { return *name_part_; }
inline std::string* UninterpretedOption_NamePart::mutable_name_part() {
  set_has_name_part();
  if (name_part_ == internal::EmptyStringPointer()) name_part_ = new std::string;
  return name_part_;
}
inline void UninterpretedOption_NamePart::set_name_part(const std::string& value) { *mutable_name_part() = value; }
inline void UninterpretedOption_NamePart::set_name_part(const char* value) { *mutable_name_part() = value; }
inline bool UninterpretedOption_NamePart::has_is_extension() const { return (has_bits_[0] & 0x00000002u) != 0; }
inline void UninterpretedOption_NamePart::set_has_is_extension() { has_bits_[0] |= 0x00000002u; }
inline void UninterpretedOption_NamePart::clear_has_is_extension() { has_bits_[0] &= ~0x00000002u; }
inline void UninterpretedOption_NamePart::clear_is_extension() {
  // The value goes back to false and the bit is dropped as well, so the part is incomplete from
  // here on. To say that a part is not an extension, call set_is_extension(false) instead.
  is_extension_ = false;
  clear_has_is_extension();
}
inline bool UninterpretedOption_NamePart::is_extension() const { return is_extension_; }
inline void UninterpretedOption_NamePart::set_is_extension(bool value) {
  // Done for false as well as for true. A shortcut that skipped unchanged values would leave the
  // required field missing for ordinary name parts.
  set_has_is_extension();
  is_extension_ = value;
}

inline int SourceCodeInfo::location_size() const { return location_.size(); }
// Removes the positions and comments of all declarations at once. There is no link from a
// declaration back to its location, so nothing else needs to be updated.
inline void SourceCodeInfo::clear_location() { location_.Clear(); }
// The index is a position in this list and is unrelated to the indexes inside a path. Finding the
// location of a given declaration means comparing path() entry by entry.
inline const SourceCodeInfo_Location& SourceCodeInfo::location(int index) const { return location_.Get(index); }
inline SourceCodeInfo_Location* SourceCodeInfo::mutable_location(int index) { return location_.Mutable(index); }
inline SourceCodeInfo_Location* SourceCodeInfo::add_location() { return location_.Add(); }
inline const RepeatedPtrField<SourceCodeInfo_Location>& SourceCodeInfo::location() const { return location_; }
inline RepeatedPtrField<SourceCodeInfo_Location>* SourceCodeInfo::mutable_location() { return &location_; }

inline int SourceCodeInfo_Location::path_size() const { return path_.size(); }
inline void SourceCodeInfo_Location::clear_path() { path_.Clear(); }
inline ::vorlix::protobuf::int32 SourceCodeInfo_Location::path(int index) const { return path_.Get(index); }
// Changes one step of an existing path. The stored byte length of the list is not adjusted, as
// larger numbers can take more bytes; the next ByteSize() call works it out again.
inline void SourceCodeInfo_Location::set_path(int index, ::vorlix::protobuf::int32 value) { path_.Set(index, value); }
inline void SourceCodeInfo_Location::add_path(::vorlix::protobuf::int32 value) { path_.Add(value); }
inline const RepeatedField<::vorlix::protobuf::int32>& SourceCodeInfo_Location::path() const { return path_; }
inline RepeatedField<::vorlix::protobuf::int32>* SourceCodeInfo_Location::mutable_path() { return &path_; }
inline int SourceCodeInfo_Location::span_size() const { return span_.size(); }
inline void SourceCodeInfo_Location::clear_span() { span_.Clear(); }
inline ::vorlix::protobuf::int32 SourceCodeInfo_Location::span(int index) const { return span_.Get(index); }
inline void SourceCodeInfo_Location::set_span(int index, ::vorlix::protobuf::int32 value) { span_.Set(index, value); }
// Appends one number of the span. The numbers are added in a fixed order and a reader tells the
// short form from the long one by span_size(), so no number may be skipped.
inline void SourceCodeInfo_Location::add_span(::vorlix::protobuf::int32 value) { span_.Add(value); }
inline const RepeatedField<::vorlix::protobuf::int32>& SourceCodeInfo_Location::span() const { return span_; }
inline RepeatedField<::vorlix::protobuf::int32>* SourceCodeInfo_Location::mutable_span() { return &span_; }
// Third in the declaration after the two lists, so the mask is 1 << 2 = 0x4. The lists have no
// bits to query; path_size() and span_size() answer for them.
inline bool SourceCodeInfo_Location::has_leading_comments() const { return (has_bits_[0] & 0x00000004u) != 0; }
inline void SourceCodeInfo_Location::set_has_leading_comments() { has_bits_[0] |= 0x00000004u; }
inline void SourceCodeInfo_Location::clear_has_leading_comments() { has_bits_[0] &= ~0x00000004u; }
inline void SourceCodeInfo_Location::clear_leading_comments() {
  if (leading_comments_ != internal::EmptyStringPointer()) leading_comments_->clear();
  clear_has_leading_comments();
}
// Returns the empty string for a declaration without a comment. An empty comment that was stored
// looks the same, and has_leading_comments() tells them apart.
inline const std::string& SourceCodeInfo_Location::leading_comments() const { return *leading_comments_; }
inline std::string* SourceCodeInfo_Location::mutable_leading_comments() {
  set_has_leading_comments();
  if (leading_comments_ == internal::EmptyStringPointer()) leading_comments_ = new std::string;
  return leading_comments_;
}
inline void SourceCodeInfo_Location::set_leading_comments(const std::string& value) { *mutable_leading_comments() = value; }
inline void SourceCodeInfo_Location::set_leading_comments(const char* value) { *mutable_leading_comments() = value; }
inline bool SourceCodeInfo_Location::has_trailing_comments() const { return (has_bits_[0] & 0x00000008u) != 0; }
inline void SourceCodeInfo_Location::set_has_trailing_comments() { has_bits_[0] |= 0x00000008u; }
inline void SourceCodeInfo_Location::clear_has_trailing_comments() { has_bits_[0] &= ~0x00000008u; }
inline void SourceCodeInfo_Location::clear_trailing_comments() {
  // The two comment strings are separate objects, so clearing this one leaves the leading comment
  // in place. The shared empty string is again left alone.
  if (trailing_comments_ != internal::EmptyStringPointer()) trailing_comments_->clear();
  clear_has_trailing_comments();
}
inline const std::string& SourceCodeInfo_Location::trailing_comments() const { return *trailing_comments_; }
inline std::string* SourceCodeInfo_Location::mutable_trailing_comments() {
  set_has_trailing_comments();
  if (trailing_comments_ == internal::EmptyStringPointer()) trailing_comments_ = new std::string;
  // The pointer belongs to the message. Text appended through it changes the encoded size, so
  // finish writing before ByteSize() is called.
  return trailing_comments_;
}
inline void SourceCodeInfo_Location::set_trailing_comments(const std::string& value) { *mutable_trailing_comments() = value; }
inline void SourceCodeInfo_Location::set_trailing_comments(const char* value) { *mutable_trailing_comments() = value; }

}  // namespace vorlix::protobuf
