#include "platform/registry_dword.h"

#include <vector>

DWORD RegGetDwordValue(RegistryRoot root, std::u16string_view key_path, std::u16string_view name, DWORD* value) {
  if (value == nullptr) return ERROR_INVALID_PARAMETER;
  *value = 0;
  RegistryKey key;
  DWORD error = RegistryKey::Open(root, key_path, &key);
  if (error != ERROR_SUCCESS) return error;
  RegistryValueType type = RegistryValueType::kString;
  error = key.QueryType(name, &type);
  if (error != ERROR_SUCCESS) return error;
  if (type == RegistryValueType::kDword) return key.QueryDword(name, value);
  if (type != RegistryValueType::kBinary) return ERROR_UNSUPPORTED_TYPE;
  std::vector<BYTE> bytes;
  error = key.QueryBinary(name, &bytes);
  if (error != ERROR_SUCCESS) return error;
  if (bytes.size() != sizeof(DWORD)) return ERROR_UNSUPPORTED_TYPE;
  *value = static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 | static_cast<DWORD>(bytes[2]) << 16 |
           static_cast<DWORD>(bytes[3]) << 24;
  return ERROR_SUCCESS;
}
