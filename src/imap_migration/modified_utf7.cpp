/*
 * Converts IMAP folder names between modified UTF-7 and UTF-16 and makes decoded names readable on
 * a console. Both decoders run DecodeStrict first and differ in what follows: DecodeModifiedUtf7
 * falls back to lenient UTF-8, while DecodeFolderNameExactly rejects the name with a reason unless
 * it survives further checks. The encoder collects neighbouring characters that need shifting and
 * writes them as one shift. Everything is a free function without shared state.
 */
#include "imap_migration/modified_utf7.h"

#include <cstdint>

#include "platform/code_page.h"

namespace {

constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
constexpr char16_t kReplacementCharacter = 0xFFFD;

bool IsPrintableAscii(unsigned char c) { return c >= 0x20 && c <= 0x7E; }
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The digit's value, or -1 for a byte that is not a modified base64 digit.
int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == ',') return 63;
  return -1;
}

// Decodes the base64 digits of one shift into code units; false when they
// are not whole code units followed by zero bits only.
bool DecodeShift(std::string_view digits, std::u16string* out) {
  // bits holds only what has not yet made a whole code unit. For "AOk" the digits are 0, 14 and
  // 36, which make 18 bits with the value 932; the upper 16 give 932 >> 2 = 0xE9, and the two bits
  // left over are zero.
  uint32_t bits = 0;
  int bit_count = 0;
  for (const char digit : digits) {
    const int value = Base64Value(static_cast<unsigned char>(digit));
    if (value < 0) return false;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 16) {
      bit_count -= 16;
      out->push_back(static_cast<char16_t>((bits >> bit_count) & 0xFFFF));
      bits &= (1u << bit_count) - 1;
    }
  }
  // Six or more left-over bits would be a digit that carries nothing, and a set bit would be lost;
  // both would let several spellings decode to one name.
  return bit_count < 6 && bits == 0;
}

// Every high surrogate is followed by a low one and every low one follows a
// high one.
bool HasPairedSurrogates(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsHighSurrogate(text[i])) {
      if (i + 1 >= text.size() || !IsLowSurrogate(text[i + 1])) return false;
      ++i;
    } else if (IsLowSurrogate(text[i])) {
      return false;
    }
  }
  return true;
}

// Strict decoding; *ascii_shifted (when given) tells whether a shift holds
// printable ASCII, which RFC 3501 forbids (each such character has its own
// written form, so the name would name another folder too).
bool DecodeStrict(std::string_view raw, std::u16string* out, bool* ascii_shifted = nullptr) {
  size_t i = 0;
  while (i < raw.size()) {
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    if (!IsPrintableAscii(c)) return false;
    if (c != '&') {
      out->push_back(c);
      ++i;
      continue;
    }
    // "-" is not a base64 digit here, so the first one after "&" must close the shift.
    const size_t end = raw.find('-', i + 1);
    if (end == std::string_view::npos) return false;
    if (end == i + 1) {
      out->push_back(u'&');
    } else {
      const size_t before = out->size();
      if (!DecodeShift(raw.substr(i + 1, end - i - 1), out)) return false;
      // Only the units this shift added are looked at; printable characters written as themselves
      // stand before that position.
      for (size_t k = before; k < out->size() && ascii_shifted != nullptr; ++k) {
        if ((*out)[k] < 0x80 && IsPrintableAscii(static_cast<unsigned char>((*out)[k]))) *ascii_shifted = true;
      }
    }
    i = end + 1;
  }
  // Pairs are checked over the whole name, so a pair divided between two adjacent shifts is
  // accepted.
  return HasPairedSurrogates(*out);
}

void AppendShift(std::u16string_view units, std::string* out) {
  out->push_back('&');
  uint32_t bits = 0;
  int bit_count = 0;
  for (const char16_t unit : units) {
    bits = (bits << 16) | unit;
    bit_count += 16;
    while (bit_count >= 6) {
      bit_count -= 6;
      out->push_back(kBase64Digits[(bits >> bit_count) & 0x3F]);
    }
    // The bits already written are masked off. At most four carry over to the next unit, so 20
    // bits are the most the accumulator holds.
    bits &= (1u << bit_count) - 1;
  }
  // The last digit is filled with zero bits on the right. For U+00E9 the digits 0 and 14 leave the
  // four bits 1001, which become 100100 = 36, and the result is "&AOk-".
  if (bit_count > 0) out->push_back(kBase64Digits[(bits << (6 - bit_count)) & 0x3F]);
  out->push_back('-');
}

}  // namespace

std::u16string DecodeModifiedUtf7(std::string_view raw) {
  std::u16string decoded;
  // A failed strict pass may have filled part of decoded, so the fallback starts again from the
  // raw bytes.
  if (DecodeStrict(raw, &decoded)) return decoded;
  return Utf8ToUtf16(raw);
}

bool DecodeFolderNameExactly(std::string_view raw, std::u16string* name, const char** reason) {
  name->clear();
  *reason = nullptr;
  std::u16string decoded;
  bool ascii_shifted = false;
  if (DecodeStrict(raw, &decoded, &ascii_shifted)) {
    if (ascii_shifted) *reason = "it shifts printable ASCII, which modified UTF-7 writes as itself";
  } else if (raw.find('&') != std::string_view::npos) {
    *reason = "it is not modified UTF-7";
  } else {
    // The lenient decoding turns bad bytes into U+FFFD: only UTF-8 comes
    // back the same.
    decoded = Utf8ToUtf16(raw);
    if (Utf16ToUtf8(decoded) != raw) *reason = "it is neither modified UTF-7 nor UTF-8";
  }
  // A shift can produce the character without a zero byte in the raw name: "&AAA-" decodes to
  // U+0000.
  if (*reason == nullptr && decoded.find(u'\0') != std::u16string::npos) *reason = "it holds the character U+0000";
  if (*reason != nullptr) return false;
  *name = std::move(decoded);
  return true;
}

std::string EncodeModifiedUtf7(std::u16string_view name) {
  std::string encoded;
  std::u16string shifted;
  // Closes the pending run, so that consecutive characters share one shift. It must run before
  // each printable character and once after the loop, or the run would land in the wrong place or
  // be lost.
  auto flush = [&]() {
    if (shifted.empty()) return;
    AppendShift(shifted, &encoded);
    shifted.clear();
  };
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (c < 0x80 && IsPrintableAscii(static_cast<unsigned char>(c))) {
      flush();
      if (c == u'&') {
        encoded += "&-";
      } else {
        encoded.push_back(static_cast<char>(c));
      }
      continue;
    }
    if (IsHighSurrogate(c) && i + 1 < name.size() && IsLowSurrogate(name[i + 1])) {
      shifted.push_back(c);
      shifted.push_back(name[++i]);
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      shifted.push_back(kReplacementCharacter);
    } else {
      shifted.push_back(c);
    }
  }
  flush();
  return encoded;
}

std::u16string VisibleFolderName(std::u16string_view name, size_t max_units) {
  constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string shown;
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    std::u16string one;
    if (c == u'\\') {
      one = u"\\\\";
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      one = {u'\\', u'u', u'0', u'0', kHex[c >> 4], kHex[c & 0xF]};
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
      one = {c, name[++i]};
    } else {
      one = c;
    }
    // An escape or a pair is measured as one piece, which is why a cut cannot fall inside it. The
    // limit covers the text before the dots, so a cut result can be up to three units longer than
    // max_units.
    if (shown.size() + one.size() > max_units) {
      shown += u"...";
      break;
    }
    shown += one;
  }
  return shown;
}
