/*
 * Reads header text line by line and answers questions about it. ForEachLine finds the line ends
 * for the lookup in FindHeaderValue, on which the gzip, length and server checks rest, and for the
 * splitting of request headers. HideBearerCredentials walks the text itself, because its output
 * must keep the line ends that ForEachLine strips.
 */
#include "vorlix/http/http_headers.h"

#include "platform/code_page.h"
#include "utilities/core/string_utils.h"

namespace {

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (LowerAscii(text[i]) != LowerAscii(prefix[i])) return false;
  }
  return true;
}

// Calls visit(line) for each line of the block (without its line end) until
// it returns true.
template <typename Visit>
bool ForEachLine(std::u16string_view text, Visit visit) {
  // A start equal to the size is still visited, so "a\r\n" yields "a" and then an empty line. The
  // last line sets next to size + 1, which ends the loop.
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(u'\n', start);
    const size_t next = end == std::u16string_view::npos ? text.size() + 1 : end + 1;
    if (end == std::u16string_view::npos) end = text.size();
    std::u16string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    if (visit(line)) return true;
    start = next;
  }
  return false;
}

}  // namespace

bool FindHeaderValue(std::u16string_view headers, std::u16string_view name, std::u16string* value) {
  return ForEachLine(headers, [&](std::u16string_view line) {
    // The colon must follow the name directly, so "Date" does not match "Date-X: 1". The size test
    // comes first and keeps the index inside the line.
    if (!StartsWithNoCase(line, name) || line.size() <= name.size() || line[name.size()] != u':') return false;
    std::u16string_view rest = line.substr(name.size() + 1);
    while (!rest.empty() && (rest.front() == u' ' || rest.front() == u'\t')) rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == u' ' || rest.back() == u'\t')) rest.remove_suffix(1);
    if (value != nullptr) value->assign(rest);
    return true;
  });
}

bool IsContentGZip(std::u16string_view headers) {
  std::u16string value;
  // Content codings are case-insensitive: "GZIP" is gzip too.
  return FindHeaderValue(headers, u"Content-Encoding", &value) && value.size() == 4 && StartsWithNoCase(value, u"gzip");
}

bool TryGetContentLength(std::u16string_view headers, uint64_t* length) {
  std::u16string value;
  if (!FindHeaderValue(headers, u"Content-Length", &value) || value.empty()) return false;
  uint64_t result = 0;
  for (const char16_t c : value) {
    if (c < u'0' || c > u'9') return false;
    // (UINT64_MAX - 9) / 10 is 1844674407370955160; times ten plus a digit of 9 it still fits, so
    // no accepted value wraps. Larger results are refused and *length stays untouched.
    if (result > (UINT64_MAX - 9) / 10) return false;
    result = result * 10 + static_cast<uint64_t>(c - u'0');
  }
  *length = result;
  return true;
}

bool IsTavikHeader(std::u16string_view headers) {
  std::u16string value;
  return FindHeaderValue(headers, u"Server", &value) && value.compare(0, 6, u"Tavik/") == 0;
}

std::vector<std::string> SplitRequestHeaderLines(std::u16string_view headers) {
  std::vector<std::string> lines;
  ForEachLine(headers, [&](std::u16string_view line) {
    if (!line.empty()) lines.push_back(Utf16ToUtf8(line));
    return false;
  });
  return lines;
}

std::u16string HideBearerCredentials(std::u16string_view headers) {
  constexpr std::u16string_view kBearer = u"Authorization: Bearer ";
  std::u16string result;
  size_t start = 0;
  while (start < headers.size()) {
    size_t end = headers.find(u'\n', start);
    // The piece includes its "\n", so appending the pieces rebuilds the text exactly, apart from
    // what is left out.
    end = end == std::u16string_view::npos ? headers.size() : end + 1;
    std::u16string_view line = headers.substr(start, end - start);
    if (StartsWithNoCase(line, kBearer)) {
      result.append(line.substr(0, kBearer.size()));
      size_t line_end = line.find_first_of(u"\r\n", kBearer.size());
      if (line_end != std::u16string_view::npos) result.append(line.substr(line_end));
    } else {
      result.append(line);
    }
    start = end;
  }
  return result;
}
