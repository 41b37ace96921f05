// The C++ type that stores each scalar category of a field (int32 for
// enums), for code that reaches fields through raw memory: reflection and
// the dynamic message's layout.
#pragma once

#include <cstdlib>

#include "protobuf/descriptor.h"

namespace vorlix::protobuf::internal {

// Runs fn with a value of the storage type of a scalar or enum category;
// any other category is the FATAL "Can't get here.".
template <typename Fn>
decltype(auto) WithStorageType(int cpp_type, Fn fn) {
  switch (cpp_type) {
    case FieldDescriptor::CPPTYPE_INT32:
    case FieldDescriptor::CPPTYPE_ENUM:
      return fn(int32{});
    case FieldDescriptor::CPPTYPE_INT64:
      return fn(int64{});
    case FieldDescriptor::CPPTYPE_UINT32:
      return fn(uint32{});
    case FieldDescriptor::CPPTYPE_UINT64:
      return fn(uint64{});
    case FieldDescriptor::CPPTYPE_FLOAT:
      return fn(float{});
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return fn(double{});
    case FieldDescriptor::CPPTYPE_BOOL:
      return fn(bool{});
    default:
      break;
  }
  VX_PB_LOG(FATAL) << "Can't get here.";
  std::abort();  // not reached: a FATAL line throws
}

// The field's declared default in its storage type (enums: the number of
// the default value).
template <typename T>
T DeclaredDefault(const FieldDescriptor* field);
template <>
inline int32 DeclaredDefault<int32>(const FieldDescriptor* field) {
  return field->cpp_type() == FieldDescriptor::CPPTYPE_ENUM ? field->default_value_enum()->number() : field->default_value_int32();
}
template <>
inline int64 DeclaredDefault<int64>(const FieldDescriptor* field) { return field->default_value_int64(); }
template <>
inline uint32 DeclaredDefault<uint32>(const FieldDescriptor* field) { return field->default_value_uint32(); }
template <>
inline uint64 DeclaredDefault<uint64>(const FieldDescriptor* field) { return field->default_value_uint64(); }
template <>
inline float DeclaredDefault<float>(const FieldDescriptor* field) { return field->default_value_float(); }
template <>
inline double DeclaredDefault<double>(const FieldDescriptor* field) { return field->default_value_double(); }
template <>
inline bool DeclaredDefault<bool>(const FieldDescriptor* field) { return field->default_value_bool(); }

}  // namespace vorlix::protobuf::internal
