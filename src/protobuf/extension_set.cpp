/*
 * Keeps the extension fields of a message as records ordered by field number, and reads, changes,
 * merges, parses and writes them. A record's type and repeated flag are set when it is created and
 * from then on decide which storage member is used, so callers must stay with the same kind of
 * accessor for a number. Clearing keeps the record and its storage for reuse. Parsing asks an
 * ExtensionFinder what a number means and stores through the same methods callers use. ByteSize
 * has to run before either serialize method, because writing relies on sizes cached during sizing.
 */
#include "protobuf/extension_set.h"

#include <cstdlib>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "protobuf/generated_message_util.h"
#include "protobuf/message.h"
#include "protobuf/stubs/once.h"
#include "protobuf/stubs/shutdown.h"
#include "protobuf/unknown_field_set.h"
#include "protobuf/wire_format.h"

namespace vorlix::protobuf::internal {

namespace {

using WFL = WireFormatLite;
using io::CodedOutputStream;

// ------------------------------------------------------------ registry

struct RegistryKey {
  // Compared by address, so a lookup has to use the same object that the registration named.
  const MessageLite* containing_type;
  int number;
  bool operator==(const RegistryKey& other) const {
    return containing_type == other.containing_type && number == other.number;
  }
};

struct RegistryKeyHash {
  size_t operator()(const RegistryKey& key) const {
    return std::hash<const MessageLite*>()(key.containing_type) * 65535 + std::hash<int>()(key.number);
  }
};

using ExtensionRegistry = std::unordered_map<RegistryKey, ExtensionInfo, RegistryKeyHash>;

// Created by the first registration, freed by ShutdownLibrary(); nothing
// registered means no registry and every lookup fails.
ExtensionRegistry* registry = nullptr;
OnceFlag registry_once;

// Resetting the pointer makes a later Find report an unknown extension instead of reading freed
// memory.
void DeleteRegistry() {
  delete registry;
  registry = nullptr;
}

// Runs through registry_once, so the shutdown handler is added together with the registry and not
// once per registration.
void InitRegistry() {
  registry = new ExtensionRegistry;
  OnShutdown(&DeleteRegistry);
}

// Being noreturn lets functions with a result, such as EncodeScalar, end a branch here without a
// return statement.
[[noreturn]] void NotPackable() {
  VX_PB_LOG(FATAL) << "Non-primitive types can't be packed.";
  std::abort();  // not reached
}

// Enums count as primitive: they are stored and encoded as integers and may be packed.
bool IsPrimitive(WFL::CppType cpp_type) {
  return cpp_type != WFL::CPPTYPE_STRING && cpp_type != WFL::CPPTYPE_MESSAGE;
}

// ------------------------------------------------------------ scalar storage

template <typename T>
struct ScalarTraits;
// The record type is a template parameter so that one pair of accessors serves const and mutable
// records. Through a const record Singular is read-only, while Repeated yields a pointer whose
// container can still be changed.
#define VX_PB_SCALAR_TRAITS(CType, member, repeated_member)                                           \
  template <>                                                                                         \
  struct ScalarTraits<CType> {                                                                        \
    template <typename E>                                                                             \
    static auto& Singular(E& e) {                                                                     \
      return e.member;                                                                                \
    }                                                                                                 \
    template <typename E>                                                                             \
    static auto& Repeated(E& e) {                                                                     \
      return e.repeated_member;                                                                       \
    }                                                                                                 \
  };
// Enums have no line of their own, because WithScalarType maps them to int32.
VX_PB_SCALAR_TRAITS(int32, int32_value, repeated_int32_value)
VX_PB_SCALAR_TRAITS(int64, int64_value, repeated_int64_value)
VX_PB_SCALAR_TRAITS(uint32, uint32_value, repeated_uint32_value)
VX_PB_SCALAR_TRAITS(uint64, uint64_value, repeated_uint64_value)
VX_PB_SCALAR_TRAITS(float, float_value, repeated_float_value)
VX_PB_SCALAR_TRAITS(double, double_value, repeated_double_value)
VX_PB_SCALAR_TRAITS(bool, bool_value, repeated_bool_value)
#undef VX_PB_SCALAR_TRAITS

// Runs fn with a value of the C++ type that stores the category.
template <typename Fn>
decltype(auto) WithScalarType(WFL::CppType cpp_type, Fn fn) {
  // The argument passed to fn matters only for its type. All branches are compiled for each fn, so
  // it must accept all seven types and return the same type for each. Strings and messages end in
  // the fatal default, so callers have to handle those categories first.
  switch (cpp_type) {
    case WFL::CPPTYPE_INT32:
    case WFL::CPPTYPE_ENUM:
      return fn(int32{});
    case WFL::CPPTYPE_INT64:
      return fn(int64{});
    case WFL::CPPTYPE_UINT32:
      return fn(uint32{});
    case WFL::CPPTYPE_UINT64:
      return fn(uint64{});
    case WFL::CPPTYPE_FLOAT:
      return fn(float{});
    case WFL::CPPTYPE_DOUBLE:
      return fn(double{});
    case WFL::CPPTYPE_BOOL:
      return fn(bool{});
    default:
      break;
  }
  VX_PB_LOG(FATAL) << "Can't get here.";
  std::abort();  // not reached
}

// ------------------------------------------------------------ writers

// Where a record writes its bytes: a coded stream or an array.
class StreamSink {
 public:
  // Offers the same methods as ArraySink, which lets the Write template produce identical bytes
  // for both destinations.
  explicit StreamSink(io::CodedOutputStream* output) : output_(output) {}
  void Tag(uint32 tag) { output_->WriteTag(tag); }
  void Varint32(uint32 value) { output_->WriteVarint32(value); }
  void Raw(const uint8* data, int size) { output_->WriteRaw(data, size); }
  void String(const std::string& value) { output_->WriteString(value); }
  // Uses the sizes the message cached earlier, so the message must have been sized since its last
  // change.
  void Body(const MessageLite& message) { message.SerializeWithCachedSizes(output_); }

