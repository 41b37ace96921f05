// A wide task-memory string that carries its length, so a text holding NUL
// characters is kept whole. The buffer is still terminated after the last
// character, so get() serves where a terminated text is wanted (which then
// ends at the first NUL). No buffer means no string (absent).
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/hresult.h"
#include "utilities/core/co_task_mem_string.h"

class CountedStringW {
 public:
  CountedStringW() = default;
  CountedStringW(const CountedStringW&) = delete;
  CountedStringW& operator=(const CountedStringW&) = delete;
  CountedStringW(CountedStringW&& other) noexcept;
  CountedStringW& operator=(CountedStringW&& other) noexcept;

  // A copy of every character of text, NULs included; E_OUTOFMEMORY when it
  // reaches kMaxStringLength. The text may be this string's own.
  HRESULT Assign(std::u16string_view text);
  // A copy of a terminated text; a null text frees the string.
  HRESULT Assign(const char16_t* text);
  void Free();

  bool IsNull() const { return text_.IsNull(); }
  const char16_t* get() const { return text_.get(); }
  // Characters held, NULs included; 0 for no string.
  size_t Length() const { return length_; }
  std::u16string_view view() const { return std::u16string_view(text_.get() != nullptr ? text_.get() : u"", length_); }

 private:
  CoTaskMemStringW text_;
  size_t length_ = 0;
};
