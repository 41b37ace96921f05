// The header lines of the parts the converter makes, as GMime writes them
// (CRLF lines, RFC 2231 parameters), and the transfer encoding GMime would
// choose for text. Plain values (short ASCII names and tokens) are written
// here straight away; anything else is given to GMime, through the same
// calls that make such a part, so the bytes never differ.
#pragma once

#include <gmime/gmime.h>

#include <string>
#include <string_view>

// A leaf: a body's text or an attached file.
struct LeafHeaders {
  std::string type;
  std::string subtype;
  bool utf8_charset = false;  // "charset=utf-8"
  // An attached file has a disposition: "attachment", or "inline" beside
  // the HTML that shows it; with a file name it also names the content.
  bool attached = false;
  bool shown_inline = false;
  std::string filename;  // none when empty
  GMimeContentEncoding encoding = GMIME_CONTENT_ENCODING_DEFAULT;
  std::string content_id;  // none when empty
};

std::string LeafHeaderText(const LeafHeaders& leaf);
// A multipart with its boundary and, when not empty, its "type" parameter.
std::string MultipartHeaderText(std::string_view subtype, std::string_view boundary, std::string_view type);
// An attached message/rfc822 part, "8bit" when its text is not ASCII.
std::string MessagePartHeaderText(bool eight_bit, std::string_view filename);

// The same texts as GMime writes them for such a part, always.
std::string LeafHeaderTextByGMime(const LeafHeaders& leaf);
std::string MultipartHeaderTextByGMime(std::string_view subtype, std::string_view boundary, std::string_view type);
std::string MessagePartHeaderTextByGMime(bool eight_bit, std::string_view filename);

// The transfer encoding GMime finds best for the bytes under a 7-bit
// constraint (g_mime_part_get_best_content_encoding).
GMimeContentEncoding BestSevenBitEncoding(std::string_view bytes);
GMimeContentEncoding BestSevenBitEncodingByGMime(std::string_view bytes);