 private:
  io::CodedOutputStream* output_;
};

// Each call moves target_ past what it wrote. The caller must supply a buffer with room for
// everything written, because no end pointer is kept.
class ArraySink {
 public:
  explicit ArraySink(uint8* target) : target_(target) {}
  void Tag(uint32 tag) { target_ = CodedOutputStream::WriteTagToArray(tag, target_); }
  void Varint32(uint32 value) { target_ = CodedOutputStream::WriteVarint32ToArray(value, target_); }
  void Raw(const uint8* data, int size) { target_ = CodedOutputStream::WriteRawToArray(data, size, target_); }
  void String(const std::string& value) { target_ = CodedOutputStream::WriteStringToArray(value, target_); }
  void Body(const MessageLite& message) { target_ = message.SerializeWithCachedSizesToArray(target_); }
  uint8* target() const { return target_; }

 private:
  uint8* target_;
};

// One scalar of a declared type, without tag: encoded at target, or sized.
template <typename T>
uint8* EncodeScalar(uint8 type, T value, uint8* target) {
  // The declared type picks the encoding, since one C++ type has several wire forms: an int32 of
  // -1 takes ten bytes as INT32, one as SINT32 and four as SFIXED32. The casts let every branch
  // compile for every T; the branch that runs should match the type the value is stored in.
  switch (type) {
    case WFL::TYPE_DOUBLE:
      return WFL::WriteDoubleNoTagToArray(static_cast<double>(value), target);
    case WFL::TYPE_FLOAT:
      return WFL::WriteFloatNoTagToArray(static_cast<float>(value), target);
    case WFL::TYPE_INT64:
      return WFL::WriteInt64NoTagToArray(static_cast<int64>(value), target);
    case WFL::TYPE_UINT64:
      return WFL::WriteUInt64NoTagToArray(static_cast<uint64>(value), target);
    case WFL::TYPE_INT32:
    case WFL::TYPE_ENUM:
      return WFL::WriteInt32NoTagToArray(static_cast<int32>(value), target);
    case WFL::TYPE_FIXED64:
      return WFL::WriteFixed64NoTagToArray(static_cast<uint64>(value), target);
    case WFL::TYPE_FIXED32:
      return WFL::WriteFixed32NoTagToArray(static_cast<uint32>(value), target);
    case WFL::TYPE_BOOL:
      return WFL::WriteBoolNoTagToArray(static_cast<bool>(value), target);
    case WFL::TYPE_UINT32:
      return WFL::WriteUInt32NoTagToArray(static_cast<uint32>(value), target);
    case WFL::TYPE_SFIXED32:
      return WFL::WriteSFixed32NoTagToArray(static_cast<int32>(value), target);
    case WFL::TYPE_SFIXED64:
      return WFL::WriteSFixed64NoTagToArray(static_cast<int64>(value), target);
    case WFL::TYPE_SINT32:
      return WFL::WriteSInt32NoTagToArray(static_cast<int32>(value), target);
    case WFL::TYPE_SINT64:
      return WFL::WriteSInt64NoTagToArray(static_cast<int64>(value), target);
    // Strings, groups and messages have no scalar encoding, so reaching this branch is fatal.
    default:
      NotPackable();
  }
}

template <typename T>
int ScalarSize(uint8 type, T value) {
  // Measures by encoding into a scratch buffer, which keeps sizes in step with the output. The
  // value 300 as UINT32 becomes the bytes AC 02, so the result is 2. The longest scalar is a
  // ten-byte varint.
  uint8 scratch[CodedOutputStream::kMaxVarintBytes];
  return static_cast<int>(EncodeScalar(type, value, scratch) - scratch);
}

// A message's memory: Message knows it; a lite message counts its object.
int MessageSpaceUsed(const MessageLite& message) {
  // The cast fails for a lite message. The figure used then is the size of the MessageLite base,
  // which leaves out whatever a derived class adds.
  const auto* full = dynamic_cast<const Message*>(&message);
  return full != nullptr ? full->SpaceUsed() : static_cast<int>(sizeof(MessageLite));
}

}  // namespace

// One element of a record (index -1: the singular value).
struct ExtensionSet::Extension::ElementView {
  // Lets ByteSize and Write use one code path for singular and repeated values. The view owns
  // nothing and must not outlive the record; the caller picks the accessor that fits the record's
  // type.
  const Extension* extension;
  int index;

