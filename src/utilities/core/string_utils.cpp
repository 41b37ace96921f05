/*
 * Trims, rewrites and parses wide text and builds URLs. The trimming and rewriting functions share
 * one path: MeasuredView bounds the input, a result is built in a std::u16string, and Hand copies
 * it to task memory. Rewrite carries that path for the functions that differ only in how they
 * append characters. The URL functions build in a CoTaskMemStringW instead, and the integer parser
 * works on a plain character range without allocating.
 */
#include "utilities/core/string_utils.h"

#include <bit>
#include <string>

#include "platform/wide_text.h"
#include "utilities/core/task_mem_text.h"

namespace {

// The view borrows text, which must outlive it. It stops before the terminator, so later code goes
// by its size and never meets a NUL.
HRESULT MeasuredView(const char16_t* text, std::u16string_view* view) {
  size_t length = 0;
  const HRESULT hr = WideLengthBounded(text, kMaxStringLength, &length);
  if (FAILED(hr)) return hr;
  *view = std::u16string_view(text, length);
  return S_OK;
}

HRESULT Hand(const std::u16string& result, char16_t** out) {
  // Replacement and line-break expansion can make a result longer than its input, so the size is
  // checked again here. A result of exactly kMaxStringLength characters is already refused.
  if (result.size() >= kMaxStringLength) return E_OUTOFMEMORY;
  return CoTaskMemStrDup(result.c_str(), out);
}

// Both scans are bounded by each other, so an all-blank text ends with begin equal to end and
// yields an empty string, not null.
HRESULT Trim(const char16_t* text, char16_t** out, bool (*blank)(char16_t)) {
  if (out != nullptr) *out = nullptr;
  if (text == nullptr || out == nullptr) return E_INVALIDARG;
  std::u16string_view view;
  const HRESULT hr = MeasuredView(text, &view);
  if (FAILED(hr)) return hr;
  size_t begin = 0;
  size_t end = view.size();
  while (begin < end && blank(view[begin])) ++begin;
  while (end > begin && blank(view[end - 1])) --end;
  return Hand(std::u16string(view.substr(begin, end - begin)), out);
}

// Builds a result from text through a function that appends to it.
template <typename Transform>
HRESULT Rewrite(const char16_t* text, char16_t** out, Transform transform) {
  if (out != nullptr) *out = nullptr;
  if (text == nullptr || out == nullptr) return E_INVALIDARG;
  std::u16string_view view;
  const HRESULT hr = MeasuredView(text, &view);
  if (FAILED(hr)) return hr;
  std::u16string result;
  // Just a starting capacity: a transform may append more than the input held.
  result.reserve(view.size());
  transform(view, &result);
  return Hand(result, out);
}

}  // namespace

// NUL does not count as blank, nor do characters above U+0020, so IsEmptyOrWhitespace is false for
// a text holding just U+00A0.
bool IsAsciiWhitespace(char16_t c) { return c >= 1 && c <= 32; }

