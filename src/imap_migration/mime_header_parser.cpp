/*
 * Keeps its own copy of a raw header block and reads single fields from it on request.
 * GetFieldBytes finds the field, joins its folded lines and limits the length; GetFieldValue works
 * on that result, decodes it as UTF-8 and trims it once more. Both are const and leave the block
 * as it was, so fields can be read repeatedly and in whatever order.
 */
#include "imap_migration/mime_header_parser.h"

#include <new>

#include "imap_migration/header_field_match.h"
#include "platform/code_page.h"
#include "utilities/core/tracer.h"

namespace {

// White space after a line end marks a folded line (as isspace in C).
bool IsFoldSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// U+0000 is outside the range, so a zero character at either end stays in the value.
bool IsTrimmed(char16_t c) { return c >= 1 && c <= 32; }

}  // namespace

HRESULT MimeHeaderParser::CreateInstance(std::string_view block, MimeHeaderParser** parser) {
  if (parser != nullptr) *parser = nullptr;
  if (block.empty() || parser == nullptr) return E_INVALIDARG;
  auto* created = new (std::nothrow) MimeHeaderParser();
  if (created == nullptr) return E_OUTOFMEMORY;
  created->block_.assign(block.data(), block.size());
  *parser = created;
  return S_OK;
}

HRESULT MimeHeaderParser::GetFieldBytes(std::string_view name, std::string* value) const {
  if (value != nullptr) value->clear();
  if (name.empty() || value == nullptr) return E_INVALIDARG;
  const std::string_view block(block_);
  size_t start = FindHeaderFieldValue(block, name);
  if (start == std::string_view::npos) return S_OK;
  while (start < block.size() && (block[start] == ' ' || block[start] == '\t')) ++start;
  for (;;) {
    size_t end = block.find("\r\n", start);
    // A last line without CRLF runs to the end of the block; next then lies past the end and the
    // loop stops.
    if (end == std::string_view::npos) end = block.size();
    value->append(block.substr(start, end - start));
    const size_t next = end + 2;
    // For "a\r\n b", end is 1 and next is 3, the blank before "b": a space is added, the blank
    // skipped, and the value becomes "a b".
    if (next >= block.size() || !IsFoldSpace(block[next])) break;
    value->push_back(' ');
    start = next;
    while (start < block.size() && IsFoldSpace(block[start])) ++start;
    // CR counts as fold space, so the empty line ending the block looks like a fold of the last
    // field. The scan then reaches the end here, and the loop below drops the space just added.
    if (start >= block.size()) break;
  }
  while (!value->empty() && IsFoldSpace(value->back())) value->pop_back();
  if (value->size() > kMaxHeaderValueBytes) {
    TRACE_LINE("MimeHeaderParser::GetFieldBytes", TRACE_LEVEL_WARNING, TRACE_CAT_MIGRATION,
               u"Header field %S of %u bytes cut to %u bytes.", std::string(name).c_str(),
               static_cast<unsigned>(value->size()), static_cast<unsigned>(kMaxHeaderValueBytes));
    value->resize(kMaxHeaderValueBytes);
  }
  return S_OK;
}

HRESULT MimeHeaderParser::GetFieldValue(std::string_view name, std::u16string* value) const {
  if (value != nullptr) value->clear();
  if (name.empty() || value == nullptr) return E_INVALIDARG;
  std::string bytes;
  const HRESULT hr = GetFieldBytes(name, &bytes);
  if (FAILED(hr)) return hr;
  std::u16string decoded = Utf8ToUtf16(bytes);
  // A U+FFFD whose own UTF-8 bytes are already in the header is genuine text, so only one that
  // decoding introduced is traced.
  if (decoded.find(u'\xFFFD') != std::u16string::npos && bytes.find("\xEF\xBF\xBD") == std::string::npos) {
    TRACE_LINE("MimeHeaderParser::GetFieldValue", TRACE_LEVEL_WARNING, TRACE_CAT_MIGRATION,
               u"Header field %S is not UTF-8; its bad bytes are shown as U+FFFD.", std::string(name).c_str());
  }
  size_t first = 0;
  size_t last = decoded.size();
  while (first < last && IsTrimmed(decoded[first])) ++first;
  while (last > first && IsTrimmed(decoded[last - 1])) --last;
  *value = decoded.substr(first, last - first);
  return S_OK;
}