  const MessageLite& message() const {
    return index < 0 ? *extension->message_value : extension->repeated_message_value->Get(index);
  }
  const std::string& string() const {
    return index < 0 ? *extension->string_value : extension->repeated_string_value->Get(index);
  }
  uint8* encode(uint8* target) const {
    return WithScalarType(extension->cpp_type(), [&](auto value) {
      using T = decltype(value);
      // The category chooses T and so the storage member, while the declared type on the next line
      // chooses the wire form.
      T element = index < 0 ? ScalarTraits<T>::Singular(*extension) : ScalarTraits<T>::Repeated(*extension)->Get(index);
      return EncodeScalar(extension->type, element, target);
    });
  }
  int scalar_size() const {
    uint8 scratch[CodedOutputStream::kMaxVarintBytes];
    return static_cast<int>(encode(scratch) - scratch);
  }
};

ExtensionFinder::~ExtensionFinder() = default;

GeneratedExtensionFinder::~GeneratedExtensionFinder() = default;

bool GeneratedExtensionFinder::Find(int number, ExtensionInfo* output) {
  // On either failure the output is left untouched, so callers must look at the result before
  // using it.
  if (registry == nullptr) return false;
  auto found = registry->find(RegistryKey{containing_type_, number});
  if (found == registry->end()) return false;
  *output = found->second;
  return true;
}

void ExtensionSet::RegisterExtension(const MessageLite* containing_type, int number, const ExtensionInfo& info) {
  OnceInit(&registry_once, &InitRegistry);
  // emplace keeps an existing entry, so the first registration of a type and number wins and a
  // duplicate has no effect.
  registry->emplace(RegistryKey{containing_type, number}, info);
}

ExtensionSet::~ExtensionSet() {
  // Removing a record from the map does not release what it points at, so each one is freed
  // explicitly. ReleaseMessage depends on this.
  for (auto& [number, extension] : extensions_) extension.Free();
}

// ------------------------------------------------------------ lookup

const ExtensionSet::Extension* ExtensionSet::FindOrNull(int number) const {
  auto found = extensions_.find(number);
  return found == extensions_.end() ? nullptr : &found->second;
}

ExtensionSet::Extension* ExtensionSet::FindOrNull(int number) {
  auto found = extensions_.find(number);
  return found == extensions_.end() ? nullptr : &found->second;
}

const ExtensionSet::Extension& ExtensionSet::RepeatedRecord(int number) const {
  auto iter = extensions_.find(number);
  // Without a record no index can be valid, so this is fatal instead of falling back to a default.
  // Only the record's existence is checked; the index goes to the container as it is.
  VX_PB_CHECK(iter != extensions_.end()) << "Index out-of-bounds (field is empty).";
  return iter->second;
}

ExtensionSet::Extension& ExtensionSet::RepeatedRecord(int number) {
  // Dropping const is legitimate because this overload runs on a non-const set, whose records are
  // mutable.
  return const_cast<Extension&>(std::as_const(*this).RepeatedRecord(number));
}

// Returns true when the record is new. The caller must then set type, is_repeated and any storage
// pointer before anything else reads the record. The descriptor is replaced on each call, also for
// an existing record. The result pointer survives later insertions, because the records sit in map
// nodes.
bool ExtensionSet::MaybeNewExtension(int number, const FieldDescriptor* descriptor, Extension** result) {
  auto [position, inserted] = extensions_.try_emplace(number);
  position->second.descriptor = descriptor;
  *result = &position->second;
  return inserted;
}

bool ExtensionSet::Has(int number) const {
  const Extension* extension = FindOrNull(number);
  // A cleared singular record stays in the map, so finding it is not enough and the flag decides.
  return extension != nullptr && (extension->is_repeated || !extension->is_cleared);
}

int ExtensionSet::ExtensionSize(int number) const {
  const Extension* extension = FindOrNull(number);
  // GetSize reads a container pointer, so the number must belong to a repeated extension. A
  // missing record counts as zero elements.
  return extension == nullptr ? 0 : extension->GetSize();
}

void ExtensionSet::ClearExtension(int number) {
  Extension* extension = FindOrNull(number);
  // A number without a record is already clear, and no record is created for it.
  if (extension != nullptr) extension->Clear();
}

// ------------------------------------------------------------ scalars

template <typename T>
T ExtensionSet::GetScalar(int number, T default_value) const {
  const Extension* extension = FindOrNull(number);
  // The flag has to be tested because clearing a scalar leaves its old value in the record: after
  // setting 7 and clearing, 7 is still stored but the default is returned.
  if (extension == nullptr || extension->is_cleared) return default_value;
  return ScalarTraits<T>::Singular(*extension);
}

template <typename T>
void ExtensionSet::SetScalar(int number, FieldType type, T value, const FieldDescriptor* descriptor) {
  Extension* extension = nullptr;
  // The type argument counts only for a new record. An existing one keeps its declared type, so T
  // has to match the storage already chosen.
  if (MaybeNewExtension(number, descriptor, &extension)) {
    extension->type = type;
    extension->is_repeated = false;
  }
  // Makes a record that was cleared earlier present again.
  extension->is_cleared = false;
  ScalarTraits<T>::Singular(*extension) = value;
}

template <typename T>
void ExtensionSet::AddScalar(int number, FieldType type, bool packed, T value, const FieldDescriptor* descriptor) {
  Extension* extension = nullptr;
  // The container and the packed flag are set up by the first addition; later calls ignore their
  // packed argument.
  if (MaybeNewExtension(number, descriptor, &extension)) {
    extension->type = type;
    extension->is_repeated = true;
    extension->is_packed = packed;
    ScalarTraits<T>::Repeated(*extension) = new RepeatedField<T>;
  }
  ScalarTraits<T>::Repeated(*extension)->Add(value);
}

// Name and CType form the public signature, and Stored selects the storage. They differ for enums,
// which are int outside and int32 inside. The singular getter falls back to its default, whereas
// the repeated ones go through RepeatedRecord and are fatal without a record.
#define VX_PB_EXTENSION_SCALAR_ACCESSORS(Name, CType, Stored)                                          \
  CType ExtensionSet::Get##Name(int number, CType default_value) const {                              \
    return GetScalar<Stored>(number, default_value);                                                  \
  }                                                                                                   \
  void ExtensionSet::Set##Name(int number, FieldType type, CType value, const FieldDescriptor* d) {   \
    SetScalar<Stored>(number, type, value, d);                                                        \
  }                                                                                                   \
  CType ExtensionSet::GetRepeated##Name(int number, int index) const {                                \
    return ScalarTraits<Stored>::Repeated(RepeatedRecord(number))->Get(index);                        \
  }                                                                                                   \
  void ExtensionSet::SetRepeated##Name(int number, int index, CType value) {                          \
    ScalarTraits<Stored>::Repeated(RepeatedRecord(number))->Set(index, value);                        \
  }                                                                                                   \
  void ExtensionSet::Add##Name(int number, FieldType type, bool packed, CType value,                  \
                               const FieldDescriptor* d) {                                            \
    AddScalar<Stored>(number, type, packed, value, d);                                                \
  }
