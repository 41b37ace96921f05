// Writes a tree of GMime parts as MIME text: the bytes GMime's own writer
// gives with CRLF lines, without its streams and filters. Each leaf's
// content is encoded in one pass straight into the output, and a message
// given as text (an embedded message already written) goes out as it is
// instead of being parsed into parts and written again.
#pragma once

#include <gmime/gmime.h>

#include <string>
#include <string_view>

// Gives a message/rfc822 part the text of its message; the part keeps its
// own copy, and the writer below writes it as the part's content.
void SetMessagePartText(GMimeMessagePart* part, std::string text);

// Appends the object, its headers and content, with CRLF line ends. The
// options give the headers' form (RFC 2231 parameters); anything the
// writer does not know, it leaves to GMime's writer.
void AppendMimeObject(GMimeObject* object, GMimeFormatOptions* options, std::string* out);

// About how many bytes AppendMimeObject writes for the object, a little
// over rather than under: what the output reserves before it is written,
// so that the text of a message with large attachments is made in one
// piece of memory instead of being moved up through doubling ones.
size_t EstimatedMimeSize(GMimeObject* object);

// True when the bytes hold a CR or LF that is not part of a CRLF pair.
bool HasBareLineBreak(std::string_view bytes);

// Appends bytes with every LF that has no CR before it made a CRLF.
void AppendWithCrlf(const char* bytes, size_t size, std::string* out);
