/*
 * Pairs a key with a text or a block of bytes and gives the value out only when asked with a
 * matching key. CreateInstance fills a pair completely before handing it over, and the caller then
 * owns it. A lookup answers S_OK with the value or S_FALSE for another key, so several pairs can
 * be searched by asking one after the other. The pointers given out are borrowed and last no
 * longer than the pair.
 */
#include "utilities/key_value_pairs.h"

#include <cstring>
#include <new>

#include "platform/wide_text.h"
#include "utilities/core/function_frame.h"

template <int CaseSensitive>
HRESULT KeyValueStringWPair<CaseSensitive>::CreateInstance(const char16_t* key, const char16_t* value,
                                                           KeyValueStringWPair** out) {
  FRAME_BEGIN("KeyValueStringWPair::CreateInstance", TRACE_CAT_GENERIC);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(key != nullptr && value != nullptr && out != nullptr);
  // The holder deletes the half-built pair when one of the Assign calls fails.
  OwnedPtr<KeyValueStringWPair> pair(new (std::nothrow) KeyValueStringWPair());
  if (!pair) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR(pair->key_.Assign(key));
  FRAME_CHECK_HR(pair->value_.Assign(value));
  *out = pair.Detach();
  FRAME_RETURN();
}

template <int CaseSensitive>
bool KeyValueStringWPair<CaseSensitive>::KeyMatches(const char16_t* key) const {
  if (key == nullptr) return false;
  // "Key" and "KEY" match for <0> but not for <1>.
  return CaseSensitive != 0 ? WideCompare(key_.get(), key) == 0 : WideCompareNoCase(key_.get(), key) == 0;
}

template <int CaseSensitive>
HRESULT KeyValueStringWPair<CaseSensitive>::TryGetValueIfKeyMatches(const char16_t* key,
                                                                    const char16_t** value) const {
  if (value != nullptr) *value = nullptr;
  if (key == nullptr || value == nullptr) return E_INVALIDARG;
  if (!KeyMatches(key)) return S_FALSE;
  *value = value_.get();
  return S_OK;
}

// The member templates are defined here and not in a header, so other files link against these two
// instantiations; another argument would need its own line.
template class KeyValueStringWPair<0>;
template class KeyValueStringWPair<1>;

HRESULT StringToByteArrayBlobPair::CreateInstance(const char16_t* key, const BYTE* bytes, uint32_t size,
                                                  StringToByteArrayBlobPair** out) {
  FRAME_BEGIN("StringToByteArrayBlobPair::CreateInstance", TRACE_CAT_GENERIC);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(key != nullptr && bytes != nullptr && size > 0 && out != nullptr);
  OwnedPtr<StringToByteArrayBlobPair> pair(new (std::nothrow) StringToByteArrayBlobPair());
  if (!pair) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR(pair->key_.Assign(key));
  pair->bytes_.Reset(new (std::nothrow) BYTE[size]);
  if (!pair->bytes_) FRAME_FAIL(E_OUTOFMEMORY);
  std::memcpy(pair->bytes_.get(), bytes, size);
  pair->size_ = size;
  *out = pair.Detach();
  FRAME_RETURN();
}

bool StringToByteArrayBlobPair::KeyMatches(const char16_t* key) const {
  return key != nullptr && WideCompare(key_.get(), key) == 0;
}

HRESULT StringToByteArrayBlobPair::TryGetValueIfKeyMatches(const char16_t* key, const BYTE** bytes,
                                                           uint32_t* size) const {
  if (bytes != nullptr) *bytes = nullptr;
  // Pointer and size are cleared together, so after any answer but S_OK they read null and 0, not
  // a stale value.
  if (size != nullptr) *size = 0;
  if (key == nullptr || bytes == nullptr || size == nullptr) return E_INVALIDARG;
  if (!KeyMatches(key)) return S_FALSE;
  *bytes = bytes_.get();
  *size = size_;
  return S_OK;
}