VX_PB_EXTENSION_SCALAR_ACCESSORS(Int32, int32, int32)
VX_PB_EXTENSION_SCALAR_ACCESSORS(Int64, int64, int64)
VX_PB_EXTENSION_SCALAR_ACCESSORS(UInt32, uint32, uint32)
VX_PB_EXTENSION_SCALAR_ACCESSORS(UInt64, uint64, uint64)
VX_PB_EXTENSION_SCALAR_ACCESSORS(Float, float, float)
VX_PB_EXTENSION_SCALAR_ACCESSORS(Double, double, double)
VX_PB_EXTENSION_SCALAR_ACCESSORS(Bool, bool, bool)
VX_PB_EXTENSION_SCALAR_ACCESSORS(Enum, int, int32)
#undef VX_PB_EXTENSION_SCALAR_ACCESSORS

// ------------------------------------------------------------ strings

const std::string& ExtensionSet::GetString(int number, const std::string& default_value) const {
  const Extension* extension = FindOrNull(number);
  // Returns the caller's own reference here, so the default must live as long as the result is
  // used.
  if (extension == nullptr || extension->is_cleared) return default_value;
  return *extension->string_value;
}

std::string* ExtensionSet::MutableString(int number, FieldType type, const FieldDescriptor* descriptor) {
  Extension* extension = nullptr;
  // The string is allocated once. After a clear the same object comes back, already emptied by
  // Extension::Clear.
  if (MaybeNewExtension(number, descriptor, &extension)) {
    extension->type = type;
    extension->is_repeated = false;
    extension->string_value = new std::string;
  }
  // The field counts as present from here on, even if the caller writes nothing into the string.
  extension->is_cleared = false;
  return extension->string_value;
}

const std::string& ExtensionSet::GetRepeatedString(int number, int index) const {
  return RepeatedRecord(number).repeated_string_value->Get(index);
}

std::string* ExtensionSet::MutableRepeatedString(int number, int index) {
  return RepeatedRecord(number).repeated_string_value->Mutable(index);
}

std::string* ExtensionSet::AddString(int number, FieldType type, const FieldDescriptor* descriptor) {
  Extension* extension = nullptr;
  if (MaybeNewExtension(number, descriptor, &extension)) {
    extension->type = type;
    extension->is_repeated = true;
    // Strings cannot be packed; with this flag set, ByteSize and Write would end in NotPackable.
    extension->is_packed = false;
    extension->repeated_string_value = new RepeatedPtrField<std::string>;
  }
  return extension->repeated_string_value->Add();
}

// ------------------------------------------------------------ messages

const MessageLite& ExtensionSet::GetMessage(int number, const MessageLite& default_value) const {
  const Extension* extension = FindOrNull(number);
  if (extension == nullptr || extension->is_cleared) return default_value;
  return *extension->message_value;
}

MessageLite* ExtensionSet::MutableMessage(int number, FieldType type, const MessageLite& prototype,
                                          const FieldDescriptor* descriptor) {
  Extension* extension = nullptr;
  // The prototype is used only when the record is new. Later calls return the existing object,
  // including one that was cleared and is now reused.
  if (MaybeNewExtension(number, descriptor, &extension)) {
    extension->type = type;
    extension->is_repeated = false;
    extension->message_value = prototype.New();
  }
  extension->is_cleared = false;
  return extension->message_value;
}

MessageLite* ExtensionSet::ReleaseMessage(int number) {
  auto found = extensions_.find(number);
  if (found == extensions_.end()) return nullptr;
  // The pointer is read before the erase destroys the record. Erasing does not delete the message,
  // so ownership passes to the caller. is_cleared is not consulted: a cleared record hands out its
  // emptied message.
  MessageLite* released = found->second.message_value;
  extensions_.erase(found);
  return released;
}

const MessageLite& ExtensionSet::GetRepeatedMessage(int number, int index) const {
  return RepeatedRecord(number).repeated_message_value->Get(index);
}

MessageLite* ExtensionSet::MutableRepeatedMessage(int number, int index) {
  return RepeatedRecord(number).repeated_message_value->Mutable(index);
}

MessageLite* ExtensionSet::AddMessage(int number, FieldType type, const MessageLite& prototype,
                                      const FieldDescriptor* descriptor) {
  Extension* extension = nullptr;
  if (MaybeNewExtension(number, descriptor, &extension)) {
    extension->type = type;
    extension->is_repeated = true;
    extension->repeated_message_value = new RepeatedPtrField<MessageLite>;
  }
  // First tries an object the container kept from an earlier clear or removal. If there is none,
  // the prototype has to create one, since the container knows its elements only as MessageLite
  // and cannot construct them.
  MessageLite* result = extension->repeated_message_value->AddFromCleared();
  if (result == nullptr) {
    result = prototype.New();
    // The container takes ownership of the new object; the returned pointer is only for filling it
    // in.
    extension->repeated_message_value->AddAllocated(result);
  }
  return result;
}

