/*
 * Fetches the value's raw bytes and assembles the number here, because the typed getters each
 * accept only one of the two stored forms.
 */
#include "platform/registry_dword.h"

#include <vector>

DWORD RegGetDwordValue(RegistryRoot root, std::u16string_view key_path, std::u16string_view name, DWORD* value) {
  if (value == nullptr) return ERROR_INVALID_PARAMETER;
  *value = 0;
  RegistryKey key;
  DWORD error = RegistryKey::Open(root, key_path, &key);
  if (error != ERROR_SUCCESS) return error;
  DWORD type = 0;
  std::vector<BYTE> bytes;
  error = key.QueryRawValue(name, &type, &bytes);
  if (error != ERROR_SUCCESS) return error;
  const bool dword_type =
      type == static_cast<DWORD>(RegistryValueType::kDword) || type == static_cast<DWORD>(RegistryValueType::kBinary);
  // The size is checked before bytes[0] to bytes[3] are touched; the stored bytes 78 56 34 12 give
  // 0x12345678.
  if (!dword_type || bytes.size() != sizeof(DWORD)) return ERROR_UNSUPPORTED_TYPE;
  *value = static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 | static_cast<DWORD>(bytes[2]) << 16 |
           static_cast<DWORD>(bytes[3]) << 24;
  return ERROR_SUCCESS;
}
