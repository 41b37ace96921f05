/*
 * Takes a request path apart into a page path and decoded query parameters. SplitUrl cuts at the
 * first "?", has SplitString part the query at "&" and each piece at "=", and sends names and
 * values through UrlDecode. Splitting comes before decoding, so an escaped "&" or "=" (%26, %3D)
 * stays inside its name or value.
 */
#include "migration/reports/url_split.h"

#include "platform/code_page.h"

namespace {

// Gives 0 to 15 for a digit in either case and -1 for other characters, which is how UrlDecode
// notices a bad escape.
int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

std::vector<std::u16string> SplitString(std::u16string_view text, std::u16string_view delimiters) {
  std::vector<std::u16string> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(delimiters, start);
    if (end == std::u16string_view::npos) end = text.size();
    // Neighbouring delimiters make no piece: "a&&b" gives "a" and "b".
    if (end > start) pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

HRESULT UrlDecode(std::u16string_view text, std::u16string* decoded) {
  if (decoded == nullptr) return E_INVALIDARG;
  decoded->clear();
  // The escapes stand for UTF-8 bytes; the other characters are taken as
  // they are, in UTF-8 as well, and the whole is decoded at the end.
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'%') {
      // The whole run up to the next percent sign is converted at once, so a surrogate pair is not
      // torn between two conversions.
      const size_t run = text.find(u'%', i);
      const size_t end = run == std::u16string_view::npos ? text.size() : run;
      bytes.append(Utf16ToUtf8(text.substr(i, end - i)));
      // The loop's own increment then lands on the percent sign or the end.
      i = end - 1;
      continue;
    }
    // A digit beyond the end counts as -1, so a closing "%4" is malformed, while "%41" gives 4 *
    // 16 + 1 = 65, the letter "A".
    const int upper = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
    const int lower = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
    if (upper < 0 || lower < 0) return HR_MALFORMED_URL_ESCAPE;
    const int value = upper * 16 + lower;
    if (value == 0) return HR_MALFORMED_URL_ESCAPE;
    bytes.push_back(static_cast<char>(value));
    i += 2;
  }
  *decoded = Utf8ToUtf16(bytes);
  return S_OK;
}

HRESULT SplitUrl(std::u16string_view path, std::u16string* page_path, PageParameters* parameters) {
  if (page_path == nullptr || parameters == nullptr) return E_INVALIDARG;
  page_path->clear();
  parameters->clear();
  const size_t question = path.find(u'?');
  if (question == std::u16string_view::npos) {
    page_path->assign(path);
    return S_OK;
  }
  // Filled apart from the output, so a bad escape in a later piece leaves no half-filled
  // parameters behind.
  PageParameters parsed;
  for (const std::u16string& piece : SplitString(path.substr(question + 1), u"&")) {
    const std::vector<std::u16string> parts = SplitString(piece, u"=");
    if (parts.empty()) continue;
    std::u16string name;
    std::u16string value;
    HRESULT hr = UrlDecode(parts[0], &name);
    if (SUCCEEDED(hr) && parts.size() >= 2) hr = UrlDecode(parts[1], &value);
    if (FAILED(hr)) return hr;
    parsed[name] = std::move(value);
  }
  page_path->assign(path.substr(0, question));
  *parameters = std::move(parsed);
  return S_OK;
}
