#include "mapi/mime/mime_tree_writer.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)
// Twelve bytes at a time into sixteen characters, while sixteen can be
// read (readable bytes from in), up to whole bytes: the bytes done. Each
// 32-bit lane takes three bytes; the multiplications move their four 6-bit
// groups into bytes, and one table look-up by range gives what each
// group's character is offset from it.
__attribute__((target("ssse3"))) size_t EncodeTwelves(const unsigned char* in, size_t whole, size_t readable,
                                                      char* out) {
  const __m128i spread = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                        '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  size_t i = 0;
  for (; i + 12 <= whole && i + 16 <= readable; i += 12) {
    const __m128i bytes =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), spread);
    const __m128i high = _mm_mulhi_epu16(_mm_and_si128(bytes, _mm_set1_epi32(0x0FC0FC00)), _mm_set1_epi32(0x04000040));
    const __m128i low = _mm_mullo_epi16(_mm_and_si128(bytes, _mm_set1_epi32(0x003F03F0)), _mm_set1_epi32(0x01000010));
    const __m128i groups = _mm_or_si128(high, low);
    // 0-25 to 13, 26-51 to 0, 52-61 to 1-10, 62 to 11, 63 to 12.
    __m128i range = _mm_subs_epu8(groups, _mm_set1_epi8(51));
    range = _mm_or_si128(range, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), groups), _mm_set1_epi8(13)));
    const __m128i chars = _mm_add_epi8(_mm_shuffle_epi8(offsets, range), groups);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), chars);
    out += 16;
  }
  return i;
}

bool HasSsse3() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return has;
}
#endif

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
#if defined(__x86_64__)
    if (HasSsse3()) {
      i = EncodeTwelves(in, whole, size, o);
      o += i / 3 * 4;
    }
#endif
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
