/*
 * Holds a wide text as a task-memory buffer plus a count; the two must change together, because
 * view() relies on the count and does not scan for the terminator.
 */
#include "utilities/core/counted_string.h"

#include <cstring>
#include <utility>

// The source's count is zeroed too, or its view() would pair the empty fallback literal with a
// stale length.
CountedStringW::CountedStringW(CountedStringW&& other) noexcept
    : text_(std::move(other.text_)), length_(std::exchange(other.length_, 0)) {}

CountedStringW& CountedStringW::operator=(CountedStringW&& other) noexcept {
  if (this != &other) {
    text_ = std::move(other.text_);
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

HRESULT CountedStringW::Assign(std::u16string_view text) {
  // Below the limit, size + 1 fits unsigned: at most 0x1FFFFFFF.
  if (text.size() >= kMaxStringLength) return E_OUTOFMEMORY;
  // Filled aside, so a text taken from this string's own buffer stays valid.
  CoTaskMemStringW copy;
  const HRESULT hr = copy.Reserve(static_cast<unsigned>(text.size() + 1), false);
  if (FAILED(hr)) return hr;
  // An empty view may carry a null pointer, so nothing is copied; the terminator below still makes
  // an empty string rather than an absent one.
  if (!text.empty()) std::memcpy(copy.get(), text.data(), text.size() * sizeof(char16_t));
  copy.get()[text.size()] = u'\0';
  text_ = std::move(copy);
  length_ = text.size();
  return S_OK;
}

HRESULT CountedStringW::Assign(const char16_t* text) {
  if (text == nullptr) {
    Free();
    return S_OK;
  }
  return Assign(std::u16string_view(text));
}

void CountedStringW::Free() {
  text_.Free();
  length_ = 0;
}