// ------------------------------------------------------------ repeated edits

void ExtensionSet::RemoveLast(int number) {
  Extension& extension = RepeatedRecord(number);
  switch (extension.cpp_type()) {
    case WFL::CPPTYPE_STRING: {
      auto* strings = extension.repeated_string_value;
      // The container keeps the removed object for reuse, so it is emptied first; otherwise a
      // later element could start with old contents. The container must not be empty, or the index
      // would be -1.
      strings->Mutable(strings->size() - 1)->clear();
      strings->RemoveLast();
      break;
    }
    case WFL::CPPTYPE_MESSAGE: {
      auto* messages = extension.repeated_message_value;
      messages->Mutable(messages->size() - 1)->Clear();
      messages->RemoveLast();
      break;
    }
    default:
      WithScalarType(extension.cpp_type(), [&](auto value) { ScalarTraits<decltype(value)>::Repeated(extension)->RemoveLast(); });
  }
}

MessageLite* ExtensionSet::ReleaseLast(int number) {
  // Meant for repeated message records only, because the message container is read without looking
  // at the type. The caller owns the result.
  return RepeatedRecord(number).repeated_message_value->ReleaseLast();
}

void ExtensionSet::SwapElements(int number, int index1, int index2) {
  Extension& extension = RepeatedRecord(number);
  switch (extension.cpp_type()) {
    case WFL::CPPTYPE_STRING:
      extension.repeated_string_value->SwapElements(index1, index2);
      break;
    case WFL::CPPTYPE_MESSAGE:
      extension.repeated_message_value->SwapElements(index1, index2);
      break;
    default:
      WithScalarType(extension.cpp_type(), [&](auto value) {
        ScalarTraits<decltype(value)>::Repeated(extension)->SwapElements(index1, index2);
      });
  }
}

void* ExtensionSet::MutableRawRepeatedField(int number) {
  auto iter = extensions_.find(number);
  // The int32 member is merely a way to read the shared pointer. The caller has to know the real
  // container type and cast to it.
  VX_PB_CHECK(iter != extensions_.end()) << "no extension numbered " << number;
  // Every container pointer shares the same place in the record.
  return iter->second.repeated_int32_value;
}

// ------------------------------------------------------------ whole set

void ExtensionSet::Clear() {
  for (auto& [number, extension] : extensions_) extension.Clear();
}

// Exchanges the maps without touching the records, so pointers to stored strings and messages stay
// valid but belong to the other set afterwards.
void ExtensionSet::Swap(ExtensionSet* other) { extensions_.swap(other->extensions_); }

bool ExtensionSet::IsInitialized() const {
  for (const auto& [number, extension] : extensions_) {
    if (!extension.IsInitialized()) return false;
  }
  return true;
}

void ExtensionSet::MergeFrom(const ExtensionSet& other) {
  for (const auto& entry : other.extensions_) {
    const int number = entry.first;
    const Extension& from = entry.second;
    const WFL::CppType cpp_type = from.cpp_type();
    // Repeated elements are appended. Further down, singular scalars and strings are overwritten
    // and singular messages are merged field by field. A record present on both sides must have
    // the same type in each.
    if (from.is_repeated) {
      Extension* to = nullptr;
      // A new target record needs its container before the second switch appends to it. It is
      // created even when the source has no elements.
      if (MaybeNewExtension(number, from.descriptor, &to)) {
        to->type = from.type;
        to->is_packed = from.is_packed;
        to->is_repeated = true;
        switch (cpp_type) {
          case WFL::CPPTYPE_STRING:
            to->repeated_string_value = new RepeatedPtrField<std::string>;
            break;
          case WFL::CPPTYPE_MESSAGE:
            to->repeated_message_value = new RepeatedPtrField<MessageLite>;
            break;
          default:
            WithScalarType(cpp_type, [&](auto value) {
              using T = decltype(value);
              ScalarTraits<T>::Repeated(*to) = new RepeatedField<T>;
            });
        }
      }
      switch (cpp_type) {
        case WFL::CPPTYPE_STRING:
          to->repeated_string_value->MergeFrom(*from.repeated_string_value);
          break;
        case WFL::CPPTYPE_MESSAGE:
          for (int i = 0; i < from.repeated_message_value->size(); ++i) {
            const MessageLite* element = &from.repeated_message_value->Get(i);
            // The same reuse as in AddMessage, with the source element standing in for the
            // prototype.
            MessageLite* target = to->repeated_message_value->AddFromCleared();
            if (target == nullptr) {
              target = element->New();
              to->repeated_message_value->AddAllocated(target);
            }
            target->MergeFromSameType(*element);
          }
          break;
        default:
          WithScalarType(cpp_type, [&](auto value) {
            using T = decltype(value);
            ScalarTraits<T>::Repeated(*to)->MergeFrom(*ScalarTraits<T>::Repeated(from));
          });
      }
      continue;
    }
    // A cleared source value changes nothing: if this set holds 7 for the number, it keeps 7.
    if (from.is_cleared) continue;
    switch (cpp_type) {
      case WFL::CPPTYPE_STRING:
        SetString(number, from.type, *from.string_value, from.descriptor);
        break;
      case WFL::CPPTYPE_MESSAGE: {
        Extension* to = nullptr;
        if (MaybeNewExtension(number, from.descriptor, &to)) {
          to->type = from.type;
          to->is_packed = from.is_packed;
          to->is_repeated = false;
          to->message_value = from.message_value->New();
        }
        // If the target was cleared, its message is already empty, so merging amounts to a copy.
        // The flag is reset afterwards to make the field present.
        to->message_value->MergeFromSameType(*from.message_value);
        to->is_cleared = false;
        break;
      }
      default:
        WithScalarType(cpp_type, [&](auto value) {
          using T = decltype(value);
          SetScalar<T>(number, from.type, ScalarTraits<T>::Singular(from), from.descriptor);
        });
    }
  }
}