bool IsUnicodeWhitespace(char16_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool IsEmptyOrWhitespace(const char16_t* text) {
  if (text == nullptr) return true;
  for (; *text != 0; ++text) {
    if (!IsAsciiWhitespace(*text)) return false;
  }
  return true;
}

HRESULT TrimWhitespace(const char16_t* text, char16_t** out) { return Trim(text, out, IsAsciiWhitespace); }

HRESULT TrimUnicodeWhitespace(const char16_t* text, char16_t** out) { return Trim(text, out, IsUnicodeWhitespace); }

HRESULT NormalizeWhitespace(const char16_t* text, char16_t** out) {
  return Rewrite(text, out, [](std::u16string_view view, std::u16string* result) {
    size_t i = 0;
    while (i < view.size() && IsUnicodeWhitespace(view[i])) ++i;
    for (; i < view.size(); ++i) {
      const char16_t c = view[i];
      if (!IsUnicodeWhitespace(c)) {
        result->push_back(c);
        // Blanks after a slash are consumed here; left to the main loop, the last of them would
        // produce a space before the next character.
        if (c == u'/') {
          while (i + 1 < view.size() && IsUnicodeWhitespace(view[i + 1])) ++i;
        }
        continue;
      }
      const bool last = i + 1 == view.size();
      // A run of blanks is judged at its last one, since the earlier ones are followed by another
      // blank. In "a \t b" only the blank just before "b" emits a space; at the end of the text or
      // before "/" nothing is emitted.
      if (!last && !IsUnicodeWhitespace(view[i + 1]) && view[i + 1] != u'/') result->push_back(u' ');
    }
  });
}

HRESULT NormalizeLineBreaks(const char16_t* text, char16_t** out) {
  return Rewrite(text, out, [](std::u16string_view view, std::u16string* result) {
    for (size_t i = 0; i < view.size(); ++i) {
      // CRLF is taken as a pair and its LF skipped; handled singly, the LF would be expanded again
      // and give CR CR LF.
      if (view[i] == u'\r' && i + 1 < view.size() && view[i + 1] == u'\n') {
        result->append(u"\r\n");
        ++i;
      } else if (view[i] == u'\n') {
        result->append(u"\r\n");
      } else {
        result->push_back(view[i]);
      }
    }
  });
}

HRESULT JoinLines(const char16_t* text, char16_t** out) {
  return Rewrite(text, out, [](std::u16string_view view, std::u16string* result) {
    for (size_t i = 0; i < view.size(); ++i) {
      // The pair gives a single space, so "a\r\nb\nc" becomes "a b c". Breaks are not merged: two
      // LFs in a row give two spaces, and a lone CR is kept.
      if (view[i] == u'\r' && i + 1 < view.size() && view[i + 1] == u'\n') {
        result->push_back(u' ');
        ++i;
      } else {
        result->push_back(view[i] == u'\n' ? u' ' : view[i]);
      }
    }
  });
}

HRESULT ReplaceAll(const char16_t* text, const char16_t* find, const char16_t* replacement, char16_t** out) {
  if (out != nullptr) *out = nullptr;
  // An empty find would match at every position without moving the search forward, so the loop
  // below would never end.
  if (find == nullptr || replacement == nullptr || find[0] == 0) return E_INVALIDARG;
  std::u16string_view what;
  std::u16string_view with;
  HRESULT hr = MeasuredView(find, &what);
  if (SUCCEEDED(hr)) hr = MeasuredView(replacement, &with);
  if (FAILED(hr)) return hr;
  // The captured views point into find and replacement; this holds because Rewrite runs the
  // transform before it returns.
  return Rewrite(text, out, [what, with](std::u16string_view view, std::u16string* result) {
    size_t from = 0;
    for (size_t at = view.find(what); at != std::u16string_view::npos; at = view.find(what, from)) {
      result->append(view.substr(from, at - from));
      result->append(with);
      // The search goes on behind the match in the source text, so inserted text is never
      // searched: replacing "aa" by "b" in "aaa" gives "ba".
      from = at + what.size();
    }
    result->append(view.substr(from));
  });
}

const char16_t* FindLastComma(const char16_t* text) {
  return text == nullptr ? nullptr : WideFindLastChar(text, u',');
}

HRESULT UrlEncode(const char16_t* text, char16_t** out) {
  if (out != nullptr) *out = nullptr;
  if (text == nullptr || out == nullptr) return E_INVALIDARG;
  CoTaskMemStringW encoded;
  // Built in a local holder, so out stays null unless the whole text was encoded.
  const HRESULT hr = encoded.AppendUrlEncoded(false, text);
  if (FAILED(hr)) return hr;
  *out = encoded.Detach();
  return S_OK;
}

HRESULT ForceHttps(const char16_t* url, char16_t** out) {
  if (out != nullptr) *out = nullptr;
  if (url == nullptr || out == nullptr) return E_INVALIDARG;
  const char16_t* rest = nullptr;
  if (WideCompareNoCaseN(url, u"https://", 8) == 0) {
    rest = url + 8;
  } else if (WideCompareNoCaseN(url, u"http://", 7) == 0) {
    rest = url + 7;
  } else {
    return E_INVALIDARG;
  }
  CoTaskMemStringW result;
  const char16_t* parts[] = {u"https://", rest};
  const HRESULT hr = result.Concat(false, 2, parts);
  if (FAILED(hr)) return hr;
  *out = result.Detach();
  return S_OK;
}

HRESULT AppendQueryParameter(CoTaskMemStringW& url, const char16_t* name, const char16_t* value) {
  if (name == nullptr || value == nullptr) return E_INVALIDARG;
  if (url.IsNull()) return E_FAIL;
  // The separator depends on whether url already holds a "?", so repeated calls chain: "?a=1"
  // first, then "&b=2". Pieces go straight into url, and a failure partway leaves those already
  // appended.
  HRESULT hr = url.AppendChar(WideFindChar(url.get(), u'?') != nullptr ? u'&' : u'?');
  if (SUCCEEDED(hr)) hr = url.AppendUrlEncoded(true, name);
  if (SUCCEEDED(hr)) hr = url.AppendChar(u'=');
  if (SUCCEEDED(hr)) hr = url.AppendUrlEncoded(true, value);
  return hr;
}

HRESULT ParseInteger(const char16_t* first, const char16_t* last, int* out) {
  if (first == nullptr || last == nullptr || out == nullptr || last < first) return E_INVALIDARG;
  const char16_t* p = first;
  while (p < last && (*p == u' ' || *p == u'\t')) ++p;
  // The signs are accepted in this order only: "+-5" gives -5, while "-+5" stops at the "+" and
  // gives 0, still with S_OK.
  if (p < last && *p == u'+') ++p;
  bool negative = false;
  if (p < last && *p == u'-') {
    negative = true;
    ++p;
  }
  uint32_t value = 0;  // unsigned, so that overflow wraps instead of being undefined
  // 4294967297 wraps to 1. A minus is applied afterwards as 0u - value, which also covers
  // -2147483648, whose magnitude does not fit in an int.
  for (; p < last && *p >= u'0' && *p <= u'9'; ++p) value = value * 10 + static_cast<uint32_t>(*p - u'0');
  *out = static_cast<int>(negative ? 0u - value : value);
  return S_OK;
}

HRESULT ParseIntegerN(const char16_t* text, unsigned length, int* out) {
  if (text == nullptr) return E_INVALIDARG;
  // The length sets the end, so text needs no terminator, but that many characters must lie within
  // its buffer.
  return ParseInteger(text, text + length, out);
}

unsigned CountBits64(uint32_t low, uint32_t high) {
  // Widened before the shift, because shifting a 32-bit value by 32 is undefined. Low 3 and high 1
  // give 3.
  return static_cast<unsigned>(std::popcount((static_cast<uint64_t>(high) << 32) | low));
}
