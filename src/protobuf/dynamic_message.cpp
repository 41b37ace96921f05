/*
 * Builds and destroys message objects whose class is known only as a Descriptor. GetPrototype
 * computes a byte layout for the type, creates the prototype in it, gives it a reflection object
 * over the same offsets and then links its singular message slots to other prototypes. Further
 * objects come from New(), which allocates another block from the same TypeInfo. FieldStorage, the
 * constructor and the destructor branch over the same field categories, so a change to how a field
 * is stored has to be made in all three.
 */
#include "protobuf/dynamic_message.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "protobuf/descriptor.h"
#include "protobuf/descriptor.pb.h"
#include "protobuf/extension_set.h"
#include "protobuf/generated_message_reflection.h"
#include "protobuf/repeated_field.h"
#include "protobuf/storage_type.h"
#include "protobuf/unknown_field_set.h"

namespace vorlix::protobuf {

namespace {

using FD = FieldDescriptor;
using internal::ExtensionSet;

// Size and alignment of one storage type.
struct Storage {
  int size;
  int alignment;
};

template <typename T>
constexpr Storage StorageOf() {
  return Storage{static_cast<int>(sizeof(T)), static_cast<int>(alignof(T))};
}

using internal::WithStorageType;

// The storage of one field, from the real types: containers, pointers and
// values as this build lays them out.
Storage FieldStorage(const FieldDescriptor* field) {
  const int cpp_type = field->cpp_type();
  // The range is checked first because the branches below treat whatever is neither string nor
  // message as a scalar. Storage{0, 1} leaves the running offset of the layout unchanged.
  if (cpp_type < FD::CPPTYPE_INT32 || cpp_type > FD::CPPTYPE_MESSAGE) {
    VX_PB_LOG(ERROR) << "Can't get here.";
    return Storage{0, 1};
  }
  if (field->is_repeated()) {
    if (cpp_type == FD::CPPTYPE_STRING) return StorageOf<RepeatedPtrField<std::string>>();
    if (cpp_type == FD::CPPTYPE_MESSAGE) return StorageOf<RepeatedPtrField<Message>>();
    return WithStorageType(cpp_type, [](auto value) { return StorageOf<RepeatedField<decltype(value)>>(); });
  }
  // A singular string or message takes one pointer in the block; the text or submessage itself
  // lives outside it.
  if (cpp_type == FD::CPPTYPE_STRING) return StorageOf<std::string*>();
  if (cpp_type == FD::CPPTYPE_MESSAGE) return StorageOf<Message*>();
  return WithStorageType(cpp_type, [](auto value) { return StorageOf<decltype(value)>(); });
}

// Rounds up to a multiple of alignment, which must be at least 1: 13 with alignment 8 gives 20 / 8
// * 8 = 16, and 16 stays 16.
int AlignTo(int offset, int alignment) { return (offset + alignment - 1) / alignment * alignment; }

}  // namespace

// One object is a single zero-filled block: this header, then the has-bit
// words, the extension set, the fields and the unknown-field set at the
// offsets of its TypeInfo. The parts are constructed in place and
// destroyed explicitly.
class DynamicMessage final : public Message {
 public:
  using TypeInfo = DynamicMessageFactory::TypeInfo;

  // A new object of the type in a block of its own.
  static DynamicMessage* Create(const TypeInfo* type_info);
  ~DynamicMessage() override;

  // The block was allocated as raw bytes of the layout's size.
  static void operator delete(void* block) { ::operator delete(block); }

  Message* New() const override { return Create(type_info_); }
  int GetCachedSize() const override { return cached_byte_size_; }
  Metadata GetMetadata() const override { return Metadata{type_info_->type, type_info_->reflection.get()}; }

  // Points the prototype's message slots at the prototypes of the fields'
  // types.
  void CrossLinkPrototypes(DynamicMessageFactory* factory, const Message* (*lookup)(DynamicMessageFactory*,
                                                                                  const Descriptor*));

 protected:
  void SetCachedSize(int size) const override { cached_byte_size_ = size; }

 private:
  explicit DynamicMessage(const TypeInfo* type_info);

  // The null test covers the prototype's own construction, since the factory stores the pointer
  // only after Create returns. The pointer is still set while TypeInfo deletes the prototype, so
  // the destructor gets the same answer.
  bool is_prototype() const { return type_info_->prototype == this || type_info_->prototype == nullptr; }
  void* At(int offset) { return reinterpret_cast<char*>(this) + offset; }
  void* FieldAt(int index) { return At(type_info_->offsets[static_cast<size_t>(index)]); }