// ------------------------------------------------------------ parse

bool ExtensionSet::ParseField(uint32 tag, io::CodedInputStream* input, ExtensionFinder* extension_finder,
                              FieldSkipper* field_skipper) {
  // The tag holds the number above its three low bits, which are the wire type: 802 = 100 * 8 + 2
  // is number 100, length-delimited.
  const int number = WFL::GetTagFieldNumber(tag);
  const WFL::WireType wire_type = WFL::GetTagWireType(tag);
  ExtensionInfo info;
  bool known = extension_finder->Find(number, &info);
  if (known) {
    const auto declared_wire_type = WFL::WireTypeForFieldType(static_cast<WFL::FieldType>(info.type));
    // Data whose wire form differs from the registered one is treated like an unknown field. For a
    // packed int32 extension numbered 100, tag 802 is accepted, while tag 800, a single varint,
    // goes to the skipper.
    known = info.is_packed ? wire_type == WFL::WIRETYPE_LENGTH_DELIMITED : wire_type == declared_wire_type;
  }
  if (!known) return field_skipper->SkipField(input, tag);
  if (info.is_packed) {
    // Checks the registration, not the input: a string or message type marked as packed is fatal.
    if (!IsPrimitive(WFL::FieldTypeToCppType(static_cast<WFL::FieldType>(info.type)))) NotPackable();
    // The lambda reads one element per call. Passing no skipper tells ParseValue that it is inside
    // a packed run.
    return WFL::ReadPackedRegion(input, [&] { return ParseValue(number, info, true, input, nullptr); });
  }
  return ParseValue(number, info, false, input, field_skipper);
}

bool ExtensionSet::ParseValue(int number, const ExtensionInfo& info, bool packed, io::CodedInputStream* input,
                              FieldSkipper* field_skipper) {
  // Scalars are stored only after a successful read, so a failure leaves the set as it was.
  // Strings and messages get their record or element first and are read into it, so a failed read
  // can leave an incomplete value behind.
  const FieldType type = info.type;
  // T selects the storage, while the registered type is kept in a new record for later encoding.
  // The constant true lets a successful read return the store's result directly.
  auto store = [&](auto value) {
    using T = decltype(value);
    if (info.is_repeated) {
      AddScalar<T>(number, type, packed, value, info.descriptor);
    } else {
      SetScalar<T>(number, type, value, info.descriptor);
    }
    return true;
  };
  // The reader function is a template argument of the lambda, so T and the reader must agree. This
  // is why the calls below spell out template operator().
  auto read = [&]<typename T, bool (*Read)(io::CodedInputStream*, T*)>() {
    T value{};
    if (!Read(input, &value)) return false;
    return store(value);
  };
  switch (type) {
    case WFL::TYPE_DOUBLE:
      return read.template operator()<double, &WFL::ReadDouble>();
    case WFL::TYPE_FLOAT:
      return read.template operator()<float, &WFL::ReadFloat>();
    case WFL::TYPE_INT64:
      return read.template operator()<int64, &WFL::ReadInt64>();
    case WFL::TYPE_UINT64:
      return read.template operator()<uint64, &WFL::ReadUInt64>();
    case WFL::TYPE_INT32:
      return read.template operator()<int32, &WFL::ReadInt32>();
    case WFL::TYPE_FIXED64:
      return read.template operator()<uint64, &WFL::ReadFixed64>();
    case WFL::TYPE_FIXED32:
      return read.template operator()<uint32, &WFL::ReadFixed32>();
    case WFL::TYPE_BOOL:
      return read.template operator()<bool, &WFL::ReadBool>();
    case WFL::TYPE_UINT32:
      return read.template operator()<uint32, &WFL::ReadUInt32>();
    case WFL::TYPE_SFIXED32:
      return read.template operator()<int32, &WFL::ReadSFixed32>();
    case WFL::TYPE_SFIXED64:
      return read.template operator()<int64, &WFL::ReadSFixed64>();
    case WFL::TYPE_SINT32:
      return read.template operator()<int32, &WFL::ReadSInt32>();
    case WFL::TYPE_SINT64:
      return read.template operator()<int64, &WFL::ReadSInt64>();
    case WFL::TYPE_ENUM: {
      // An int, as the enum reader expects. store then needs ScalarTraits<int>, which exists
      // because int32 is the same type as int.
      int value = 0;
      if (!WFL::ReadEnum(input, &value)) return false;
      const auto& check = info.enum_validity_check;
      // Without a validity function every number is accepted.
      if (check.func == nullptr || check.func(check.arg, value)) return store(value);
      // Packed runs drop an unknown value; single values go to the skipper.
      if (field_skipper != nullptr) field_skipper->SkipUnknownEnum(number, value);
      // An unknown enum value is not a parse error, so reading goes on.
      return true;
    }
    case WFL::TYPE_STRING:
    case WFL::TYPE_BYTES: {
      std::string* value =
          info.is_repeated ? AddString(number, type, info.descriptor) : MutableString(number, type, info.descriptor);
      return WFL::ReadString(input, value);
    }
    case WFL::TYPE_GROUP:
    case WFL::TYPE_MESSAGE: {
      // A repeated field gets a new element each time. For a singular one, a second occurrence in
      // the input is read into the object that the first one created.
      MessageLite* value = info.is_repeated
                               ? AddMessage(number, type, *info.message_prototype, info.descriptor)
                               : MutableMessage(number, type, *info.message_prototype, info.descriptor);
      // A group ends at an end tag carrying its own number, so its reader needs that number; a
      // message is delimited by a length prefix.
      return type == WFL::TYPE_GROUP ? WFL::ReadGroup(number, input, value) : WFL::ReadMessage(input, value);
    }
    default:
      return false;
  }
}

