/*
 * Manages a zero-terminated narrow or wide string in one task-memory block. The methods work from
 * the block's pointer alone: the capacity is asked of the allocator and the length is found by
 * scanning. Writers mostly follow one path: check the total against kMaxStringLength, put the new
 * text in a temporary, call Reserve for room, then let CopyAfter write and terminate it. Detach,
 * Attach and Receive move ownership of the block without copying text.
 */
#include "utilities/core/co_task_mem_string.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/task_memory.h"
#include "platform/wide_text.h"
#include "platform/win_format.h"
#include "utilities/core/task_mem_text.h"

namespace {

// Never reads past max characters, so the text needs no terminator within that range.
template <typename CharT>
size_t BoundedLength(const CharT* text, size_t max) {
  size_t n = 0;
  while (n < max && text[n] != 0) ++n;
  return n;
}

// The capacity Reserve grows to for a wanted size.
unsigned GrownCapacity(unsigned wanted) {
  // The result is strictly larger than the request: 15 gives 16, 16 gives 32, and 256 gives (256 /
  // 256 + 1) * 256 = 512.
  if (wanted < 256) {
    unsigned capacity = 16;
    while (capacity <= wanted) capacity *= 2;
    return capacity;
  }
  return (wanted / 256 + 1) * 256;
}

template <typename CharT>
int FormatText(std::basic_string<CharT>* out, const CharT* format, va_list args) {
  // The branch not taken is discarded at compile time, so each formatter meets only its own
  // character type.
  if constexpr (sizeof(CharT) == 2) return FormatWideV(out, format, args);
  else return FormatNarrowV(out, format, args);
}

}  // namespace

template <typename CharT>
CoTaskMemStringBase<CharT>& CoTaskMemStringBase<CharT>::operator=(CoTaskMemStringBase&& other) noexcept {
  // On self-assignment Free would release the very text that is to be kept.
  if (this != &other) {
    Free();
    text_ = other.text_;
    other.text_ = nullptr;
  }
  return *this;
}

template <typename CharT>
void CoTaskMemStringBase<CharT>::Free() {
  CoTaskMemFree(text_);
  text_ = nullptr;
}

template <typename CharT>
unsigned CoTaskMemStringBase<CharT>::Capacity() const {
  // Counted in characters with room for the terminator included. Asking the allocator means that a
  // block taken in through Attach or Receive needs no separate size.
  return static_cast<unsigned>(CoTaskMemGetSize(text_) / sizeof(CharT));
}

template <typename CharT>
HRESULT CoTaskMemStringBase<CharT>::GetCapacity(unsigned* capacity) const {
  if (capacity == nullptr) return E_INVALIDARG;
  *capacity = Capacity();
  return S_OK;
}

template <typename CharT>
size_t CoTaskMemStringBase<CharT>::Length() const {
  // The scan is bounded by the block, because a block filled from outside may lack a terminator.
  return text_ == nullptr ? 0 : BoundedLength(text_, Capacity());
}

template <typename CharT>
HRESULT CoTaskMemStringBase<CharT>::Reserve(unsigned wanted, bool keep, unsigned* capacity) {
  if (capacity != nullptr) *capacity = 0;
  if (wanted >= kMaxStringLength) return E_INVALIDARG;
  const unsigned current = Capacity();
  // With enough room the old text stays in place even when keep is false, so callers that replace
  // the text must overwrite it themselves.
  if (current >= wanted) {
    if (capacity != nullptr) *capacity = current;
    return S_OK;
  }
  const unsigned grown = GrownCapacity(wanted);
  auto* buffer = static_cast<CharT*>(CoTaskMemAlloc(static_cast<size_t>(grown) * sizeof(CharT)));
  if (buffer == nullptr) return E_OUTOFMEMORY;
  // The old block is freed only after this copy, and a failed allocation above leaves the string
  // unchanged. The terminator fits because the grown capacity exceeds the old one.
  if (keep && text_ != nullptr) {
    const size_t length = BoundedLength(text_, current);
    std::memcpy(buffer, text_, length * sizeof(CharT));
    buffer[length] = 0;
  } else {
    buffer[0] = 0;
  }
  CoTaskMemFree(text_);
  text_ = buffer;
  if (capacity != nullptr) *capacity = grown;
  return S_OK;
}

