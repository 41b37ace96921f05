// The extension set's operations that work with descriptors: messages
// created by a factory from a FieldDescriptor, the pool finder that parsers
// use when the input carries an extension pool, and the listing of present
// extensions for reflection.
#include "protobuf/descriptor.h"
#include "protobuf/descriptor.pb.h"
#include "protobuf/extension_set.h"
#include "protobuf/message.h"
#include "protobuf/unknown_field_set.h"
#include "protobuf/wire_format.h"

namespace vorlix::protobuf::internal {

namespace {

// The enum validity check of the pool finder: the argument is the
// extension's EnumDescriptor.
bool ValidateEnumUsingDescriptor(const void* arg, int number) {
  // The cast is valid because Find() stores extension->enum_type() as the argument next to this
  // function. A number that the enum does not declare gives false.
  return static_cast<const EnumDescriptor*>(arg)->FindValueByNumber(number) != nullptr;
}

}  // namespace

DescriptorPoolExtensionFinder::~DescriptorPoolExtensionFinder() = default;

// Looks the number up under the containing type and copies what a parser needs out of the
// descriptor. A false result means that the pool has no such extension, and output is then left
// untouched.
bool DescriptorPoolExtensionFinder::Find(int number, ExtensionInfo* output) {
  const FieldDescriptor* extension = pool_->FindExtensionByNumber(containing_, number);
  if (extension == nullptr) return false;
  output->type = static_cast<uint8>(extension->type());
  output->is_repeated = extension->is_repeated();
  output->is_packed = extension->options().packed();
  output->descriptor = extension;
  if (extension->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
    // Instances of a message extension are made from this prototype, so a factory that returns
    // none fails the check here instead of passing a null pointer on.
    output->message_prototype = factory_->GetPrototype(extension->message_type());
    VX_PB_CHECK(output->message_prototype != NULL)
        << "Extension factory's GetPrototype() returned NULL for extension: " << extension->full_name();
  } else if (extension->cpp_type() == FieldDescriptor::CPPTYPE_ENUM) {
    output->enum_validity_check.func = &ValidateEnumUsingDescriptor;
    output->enum_validity_check.arg = extension->enum_type();
  }
  return true;
}

bool ExtensionSet::ParseField(uint32 tag, io::CodedInputStream* input, const MessageLite* containing_type,
                              UnknownFieldSet* unknown_fields) {
  UnknownFieldSetFieldSkipper skipper(unknown_fields);
  if (input->GetExtensionPool() == nullptr) {
    GeneratedExtensionFinder finder(containing_type);
    return ParseField(tag, input, &finder, &skipper);
  }
  // The pool finder needs a Descriptor, which MessageLite does not offer, so containing_type must
  // be a full Message whenever the stream carries a pool.
  DescriptorPoolExtensionFinder finder(input->GetExtensionPool(), input->GetExtensionFactory(),
                                       static_cast<const Message*>(containing_type)->GetDescriptor());
  return ParseField(tag, input, &finder, &skipper);
}

const MessageLite& ExtensionSet::GetMessage(int number, const Descriptor* message_type,
                                            MessageFactory* factory) const {
  const Extension* extension = FindOrNull(number);
  // An absent extension and a cleared one read alike: both give the factory's prototype, and
  // nothing is created in the set.
  if (extension == nullptr || extension->is_cleared) return *factory->GetPrototype(message_type);
  return *extension->message_value;
}

MessageLite* ExtensionSet::MutableMessage(const FieldDescriptor* descriptor, MessageFactory* factory) {
  Extension* extension = nullptr;
  // A true result marks a new entry whose fields still have to be filled in. An existing entry
  // keeps its message object, even a cleared one, and that object is handed out again.
  if (MaybeNewExtension(descriptor->number(), descriptor, &extension)) {
    extension->type = static_cast<FieldType>(descriptor->type());
    extension->is_repeated = false;
    extension->is_packed = false;
    extension->message_value = factory->GetPrototype(descriptor->message_type())->New();
  }
  // This runs for reused entries too, since GetMessage() and AppendToList() treat an entry with
  // the flag set as absent.
  extension->is_cleared = false;
  return extension->message_value;
}

MessageLite* ExtensionSet::ReleaseMessage(const FieldDescriptor* descriptor, MessageFactory* /*factory*/) {
  return ReleaseMessage(descriptor->number());
}

MessageLite* ExtensionSet::AddMessage(const FieldDescriptor* descriptor, MessageFactory* factory) {
  Extension* extension = nullptr;
  if (MaybeNewExtension(descriptor->number(), descriptor, &extension)) {
    extension->type = static_cast<FieldType>(descriptor->type());
    extension->is_repeated = true;
    extension->repeated_message_value = new RepeatedPtrField<MessageLite>;
  }
  MessageLite* result = extension->repeated_message_value->AddFromCleared();
  if (result != nullptr) return result;
  const MessageLite* prototype = nullptr;
  // Once the list has an element, that element serves as the prototype, so new ones get its class
  // and the factory is asked only while the list is empty.
  if (extension->repeated_message_value->size() == 0) {
    prototype = factory->GetPrototype(descriptor->message_type());
    VX_PB_CHECK(prototype != NULL);
  } else {
    prototype = &extension->repeated_message_value->Get(0);
  }
  result = prototype->New();
  extension->repeated_message_value->AddAllocated(result);
  return result;
}

void ExtensionSet::AppendToList(const Descriptor* containing_type, const DescriptorPool* pool,
                                std::vector<const FieldDescriptor*>* output) const {
  for (const auto& [number, extension] : extensions_) {
    // An entry can stay in the map after its value is gone, so presence is judged by size for
    // repeated extensions and by the flag for singular ones.
    const bool has = extension.is_repeated ? extension.GetSize() > 0 : !extension.is_cleared;
    if (!has) continue;
    const FieldDescriptor* field =
        extension.descriptor != nullptr ? extension.descriptor : pool->FindExtensionByNumber(containing_type, number);
    // A number the pool does not know cannot be listed by descriptor.
    if (field != nullptr) output->push_back(field);
  }
}

}  // namespace vorlix::protobuf::internal
