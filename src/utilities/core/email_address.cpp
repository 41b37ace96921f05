/*
 * Checks e-mail addresses by scanning forward through the text, and cuts addresses into pieces.
 * The scanners take zero-terminated text without a length and stop at the first character that
 * does not fit, the terminator included. Validation uses the word scanner for the local part and
 * then the dot-atom scanner for the domain. The extracting functions clear a non-null output
 * before any step that can fail, and the caller owns the string they return.
 */
#include "utilities/core/email_address.h"

#include "platform/wide_text.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"

namespace {

bool IsQuotedChar(char16_t c) {
  return c == u'\t' || c == u' ' || c == u'!' || (c >= 0x23 && c <= 0x7E) || (c >= 0x80 && c <= 0xF8);
}

// Moves past one word of a local part: atoms or a quoted string.
bool SkipLocalWord(const char16_t** p) {
  const char16_t* q = *p;
  if (*q == u'"') {
    for (++q; *q != u'"'; ++q) {
      if (!IsQuotedChar(*q)) return false;  // the end of the text included
    }
    *p = q + 1;
    return true;
  }
  if (!IsEmailAtomChar(*q)) return false;
  while (IsEmailAtomChar(*q)) ++q;
  *p = q;
  return true;
}

// The part of address before (or after) its last "@".
HRESULT SplitAtLastAt(const char16_t* address, bool domain, char16_t** out) {
  if (out != nullptr) *out = nullptr;
  if (address == nullptr || out == nullptr) return E_INVALIDARG;
  // The last "@" is the separator because a quoted local part may hold one itself: "a@b"@c.com
  // gives the account "a@b", quotes included, and the domain c.com.
  const char16_t* at = WideFindLastChar(address, u'@');
  if (at == nullptr) return E_FAIL;
  if (domain) return CoTaskMemStrDup(at + 1, out);
  CoTaskMemStringW account;
  const HRESULT hr = account.AssignN(address, static_cast<unsigned>(at - address));
  if (FAILED(hr)) return hr;
  *out = account.Detach();
  return S_OK;
}

}  // namespace

bool IsEmailAtomChar(char16_t c) {
  if (WideIsAlnum(c)) return true;
  // Zero is ruled out before the search, since the scanning loops stop at the terminator only
  // because it is no atom character.
  return c != 0 && WideFindChar(u"!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

HRESULT SkipDotAtom(const char16_t* text, const char16_t** next) {
  if (next != nullptr) *next = nullptr;
  if (text == nullptr || next == nullptr) return E_INVALIDARG;
  const char16_t* p = text;
  if (!IsEmailAtomChar(*p)) return S_FALSE;
  for (;;) {
    while (IsEmailAtomChar(*p)) ++p;
    if (*p != u'.') break;
    if (!IsEmailAtomChar(p[1])) return S_FALSE;
    ++p;
  }
  *next = p;
  return S_OK;
}

bool IsValidEmailAddress(const char16_t* text) {
  if (text == nullptr) return false;
  const char16_t* p = text;
  while (IsAsciiWhitespace(*p)) ++p;
  if (*p == 0) return false;
  for (;;) {
    if (!SkipLocalWord(&p)) return false;
    if (*p != u'.') break;
    ++p;
  }
  if (*p != u'@') return false;
  const char16_t* next = nullptr;
  // S_FALSE is a success code, so FAILED would let a domain such as "a..b" through with a null
  // next, which the loop below reads.
  if (SkipDotAtom(p + 1, &next) != S_OK) return false;
  for (p = next; *p != 0; ++p) {
    if (!IsAsciiWhitespace(*p)) return false;
  }
  return true;
}

HRESULT GetEmailAccount(const char16_t* address, char16_t** out) {
  FRAME_BEGIN("GetEmailAccount", TRACE_CAT_STORE);
  FRAME_CHECK_HR(SplitAtLastAt(address, false, out));
  FRAME_RETURN();
}

HRESULT GetEmailDomain(const char16_t* address, char16_t** out) {
  FRAME_BEGIN("GetEmailDomain", TRACE_CAT_STORE);
  FRAME_CHECK_HR(SplitAtLastAt(address, true, out));
  FRAME_RETURN();
}

HRESULT StripAngleBrackets(const char16_t* text, char16_t** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (text == nullptr) return S_OK;
  CoTaskMemStringW inner;
  HRESULT hr = inner.ExtractBetween(text, u"<", u">");
  if (hr == E_FAIL) hr = inner.Assign(text);  // no "<": the whole text
  if (FAILED(hr)) return hr;
  *out = inner.Detach();
  return S_OK;
}

HRESULT StripSmtpPrefix(const char16_t* text, char16_t** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (text == nullptr) return S_OK;
  while (IsAsciiWhitespace(*text)) ++text;
  // Five equal characters prove that the text is at least that long, so the pointer moves no
  // further than its terminator.
  if (WideCompareN(text, u"SMTP:", 5) == 0) text += 5;
  return CoTaskMemStrDup(text, out);
}