// ------------------------------------------------------------ size and output

int ExtensionSet::ByteSize() const {
  int total = 0;
  // Besides adding up, this refreshes the cached payload size of each packed record, which Write
  // relies on.
  for (const auto& [number, extension] : extensions_) total += extension.ByteSize(number);
  return total;
}

void ExtensionSet::SerializeWithCachedSizes(int start_number, int end_number, io::CodedOutputStream* output) const {
  StreamSink sink(output);
  // The end is exclusive: a range from 100 to 200 includes 199 but not 200. The ordered map lets
  // the loop start at the first number in range and write in ascending order.
  for (auto it = extensions_.lower_bound(start_number); it != extensions_.end() && it->first < end_number; ++it) {
    it->second.Write(it->first, &sink);
  }
}

uint8* ExtensionSet::SerializeWithCachedSizesToArray(int start_number, int end_number, uint8* target) const {
  ArraySink sink(target);
  for (auto it = extensions_.lower_bound(start_number); it != extensions_.end() && it->first < end_number; ++it) {
    it->second.Write(it->first, &sink);
  }
  // Points just past the last byte written, or at the original target if no record wrote anything.
  return sink.target();
}

int ExtensionSet::SpaceUsedExcludingSelf() const {
  // Counts the number and the record of each entry, but not the links of the map's nodes.
  int total = static_cast<int>(extensions_.size() * sizeof(std::map<int, Extension>::value_type));
  for (const auto& [number, extension] : extensions_) total += extension.SpaceUsedExcludingSelf();
  return total;
}

// ------------------------------------------------------------ one record

int ExtensionSet::Extension::GetSize() const {
  // Valid for repeated records only; in a singular one the shared storage holds a value, not a
  // container.
  switch (cpp_type()) {
    case WFL::CPPTYPE_STRING:
      return repeated_string_value->size();
    case WFL::CPPTYPE_MESSAGE:
      return repeated_message_value->size();
    default:
      return WithScalarType(cpp_type(), [&](auto value) { return ScalarTraits<decltype(value)>::Repeated(*this)->size(); });
  }
}

void ExtensionSet::Extension::Clear() {
  const WFL::CppType category = cpp_type();
  if (is_repeated) {
    switch (category) {
      case WFL::CPPTYPE_STRING:
        repeated_string_value->Clear();
        break;
      case WFL::CPPTYPE_MESSAGE:
        repeated_message_value->Clear();
        break;
      default:
        WithScalarType(category, [&](auto value) { ScalarTraits<decltype(value)>::Repeated(*this)->Clear(); });
    }
    // A repeated record shows that it is empty by its size, so is_cleared is left alone.
    return;
  }
  // The contents were already emptied when the flag was set, so there is nothing left to do.
  if (is_cleared) return;
  if (category == WFL::CPPTYPE_STRING) string_value->clear();
  if (category == WFL::CPPTYPE_MESSAGE) message_value->Clear();
  is_cleared = true;
}

void ExtensionSet::Extension::Free() {
  // is_cleared plays no part, because a cleared record still owns its string or message. The
  // pointers are not reset, so the record must be dropped afterwards.
  const WFL::CppType category = cpp_type();
  if (is_repeated) {
    switch (category) {
      case WFL::CPPTYPE_STRING:
        delete repeated_string_value;
        break;
      case WFL::CPPTYPE_MESSAGE:
        delete repeated_message_value;
        break;
      default:
        WithScalarType(category, [&](auto value) { delete ScalarTraits<decltype(value)>::Repeated(*this); });
    }
    return;
  }
  if (category == WFL::CPPTYPE_STRING) delete string_value;
  if (category == WFL::CPPTYPE_MESSAGE) delete message_value;
}

bool ExtensionSet::Extension::IsInitialized() const {
  if (cpp_type() != WFL::CPPTYPE_MESSAGE) return true;
  if (is_repeated) {
    for (int i = 0; i < repeated_message_value->size(); ++i) {
      if (!repeated_message_value->Get(i).IsInitialized()) return false;
    }
    return true;
  }
  // A cleared message counts as initialized even if it has required fields, because the field is
  // absent.
  return is_cleared || message_value->IsInitialized();
}

