// Messages of types known only at run time through their Descriptor. The
// factory computes, once per type, the memory layout of such objects, builds
// the type's prototype and a GeneratedMessageReflection over that layout;
// further objects come from the prototype's New(). Everything else a message
// does comes from Message's reflection-based defaults.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "protobuf/message.h"
#include "protobuf/stubs/mutex.h"

namespace vorlix::protobuf {

class DescriptorPool;
class DynamicMessage;

namespace internal {
class GeneratedMessageReflection;
}  // namespace internal

class DynamicMessageFactory : public MessageFactory {
 public:
  // The layout of one type's objects and what was built over it. Offsets
  // are bytes from the start of an object; extensions_offset is -1 for a
  // type without extension ranges.
  struct TypeInfo {
    int size = 0;
    int has_bits_offset = 0;
    int unknown_fields_offset = 0;
    int extensions_offset = -1;
    DynamicMessageFactory* factory = nullptr;
    const DescriptorPool* pool = nullptr;
    const Descriptor* type = nullptr;
    std::vector<int> offsets;  // one per field, in field-index order
    std::unique_ptr<internal::GeneratedMessageReflection> reflection;
    // Destroyed before the offsets and the reflection.
    const DynamicMessage* prototype = nullptr;

    TypeInfo();
    ~TypeInfo();
  };

  // Types are taken from their own files' pools.
  DynamicMessageFactory();
  // Types are taken from the pool (extensions included).
  explicit DynamicMessageFactory(const DescriptorPool* pool);
  // Objects made from the prototypes must be gone before the factory.
  ~DynamicMessageFactory() override;

  // When on, types of the generated pool get the generated classes'
  // prototypes instead of dynamic ones. Off by default.
  void SetDelegateToGeneratedFactory(bool enable) { delegate_to_generated_factory_ = enable; }

  // Safe from several threads.
  const Message* GetPrototype(const Descriptor* type) override;

  // The layout of a type whose prototype was built; null otherwise.
  const TypeInfo* FindTypeInfo(const Descriptor* type);

 private:
  // Runs under the lock; recursive lookups of field types do not take it
  // again, and a type that is being built is found with its prototype.
  const Message* GetPrototypeNoLock(const Descriptor* type);

  const DescriptorPool* pool_;
  bool delegate_to_generated_factory_ = false;
  std::unordered_map<const Descriptor*, std::unique_ptr<TypeInfo>> prototypes_;
  Mutex prototypes_mutex_;
};

}  // namespace vorlix::protobuf
