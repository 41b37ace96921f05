#include "mapi/mime/mime_tree_writer.h"

#include <cstring>

#include "mapi/mime/gmime_holders.h"
#include "utilities/core/base64_text.h"

namespace {

constexpr char kCrlf[] = "\r\n";
constexpr char kMessageTextKey[] = "mivex-message-text";
// GMime's base64 lines: 76 characters, 57 bytes of content.
constexpr size_t kBase64LineBytes = 57;

// The base64 characters of every 12 bits: two table reads for three
// bytes, one for each half. Attachments are most of what a message weighs,
// and most of them go as base64.
struct Base64Pairs {
  char pairs[4096][2];
  constexpr Base64Pairs() : pairs() {
    for (unsigned bits = 0; bits < 4096; ++bits) {
      pairs[bits][0] = kBase64Alphabet[bits >> 6];
      pairs[bits][1] = kBase64Alphabet[bits & 63];
    }
  }
};
constexpr Base64Pairs kBase64Pairs;

// Base64 in lines of 76 characters, each ending in CRLF, the last one too;
// nothing for no bytes.
void AppendBase64(const unsigned char* in, size_t size, std::string* out) {
  const size_t lines = (size + kBase64LineBytes - 1) / kBase64LineBytes;
  size_t at = out->size();
  out->resize(at + (size + 2) / 3 * 4 + lines * 2);
  char* o = out->data() + at;
  while (size > 0) {
    const size_t line = size < kBase64LineBytes ? size : kBase64LineBytes;
    const size_t whole = line / 3 * 3;
    for (size_t i = 0; i < whole; i += 3) {
      const unsigned group = unsigned{in[i]} << 16 | unsigned{in[i + 1]} << 8 | unsigned{in[i + 2]};
      std::memcpy(o, kBase64Pairs.pairs[group >> 12], 2);
      std::memcpy(o + 2, kBase64Pairs.pairs[group & 0xFFF], 2);
      o += 4;
    }
    o = WriteBase64(in + whole, line - whole, kBase64Alphabet, o);
    *o++ = '\r';
    *o++ = '\n';
    in += line;
    size -= line;
  }
}

// The content bytes of a leaf as set by the writer (a memory stream, not
// encoded); false for anything else.
bool RawContent(GMimePart* part, const char** data, size_t* size) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content == nullptr) return false;
  GMimeStream* stream = g_mime_data_wrapper_get_stream(content);
  if (g_mime_data_wrapper_get_encoding(content) != GMIME_CONTENT_ENCODING_DEFAULT || !GMIME_IS_STREAM_MEM(stream)) {
    return false;
  }
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  const gint64 length = bytes == nullptr ? 0 : static_cast<gint64>(bytes->len);
  const gint64 start = stream->bound_start;
  const gint64 end = stream->bound_end < 0 || stream->bound_end > length ? length : stream->bound_end;
  if (start < 0 || start > end) return false;
  *data = bytes == nullptr ? "" : reinterpret_cast<const char*>(bytes->data) + start;
  *size = static_cast<size_t>(end - start);
  return true;
}

bool AppendContent(GMimePart* part, std::string* out) {
  const char* data = nullptr;
  size_t size = 0;
  if (!RawContent(part, &data, &size)) return false;
  const GMimeContentEncoding encoding = g_mime_part_get_content_encoding(part);
  switch (encoding) {
    case GMIME_CONTENT_ENCODING_DEFAULT:
    case GMIME_CONTENT_ENCODING_7BIT:
    case GMIME_CONTENT_ENCODING_8BIT:
    case GMIME_CONTENT_ENCODING_BINARY:
      AppendWithCrlf(data, size, out);
      return true;
    case GMIME_CONTENT_ENCODING_BASE64:
      AppendBase64(reinterpret_cast<const unsigned char*>(data), size, out);
      return true;
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE: {
      GMimeEncoding state;
      g_mime_encoding_init_encode(&state, encoding);
      std::string encoded(g_mime_encoding_outlen(&state, size), '\0');
      encoded.resize(g_mime_encoding_flush(&state, data, size, encoded.data()));
      AppendWithCrlf(encoded.data(), encoded.size(), out);
      return true;
    }
    default:
      return false;
  }
}

