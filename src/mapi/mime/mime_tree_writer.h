// A message's tree of MIME parts as the converter makes it, and its writer:
// each part's header lines are made when the part is (mime_part_headers.h),
// each leaf keeps its content bytes as read, and the writer encodes every
// leaf in one pass straight into the output. No GMime object is made for a
// part, and an embedded message goes in as the text already written for it.
#pragma once

#include <gmime/gmime.h>

#include <string>
#include <string_view>
#include <vector>

struct MimeNode {
  enum class Kind { kLeaf, kMultipart, kMessageText };
  Kind kind = Kind::kLeaf;
  std::string headers;  // its header lines, each ending in CRLF
  // A leaf's content bytes (not encoded), or a message part's text.
  std::string content;
  GMimeContentEncoding encoding = GMIME_CONTENT_ENCODING_DEFAULT;  // a leaf's
  std::string boundary;                                           // a multipart's
  std::vector<MimeNode> children;                                 // a multipart's
};

// Appends the part, its headers and content, with CRLF line ends.
void AppendMimeNode(const MimeNode& node, std::string* out);

// About how many bytes AppendMimeNode writes for the part, a little over
// rather than under: what the output reserves before it is written, so
// that the text of a message with large attachments is made in one piece
// of memory instead of being moved up through doubling ones.
size_t EstimatedMimeSize(const MimeNode& node);

// True when the bytes hold a CR or LF that is not part of a CRLF pair.
bool HasBareLineBreak(std::string_view bytes);

// Appends bytes with every LF that has no CR before it made a CRLF.
void AppendWithCrlf(const char* bytes, size_t size, std::string* out);
