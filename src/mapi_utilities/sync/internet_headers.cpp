// Reading addresses out of Internet header text.
#include <cstring>
#include <string>

#include "mapi_utilities/sync/recipient_helper.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/email_address.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"

namespace {

// CR and LF are tested one character at a time, so a CRLF pair, a lone LF and a run of empty lines
// separate header lines in the same way.
bool IsLineBreak(char16_t c) { return c == u'\r' || c == u'\n'; }

// TrimWhitespace's set: characters 1 to 32.
HRESULT Trimmed(const std::u16string& text, std::u16string* out) {
  CoTaskMemStringW trimmed;
  const HRESULT hr = TrimWhitespace(text.c_str(), trimmed.Receive());
  if (FAILED(hr)) return hr;
  // A null result counts as an empty string, so the caller can append it without a test.
  out->assign(trimmed.get() != nullptr ? trimmed.get() : u"");
  return S_OK;
}

}  // namespace

// The prefix is removed first, so the brackets are looked for in the text that remains. The
// stripped copy is only an intermediate and is freed on return.
HRESULT SanitizeEmail(const char16_t* text, char16_t** out) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr) return E_INVALIDARG;
  CoTaskMemStringW stripped;
  const HRESULT hr = StripSmtpPrefix(text, stripped.Receive());
  if (FAILED(hr)) return hr;
  return StripAngleBrackets(stripped.get(), out);
}

HRESULT ParseEmailIdFromAddress(const char* text, char** address) {
  FRAME_BEGIN("ParseEmailIdFromAddress", TRACE_CAT_MIGRATION);
  if (address != nullptr) *address = nullptr;
  FRAME_CHECK_ARG(text != nullptr);
  FRAME_CHECK_ARG(address != nullptr);
  const size_t length = std::strlen(text);
  auto is_end_mark = [](char c) { return c == ' ' || c == '\t' || c == '"' || c == '>'; };
  auto is_start_mark = [](char c) { return c == ' ' || c == '\t' || c == '"' || c == '<'; };
  size_t end = length;
  while (end > 0 && is_end_mark(text[end - 1])) --end;
  CoTaskMemStringA result;
  if (end == 0) {
    FRAME_CHECK_HR(result.Assign(""));
  } else {
    size_t start = end - 1;
    while (start > 0 && !is_start_mark(text[start - 1])) --start;
    // Needed when the last character left is itself a start mark: in "Ann <>" the end stops after
    // '<', and this step makes the token empty instead of "<".
    if (is_start_mark(text[start])) ++start;
    FRAME_CHECK_HR(result.AssignN(text + start, static_cast<unsigned>(end - start)));
    if (result.IsNull()) FRAME_CHECK_HR(result.Assign(""));
  }
  *address = result.Detach();
  FRAME_RETURN();
}

// Returns the first field of that name with its continuation lines joined. A missing field is a
// success with found false and value null.
HRESULT GetHeaderFieldFromInternetHeaders(const char16_t* headers, const char16_t* field, bool* found,
                                          char16_t** value) {
  FRAME_BEGIN("GetHeaderFieldFromInternetHeaders", TRACE_CAT_MIGRATION);
  if (found != nullptr) *found = false;
  if (value != nullptr) *value = nullptr;
  FRAME_CHECK_ARG(headers != nullptr && headers[0] != u'\0');
  FRAME_CHECK_ARG(field != nullptr && field[0] != u'\0');
  FRAME_CHECK_ARG(found != nullptr);
  FRAME_CHECK_ARG(value != nullptr);
  const std::u16string_view text(headers);
  bool matched = false;
  std::u16string result;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && IsLineBreak(text[at])) ++at;
    if (at >= text.size()) break;
    size_t end = at;
    while (end < text.size() && !IsLineBreak(text[end])) ++end;
    const std::u16string_view line = text.substr(at, end - at);
    at = end;
    if (matched) {
      // A line that starts with a blank continues the field.
      if (line[0] != u' ' && line[0] != u'\t') break;
      std::u16string rest;
      FRAME_CHECK_HR(Trimmed(std::u16string(line.substr(1)), &rest));
      // The first blank of the continuation is kept and the remainder trimmed: "a" followed by a
      // line of tab, two spaces and "b" becomes "a", tab, "b".
      result += line[0];
      result += rest;
      continue;
    }
    size_t name_start = 0;
    while (name_start < line.size() && line[name_start] == u':') ++name_start;
    if (name_start == line.size()) FRAME_FAIL(E_UNEXPECTED);
    const size_t colon = line.find(u':', name_start);
    const std::u16string name(line.substr(name_start, colon == std::u16string_view::npos ? line.npos : colon - name_start));
    // Field names are case-insensitive (RFC 5322).
    if (!AreStringsEqualNoCase(name.c_str(), field)) continue;
    matched = true;
    // A line without a colon is compared whole as a name, and a match then has an empty value.
    if (colon != std::u16string_view::npos) FRAME_CHECK_HR(Trimmed(std::u16string(line.substr(colon + 1)), &result));
  }
  if (!matched) FRAME_RETURN();
  FRAME_CHECK_HR(CoTaskMemStrDup(result.c_str(), value));
  *found = true;
  FRAME_RETURN();
}