template <typename CharT>
HRESULT CoTaskMemStringBase<CharT>::CopyAfter(size_t offset, const CharT* text, size_t n) {
  const size_t capacity = Capacity();
  // The final check before a write: with offset 3 and 4 new characters the block must hold 3 + 4 +
  // 1 = 8.
  if (offset + n + 1 > capacity) return HR_INSUFFICIENT_BUFFER;
  std::memmove(text_ + offset, text, n * sizeof(CharT));
  text_[offset + n] = 0;
  return S_OK;
}

template <typename CharT>
HRESULT CoTaskMemStringBase<CharT>::FormatV(const CharT* format, bool append, va_list args) {
  if (format == nullptr) return E_INVALIDARG;
  // Formatting into a temporary gives the length before room is reserved, and lets an argument
  // point at this string's own text, which Reserve may free.
  std::basic_string<CharT> formatted;
  const int count = FormatText(&formatted, format, args);
  if (count < 0) return E_FAIL;
  const size_t current = append ? Length() : 0;
  const uint64_t needed = static_cast<uint64_t>(count) + 1 + current;
  if (needed >= kMaxStringLength) return E_INVALIDARG;
  const HRESULT hr = Reserve(static_cast<unsigned>(needed), append);
  if (FAILED(hr)) return hr;
  return CopyAfter(current, formatted.data(), formatted.size());
}

template <typename CharT>
HRESULT CoTaskMemStringBase<CharT>::Format(const CharT* format, ...) {
  if (format == nullptr) return E_INVALIDARG;
  va_list args;
  va_start(args, format);
  const HRESULT hr = FormatV(format, false, args);
  va_end(args);
  return hr;
}

template <typename CharT>
HRESULT CoTaskMemStringBase<CharT>::Concat(bool append, unsigned count, const CharT* const parts[]) {
  // Sixteen is the size of the lengths array below.
  if (count > 16 || parts == nullptr) return E_INVALIDARG;
  unsigned lengths[16] = {};
  uint64_t total = 0;
  for (unsigned i = 0; i < count; ++i) {
    if (parts[i] == nullptr) return E_INVALIDARG;
    // Looking one character beyond the maximum bounds the scan and still tells a longer part from
    // one of exactly that length.
    const size_t length = BoundedLength(parts[i], static_cast<size_t>(kMaxStringLength) + 1);
    if (length > kMaxStringLength) return E_INVALIDARG;
    lengths[i] = static_cast<unsigned>(length);
    total += length;
  }
  if (total >= kMaxStringLength) return E_INVALIDARG;
  return AppendStrings(append, count, parts, lengths, static_cast<unsigned>(total));
}

template <typename CharT>
HRESULT CoTaskMemStringBase<CharT>::AppendStrings(bool append, unsigned count, const CharT* const parts[],
                                                  const unsigned lengths[], unsigned total) {
  if (parts == nullptr || lengths == nullptr) return E_INVALIDARG;
  if (total == 0) {
    // With nothing to add, an append keeps the existing text; otherwise the string becomes an
    // allocated empty one, not null.
    if (append && text_ != nullptr) return S_OK;
    const HRESULT hr = Reserve(2, false);
    if (FAILED(hr)) return hr;
    // Reserve may have kept a block that was large enough, old text included, so the text is cut
    // here.
    text_[0] = 0;
    return S_OK;
  }
  const size_t current = append ? Length() : 0;
  const uint64_t needed = static_cast<uint64_t>(total) + 1 + current;
  if (needed >= kMaxStringLength) return E_INVALIDARG;
  // A part may be this string's own text, which Reserve can free and the
  // copies overwrite: gather the parts before the buffer changes.
  std::basic_string<CharT> gathered;
  std::vector<size_t> sizes(count, 0);
  // Gathering stops at the first null part. The loop further down reports it with E_INVALIDARG, by
  // which time the parts before it are already in the string.
  for (unsigned i = 0; i < count && parts[i] != nullptr; ++i) {
    sizes[i] = BoundedLength(parts[i], lengths[i]);
    gathered.append(parts[i], sizes[i]);
  }
  HRESULT hr = Reserve(static_cast<unsigned>(needed), append);
  if (FAILED(hr)) return hr;
  // offset walks the target and from walks the gathered text. With "ab" present and parts "cd" and
  // "e", the copies go to 2 and 4, taken from 0 and 2.
  size_t offset = current;
  size_t from = 0;
  text_[offset] = 0;
  for (unsigned i = 0; i < count; ++i) {
    if (parts[i] == nullptr) return E_INVALIDARG;
    hr = CopyAfter(offset, gathered.data() + from, sizes[i]);
    if (FAILED(hr)) return hr;
    offset += sizes[i];
    from += sizes[i];
  }
  return S_OK;
}