  const TypeInfo* type_info_;
  mutable int cached_byte_size_ = 0;
};

DynamicMessage* DynamicMessage::Create(const TypeInfo* type_info) {
  void* block = ::operator new(static_cast<size_t>(type_info->size));
  // The has-bit words have no constructor, so their zero start comes from this fill. It must
  // precede the placement new, or it would wipe the constructed parts.
  std::memset(block, 0, static_cast<size_t>(type_info->size));
  return new (block) DynamicMessage(type_info);
}

// Needs the offsets of the TypeInfo filled in, but not yet its reflection. type_info_ is set first
// because At, FieldAt and is_prototype read through it.
DynamicMessage::DynamicMessage(const TypeInfo* type_info) : type_info_(type_info) {
  const Descriptor* type = type_info->type;
  new (At(type_info->unknown_fields_offset)) UnknownFieldSet;
  if (type_info->extensions_offset != -1) new (At(type_info->extensions_offset)) ExtensionSet;
  for (int i = 0; i < type->field_count(); ++i) {
    const FieldDescriptor* field = type->field(i);
    void* slot = FieldAt(i);
    const int cpp_type = field->cpp_type();
    if (field->is_repeated()) {
      if (cpp_type == FD::CPPTYPE_STRING) {
        new (slot) RepeatedPtrField<std::string>;
      } else if (cpp_type == FD::CPPTYPE_MESSAGE) {
        new (slot) RepeatedPtrField<Message>;
      } else {
        WithStorageType(cpp_type, [&](auto value) { new (slot) RepeatedField<decltype(value)>; });
      }
      continue;
    }
    switch (cpp_type) {
      case FD::CPPTYPE_STRING:
        // The shared default: the descriptor's default string, which the
        // prototype points at and every other object copies.
        if (is_prototype()) {
          // The cast only fits the slot's type. The descriptor keeps ownership of the string, and
          // the destructor recognizes it by its address.
          new (slot) std::string*(const_cast<std::string*>(&field->default_value_string()));
        } else {
          // Reads the slot at the same offset in the prototype, which works because both objects
          // share one layout.
          new (slot) std::string*(*reinterpret_cast<std::string* const*>(
              reinterpret_cast<const char*>(type_info->prototype) + type_info->offsets[static_cast<size_t>(i)]));
        }
        break;
      case FD::CPPTYPE_MESSAGE:
        // The link to the field type's prototype cannot be made here: that prototype may not exist
        // yet, or may be this very object when a type contains itself. CrossLinkPrototypes fills
        // it in later.
        new (slot) Message*(nullptr);
        break;
      default:
        WithStorageType(cpp_type, [&](auto value) {
          using T = decltype(value);
          new (slot) T(internal::DeclaredDefault<T>(field));
        });
        break;
    }
  }
}

// The parts were built by placement new in raw bytes, so C++ destroys none of them by itself. The
// loop asks the descriptor for categories and default strings, so the descriptor must outlive
// every object.
DynamicMessage::~DynamicMessage() {
  const Descriptor* type = type_info_->type;
  static_cast<UnknownFieldSet*>(At(type_info_->unknown_fields_offset))->~UnknownFieldSet();
  if (type_info_->extensions_offset != -1) static_cast<ExtensionSet*>(At(type_info_->extensions_offset))->~ExtensionSet();
  for (int i = 0; i < type->field_count(); ++i) {
    const FieldDescriptor* field = type->field(i);
    void* slot = FieldAt(i);
    const int cpp_type = field->cpp_type();
    if (field->is_repeated()) {
      if (cpp_type == FD::CPPTYPE_STRING) {
        static_cast<RepeatedPtrField<std::string>*>(slot)->~RepeatedPtrField();
      } else if (cpp_type == FD::CPPTYPE_MESSAGE) {
        static_cast<RepeatedPtrField<Message>*>(slot)->~RepeatedPtrField();
      } else {
        WithStorageType(cpp_type, [&](auto value) {
          using Container = RepeatedField<decltype(value)>;
          static_cast<Container*>(slot)->~Container();
        });
      }
    } else if (cpp_type == FD::CPPTYPE_STRING) {
      std::string* value = *static_cast<std::string**>(slot);
      // Addresses are compared, not texts: an own string that happens to equal the default is
      // still deleted.
      if (value != &field->default_value_string()) delete value;
    } else if (cpp_type == FD::CPPTYPE_MESSAGE) {
      // The prototype's slots point at other prototypes.
      if (!is_prototype()) delete *static_cast<Message**>(slot);
    }
  }
}

void DynamicMessage::CrossLinkPrototypes(DynamicMessageFactory* factory,
                                         const Message* (*lookup)(DynamicMessageFactory*, const Descriptor*)) {
  VX_PB_CHECK(is_prototype());
  const Descriptor* type = type_info_->type;
  for (int i = 0; i < type->field_count(); ++i) {
    const FieldDescriptor* field = type->field(i);
    // A repeated field's slot holds a container built by the constructor, and writing a pointer
    // over it would corrupt it.
    if (field->cpp_type() == FD::CPPTYPE_MESSAGE && !field->is_repeated()) {
      *static_cast<const Message**>(FieldAt(i)) = lookup(factory, field->message_type());
    }
  }
}

// ------------------------------------------------------------ factory

DynamicMessageFactory::TypeInfo::TypeInfo() = default;

// The prototype's destructor reads the offsets through this TypeInfo, so it has to run in this
// body, before the members are destroyed.
DynamicMessageFactory::TypeInfo::~TypeInfo() { delete prototype; }

DynamicMessageFactory::DynamicMessageFactory() : pool_(nullptr) {}

DynamicMessageFactory::DynamicMessageFactory(const DescriptorPool* pool) : pool_(pool) {}

DynamicMessageFactory::~DynamicMessageFactory() = default;

const Message* DynamicMessageFactory::GetPrototype(const Descriptor* type) {
  // Held for the whole recursive build, so no other thread can get a prototype whose message slots
  // are not linked yet.
  MutexLock lock(&prototypes_mutex_);
  return GetPrototypeNoLock(type);
}

const DynamicMessageFactory::TypeInfo* DynamicMessageFactory::FindTypeInfo(const Descriptor* type) {
  MutexLock lock(&prototypes_mutex_);
  auto found = prototypes_.find(type);
  // The result stays valid after the lock is released: each TypeInfo has its own heap object, and
  // no entry is erased before the factory goes.
  return found == prototypes_.end() ? nullptr : found->second.get();
}

const Message* DynamicMessageFactory::GetPrototypeNoLock(const Descriptor* type) {
  // A delegated type gets no entry in prototypes_ here, so this call gives FindTypeInfo nothing to
  // find.
  if (delegate_to_generated_factory_ && type->file()->pool() == DescriptorPool::generated_pool()) {
    return MessageFactory::generated_factory()->GetPrototype(type);
  }
  std::unique_ptr<TypeInfo>& entry = prototypes_[type];
  // A type whose prototype is being built is found here already.
  if (entry != nullptr) return entry->prototype;

  entry = std::make_unique<TypeInfo>();
  TypeInfo* info = entry.get();
  info->type = type;
  info->pool = pool_ != nullptr ? pool_ : type->file()->pool();
  info->factory = this;

  // The header, the has-bit words, the extension set, every field aligned
  // to its own storage, the unknown-field set; the whole rounded to the
  // strictest alignment among them.
  int alignment = static_cast<int>(alignof(DynamicMessage));
  // Aligns the running offset, returns it as the part's start and moves past the part. From offset
  // 20, a storage of size 8 and alignment 8 starts at 24 and leaves the offset at 32.
  auto place = [&](int* offset, Storage storage) {
    *offset = AlignTo(*offset, storage.alignment);
    alignment = std::max(alignment, storage.alignment);
    const int at = *offset;
    *offset += storage.size;
    return at;
  };
  int size = static_cast<int>(sizeof(DynamicMessage));
  // One bit per field, in whole 32-bit words: 0 fields need no word, 32 need one and 33 need two.
  info->has_bits_offset = place(&size, Storage{static_cast<int>(sizeof(uint32)) * ((type->field_count() + 31) / 32),
                                               static_cast<int>(alignof(uint32))});
  info->extensions_offset = type->extension_range_count() > 0 ? place(&size, StorageOf<ExtensionSet>()) : -1;
  // Sized once, before the reflection receives the raw data() pointer; a later resize could leave
  // that pointer dangling.
  info->offsets.resize(static_cast<size_t>(type->field_count()));
  for (int i = 0; i < type->field_count(); ++i) {
    info->offsets[static_cast<size_t>(i)] = place(&size, FieldStorage(type->field(i)));
  }
  info->unknown_fields_offset = place(&size, StorageOf<UnknownFieldSet>());
  info->size = AlignTo(size, alignment);

  // The order matters: Create must see a null prototype, the reflection needs the finished object,
  // and linking comes last because recursive lookups return entry->prototype.
  DynamicMessage* prototype = DynamicMessage::Create(info);
  info->prototype = prototype;
  info->reflection = std::make_unique<internal::GeneratedMessageReflection>(
      type, prototype, info->offsets.data(), info->has_bits_offset, info->unknown_fields_offset,
      info->extensions_offset, info->pool, this, info->size);
  // The mutex is already held, hence the lookup without lock. If A contains B and B contains A,
  // the inner lookup of A returns its prototype while A's links are still being filled in.
  prototype->CrossLinkPrototypes(this, [](DynamicMessageFactory* factory, const Descriptor* field_type) {
    return factory->GetPrototypeNoLock(field_type);
  });
  return prototype;
}

}  // namespace vorlix::protobuf