int ExtensionSet::Extension::ByteSize(int number) const {
  // The wire type sits in the three low bits and does not change the tag's length, so any one will
  // do. Number 15 gives tag 120 in one byte, number 16 gives 128 in two.
  const int tag_size = CodedOutputStream::VarintSize32(WFL::MakeTag(number, WFL::WIRETYPE_VARINT));
  const WFL::CppType category = cpp_type();
  if (is_repeated && is_packed) {
    if (!IsPrimitive(category)) NotPackable();
    int payload = 0;
    WithScalarType(category, [&](auto value) {
      for (auto element : *ScalarTraits<decltype(value)>::Repeated(*this)) payload += ScalarSize(type, element);
    });
    // Stored before the early return, so that Write sees 0 for an emptied record and not the size
    // from an earlier pass.
    cached_size = payload;
    if (payload == 0) return 0;
    // For number 100 with the int32 values 1 and 300, the payload is 1 + 2 = 3 bytes, the length
    // takes 1 and the tag 2, so the result is 6.
    return payload + CodedOutputStream::VarintSize32(static_cast<uint32>(payload)) + tag_size;
  }
  // Tag and value of one element.
  auto element_size = [&](ElementView get) -> int {
    // A group has a start and an end tag of equal length and no length prefix.
    if (type == WFL::TYPE_GROUP) return 2 * tag_size + WFL::GroupSize(get.message());
    if (type == WFL::TYPE_MESSAGE) return tag_size + WFL::MessageSize(get.message());
    if (category == WFL::CPPTYPE_STRING) return tag_size + WFL::StringSize(get.string());
    return tag_size + get.scalar_size();
  };
  int total = 0;
  if (is_repeated) {
    for (int i = 0; i < GetSize(); ++i) total += element_size(ElementView{this, i});
  } else if (!is_cleared) {
    // A cleared singular record adds nothing, matching the same test at the end of Write.
    total = element_size(ElementView{this, -1});
  }
  return total;
}

// Mirrors ByteSize branch by branch and must emit exactly the bytes counted there. A change to one
// of them needs the same change in the other.
template <typename Sink>
void ExtensionSet::Extension::Write(int number, Sink* sink) const {
  const WFL::CppType category = cpp_type();
  if (is_repeated && is_packed) {
    if (!IsPrimitive(category)) NotPackable();
    // Trusts the size from the last ByteSize call. If elements were added since, the length
    // written below would not match the data after it.
    if (cached_size == 0) return;
    sink->Tag(WFL::MakeTag(number, WFL::WIRETYPE_LENGTH_DELIMITED));
    sink->Varint32(static_cast<uint32>(cached_size));
    WithScalarType(category, [&](auto value) {
      for (auto element : *ScalarTraits<decltype(value)>::Repeated(*this)) {
        // The encoders write to memory, so each element goes through a small buffer that works for
        // either kind of sink.
        uint8 scratch[CodedOutputStream::kMaxVarintBytes];
        sink->Raw(scratch, static_cast<int>(EncodeScalar(type, element, scratch) - scratch));
      }
    });
    return;
  }
  auto write_element = [&](ElementView get) {
    if (type == WFL::TYPE_GROUP) {
      sink->Tag(WFL::MakeTag(number, WFL::WIRETYPE_START_GROUP));
      sink->Body(get.message());
      sink->Tag(WFL::MakeTag(number, WFL::WIRETYPE_END_GROUP));
      return;
    }
    const auto wire_type = WFL::WireTypeForFieldType(static_cast<WFL::FieldType>(type));
    sink->Tag(WFL::MakeTag(number, wire_type));
    if (type == WFL::TYPE_MESSAGE) {
      // This is the size remembered from the sizing pass, so the message must not change between
      // sizing and writing.
      sink->Varint32(static_cast<uint32>(get.message().GetCachedSize()));
      sink->Body(get.message());
    } else if (category == WFL::CPPTYPE_STRING) {
      sink->Varint32(static_cast<uint32>(get.string().size()));
      sink->String(get.string());
    } else {
      uint8 scratch[CodedOutputStream::kMaxVarintBytes];
      sink->Raw(scratch, static_cast<int>(get.encode(scratch) - scratch));
    }
  };
  if (is_repeated) {
    for (int i = 0; i < GetSize(); ++i) write_element(ElementView{this, i});
  } else if (!is_cleared) {
    write_element(ElementView{this, -1});
  }
}

int ExtensionSet::Extension::SpaceUsedExcludingSelf() const {
  const WFL::CppType category = cpp_type();
  if (is_repeated) {
    switch (category) {
      case WFL::CPPTYPE_STRING: {
        // Adds the container object, one pointer for each slot of capacity and then the live
        // elements. With 8-byte pointers a capacity of 4 adds 32 bytes. Objects kept for reuse are
        // not counted, since the loop stops at size().
        int total = static_cast<int>(sizeof(*repeated_string_value)) +
                    repeated_string_value->Capacity() * static_cast<int>(sizeof(void*));
        for (int i = 0; i < repeated_string_value->size(); ++i) {
          total += static_cast<int>(sizeof(std::string)) + StringSpaceUsedExcludingSelf(repeated_string_value->Get(i));
        }
        return total;
      }
      case WFL::CPPTYPE_MESSAGE: {
        int total = static_cast<int>(sizeof(*repeated_message_value)) +
                    repeated_message_value->Capacity() * static_cast<int>(sizeof(void*));
        for (int i = 0; i < repeated_message_value->size(); ++i) {
          total += MessageSpaceUsed(repeated_message_value->Get(i));
        }
        return total;
      }
      default:
        return WithScalarType(category, [&](auto value) {
          // Scalar elements own no further memory, so the container's own figure is enough.
          auto* container = ScalarTraits<decltype(value)>::Repeated(*this);
          return static_cast<int>(sizeof(*container)) + container->SpaceUsedExcludingSelf();
        });
    }
  }
  // is_cleared is ignored on purpose of the measure: a cleared string or message still occupies
  // its memory.
  if (category == WFL::CPPTYPE_STRING) {
    return static_cast<int>(sizeof(std::string)) + StringSpaceUsedExcludingSelf(*string_value);
  }
  if (category == WFL::CPPTYPE_MESSAGE) return MessageSpaceUsed(*message_value);
  // A singular scalar lies inside the record, which ExtensionSet::SpaceUsedExcludingSelf has
  // already counted.
  return 0;
}

}  // namespace vorlix::protobuf::internal
