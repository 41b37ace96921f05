/*
 * Turns UTF-8 values into header text that cannot break out of its line, and converts between
 * FILETIME and readable or Unix time. The text encoders share one order: blank the line breaks,
 * encode whatever a reader would mistake for an encoded word, and only then decide between raw
 * text, quoting and GMime's encoder. Folding is a separate last step that takes a finished value.
 */
#include "mapi/mime/mime_header_text.h"

#include <strings.h>

#include <cstdio>
#include <ctime>

#include "mapi/mime/gmime_holders.h"

namespace {
// 100 ns ticks from 1601 to 1970: 11644473600 seconds times 10000000.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;
constexpr size_t kFoldWidth = 78;
}  // namespace

bool IsAsciiText(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string BlankLineBreaks(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

bool IsValidFieldName(std::string_view name) {
  if (name.empty() || name.size() > 76) return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 33 || u > 126 || c == ':') return false;
  }
  return true;
}

bool IsConverterHeader(std::string_view name) {
  static constexpr const char* kOwn[] = {
      "From", "Sender", "To", "Cc", "Bcc", "Subject", "Date", "Message-ID", "In-Reply-To", "References",
      "Importance", "X-Priority", "Sensitivity", "Disposition-Notification-To", "MIME-Version", "Reply-To",
      "Return-Path", "Received"};
  const std::string text(name);
  for (const char* own : kOwn) {
    if (strcasecmp(text.c_str(), own) == 0) return true;
  }
  return text.size() >= 8 && strncasecmp(text.c_str(), "Content-", 8) == 0;
}

bool LooksLikeEncodedWord(std::string_view text) {
  // In "=?utf-8?Q?hi?=" the charset ends at index 7, the encoding letter is at 8, its '?' at 9,
  // and the closing "?=" is searched from 10. A candidate that fails only moves the search on,
  // since a real encoded word may follow it.
  for (size_t start = text.find("=?"); start != std::string_view::npos; start = text.find("=?", start + 2)) {
    // "=?" charset "?" B or Q "?": a reader takes what follows up to "?=" for
    // encoded text, with or without blanks around it.
    const size_t charset_end = text.find('?', start + 2);
    // With no '?' left there can be no later "=?" either, so the search can stop.
    if (charset_end == std::string_view::npos) return false;
    if (charset_end + 2 >= text.size() || text[charset_end + 2] != '?') continue;
    const char encoding = text[charset_end + 1];
    if (encoding != 'B' && encoding != 'b' && encoding != 'Q' && encoding != 'q') continue;
    if (text.find("?=", charset_end + 3) != std::string_view::npos) return true;
  }
  return false;
}

std::string EncodedWords(std::string_view utf8) {
  static constexpr char kOpen[] = "=?UTF-8?Q?";
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Each word short enough that a header name and it fit on a line.
  constexpr size_t kMaxEncodedText = 45;
  std::string out;
  std::string word;
  auto close_word = [&] {
    if (word.empty()) return;
    // Readers drop the blank between two adjacent encoded words, so it adds nothing to the text;
    // the text's own blanks travel as '_' inside the words.
    if (!out.empty()) out += ' ';
    out.append(kOpen).append(word).append("?=");
    word.clear();
  };
  size_t i = 0;
  while (i < utf8.size()) {
    // One character whole in one word: its lead byte and continuation bytes.
    size_t end = i + 1;
    while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) ++end;
    std::string encoded;
    for (; i < end; ++i) {
      const auto c = static_cast<unsigned char>(utf8[i]);
      // Only what RFC 2047 allows in a phrase goes as it is.
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' || c == '*' ||
          c == '+' || c == '-' || c == '/') {
        encoded += static_cast<char>(c);
      } else if (c == ' ') {
        encoded += '_';
      } else {
        encoded += '=';
        encoded += kHex[c >> 4];
        encoded += kHex[c & 0x0F];
      }
    }
    // Checked before the character is added, so its bytes stay together. With 40 characters in the
    // word, a euro sign ("=E2=82=AC", nine more) would make 49, so it starts the next word.
    if (word.size() + encoded.size() > kMaxEncodedText) close_word();
    word += encoded;
  }
  close_word();
  return out;
}

std::string EncodeUnstructured(std::string_view utf8, bool global) {
  std::string text = BlankLineBreaks(utf8);
  // Must come before the global test: raw UTF-8 output would otherwise let such text through, to
  // be decoded by the reader.
  if (LooksLikeEncodedWord(text)) return EncodedWords(text);
  if (global || IsAsciiText(text)) return text;
  EnsureGMimeInitialized();
  GStringHolder encoded(g_mime_utils_header_encode_text(nullptr, text.c_str(), "utf-8"));
  return encoded.str();
}

std::string AddressPhrase(std::string_view utf8, bool global) {
  std::string text = BlankLineBreaks(utf8);
  if (LooksLikeEncodedWord(text)) return EncodedWords(text);
  if (!global && !IsAsciiText(text)) {
    EnsureGMimeInitialized();
    GStringHolder encoded(g_mime_utils_header_encode_phrase(nullptr, text.c_str(), nullptr));
    return encoded.str();
  }
  static constexpr std::string_view kSpecials = "()<>[]:;@\\,.\"";
  if (text.find_first_of(kSpecials) == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    // Inside quotes only these two need a backslash: Doe, "J" becomes "Doe, \"J\"".
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string FoldHeader(std::string_view name, std::string_view value) {
  std::string out(name);
  out += ":";
  size_t line_length = out.size();
  size_t pos = 0;
  // Words with the blanks before them; a break goes before a word's blank.
  while (pos < value.size()) {
    size_t start = pos;
    while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) ++pos;
    while (pos < value.size() && value[pos] != ' ' && value[pos] != '\t') ++pos;
    std::string_view word = value.substr(start, pos - start);
    if (start == 0) {
      out += ' ';
      ++line_length;
    } else if (line_length + word.size() > kFoldWidth && line_length > name.size() + 2) {
      // The word brings its own leading blank, which marks the continuation line, so unfolding
      // restores the value. After "Subject:", a blank and 60 characters the line holds 69; a next
      // word of 11 with its blank would make 80, so it moves down. A word longer than the width is
      // never split.
      out += "\r\n";
      line_length = 0;
      if (word.front() != ' ' && word.front() != '\t') {
        out += ' ';
        ++line_length;
      }
    }
    out.append(word);
    line_length += word.size();
  }
  out += "\r\n";
  return out;
}

std::string FormatMimeDate(int64_t filetime) {
  // Fractions of a second are dropped. The value 116444736000000000 gives 0 seconds, written as
  // "Thu, 01 Jan 1970 00:00:00 +0000".
  const time_t seconds = static_cast<time_t>((filetime - kUnixEpochAsFileTime) / 10000000);
  struct tm parts {};
  gmtime_r(&seconds, &parts);
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[parts.tm_wday % 7],
                parts.tm_mday, kMonths[parts.tm_mon % 12], parts.tm_year + 1900, parts.tm_hour, parts.tm_min,
                parts.tm_sec);
  return text;
}

int64_t FileTimeFromUnix(int64_t seconds) { return seconds * 10000000 + kUnixEpochAsFileTime; }