template <typename CharT>
HRESULT CoTaskMemStringBase<CharT>::AppendN(const CharT* text, unsigned n) {
  if (text == nullptr) return E_INVALIDARG;
  // The text may live in this string's own buffer, which Reserve can move.
  const std::basic_string<CharT> copy(text, BoundedLength(text, n));
  const size_t current = Length();
  const uint64_t needed = copy.size() + 1 + current;
  if (needed >= kMaxStringLength) return E_INVALIDARG;
  const HRESULT hr = Reserve(static_cast<unsigned>(needed), true);
  if (FAILED(hr)) return hr;
  return CopyAfter(current, copy.data(), copy.size());
}

template <typename CharT>
HRESULT CoTaskMemStringBase<CharT>::AssignN(const CharT* text, unsigned n) {
  if (text == nullptr) return E_INVALIDARG;
  // The text may be a piece of this string, which Reserve can free or CopyAfter overwrite.
  const std::basic_string<CharT> copy(text, BoundedLength(text, n));
  if (copy.size() + 1 >= kMaxStringLength) return E_INVALIDARG;
  const HRESULT hr = Reserve(static_cast<unsigned>(copy.size() + 1), false);
  if (FAILED(hr)) return hr;
  return CopyAfter(0, copy.data(), copy.size());
}

template <typename CharT>
HRESULT CoTaskMemStringBase<CharT>::Assign(const CharT* text) {
  // Null resets the string to a null pointer here, whereas AssignN and Append refuse it.
  if (text == nullptr) {
    Free();
    return S_OK;
  }
  // The bound limits the scan but does not shorten the text: one that reaches it fails the size
  // check in AssignN.
  return AssignN(text, kMaxStringLength);
}

template <typename CharT>
HRESULT CoTaskMemStringBase<CharT>::Append(const CharT* text) {
  return AppendN(text, kMaxStringLength);
}

template <typename CharT>
HRESULT CoTaskMemStringBase<CharT>::AppendChar(CharT c) {
  // A zero character adds nothing but makes sure that an allocated, terminated string exists.
  // AppendHex relies on this for empty input.
  if (c == 0) {
    if (text_ != nullptr) return S_OK;
    const HRESULT hr = Reserve(1, false);
    if (FAILED(hr)) return hr;
    text_[0] = 0;
    return S_OK;
  }
  return AppendN(&c, 1);
}

template <typename CharT>
HRESULT CoTaskMemStringBase<CharT>::Wipe() {
  if (text_ == nullptr) return S_OK;
  // Written through a volatile pointer so the compiler cannot drop the stores.
  volatile unsigned char* p = reinterpret_cast<volatile unsigned char*>(text_);
  // Covers the whole block, since remains of a longer text can lie behind the terminator. The
  // block stays allocated and then reads as an empty string.
  const size_t bytes = CoTaskMemGetSize(text_);
  for (size_t i = 0; i < bytes; ++i) p[i] = 0;
  return S_OK;
}

