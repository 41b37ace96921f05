// The generated message factory: schema files register how to build their
// prototypes at start-up; the prototypes themselves are registered when the
// first type of a file is asked for.
#include <string>
#include <unordered_map>

#include "protobuf/descriptor.h"
#include "protobuf/message.h"
#include "protobuf/stubs/mutex.h"
#include "protobuf/stubs/once.h"
#include "protobuf/stubs/shutdown.h"

namespace vorlix::protobuf {

namespace {

using RegistrationFunction = void (*)(const std::string&);

// Start-up code fills file_map_ with one function per schema file. GetPrototype runs that function
// when a type is not yet known, and it calls back through InternalRegisterGeneratedMessage into
// RegisterType, which fills type_map_. The maps hold plain pointers, so destroying the factory
// does not delete the prototypes.
class GeneratedMessageFactory : public MessageFactory {
 public:
  static GeneratedMessageFactory* singleton();

  void RegisterFile(const char* file, RegistrationFunction register_messages);
  void RegisterType(const Descriptor* descriptor, const Message* prototype);
  const Message* GetPrototype(const Descriptor* type) override;

 private:
  // The caller must hold mutex_, since another thread may be inserting into type_map_.
  const Message* FindType(const Descriptor* type) const {
    auto found = type_map_.find(type);
    return found == type_map_.end() ? nullptr : found->second;
  }

  // Written only at start-up, read without the lock.
  std::unordered_map<std::string, RegistrationFunction> file_map_;
  Mutex mutex_;
  std::unordered_map<const Descriptor*, const Message*> type_map_;
};

GeneratedMessageFactory* generated_message_factory_ = nullptr;
OnceFlag generated_message_factory_once_init_;

void ShutdownGeneratedMessageFactory() {
  delete generated_message_factory_;
  generated_message_factory_ = nullptr;
}

void InitGeneratedMessageFactory() {
  generated_message_factory_ = new GeneratedMessageFactory;
  OnShutdown(&ShutdownGeneratedMessageFactory);
}

GeneratedMessageFactory* GeneratedMessageFactory::singleton() {
  OnceInit(&generated_message_factory_once_init_, &InitGeneratedMessageFactory);
  return generated_message_factory_;
}

void GeneratedMessageFactory::RegisterFile(const char* file, RegistrationFunction register_messages) {
  // emplace leaves an existing entry alone and reports that in second, so a duplicate file name is
  // caught instead of replacing the first function.
  if (!file_map_.emplace(file, register_messages).second) {
    VX_PB_LOG(FATAL) << "File is already registered: " << file;
  }
}

void GeneratedMessageFactory::RegisterType(const Descriptor* descriptor, const Message* prototype) {
  // GetPrototype holds the lock while a registration function runs.
  if (!type_map_.emplace(descriptor, prototype).second) {
    // A repeated descriptor keeps its first prototype; unlike a repeated file, it is not fatal.
    VX_PB_LOG(ERROR) << "Type is already registered: " << descriptor->full_name();
  }
}

const Message* GeneratedMessageFactory::GetPrototype(const Descriptor* type) {
  {
    // Types already registered return from here. The scope releases the lock before the pool and
    // file checks, so that it can be taken again below.
    MutexLock lock(&mutex_);
    const Message* result = FindType(type);
    if (result != nullptr) return result;
  }
  // Types of other pools are not ours to build.
  if (type->file()->pool() != DescriptorPool::generated_pool()) return nullptr;

  auto registration = file_map_.find(type->file()->name());
  if (registration == file_map_.end()) {
    VX_PB_LOG(ERROR) << "File appears to be in generated pool but wasn't registered: " << type->file()->name();
    return nullptr;
  }

  MutexLock lock(&mutex_);
  // Another thread may have registered the file meanwhile.
  const Message* result = FindType(type);
  if (result == nullptr) {
    // One call registers the types of the whole file, so later requests for them end at the first
    // lookup. mutex_ stays held throughout, so the function must not call GetPrototype on this
    // factory, which would lock it again on the same thread.
    registration->second(type->file()->name());
    result = FindType(type);
  }
  // Still null when the function ran without registering this type. The failure is not remembered,
  // so the next request runs the function again.
  if (result == nullptr) {
    VX_PB_LOG(ERROR) << "Type appears to be in generated pool but wasn't registered: " << type->full_name();
  }
  return result;
}

}  // namespace

MessageFactory::~MessageFactory() = default;

MessageFactory* MessageFactory::generated_factory() { return GeneratedMessageFactory::singleton(); }

void MessageFactory::InternalRegisterGeneratedFile(const char* filename,
                                                   void (*register_messages)(const std::string&)) {
  GeneratedMessageFactory::singleton()->RegisterFile(filename, register_messages);
}

void MessageFactory::InternalRegisterGeneratedMessage(const Descriptor* descriptor, const Message* prototype) {
  GeneratedMessageFactory::singleton()->RegisterType(descriptor, prototype);
}

}  // namespace vorlix::protobuf
