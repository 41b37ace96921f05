#include "mapi/mime/mime_tree_writer.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "utilities/core/base64_text.h"

namespace {

constexpr char kCrlf[] = "\r\n";
// GMime's base64 lines: 76 characters, 57 bytes of content.
constexpr size_t kBase64LineBytes = 57;

// The base64 characters of every 12 bits, the first in the low byte: two
// table reads for three bytes, one for each half. Attachments are most of
// what a message weighs, and most of them go as base64.
struct Base64Pairs {
  uint16_t pairs[4096];
  constexpr Base64Pairs() : pairs() {
    for (unsigned bits = 0; bits < 4096; ++bits) {
      pairs[bits] = static_cast<uint16_t>(static_cast<unsigned char>(kBase64Alphabet[bits >> 6]) |
                                          static_cast<unsigned char>(kBase64Alphabet[bits & 63]) << 8);
    }
  }
};
constexpr Base64Pairs kBase64Pairs;

// The eight characters of six bytes, read as one 64-bit word: in must have
// eight bytes readable.
inline void EncodeSix(const unsigned char* in, char* out) {
  uint64_t word;
  std::memcpy(&word, in, 8);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  const uint64_t chars = uint64_t{kBase64Pairs.pairs[word >> 52]} |
                         uint64_t{kBase64Pairs.pairs[(word >> 40) & 0xFFF]} << 16 |
                         uint64_t{kBase64Pairs.pairs[(word >> 28) & 0xFFF]} << 32 |
                         uint64_t{kBase64Pairs.pairs[(word >> 16) & 0xFFF]} << 48;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &chars, 8);
  } else {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(chars >> (8 * i));
  }
}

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
    size_t i = 0;
    // Six bytes at a time while a word of eight can be read.
    for (; i + 6 <= whole && i + 8 <= size; i += 6) {
      EncodeSix(in + i, o);
      o += 8;
    }
    for (; i < whole; i += 3) {
      const unsigned group = unsigned{in[i]} << 16 | unsigned{in[i + 1]} << 8 | unsigned{in[i + 2]};
      const uint16_t first = kBase64Pairs.pairs[group >> 12];
      const uint16_t second = kBase64Pairs.pairs[group & 0xFFF];
      o[0] = static_cast<char>(first & 0xFF);
      o[1] = static_cast<char>(first >> 8);
      o[2] = static_cast<char>(second & 0xFF);
      o[3] = static_cast<char>(second >> 8);
      o += 4;
    }
    o = WriteBase64(in + whole, line - whole, kBase64Alphabet, o);
    *o++ = '\r';
    *o++ = '\n';
    in += line;
    size -= line;
  }
}

void AppendContent(const MimeNode& leaf, std::string* out) {
  const std::string& data = leaf.content;
  switch (leaf.encoding) {
    case GMIME_CONTENT_ENCODING_BASE64:
      AppendBase64(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
      return;
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE: {
      GMimeEncoding state;
      g_mime_encoding_init_encode(&state, leaf.encoding);
      std::string encoded(g_mime_encoding_outlen(&state, data.size()), '\0');
      encoded.resize(g_mime_encoding_flush(&state, data.data(), data.size(), encoded.data()));
      AppendWithCrlf(encoded.data(), encoded.size(), out);
      return;
    }
    default:
      AppendWithCrlf(data.data(), data.size(), out);
      return;
  }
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

size_t EstimatedMimeSize(const MimeNode& node) {
  // Headers, boundaries and line ends of a part: well under this.
  constexpr size_t kPartOverhead = 1024;
  const size_t size = node.content.size();
  switch (node.kind) {
    case MimeNode::Kind::kMultipart: {
      size_t total = kPartOverhead;
      for (const MimeNode& child : node.children) total += EstimatedMimeSize(child);
      return total;
    }
    case MimeNode::Kind::kMessageText:
      return kPartOverhead + size + size / 32;
    case MimeNode::Kind::kLeaf:
      break;
  }
  switch (node.encoding) {
    case GMIME_CONTENT_ENCODING_BASE64:
      // Four characters for three bytes, and a line end for each 57.
      return kPartOverhead + (size + 2) / 3 * 4 + (size / kBase64LineBytes + 1) * 2;
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
      return kPartOverhead + size + size / 4;
    default:
      return kPartOverhead + size + size / 32;
  }
}

void AppendMimeNode(const MimeNode& node, std::string* out) {
  out->append(node.headers);
  out->append(kCrlf);
  switch (node.kind) {
    case MimeNode::Kind::kMultipart:
      // Each part after its boundary line; a line break ends every part
      // before the next boundary, the last one's before the closing one.
      for (size_t i = 0; i < node.children.size(); ++i) {
        if (i > 0) out->append(kCrlf);
        out->append("--").append(node.boundary).append(kCrlf);
        AppendMimeNode(node.children[i], out);
      }
      if (!node.children.empty()) out->append(kCrlf);
      out->append("--").append(node.boundary).append("--").append(kCrlf);
      return;
    case MimeNode::Kind::kMessageText:
      AppendWithCrlf(node.content.data(), node.content.size(), out);
      return;
    case MimeNode::Kind::kLeaf:
      AppendContent(node, out);
      return;
  }
}