template <typename CharT>
CharT* CoTaskMemStringBase<CharT>::Detach() {
  // The caller now owns the block and has to release it with CoTaskMemFree.
  CharT* text = text_;
  text_ = nullptr;
  return text;
}

template <typename CharT>
void CoTaskMemStringBase<CharT>::Attach(CharT* taken) {
  // Taking in the pointer already held must do nothing, or Free would release it. The block has to
  // be task memory, because Free hands it to CoTaskMemFree.
  if (taken == text_) return;
  Free();
  text_ = taken;
}

template <typename CharT>
CharT** CoTaskMemStringBase<CharT>::Receive() {
  // Whoever writes through the returned address replaces the pointer without freeing it, so the
  // old block has to go first.
  Free();
  return &text_;
}

// The template bodies are defined in this source file, so both character types are instantiated
// here for the rest of the program to link against.
template class CoTaskMemStringBase<char16_t>;
template class CoTaskMemStringBase<char>;

HRESULT CoTaskMemStringW::AppendUrlEncoded(bool append, const char16_t* text) {
  if (text == nullptr) return E_INVALIDARG;
  size_t length = 0;
  HRESULT hr = WideLengthBounded(text, kMaxStringLength, &length);
  if (FAILED(hr)) return hr;
  // In the worst case each UTF-8 byte becomes three characters, "%XX". The terminator is counted
  // as a byte too, so a two-byte text reserves 3 * 3 = 9.
  const size_t utf8_size = Utf16ToUtf8(std::u16string_view(text, length)).size() + 1;
  const size_t current = append ? Length() : 0;
  const uint64_t needed = 3 * static_cast<uint64_t>(utf8_size) + current;
  if (needed >= kMaxStringLength) return E_INVALIDARG;
  // The text may be this string's own.
  const std::u16string copy(text, length);
  hr = Reserve(static_cast<unsigned>(needed), append);
  if (FAILED(hr)) return hr;
  // Writing starts on the old terminator, and the encoder is told only the room left from there.
  return UrlEncodeUtf8(text_ + current, Capacity() - static_cast<unsigned>(current), copy.c_str());
}

HRESULT CoTaskMemStringW::AppendHex(const BYTE* bytes, unsigned length) {
  if (bytes == nullptr && length > 0) return E_INVALIDARG;
  if (length == 0) return AppendChar(u'\0');
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string hex;
  hex.reserve(static_cast<size_t>(length) * 2);
  for (unsigned i = 0; i < length; ++i) {
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 0x0F]);
  }
  if (hex.size() >= kMaxStringLength) return E_INVALIDARG;
  return AppendN(hex.c_str(), static_cast<unsigned>(hex.size()));
}

HRESULT CoTaskMemStringW::ExtractBetween(const char16_t* source, const char16_t* start_marker,
                                         const char16_t* end_marker) {
  if (source == nullptr) return E_INVALIDARG;
  const char16_t* begin = source;
  if (start_marker != nullptr) {
    const char16_t* found = WideFind(source, start_marker);
    // A missing start marker is an error, while a missing end marker below takes the rest of the
    // text. From "a=1;b" the markers "a=" and ";" give "1".
    if (found == nullptr) return E_FAIL;
    begin = found + WideLength(start_marker);
  }
  size_t n = WideLength(begin);
  if (end_marker != nullptr) {
    const char16_t* end = WideFind(begin, end_marker);
    if (end != nullptr) n = static_cast<size_t>(end - begin);
  }
  if (n >= kMaxStringLength) return E_INVALIDARG;
  // The source may be this string's own text, since AssignN copies before it changes the buffer.
  return AssignN(begin, static_cast<unsigned>(n));
}

HRESULT CoTaskMemStringA::AppendFormat(const char* format, ...) {
  if (format == nullptr) return E_INVALIDARG;
  va_list args;
  va_start(args, format);
  // A null string counts as length 0, so the first call writes from the start.
  const HRESULT hr = FormatV(format, true, args);
  va_end(args);
  return hr;
}
