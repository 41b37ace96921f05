#include "message_id.h"

#include <cctype>
#include <string_view>

namespace {

constexpr std::string_view kName = "message-id:";

// The end of the header block: the offset of the empty line, or the size.
size_t HeaderEnd(const std::string& mime) {
  if (mime.rfind("\r\n", 0) == 0 || mime.rfind("\n", 0) == 0) return 0;
  const size_t crlf = mime.find("\r\n\r\n");
  const size_t lf = mime.find("\n\n");
  const size_t end = std::min(crlf == std::string::npos ? mime.size() : crlf + 2,
                              lf == std::string::npos ? mime.size() : lf + 1);
  return end;
}

bool StartsWithName(const std::string& mime, size_t at) {
  if (mime.size() - at < kName.size()) return false;
  for (size_t i = 0; i < kName.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(mime[at + i])) != kName[i]) return false;
  }
  return true;
}

// The header field starting at the line `at` runs to the next line that does
// not start with white space; its end (after the line break).
size_t FieldEnd(const std::string& mime, size_t at, size_t limit) {
  size_t end = at;
  for (;;) {
    const size_t line_end = mime.find('\n', end);
    end = line_end == std::string::npos || line_end >= limit ? limit : line_end + 1;
    if (end >= limit || (mime[end] != ' ' && mime[end] != '\t')) return end;
  }
}

// The offset of the Message-ID field's line, or npos.
size_t FindField(const std::string& mime, size_t limit) {
  size_t at = 0;
  while (at < limit) {
    if (StartsWithName(mime, at)) return at;
    const size_t line_end = mime.find('\n', at);
    if (line_end == std::string::npos) break;
    at = line_end + 1;
  }
  return std::string::npos;
}

}  // namespace

std::string WithMessageId(const std::string& mime, const std::string& id) {
  const size_t limit = HeaderEnd(mime);
  const std::string field = "Message-ID: <" + id + ">\r\n";
  const size_t at = FindField(mime, limit);
  if (at == std::string::npos) return field + mime;
  return mime.substr(0, at) + field + mime.substr(FieldEnd(mime, at, limit));
}

std::string MessageIdOf(const std::string& mime) {
  const size_t limit = HeaderEnd(mime);
  const size_t at = FindField(mime, limit);
  if (at == std::string::npos) return std::string();
  std::string value = mime.substr(at + kName.size(), FieldEnd(mime, at, limit) - at - kName.size());
  std::string id;
  for (char c : value) {
    if (c != '<' && c != '>' && !std::isspace(static_cast<unsigned char>(c))) id += c;
  }
  return id;
}
