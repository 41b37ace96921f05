/*
 * Reads and writes the fields of a message object through descriptors instead of typed members. A
 * call is checked against the descriptor and then branches: extensions go by number to the
 * object's ExtensionSet, while other fields are reached by adding an entry of offsets_ to the
 * object's address. The presence of a singular field is a has bit stored apart from its value, so
 * setters and ClearField() keep the two in step. Singular strings and submessages are held as
 * pointers, and the default instance supplies the shared defaults, which must not be changed
 * through another message.
 */
#include "protobuf/generated_message_reflection.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "protobuf/descriptor.pb.h"
#include "protobuf/extension_set.h"
#include "protobuf/generated_message_util.h"
#include "protobuf/repeated_field.h"
#include "protobuf/storage_type.h"
#include "protobuf/unknown_field_set.h"

namespace vorlix::protobuf {

Reflection::~Reflection() = default;

// Passing FieldOptions::STRING makes a string field with another ctype fail the check instead of
// being viewed as a list of std::string. The cast relies on the raw call returning the address of
// the list itself.
RepeatedPtrField<std::string>* Reflection::MutableRepeatedStrings(Message* message,
                                                                  const FieldDescriptor* field) const {
  return static_cast<RepeatedPtrField<std::string>*>(
      MutableRawRepeatedField(message, field, FieldDescriptor::CPPTYPE_STRING, FieldOptions::STRING, nullptr));
}

// The -1 and the null descriptor switch off the ctype and submessage type checks, so a repeated
// field of whichever message type is accepted and its elements are seen as plain Message.
RepeatedPtrField<Message>* Reflection::MutableRepeatedMessages(Message* message, const FieldDescriptor* field) const {
  return static_cast<RepeatedPtrField<Message>*>(
      MutableRawRepeatedField(message, field, FieldDescriptor::CPPTYPE_MESSAGE, -1, nullptr));
}

namespace internal {

namespace {

using FD = FieldDescriptor;

// Indexed directly by CppType value, so the order must follow that enum, with slot 0 kept for the
// invalid name and CPPTYPE_MESSAGE last at slot 10.
const char* const kCppTypeNames[] = {
    "INVALID_CPPTYPE", "CPPTYPE_INT32", "CPPTYPE_INT64",  "CPPTYPE_UINT32", "CPPTYPE_UINT64",  "CPPTYPE_DOUBLE",
    "CPPTYPE_FLOAT",   "CPPTYPE_BOOL",  "CPPTYPE_ENUM",   "CPPTYPE_STRING", "CPPTYPE_MESSAGE",
};

// Values outside the table, such as -1 or 11, get the name in slot 0 instead of an index past the
// end.
const char* CppTypeName(int cpp_type) {
  return cpp_type >= 0 && cpp_type <= FD::CPPTYPE_MESSAGE ? kCppTypeNames[cpp_type] : kCppTypeNames[0];
}

std::string UsageHead(const Descriptor* descriptor, const FieldDescriptor* field, const char* method) {
  return std::string("Protocol Buffer reflection usage error:\n  Method      : vorlix::protobuf::Reflection::") +
         method + "\n  Message type: " + descriptor->full_name() + "\n  Field       : " + field->full_name();
}

// Because the reporters do not return, CheckField() can list its tests one after another, and the
// code after a check may rely on it having passed.
[[noreturn]] void ReportUsageError(const Descriptor* descriptor, const FieldDescriptor* field, const char* method,
                                   const char* problem) {
  VX_PB_LOG(FATAL) << UsageHead(descriptor, field, method) << "\n  Problem     : " << problem;
  std::abort();  // not reached: a FATAL line throws
}

// Calling GetInt32() on a string field, for example, reports CPPTYPE_INT32 as expected and
// CPPTYPE_STRING as the field type.
[[noreturn]] void ReportUsageTypeError(const Descriptor* descriptor, const FieldDescriptor* field, const char* method,
                                       int expected) {
  VX_PB_LOG(FATAL) << UsageHead(descriptor, field, method)
                   << "\n  Problem     : Field is not the right type for this message:\n    Expected  : "
                   << CppTypeName(expected) << "\n    Field type: " << CppTypeName(field->cpp_type());
  std::abort();
}

[[noreturn]] void ReportUsageEnumError(const Descriptor* descriptor, const FieldDescriptor* field, const char* method,
                                       const EnumValueDescriptor* value) {
  VX_PB_LOG(FATAL) << UsageHead(descriptor, field, method)
                   << "\n  Problem     : Enum value did not match field type:\n    Expected  : "
                   << field->enum_type()->full_name() << "\n    Actual    : " << value->full_name();
  std::abort();
}

// Label rules of the checks.
constexpr int kAnyLabel = 0;
constexpr int kSingular = 1;
constexpr int kRepeated = 2;
// Zero can mean "no type required" because real CppType values start at 1; slot 0 of the name
// table is the invalid one.
constexpr int kAnyType = 0;

// The extension set's typed calls for one storage type.
template <typename T>
struct ExtensionCalls;
// Pastes Name into the set's method names, so the templates further down can reach the right call
// from the storage type alone. Set and Add pass the declared type and the descriptor because they
// may have to create the entry. The indexed calls pass only the number, since they work on an
// element that already exists.
#define VX_PB_EXTENSION_CALLS(CType, Name)                                                                   \
  template <>                                                                                              \
  struct ExtensionCalls<CType> {                                                                           \
    static CType Get(const ExtensionSet& set, int number, CType fallback) { return set.Get##Name(number, fallback); } \
    static void Set(ExtensionSet* set, const FieldDescriptor* field, CType value) {                        \
      set->Set##Name(field->number(), static_cast<uint8>(field->type()), value, field);                    \
    }                                                                                                      \
    static CType GetRepeated(const ExtensionSet& set, int number, int index) {                             \
      return set.GetRepeated##Name(number, index);                                                         \
    }                                                                                                      \
    static void SetRepeated(ExtensionSet* set, int number, int index, CType value) {                       \
      set->SetRepeated##Name(number, index, value);                                                        \
    }                                                                                                      \
    static void Add(ExtensionSet* set, const FieldDescriptor* field, CType value) {                        \
      set->Add##Name(field->number(), static_cast<uint8>(field->type()), field->options().packed(), value, field); \
    }                                                                                                      \
  };
// Strings and messages have no specialization, so using GetField() or its relatives with them
// fails to compile; they have accessors of their own below.
VX_PB_EXTENSION_CALLS(int32, Int32)
VX_PB_EXTENSION_CALLS(int64, Int64)
VX_PB_EXTENSION_CALLS(uint32, UInt32)
VX_PB_EXTENSION_CALLS(uint64, UInt64)
VX_PB_EXTENSION_CALLS(float, Float)
VX_PB_EXTENSION_CALLS(double, Double)
VX_PB_EXTENSION_CALLS(bool, Bool)
#undef VX_PB_EXTENSION_CALLS

}  // namespace

// The pointers are kept as given, so the offsets array must outlive this object. It holds one byte
// offset per declared field, in the order of field->index(). An extensions_offset of -1 means that
// the type has no extension set, and a null pool selects the generated pool.
GeneratedMessageReflection::GeneratedMessageReflection(const Descriptor* descriptor, const Message* default_instance,
                                                       const int offsets[], int has_bits_offset,
                                                       int unknown_fields_offset, int extensions_offset,
                                                       const DescriptorPool* pool, MessageFactory* factory,
                                                       int object_size)
    : descriptor_(descriptor),
      default_instance_(default_instance),
      offsets_(offsets),
      has_bits_offset_(has_bits_offset),
      unknown_fields_offset_(unknown_fields_offset),
      extensions_offset_(extensions_offset),
      object_size_(object_size),
      descriptor_pool_(pool == nullptr ? DescriptorPool::generated_pool() : pool),
      message_factory_(factory) {}

GeneratedMessageReflection::~GeneratedMessageReflection() = default;

// ------------------------------------------------------------ raw access

template <typename T>
const T& GeneratedMessageReflection::GetRaw(const Message& message, const FieldDescriptor* field) const {
  const char* base = reinterpret_cast<const char*>(&message);
  // If offsets_[2] is 24, the field with index 2 is read 24 bytes past the start of the object. T
  // must be exactly the stored type, such as std::string* for a singular string or
  // RepeatedField<int32> for a repeated int32, because nothing here verifies it. Extensions must
  // not come here: their index does not count positions in offsets_.
  return *reinterpret_cast<const T*>(base + offsets_[field->index()]);
}

template <typename T>
T* GeneratedMessageReflection::MutableRaw(Message* message, const FieldDescriptor* field) const {
  // Follows the same rules as GetRaw(). It leaves the has bits alone, so a caller that writes a
  // singular value has to update the bit itself.
  char* base = reinterpret_cast<char*>(message);
  return reinterpret_cast<T*>(base + offsets_[field->index()]);
}

template <typename T>
const T& GeneratedMessageReflection::DefaultRaw(const FieldDescriptor* field) const {
  // Reads the same offset in the default instance. For a string this gives a pointer whose
  // identity matters: if the message holds the same pointer, it has no string of its own yet.
  return GetRaw<T>(*default_instance_, field);
}

const uint32* GeneratedMessageReflection::GetHasBits(const Message& message) const {
  return reinterpret_cast<const uint32*>(reinterpret_cast<const char*>(&message) + has_bits_offset_);
}

uint32* GeneratedMessageReflection::MutableHasBits(Message* message) const {
  return reinterpret_cast<uint32*>(reinterpret_cast<char*>(message) + has_bits_offset_);
}

bool GeneratedMessageReflection::HasBit(const Message& message, const FieldDescriptor* field) const {
  const int index = field->index();
  // One bit per field index, packed into 32-bit words: index 37 is bit 5 of word 1, mask 0x20. The
  // unsigned 1u keeps the shift well defined for bit 31.
  return (GetHasBits(message)[index / 32] & (1u << (index % 32))) != 0;
}

void GeneratedMessageReflection::SetBit(Message* message, const FieldDescriptor* field) const {
  const int index = field->index();
  MutableHasBits(message)[index / 32] |= 1u << (index % 32);
}

void GeneratedMessageReflection::ClearBit(Message* message, const FieldDescriptor* field) const {
  const int index = field->index();
  MutableHasBits(message)[index / 32] &= ~(1u << (index % 32));
}

const ExtensionSet& GeneratedMessageReflection::GetExtensionSet(const Message& message) const {
  // Meaningful only when extensions_offset_ is not -1. The methods that work on a whole message
  // test for that before they call this.
  return *reinterpret_cast<const ExtensionSet*>(reinterpret_cast<const char*>(&message) + extensions_offset_);
}

ExtensionSet* GeneratedMessageReflection::MutableExtensionSet(Message* message) const {
  return reinterpret_cast<ExtensionSet*>(reinterpret_cast<char*>(message) + extensions_offset_);
}

// Unlike the extension offset, this one has no -1 case, so each type served by this class must
// have an UnknownFieldSet at the given position.
const UnknownFieldSet& GeneratedMessageReflection::GetUnknownFields(const Message& message) const {
  return *reinterpret_cast<const UnknownFieldSet*>(reinterpret_cast<const char*>(&message) + unknown_fields_offset_);
}

UnknownFieldSet* GeneratedMessageReflection::MutableUnknownFields(Message* message) const {
  return reinterpret_cast<UnknownFieldSet*>(reinterpret_cast<char*>(message) + unknown_fields_offset_);
}

// ------------------------------------------------------------ checks

void GeneratedMessageReflection::CheckField(const FieldDescriptor* field, const char* method, int label_rule,
                                            int cpp_type) const {
  // This test comes first because a descriptor from another message would select an unrelated
  // offset. For an extension, containing_type() is the message it extends, so declared fields and
  // extensions pass the same test.
  if (field->containing_type() != descriptor_) {
    ReportUsageError(descriptor_, field, method, "Field does not match message type.");
  }
  // The label is tested before the type, so AddInt32() on a singular string field reports the
  // label problem and not the type mismatch.
  if (label_rule == kSingular && field->is_repeated()) {
    ReportUsageError(descriptor_, field, method, "Field is repeated; the method requires a singular field.");
  }
  if (label_rule == kRepeated && !field->is_repeated()) {
    ReportUsageError(descriptor_, field, method, "Field is singular; the method requires a repeated field.");
  }
  if (cpp_type != kAnyType && field->cpp_type() != cpp_type) {
    ReportUsageTypeError(descriptor_, field, method, cpp_type);
  }
}

// Compares the enum descriptors by address, so a value from another enum is refused even if its
// number would be valid here. The macro expects value, field and descriptor_ to be in scope where
// it is used.
#define VX_PB_CHECK_ENUM_VALUE(METHOD)                                                 \
  if (value->type() != field->enum_type()) ReportUsageEnumError(descriptor_, field, METHOD, value)

// ------------------------------------------------------------ whole message

int GeneratedMessageReflection::SpaceUsed(const Message& message) const {
  // The object size already covers everything stored inline: has bits, scalars, string and message
  // pointers, and the list objects themselves. The additions below count only what lives outside
  // the object, hence the calls that exclude the object itself.
  int total = object_size_ + GetUnknownFields(message).SpaceUsedByContents();
  if (extensions_offset_ != -1) total += GetExtensionSet(message).SpaceUsedExcludingSelf();
  for (int i = 0; i < descriptor_->field_count(); ++i) {
    const FieldDescriptor* field = descriptor_->field(i);
    if (field->is_repeated()) {
      switch (field->cpp_type()) {
        case FD::CPPTYPE_STRING: {
          const auto& strings = GetRaw<RepeatedPtrField<std::string>>(message, field);
          // Capacity counts pointer slots, used or not: with 8-byte pointers, a capacity of 4 adds
          // 32 bytes.
          total += strings.Capacity() * static_cast<int>(sizeof(void*));
          // Cleared elements stay allocated behind the live ones and still take memory, so 3 live
          // and 2 cleared strings are counted as 5.
          for (int j = 0; j < strings.size() + strings.ClearedCount(); ++j) {
            const std::string& element = *strings.data()[j];
            total += static_cast<int>(sizeof(std::string)) + StringSpaceUsedExcludingSelf(element);
          }
          break;
        }
        case FD::CPPTYPE_MESSAGE: {
          const auto& messages = GetRaw<RepeatedPtrField<Message>>(message, field);
          total += messages.Capacity() * static_cast<int>(sizeof(void*));
          // SpaceUsed() of an element includes its own object size, so no sizeof is added as it is
          // for strings.
          for (int j = 0; j < messages.size() + messages.ClearedCount(); ++j) total += messages.data()[j]->SpaceUsed();
          break;
        }
        default:
          // The value passed to the lambda only carries a type; decltype(value) selects the
          // matching RepeatedField. The same pattern is used for scalars in the methods below.
          total += WithStorageType(field->cpp_type(), [&](auto value) {
            return GetRaw<RepeatedField<decltype(value)>>(message, field).SpaceUsedExcludingSelf();
          });
      }
      continue;
    }
    // Extensions were already counted through the extension set, and their index must not be used
    // with offsets_.
    if (field->is_extension()) continue;
    if (field->cpp_type() == FD::CPPTYPE_STRING) {
      const std::string* value = GetRaw<std::string*>(message, field);
      // A pointer equal to the default instance's belongs to the shared default and is not charged
      // to this message.
      if (value != DefaultRaw<std::string*>(field)) {
        total += static_cast<int>(sizeof(std::string)) + StringSpaceUsedExcludingSelf(*value);
      }
    } else if (field->cpp_type() == FD::CPPTYPE_MESSAGE) {
      const Message* value = GetRaw<const Message*>(message, field);
      // The submessage pointers of the default instance are the defaults that GetMessage() hands
      // out, not objects it owns, so they are not followed. For a type that contains itself,
      // following them might never end.
      if (&message != default_instance_ && value != nullptr) total += value->SpaceUsed();
    }
  }
  return total;
}

void GeneratedMessageReflection::Swap(Message* message1, Message* message2) const {
  if (message1 == message2) return;
  // Reflection objects are compared, not descriptors, because the offsets of this one are applied
  // to both messages and two classes with the same descriptor can be laid out differently.
  VX_PB_CHECK_EQ(message1->GetReflection(), this)
      << "First argument to Swap() (of type \"" << message1->GetDescriptor()->full_name()
      << "\") is not compatible with this reflection object (which is for type \"" << descriptor_->full_name()
      << "\").  Note that the exact same class is required; not just the same descriptor.";
  VX_PB_CHECK_EQ(message2->GetReflection(), this)
      << "Second argument to Swap() (of type \"" << message2->GetDescriptor()->full_name()
      << "\") is not compatible with this reflection object (which is for type \"" << descriptor_->full_name()
      << "\").  Note that the exact same class is required; not just the same descriptor.";

  uint32* bits1 = MutableHasBits(message1);
  uint32* bits2 = MutableHasBits(message2);
  // Adding 31 before the division rounds up to whole words: 32 fields need 1 word, 33 need 2, and
  // a message without fields swaps none.
  for (int i = 0; i < (descriptor_->field_count() + 31) / 32; ++i) std::swap(bits1[i], bits2[i]);

  for (int i = 0; i < descriptor_->field_count(); ++i) {
    const FieldDescriptor* field = descriptor_->field(i);
    const int cpp_type = field->cpp_type();
    if (field->is_repeated()) {
      if (cpp_type == FD::CPPTYPE_STRING) {
        MutableRaw<RepeatedPtrField<std::string>>(message1, field)
            ->Swap(MutableRaw<RepeatedPtrField<std::string>>(message2, field));
      } else if (cpp_type == FD::CPPTYPE_MESSAGE) {
        MutableRaw<RepeatedPtrField<Message>>(message1, field)
            ->Swap(MutableRaw<RepeatedPtrField<Message>>(message2, field));
      } else {
        WithStorageType(cpp_type, [&](auto value) {
          using T = decltype(value);
          MutableRaw<RepeatedField<T>>(message1, field)->Swap(MutableRaw<RepeatedField<T>>(message2, field));
        });
      }
      continue;
    }
    // Strings and messages exchange their whole pointers, never the
    // objects they point at.
    if (cpp_type == FD::CPPTYPE_STRING) {
      // A pointer to the shared default can change sides as it is, since both messages compare
      // against the same default instance and will still recognize it as not their own.
      std::swap(*MutableRaw<std::string*>(message1, field), *MutableRaw<std::string*>(message2, field));
    } else if (cpp_type == FD::CPPTYPE_MESSAGE) {
      std::swap(*MutableRaw<Message*>(message1, field), *MutableRaw<Message*>(message2, field));
    } else if (cpp_type >= FD::CPPTYPE_INT32 && cpp_type <= FD::CPPTYPE_ENUM) {
      // This range covers the types stored inline, from int32 at 1 to enum at 8. They have no
      // separate object, so the values themselves change places.
      WithStorageType(cpp_type, [&](auto value) {
        using T = decltype(value);
        std::swap(*MutableRaw<T>(message1, field), *MutableRaw<T>(message2, field));
      });
    } else {
      VX_PB_LOG(FATAL) << "Unimplemented type: " << cpp_type;
    }
  }
  // The extension set and the unknown fields are not declared fields, so the loop above does not
  // reach them and they are swapped on their own.
  if (extensions_offset_ != -1) MutableExtensionSet(message1)->Swap(MutableExtensionSet(message2));
  MutableUnknownFields(message1)->Swap(MutableUnknownFields(message2));
}

void GeneratedMessageReflection::ListFields(const Message& message, std::vector<const FieldDescriptor*>* output) const {
  // Clearing comes before the early return, so entries from an earlier call do not survive when
  // the default instance is passed.
  output->clear();
  // The default instance never has fields set, whatever was written into it.
  if (&message == default_instance_) return;
  for (int i = 0; i < descriptor_->field_count(); ++i) {
    const FieldDescriptor* field = descriptor_->field(i);
    // A repeated field is listed when it has at least one element and a singular one when its has
    // bit is set, even if the stored value equals the default.
    if (field->is_repeated() ? FieldSize(message, field) > 0 : HasBit(message, field)) output->push_back(field);
  }
  if (extensions_offset_ != -1) GetExtensionSet(message).AppendToList(descriptor_, descriptor_pool_, output);
  // The loop yields declared fields in descriptor order and the extensions follow in a block, so
  // both need sorting together: declared fields 5 and 1 plus extension 3 come out as 1, 3, 5.
  std::sort(output->begin(), output->end(),
            [](const FieldDescriptor* a, const FieldDescriptor* b) { return a->number() < b->number(); });
}

// ------------------------------------------------------------ field-level

bool GeneratedMessageReflection::HasField(const Message& message, const FieldDescriptor* field) const {
  // A repeated field is a usage error here and not simply "absent"; its presence is asked for with
  // FieldSize().
  CheckField(field, "HasField", kSingular, kAnyType);
  if (field->is_extension()) return GetExtensionSet(message).Has(field->number());
  return HasBit(message, field);
}

// Accepts repeated fields only. The element type has to be resolved before size() can be called,
// because the raw memory is either a RepeatedPtrField or a RepeatedField of one exact scalar type.
int GeneratedMessageReflection::FieldSize(const Message& message, const FieldDescriptor* field) const {
  CheckField(field, "FieldSize", kRepeated, kAnyType);
  if (field->is_extension()) return GetExtensionSet(message).ExtensionSize(field->number());
  switch (field->cpp_type()) {
    case FD::CPPTYPE_STRING:
      return GetRaw<RepeatedPtrField<std::string>>(message, field).size();
    case FD::CPPTYPE_MESSAGE:
      return GetRaw<RepeatedPtrField<Message>>(message, field).size();
    default:
      return WithStorageType(field->cpp_type(),
                             [&](auto value) { return GetRaw<RepeatedField<decltype(value)>>(message, field).size(); });
  }
}

void GeneratedMessageReflection::ClearField(Message* message, const FieldDescriptor* field) const {
  CheckField(field, "ClearField", kAnyLabel, kAnyType);
  // This branch has to come before any raw access, since an extension has neither an offset nor a
  // has bit in the object.
  if (field->is_extension()) {
    MutableExtensionSet(message)->ClearExtension(field->number());
    return;
  }
  const int cpp_type = field->cpp_type();
  if (field->is_repeated()) {
    if (cpp_type == FD::CPPTYPE_STRING) {
      MutableRaw<RepeatedPtrField<std::string>>(message, field)->Clear();
    } else if (cpp_type == FD::CPPTYPE_MESSAGE) {
      MutableRaw<RepeatedPtrField<Message>>(message, field)->Clear();
    } else {
      WithStorageType(cpp_type, [&](auto value) { MutableRaw<RepeatedField<decltype(value)>>(message, field)->Clear(); });
    }
    return;
  }
  // Setters raise the bit whenever they write, so a clear bit means that the value already holds
  // its default and there is nothing to reset.
  if (!HasBit(*message, field)) return;
  ClearBit(message, field);
  if (cpp_type == FD::CPPTYPE_STRING) {
    std::string* value = *MutableRaw<std::string*>(message, field);
    // A string still shared with the default instance must not be emptied in place, because that
    // would change the default seen by other messages of this type.
    if (value == DefaultRaw<std::string*>(field)) return;
    // The message's own string object is kept and given the default text, so the next SetString()
    // assigns to it instead of allocating.
    if (field->has_default_value()) {
      *value = field->default_value_string();
    } else {
      value->clear();
    }
  } else if (cpp_type == FD::CPPTYPE_MESSAGE) {
    Message* value = *MutableRaw<Message*>(message, field);
    // The submessage is emptied but stays allocated. GetMessage() then returns this empty object,
    // and MutableMessage() hands it out again without creating a new one.
    if (value != nullptr) value->Clear();
  } else {
    // Numbers, bools and enums go back to the declared default, which need not be zero: an int32
    // field declared with default 7 reads 7 again.
    WithStorageType(cpp_type, [&](auto value) {
      using T = decltype(value);
      *MutableRaw<T>(message, field) = DeclaredDefault<T>(field);
    });
  }
}

void GeneratedMessageReflection::RemoveLast(Message* message, const FieldDescriptor* field) const {
  CheckField(field, "RemoveLast", kRepeated, kAnyType);
  if (field->is_extension()) {
    MutableExtensionSet(message)->RemoveLast(field->number());
    return;
  }
  switch (field->cpp_type()) {
    case FD::CPPTYPE_STRING: {
      auto* strings = MutableRaw<RepeatedPtrField<std::string>>(message, field);
      // The list keeps removed elements for reuse, so the string is emptied before it leaves the
      // live range. The list must not be empty, as size() - 1 would then be -1.
      strings->Mutable(strings->size() - 1)->clear();
      strings->RemoveLast();
      break;
    }
    case FD::CPPTYPE_MESSAGE: {
      auto* messages = MutableRaw<RepeatedPtrField<Message>>(message, field);
      // Same order as for strings: clear first, then shrink, so that an element later taken back
      // by AddFromCleared() carries no old content.
      messages->Mutable(messages->size() - 1)->Clear();
      messages->RemoveLast();
      break;
    }
    default:
      WithStorageType(field->cpp_type(),
                      [&](auto value) { MutableRaw<RepeatedField<decltype(value)>>(message, field)->RemoveLast(); });
  }
}

// Unlike RemoveLast(), this hands the element to the caller, who then owns it, instead of keeping
// it for reuse. The list must have at least one element.
Message* GeneratedMessageReflection::ReleaseLast(Message* message, const FieldDescriptor* field) const {
  CheckField(field, "ReleaseLast", kRepeated, FD::CPPTYPE_MESSAGE);
  if (field->is_extension()) {
    return static_cast<Message*>(MutableExtensionSet(message)->ReleaseLast(field->number()));
  }
  return MutableRaw<RepeatedPtrField<Message>>(message, field)->ReleaseLast();
}

void GeneratedMessageReflection::SwapElements(Message* message, const FieldDescriptor* field, int index1,
                                              int index2) const {
  CheckField(field, "Swap", kRepeated, kAnyType);
  if (field->is_extension()) {
    MutableExtensionSet(message)->SwapElements(field->number(), index1, index2);
    return;
  }
  // Every element keeps its own width: whole pointers for strings and
  // messages, 8 and 1 bytes where the values are that wide.
  switch (field->cpp_type()) {
    case FD::CPPTYPE_STRING:
      // Only the pointers change places, so a reference to an element still refers to the same
      // string, now found at the other index.
      MutableRaw<RepeatedPtrField<std::string>>(message, field)->SwapElements(index1, index2);
      break;
    case FD::CPPTYPE_MESSAGE:
      MutableRaw<RepeatedPtrField<Message>>(message, field)->SwapElements(index1, index2);
      break;
    default:
      WithStorageType(field->cpp_type(), [&](auto value) {
        MutableRaw<RepeatedField<decltype(value)>>(message, field)->SwapElements(index1, index2);
      });
  }
}

// ------------------------------------------------------------ scalars

template <typename T>
T GeneratedMessageReflection::GetField(const Message& message, const FieldDescriptor* field) const {
  // An unset extension has no storage that could hold a default, so the declared default travels
  // along as the fallback. A declared field needs none, because its slot already contains the
  // default until something is written.
  if (field->is_extension()) return ExtensionCalls<T>::Get(GetExtensionSet(message), field->number(), DeclaredDefault<T>(field));
  return GetRaw<T>(message, field);
}

template <typename T>
void GeneratedMessageReflection::SetField(Message* message, const FieldDescriptor* field, const T& value) const {
  if (field->is_extension()) {
    ExtensionCalls<T>::Set(MutableExtensionSet(message), field, value);
    return;
  }
  *MutableRaw<T>(message, field) = value;
  // The bit is raised whatever the value is: setting a field to its own default still makes
  // HasField() return true.
  SetBit(message, field);
}

template <typename T>
T GeneratedMessageReflection::GetRepeatedField(const Message& message, const FieldDescriptor* field, int index) const {
  if (field->is_extension()) return ExtensionCalls<T>::GetRepeated(GetExtensionSet(message), field->number(), index);
  // The index goes straight to the list, so it must lie between 0 and FieldSize() - 1.
  return GetRaw<RepeatedField<T>>(message, field).Get(index);
}

template <typename T>
void GeneratedMessageReflection::SetRepeatedField(Message* message, const FieldDescriptor* field, int index,
                                                  const T& value) const {
  if (field->is_extension()) {
    ExtensionCalls<T>::SetRepeated(MutableExtensionSet(message), field->number(), index, value);
    return;
  }
  // Overwrites an existing element and leaves the size as it is; growing the list is the job of
  // AddField().
  MutableRaw<RepeatedField<T>>(message, field)->Set(index, value);
}

template <typename T>
void GeneratedMessageReflection::AddField(Message* message, const FieldDescriptor* field, const T& value) const {
  if (field->is_extension()) {
    ExtensionCalls<T>::Add(MutableExtensionSet(message), field, value);
    return;
  }
  // There is no has bit to update, since the presence of a repeated field follows from its size.
  MutableRaw<RepeatedField<T>>(message, field)->Add(value);
}

// Generates five public accessors for one scalar type, for Int32 from GetInt32() to AddInt32().
// Each runs CheckField() before it enters the template, because the templates trust the field and
// the type they are given. Get and Set require a singular field, the other three a repeated one.
// #Name puts the called method's name into the usage error.
#define VX_PB_SCALAR_ACCESSORS(Name, CType, CPPTYPE)                                                           \
  CType GeneratedMessageReflection::Get##Name(const Message& message, const FieldDescriptor* field) const {     \
    CheckField(field, "Get" #Name, kSingular, FD::CPPTYPE);                                                   \
    return GetField<CType>(message, field);                                                                   \
  }                                                                                                           \
  void GeneratedMessageReflection::Set##Name(Message* message, const FieldDescriptor* field, CType value) const { \
    CheckField(field, "Set" #Name, kSingular, FD::CPPTYPE);                                                   \
    SetField<CType>(message, field, value);                                                                   \
  }                                                                                                           \
  CType GeneratedMessageReflection::GetRepeated##Name(const Message& message, const FieldDescriptor* field,    \
                                                      int index) const {                                      \
    CheckField(field, "GetRepeated" #Name, kRepeated, FD::CPPTYPE);                                           \
    return GetRepeatedField<CType>(message, field, index);                                                    \
  }                                                                                                           \
  void GeneratedMessageReflection::SetRepeated##Name(Message* message, const FieldDescriptor* field, int index, \
                                                     CType value) const {                                     \
    CheckField(field, "SetRepeated" #Name, kRepeated, FD::CPPTYPE);                                           \
    SetRepeatedField<CType>(message, field, index, value);                                                    \
  }                                                                                                           \
  void GeneratedMessageReflection::Add##Name(Message* message, const FieldDescriptor* field, CType value) const { \
    CheckField(field, "Add" #Name, kRepeated, FD::CPPTYPE);                                                   \
    AddField<CType>(message, field, value);                                                                   \
  }
// Each row must pair a C++ type with its own CppType: after the check, the C++ type alone decides
// how the bytes at the offset are read.
VX_PB_SCALAR_ACCESSORS(Int32, int32, CPPTYPE_INT32)
VX_PB_SCALAR_ACCESSORS(Int64, int64, CPPTYPE_INT64)
VX_PB_SCALAR_ACCESSORS(UInt32, uint32, CPPTYPE_UINT32)
VX_PB_SCALAR_ACCESSORS(UInt64, uint64, CPPTYPE_UINT64)
VX_PB_SCALAR_ACCESSORS(Float, float, CPPTYPE_FLOAT)
VX_PB_SCALAR_ACCESSORS(Double, double, CPPTYPE_DOUBLE)
VX_PB_SCALAR_ACCESSORS(Bool, bool, CPPTYPE_BOOL)
#undef VX_PB_SCALAR_ACCESSORS

// ------------------------------------------------------------ enums

const EnumValueDescriptor* GeneratedMessageReflection::EnumValueOf(const FieldDescriptor* field, int number) const {
  // Enum fields store just a number, and the enum getters turn it back into a descriptor here. A
  // number that the enum does not declare fails the check, so callers never receive null.
  const EnumValueDescriptor* result = field->enum_type()->FindValueByNumber(number);
  VX_PB_CHECK(result != NULL) << "Value " << number << " is not valid for field " << field->full_name()
                              << " of type " << field->enum_type()->full_name() << ".";
  return result;
}

const EnumValueDescriptor* GeneratedMessageReflection::GetEnum(const Message& message,
                                                               const FieldDescriptor* field) const {
  CheckField(field, "GetEnum", kSingular, FD::CPPTYPE_ENUM);
  return EnumValueOf(field, GetField<int32>(message, field));
}

void GeneratedMessageReflection::SetEnum(Message* message, const FieldDescriptor* field,
                                         const EnumValueDescriptor* value) const {
  CheckField(field, "SetEnum", kSingular, FD::CPPTYPE_ENUM);
  // The value is checked before anything is written, so a refused value leaves the message
  // unchanged.
  VX_PB_CHECK_ENUM_VALUE("SetEnum");
  if (field->is_extension()) {
    MutableExtensionSet(message)->SetEnum(field->number(), static_cast<uint8>(field->type()), value->number(), field);
    return;
  }
  // An enum is stored as its plain int32 number, so the int32 setter serves it, has bit included.
  // Extensions have already left through the branch above.
  SetField<int32>(message, field, value->number());
}

const EnumValueDescriptor* GeneratedMessageReflection::GetRepeatedEnum(const Message& message,
                                                                       const FieldDescriptor* field, int index) const {
  CheckField(field, "GetRepeatedEnum", kRepeated, FD::CPPTYPE_ENUM);
  // Both branches end in EnumValueOf(), so an undeclared number in the list fails the check
  // whether the field is an extension or not.
  if (field->is_extension()) {
    return EnumValueOf(field, GetExtensionSet(message).GetRepeatedEnum(field->number(), index));
  }
  return EnumValueOf(field, GetRaw<RepeatedField<int32>>(message, field).Get(index));
}

void GeneratedMessageReflection::SetRepeatedEnum(Message* message, const FieldDescriptor* field, int index,
                                                 const EnumValueDescriptor* value) const {
  CheckField(field, "SetRepeatedEnum", kRepeated, FD::CPPTYPE_ENUM);
  VX_PB_CHECK_ENUM_VALUE("SetRepeatedEnum");
  if (field->is_extension()) {
    MutableExtensionSet(message)->SetRepeatedEnum(field->number(), index, value->number());
    return;
  }
  MutableRaw<RepeatedField<int32>>(message, field)->Set(index, value->number());
}

void GeneratedMessageReflection::AddEnum(Message* message, const FieldDescriptor* field,
                                         const EnumValueDescriptor* value) const {
  CheckField(field, "AddEnum", kRepeated, FD::CPPTYPE_ENUM);
  VX_PB_CHECK_ENUM_VALUE("AddEnum");
  if (field->is_extension()) {
    // The declared type, the packed option and the descriptor go along because this call may be
    // the one that creates the extension's entry.
    MutableExtensionSet(message)->AddEnum(field->number(), static_cast<uint8>(field->type()),
                                          field->options().packed(), value->number(), field);
    return;
  }
  MutableRaw<RepeatedField<int32>>(message, field)->Add(value->number());
}

// ------------------------------------------------------------ strings

std::string GeneratedMessageReflection::GetString(const Message& message, const FieldDescriptor* field) const {
  CheckField(field, "GetString", kSingular, FD::CPPTYPE_STRING);
  if (field->is_extension()) return GetExtensionSet(message).GetString(field->number(), field->default_value_string());
  // The pointer is followed without a null test, because an unset string field points at the
  // shared default. The caller gets a copy, which later changes to the message do not affect.
  return *GetRaw<const std::string*>(message, field);
}

// The scratch argument stays unused, since strings are stored as std::string and can be referred
// to directly. The reference is good only while the message keeps that string, and a later
// SetString() can change the text behind it.
const std::string& GeneratedMessageReflection::GetStringReference(const Message& message, const FieldDescriptor* field,
                                                                  std::string* /*scratch*/) const {
  CheckField(field, "GetStringReference", kSingular, FD::CPPTYPE_STRING);
  if (field->is_extension()) return GetExtensionSet(message).GetString(field->number(), field->default_value_string());
  return *GetRaw<const std::string*>(message, field);
}

void GeneratedMessageReflection::SetString(Message* message, const FieldDescriptor* field,
                                           const std::string& value) const {
  CheckField(field, "SetString", kSingular, FD::CPPTYPE_STRING);
  if (field->is_extension()) {
    *MutableExtensionSet(message)->MutableString(field->number(), static_cast<uint8>(field->type()), field) = value;
    return;
  }
  SetBit(message, field);
  // The slot is the address of the pointer, so the pointer itself can be replaced. The first write
  // to an untouched field allocates a string that the message then owns; a second write finds a
  // different pointer from the default's and assigns to the same object.
  std::string** slot = MutableRaw<std::string*>(message, field);
  // The shared default is never written through.
  if (*slot == DefaultRaw<std::string*>(field)) {
    *slot = new std::string(value);
  } else {
    **slot = value;
  }
}

std::string GeneratedMessageReflection::GetRepeatedString(const Message& message, const FieldDescriptor* field,
                                                          int index) const {
  CheckField(field, "GetRepeatedString", kRepeated, FD::CPPTYPE_STRING);
  if (field->is_extension()) return GetExtensionSet(message).GetRepeatedString(field->number(), index);
  return GetRaw<RepeatedPtrField<std::string>>(message, field).Get(index);
}

const std::string& GeneratedMessageReflection::GetRepeatedStringReference(const Message& message,
                                                                          const FieldDescriptor* field, int index,
                                                                          std::string* /*scratch*/) const {
  CheckField(field, "GetRepeatedStringReference", kRepeated, FD::CPPTYPE_STRING);
  if (field->is_extension()) return GetExtensionSet(message).GetRepeatedString(field->number(), index);
  return GetRaw<RepeatedPtrField<std::string>>(message, field).Get(index);
}

// Replaces the text of an element that already exists, so the index must be below FieldSize();
// AddString() is the call that lengthens the list.
void GeneratedMessageReflection::SetRepeatedString(Message* message, const FieldDescriptor* field, int index,
                                                   const std::string& value) const {
  CheckField(field, "SetRepeatedString", kRepeated, FD::CPPTYPE_STRING);
  if (field->is_extension()) {
    *MutableExtensionSet(message)->MutableRepeatedString(field->number(), index) = value;
    return;
  }
  *MutableRaw<RepeatedPtrField<std::string>>(message, field)->Mutable(index) = value;
}

// Both branches first append an empty string and then assign through the returned pointer, so the
// text is copied into an element that the message owns.
void GeneratedMessageReflection::AddString(Message* message, const FieldDescriptor* field,
                                           const std::string& value) const {
  CheckField(field, "AddString", kRepeated, FD::CPPTYPE_STRING);
  if (field->is_extension()) {
    *MutableExtensionSet(message)->AddString(field->number(), static_cast<uint8>(field->type()), field) = value;
    return;
  }
  *MutableRaw<RepeatedPtrField<std::string>>(message, field)->Add() = value;
}

// ------------------------------------------------------------ messages

const Message& GeneratedMessageReflection::GetMessage(const Message& message, const FieldDescriptor* field,
                                                      MessageFactory* factory) const {
  CheckField(field, "GetMessage", kSingular, FD::CPPTYPE_MESSAGE);
  // A null factory selects the one given to the constructor. Here it matters only for extensions,
  // as a declared field finds its default through the default instance.
  if (factory == nullptr) factory = message_factory_;
  if (field->is_extension()) {
    return static_cast<const Message&>(
        GetExtensionSet(message).GetMessage(field->number(), field->message_type(), factory));
  }
  const Message* result = GetRaw<const Message*>(message, field);
  // A null slot means that no submessage was ever created or that it was released. The default
  // instance's submessage is returned in that case, and reading allocates nothing and leaves the
  // has bit alone.
  return result != nullptr ? *result : *DefaultRaw<const Message*>(field);
}

Message* GeneratedMessageReflection::MutableMessage(Message* message, const FieldDescriptor* field,
                                                    MessageFactory* factory) const {
  CheckField(field, "MutableMessage", kSingular, FD::CPPTYPE_MESSAGE);
  if (factory == nullptr) factory = message_factory_;
  if (field->is_extension()) return static_cast<Message*>(MutableExtensionSet(message)->MutableMessage(field, factory));
  // Asking for a mutable submessage counts as setting the field: HasField() is true afterwards
  // even if the caller writes nothing into it.
  SetBit(message, field);
  Message** slot = MutableRaw<Message*>(message, field);
  // New() on the default submessage creates an object of the same class. A submessage left behind
  // by ClearField() is still in the slot and is used again.
  if (*slot == nullptr) *slot = DefaultRaw<const Message*>(field)->New();
  return *slot;
}

Message* GeneratedMessageReflection::ReleaseMessage(Message* message, const FieldDescriptor* field,
                                                    MessageFactory* factory) const {
  CheckField(field, "ReleaseMessage", kSingular, FD::CPPTYPE_MESSAGE);
  if (factory == nullptr) factory = message_factory_;
  if (field->is_extension()) return static_cast<Message*>(MutableExtensionSet(message)->ReleaseMessage(field, factory));
  ClearBit(message, field);
  Message** slot = MutableRaw<Message*>(message, field);
  // Ownership moves to the caller. Emptying the slot makes the message forget the object, so the
  // next MutableMessage() creates a new one. The result is null if no submessage was allocated.
  Message* released = *slot;
  *slot = nullptr;
  return released;
}

const Message& GeneratedMessageReflection::GetRepeatedMessage(const Message& message, const FieldDescriptor* field,
                                                              int index) const {
  CheckField(field, "GetRepeatedMessage", kRepeated, FD::CPPTYPE_MESSAGE);
  if (field->is_extension()) {
    return static_cast<const Message&>(GetExtensionSet(message).GetRepeatedMessage(field->number(), index));
  }
  // There is no default to fall back on for a missing element, so the index must name an existing
  // one.
  return GetRaw<RepeatedPtrField<Message>>(message, field).Get(index);
}

Message* GeneratedMessageReflection::MutableRepeatedMessage(Message* message, const FieldDescriptor* field,
                                                            int index) const {
  CheckField(field, "MutableRepeatedMessage", kRepeated, FD::CPPTYPE_MESSAGE);
  if (field->is_extension()) {
    return static_cast<Message*>(MutableExtensionSet(message)->MutableRepeatedMessage(field->number(), index));
  }
  // The list keeps ownership of the element; the caller may change it but must not delete it.
  return MutableRaw<RepeatedPtrField<Message>>(message, field)->Mutable(index);
}

Message* GeneratedMessageReflection::AddMessage(Message* message, const FieldDescriptor* field,
                                                MessageFactory* factory) const {
  CheckField(field, "AddMessage", kRepeated, FD::CPPTYPE_MESSAGE);
  if (factory == nullptr) factory = message_factory_;
  if (field->is_extension()) return static_cast<Message*>(MutableExtensionSet(message)->AddMessage(field, factory));
  auto* messages = MutableRaw<RepeatedPtrField<Message>>(message, field);
  // A cleared element is taken back into use before anything is allocated, which is why
  // RemoveLast() empties elements first.
  Message* result = messages->AddFromCleared();
  if (result != nullptr) return result;
  // While the list has elements, the first one is the prototype, so the list keeps to one class
  // even if callers pass different factories. The factory decides only for an empty list.
  const Message* prototype =
      messages->size() == 0 ? factory->GetPrototype(field->message_type()) : &messages->Get(0);
  result = prototype->New();
  // The list owns the new object from here on, and the pointer returned to the caller is only for
  // filling it in.
  messages->AddAllocated(result);
  return result;
}

void* GeneratedMessageReflection::MutableRawRepeatedField(Message* message, const FieldDescriptor* field,
                                                          int cpp_type, int ctype, const Descriptor* desc) const {
  if (!field->is_repeated()) {
    ReportUsageError(descriptor_, field, "MutableRawRepeatedField",
                     "Field is singular; the method requires a repeated field.");
  }
  // The result is an untyped pointer, so this exact match is what makes the caller's cast valid.
  // An enum list therefore has to be requested as CPPTYPE_ENUM, not as CPPTYPE_INT32.
  if (field->cpp_type() != cpp_type) ReportUsageTypeError(descriptor_, field, "MutableRawRepeatedField", cpp_type);
  // A negative ctype skips this test and a null desc skips the next one, as the two typed wrappers
  // at the top do where a test does not apply.
  if (ctype >= 0) VX_PB_CHECK_EQ(field->options().ctype(), ctype) << "subtype mismatch";
  if (desc != nullptr) VX_PB_CHECK_EQ(field->message_type(), desc) << "wrong submessage type";
  if (field->is_extension()) return MutableExtensionSet(message)->MutableRawRepeatedField(field->number());
  // The char type serves only to get the address; what lies there is a RepeatedField or
  // RepeatedPtrField, and the caller has to cast to the right one.
  return MutableRaw<char>(message, field);
}

// ------------------------------------------------------------ extensions

const FieldDescriptor* GeneratedMessageReflection::FindKnownExtensionByName(const std::string& name) const {
  if (extensions_offset_ == -1) return nullptr;
  const FieldDescriptor* result = descriptor_pool_->FindExtensionByName(name);
  // The pool is searched by name alone, so a hit may extend some other message and counts only if
  // it extends this one.
  if (result != nullptr && result->containing_type() == descriptor_) return result;
  if (descriptor_->options().message_set_wire_format()) {
    // A MessageSet item may be named by its message type.
    const Descriptor* type = descriptor_pool_->FindMessageTypeByName(name);
    if (type != nullptr) {
      // Looks inside the named type for an optional extension of this message whose own type is
      // that same type. If message Foo declares such an extension, looking up Foo returns it.
      // Extensions of other types declared there are passed over.
      for (int i = 0; i < type->extension_count(); ++i) {
        const FieldDescriptor* extension = type->extension(i);
        if (extension->containing_type() == descriptor_ && extension->type() == FD::TYPE_MESSAGE &&
            extension->is_optional() && extension->message_type() == type) {
          return extension;
        }
      }
    }
  }
  return nullptr;
}

const FieldDescriptor* GeneratedMessageReflection::FindKnownExtensionByNumber(int number) const {
  if (extensions_offset_ == -1) return nullptr;
  // Extension numbers are unique only within one extended message, so descriptor_ is part of the
  // key: number 100 may name different extensions for two message types.
  return descriptor_pool_->FindExtensionByNumber(descriptor_, number);
}

}  // namespace internal
}  // namespace vorlix::protobuf
