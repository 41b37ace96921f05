/*
 * Keeps bytes in a std::string, so zeros count as content, and gives them out as a borrowed
 * pointer with a count or as hex text in task memory.
 */
#include "utilities/core/binary_value.h"

#include "utilities/core/co_task_mem_string.h"

BinaryValue::BinaryValue(const BYTE* bytes, uint32_t count) {
  if (bytes != nullptr && count > 0) bytes_.assign(reinterpret_cast<const char*>(bytes), count);
}

void BinaryValue::GetSBinary(SBinary* out) const {
  if (out == nullptr) return;
  out->cb = size();
  // The pointer is good only until this value is changed or destroyed.
  out->lpb = bytes_.empty() ? nullptr : const_cast<BYTE*>(data());
}

HRESULT BinaryValue::ToHexString(char16_t** out) const {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string hex;
  hex.reserve(bytes_.size() * 3);
  for (const char c : bytes_) {
    const auto b = static_cast<BYTE>(c);
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0x0F]);
    hex.push_back(u' ');
  }
  if (hex.size() >= kMaxStringLength) return E_OUTOFMEMORY;
  // An empty value still yields an allocated empty string, not null.
  CoTaskMemStringW text;
  const HRESULT hr = text.AssignN(hex.c_str(), static_cast<unsigned>(hex.size()));
  if (FAILED(hr)) return hr;
  *out = text.Detach();
  return S_OK;
}
