// Shared by the tests of the embedded schema files: the three files in the
// generated pool, their message types in registration order, and setting a
// singular field through reflection.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protobuf/descriptor.h"
#include "protobuf/message.h"

namespace oxatest {

namespace pb = vorlix::protobuf;

inline constexpr const char* kSchemaFiles[] = {"oxa.proto", "oxa_preference.protodevel", "tundrel_user.protodevel"};

inline void CollectTypes(const pb::Descriptor* type, std::vector<const pb::Descriptor*>* types) {
  types->push_back(type);
  for (int i = 0; i < type->nested_type_count(); ++i) CollectTypes(type->nested_type(i), types);
}

// The message types of a file, each nested type after its outer one.
inline std::vector<const pb::Descriptor*> TypesOf(const pb::FileDescriptor* file) {
  std::vector<const pb::Descriptor*> types;
  for (int i = 0; i < file->message_type_count(); ++i) CollectTypes(file->message_type(i), &types);
  return types;
}

// The 118 types of the three files.
inline std::vector<const pb::Descriptor*> AllSchemaTypes() {
  std::vector<const pb::Descriptor*> types;
  for (const char* name : kSchemaFiles) {
    const pb::FileDescriptor* file = pb::DescriptorPool::generated_pool()->FindFileByName(name);
    if (file == nullptr) continue;
    for (const pb::Descriptor* type : TypesOf(file)) types.push_back(type);
  }
  return types;
}

inline const pb::Descriptor* Type(const std::string& full_name) {
  return pb::DescriptorPool::generated_pool()->FindMessageTypeByName(full_name);
}

// A new object of a compiled-in type, through the generated factory.
inline pb::Message* NewOf(const std::string& full_name) {
  const pb::Descriptor* type = Type(full_name);
  if (type == nullptr) return nullptr;
  const pb::Message* prototype = pb::MessageFactory::generated_factory()->GetPrototype(type);
  return prototype == nullptr ? nullptr : prototype->New();
}

// Sets a singular field (or adds one element to a repeated one) to a value
// other than its default.
inline void SetSomething(pb::Message* message, const pb::FieldDescriptor* field) {
  using FD = pb::FieldDescriptor;
  const pb::Reflection* reflection = message->GetReflection();
  const bool repeated = field->is_repeated();
  switch (field->cpp_type()) {
    case FD::CPPTYPE_INT32:
      repeated ? reflection->AddInt32(message, field, 7) : reflection->SetInt32(message, field, 7);
      break;
    case FD::CPPTYPE_INT64:
      repeated ? reflection->AddInt64(message, field, 7) : reflection->SetInt64(message, field, 7);
      break;
    case FD::CPPTYPE_UINT32:
      repeated ? reflection->AddUInt32(message, field, 7) : reflection->SetUInt32(message, field, 7);
      break;
    case FD::CPPTYPE_UINT64:
      repeated ? reflection->AddUInt64(message, field, 7) : reflection->SetUInt64(message, field, 7);
      break;
    case FD::CPPTYPE_DOUBLE:
      repeated ? reflection->AddDouble(message, field, 7.5) : reflection->SetDouble(message, field, 7.5);
      break;
    case FD::CPPTYPE_FLOAT:
      repeated ? reflection->AddFloat(message, field, 7.5F) : reflection->SetFloat(message, field, 7.5F);
      break;
    case FD::CPPTYPE_BOOL:
      repeated ? reflection->AddBool(message, field, true) : reflection->SetBool(message, field, true);
      break;
    case FD::CPPTYPE_ENUM: {
      const pb::EnumDescriptor* type = field->enum_type();
      const pb::EnumValueDescriptor* value = type->value(type->value_count() - 1);
      repeated ? reflection->AddEnum(message, field, value) : reflection->SetEnum(message, field, value);
      break;
    }
    case FD::CPPTYPE_STRING:
      repeated ? reflection->AddString(message, field, "set") : reflection->SetString(message, field, "set");
      break;
    case FD::CPPTYPE_MESSAGE:
      if (repeated) {
        reflection->AddMessage(message, field);
      } else {
        reflection->MutableMessage(message, field);
      }
      break;
  }
}

}  // namespace oxatest
