/*
 * Scans a raw header block line by line: FindHeaderFieldValue tries the block's start and the
 * position after a CRLF, and FieldStartsAt decides whether the wanted name stands there.
 */
#include "imap_migration/header_field_match.h"
#include "utilities/core/string_utils.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Whether a field of the name starts at the offset; sets the value's start.
bool FieldStartsAt(std::string_view block, size_t at, std::string_view name, size_t* value) {
  // The subtraction cannot wrap, as the first test has already put at below the size.
  if (at >= block.size() || IsBlank(block[at]) || block.size() - at < name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (LowerAscii(block[at + i]) != LowerAscii(name[i])) return false;
  }
  size_t next = at + name.size();
  while (next < block.size() && IsBlank(block[next])) ++next;
  // Example: for "To", the block "To : x" has its colon at offset 3 and gives value 4.
  if (next >= block.size() || block[next] != ':') return false;
  *value = next + 1;
  return true;
}

}  // namespace

size_t FindHeaderFieldValue(std::string_view block, std::string_view name) {
  if (name.empty()) return std::string_view::npos;
  size_t value = 0;
  if (FieldStartsAt(block, 0, name, &value)) return value;
  for (size_t line = block.find("\r\n"); line != std::string_view::npos; line = block.find("\r\n", line + 2)) {
    if (FieldStartsAt(block, line + 2, name, &value)) return value;
  }
  return std::string_view::npos;
}
