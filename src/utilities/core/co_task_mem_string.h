// Growable strings over task-memory buffers, which whoever receives them frees
// with CoTaskMemFree. The capacity is read back from the allocator and the
// length found by scanning, so the holder is one pointer.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "platform/hresult.h"

// The longest text any string operation accepts, in characters.
constexpr unsigned kMaxStringLength = 0x1FFFFFFF;

template <typename CharT>
class CoTaskMemStringBase {
 public:
  CoTaskMemStringBase() = default;
  // Takes ownership of a task-memory buffer (may be null).
  explicit CoTaskMemStringBase(CharT* taken) : text_(taken) {}
  ~CoTaskMemStringBase() { Free(); }
  CoTaskMemStringBase(const CoTaskMemStringBase&) = delete;
  CoTaskMemStringBase& operator=(const CoTaskMemStringBase&) = delete;
  CoTaskMemStringBase(CoTaskMemStringBase&& other) noexcept : text_(other.text_) { other.text_ = nullptr; }
  CoTaskMemStringBase& operator=(CoTaskMemStringBase&& other) noexcept;

  void Free();
  // Capacity in characters; 0 for no string.
  HRESULT GetCapacity(unsigned* capacity) const;
  unsigned Capacity() const;
  // Length up to the terminator; 0 for no string.
  size_t Length() const;

  // Ensures room for `wanted` characters including the terminator. Capacities
  // grow to the next power of two (at least 16) below 256 and to the next
  // multiple of 256 from there. With keep, existing text is copied over.
  HRESULT Reserve(unsigned wanted, bool keep, unsigned* capacity = nullptr);

  HRESULT FormatV(const CharT* format, bool append, va_list args);
  HRESULT Format(const CharT* format, ...);
  // At most 16 parts, each terminated and shorter than kMaxStringLength.
  HRESULT Concat(bool append, unsigned count, const CharT* const parts[]);
  HRESULT AppendStrings(bool append, unsigned count, const CharT* const parts[], const unsigned lengths[],
                        unsigned total);
  // The first n characters of text, fewer when a NUL comes first.
  HRESULT AppendN(const CharT* text, unsigned n);
  HRESULT AssignN(const CharT* text, unsigned n);
  // A copy of the whole text (no string for a null text).
  HRESULT Assign(const CharT* text);
  HRESULT Append(const CharT* text);
  // Appending NUL turns no string into an empty one and changes nothing else.
  HRESULT AppendChar(CharT c);
  // Zeroes the whole buffer, not only the text.
  HRESULT Wipe();

  CharT* get() const { return text_; }
  bool IsNull() const { return text_ == nullptr; }
  // Hands the buffer to the caller, who then owns it.
  CharT* Detach();
  void Attach(CharT* taken);
  // Frees the text and gives the holder's address for an out-parameter.
  CharT** Receive();

 protected:
  // Copies n characters of text after the current text within the capacity.
  HRESULT CopyAfter(size_t offset, const CharT* text, size_t n);

  CharT* text_ = nullptr;
};

class CoTaskMemStringW : public CoTaskMemStringBase<char16_t> {
 public:
  using CoTaskMemStringBase::CoTaskMemStringBase;

  // Percent-encodes the UTF-8 form of text (see UrlEncodeUtf8).
  HRESULT AppendUrlEncoded(bool append, const char16_t* text);
  // Two upper-case hexadecimal digits per byte, high nibble first.
  HRESULT AppendHex(const BYTE* bytes, unsigned length);
  // The part of source after the first start marker (null: the start) and
  // before the first end marker after it (null or absent: the end); E_FAIL
  // when the start marker does not occur.
  HRESULT ExtractBetween(const char16_t* source, const char16_t* start_marker, const char16_t* end_marker);
};

class CoTaskMemStringA : public CoTaskMemStringBase<char> {
 public:
  using CoTaskMemStringBase::CoTaskMemStringBase;

  HRESULT AppendFormat(const char* format, ...);
};

extern template class CoTaskMemStringBase<char16_t>;
extern template class CoTaskMemStringBase<char>;
