// The value of one field of a raw header block, with folded lines joined.
// The block is what the message wrapper builds: header lines ending with
// CRLF and the block ending with an empty line. Fields are found with the
// shared field matcher (header_field_match.h).
#pragma once

#include <string>
#include <string_view>

#include "platform/hresult.h"
#include "platform/ref_counted.h"

// Values longer than this many bytes are cut there: the fields only feed
// reports and traces.
constexpr size_t kMaxHeaderValueBytes = 64 * 1024;

class MimeHeaderParser : public RefCounted {
 public:
  // Keeps a copy of the block. E_INVALIDARG for an empty block or a null out.
  static HRESULT CreateInstance(std::string_view block, MimeHeaderParser** parser);

  // The field's value as wide text, unfolded (each line break of a folded
  // field and the blanks around it become one space) and trimmed of
  // characters 1 to 32 at both ends; bytes that are not UTF-8 become U+FFFD
  // (traced as a warning). S_OK and an empty value when the field is absent.
  // E_INVALIDARG for an empty name or a null out.
  HRESULT GetFieldValue(std::string_view name, std::u16string* value) const;
  // The same value as the header's own bytes: unfolded, blanks at both ends
  // dropped, not decoded.
  HRESULT GetFieldBytes(std::string_view name, std::string* value) const;

 private:
  MimeHeaderParser() = default;
  ~MimeHeaderParser() override = default;

  std::string block_;
};