void AppendHeaders(GMimeObject* object, GMimeFormatOptions* options, std::string* out) {
  GStringHolder headers(g_mime_object_get_headers(object, options));
  if (headers.get() != nullptr) AppendWithCrlf(headers.get(), std::strlen(headers.get()), out);
}

// GMime's own writer, for what this one does not know.
void AppendWrittenByGMime(GMimeObject* object, GMimeFormatOptions* options, std::string* out) {
  const std::string written = WriteGMimeObject(object, options);
  AppendWithCrlf(written.data(), written.size(), out);
}

}  // namespace

bool HasBareLineBreak(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) return true;
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) return true;
  }
  return false;
}

void AppendWithCrlf(const char* bytes, size_t size, std::string* out) {
  out->reserve(out->size() + size + size / 32);
  size_t from = 0;
  while (from < size) {
    const void* found = std::memchr(bytes + from, '\n', size - from);
    if (found == nullptr) {
      out->append(bytes + from, size - from);
      return;
    }
    const size_t newline = static_cast<size_t>(static_cast<const char*>(found) - bytes);
    out->append(bytes + from, newline - from);
    const bool has_cr = newline > 0 ? bytes[newline - 1] == '\r' : !out->empty() && out->back() == '\r';
    if (!has_cr) out->push_back('\r');
    out->push_back('\n');
    from = newline + 1;
  }
}

void SetMessagePartText(GMimeMessagePart* part, std::string text) {
  g_object_set_data_full(G_OBJECT(part), kMessageTextKey, new std::string(std::move(text)),
                         [](gpointer text) { delete static_cast<std::string*>(text); });
}

size_t EstimatedMimeSize(GMimeObject* object) {
  // Headers, boundaries and line ends of a part: well under this.
  constexpr size_t kPartOverhead = 1024;
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    size_t size = kPartOverhead;
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) size += EstimatedMimeSize(g_mime_multipart_get_part(multipart, i));
    return size;
  }
  if (GMIME_IS_MESSAGE_PART(object)) {
    const auto* text = static_cast<const std::string*>(g_object_get_data(G_OBJECT(object), kMessageTextKey));
    return kPartOverhead + (text == nullptr ? 0 : text->size() + text->size() / 32);
  }
  const char* data = nullptr;
  size_t size = 0;
  if (!GMIME_IS_PART(object) || !RawContent(GMIME_PART(object), &data, &size)) return kPartOverhead;
  switch (g_mime_part_get_content_encoding(GMIME_PART(object))) {
    case GMIME_CONTENT_ENCODING_BASE64:
      // Four characters for three bytes, and a line end for each 57.
      return kPartOverhead + (size + 2) / 3 * 4 + (size / kBase64LineBytes + 1) * 2;
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
      return kPartOverhead + size + size / 4;
    default:
      return kPartOverhead + size + size / 32;
  }
}

void AppendMimeObject(GMimeObject* object, GMimeFormatOptions* options, std::string* out) {
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    const char* boundary = g_mime_multipart_get_boundary(multipart);
    if (g_mime_multipart_get_prologue(multipart) != nullptr || g_mime_multipart_get_epilogue(multipart) != nullptr) {
      return AppendWrittenByGMime(object, options, out);
    }
    AppendHeaders(object, options, out);
    out->append(kCrlf);
    // Each part after its boundary line; a line break ends every part
    // before the next boundary, the last one's before the closing one.
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) {
      if (i > 0) out->append(kCrlf);
      out->append("--").append(boundary).append(kCrlf);
      AppendMimeObject(g_mime_multipart_get_part(multipart, i), options, out);
    }
    if (count > 0) out->append(kCrlf);
    out->append("--").append(boundary).append("--").append(kCrlf);
    return;
  }
  if (GMIME_IS_MESSAGE_PART(object)) {
    const auto* text = static_cast<const std::string*>(g_object_get_data(G_OBJECT(object), kMessageTextKey));
    if (text == nullptr) return AppendWrittenByGMime(object, options, out);
    AppendHeaders(object, options, out);
    out->append(kCrlf);
    AppendWithCrlf(text->data(), text->size(), out);
    return;
  }
  if (GMIME_IS_PART(object)) {
    const size_t start = out->size();
    AppendHeaders(object, options, out);
    out->append(kCrlf);
    if (AppendContent(GMIME_PART(object), out)) return;
    out->resize(start);
  }
  AppendWrittenByGMime(object, options, out);
}
