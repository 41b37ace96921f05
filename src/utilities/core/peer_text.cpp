#include "utilities/core/peer_text.h"

#include <algorithm>
#include <array>

namespace {

// The names whose value is a credential; a header's whole value is one.
struct SecretName {
  std::string_view name;
  bool header;
};
constexpr std::array<SecretName, 10> kSecretNames = {{{"assertion", false},
                                                      {"access_token", false},
                                                      {"refresh_token", false},
                                                      {"id_token", false},
                                                      {"client_secret", false},
                                                      {"code_verifier", false},
                                                      {"authorization", true},
                                                      {"proxy-authorization", true},
                                                      {"cookie", true},
                                                      {"set-cookie", true}}};
constexpr std::string_view kBearer = "bearer";
constexpr std::string_view kRedacted = "<redacted>";
// A signed token's first two parts are each longer than this.
constexpr size_t kTokenPartMin = 16;

template <typename Char>
bool IsWordChar(Char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

template <typename Char>
bool IsTokenChar(Char c) {
  return IsWordChar(c) || c == '-';
}

// Where a secret's value ends: the characters that close a form field, a
// query parameter, a JSON string or a header value.
template <typename Char>
bool EndsValue(Char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case '&':
    case '"':
    case '\'':
    case ',':
    case ';':
    case '}':
    case '<':
    case '\\':
      return true;
    default:
      return false;
  }
}

template <typename Char>
Char Lower(Char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c;
}

template <typename Char>
bool MatchesNoCase(std::basic_string_view<Char> text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (Lower(text[at + i]) != static_cast<Char>(word[i])) return false;
  }
  return true;
}

template <typename Char>
void AppendRedacted(std::basic_string<Char>* out) {
  for (char c : kRedacted) out->push_back(static_cast<Char>(c));
}

// After a secret's name: the separator ("=", ":", with quotes and blanks
// about it) and where its value starts; npos when no value follows.
template <typename Char>
size_t ValueStart(std::basic_string_view<Char> text, size_t at) {
  size_t i = at;
  while (i < text.size() && (text[i] == '"' || text[i] == '\'' || text[i] == ' ' || text[i] == '\\')) ++i;
  if (i >= text.size() || (text[i] != '=' && text[i] != ':')) return std::string_view::npos;
  ++i;
  while (i < text.size() && (text[i] == ' ' || text[i] == '"' || text[i] == '\'' || text[i] == '\\')) ++i;
  return i;
}

template <typename Char>
size_t ValueEnd(std::basic_string_view<Char> text, size_t at) {
  while (at < text.size() && !EndsValue(text[at])) ++at;
  return at;
}

// Where an echoed header's value ends: its line's end, or its closing quote
// when a quote opened it (a header echoed as a JSON member).
template <typename Char>
size_t HeaderValueEnd(std::basic_string_view<Char> text, size_t at, bool quoted) {
  while (at < text.size() && text[at] != '\r' && text[at] != '\n' && !(quoted && text[at] == '"')) {
    if (quoted && text[at] == '\\' && at + 1 < text.size()) ++at;
    ++at;
  }
  return std::min(at, text.size());
}

// Whether a quote lies between a name's end and its value's start.
template <typename Char>
bool IsQuotedValue(std::basic_string_view<Char> text, size_t name_end, size_t value) {
  for (size_t i = name_end; i < value; ++i) {
    if (text[i] == '"') return true;
  }
  return false;
}

// The end of a signed token starting at `at` (three dot-joined base64url
// parts, the first two long), or npos.
template <typename Char>
size_t SignedTokenEnd(std::basic_string_view<Char> text, size_t at) {
  size_t parts = 0;
  size_t i = at;
  for (;;) {
    const size_t start = i;
    while (i < text.size() && IsTokenChar(text[i])) ++i;
    const size_t length = i - start;
    if (parts < 2 && length < kTokenPartMin) return std::string_view::npos;
    ++parts;
    if (parts == 3 || i >= text.size() || text[i] != '.') break;
    ++i;
  }
  return parts == 3 ? i : std::string_view::npos;
}

// A cut must not leave half a character at the end.
void DropPartialCharacter(std::string* text) {
  size_t keep = text->size();
  while (keep > 0 && (static_cast<unsigned char>((*text)[keep - 1]) & 0xC0) == 0x80) --keep;
  if (keep > 0 && static_cast<unsigned char>((*text)[keep - 1]) >= 0xC0) --keep;
  if (keep < text->size() && static_cast<unsigned char>((*text)[keep]) >= 0xC0) text->resize(keep);
}

void DropPartialCharacter(std::u16string* text) {
  if (!text->empty() && text->back() >= 0xD800 && text->back() <= 0xDBFF) text->pop_back();
}

template <typename Char>
std::basic_string<Char> Redact(std::basic_string_view<Char> text, size_t max_chars) {
  std::basic_string<Char> out;
  out.reserve(std::min(text.size(), max_chars) + 32);
  size_t i = 0;
  while (i < text.size() && out.size() < max_chars) {
    const bool word_start = i == 0 || !IsTokenChar(text[i - 1]);
    if (word_start) {
      bool replaced = false;
      for (const SecretName& secret : kSecretNames) {
        if (!MatchesNoCase(text, i, secret.name)) continue;
        const size_t after = i + secret.name.size();
        if (after < text.size() && IsTokenChar(text[after])) continue;
        const size_t value = ValueStart(text, after);
        if (value == std::string_view::npos) continue;
        const size_t end = secret.header ? HeaderValueEnd(text, value, IsQuotedValue(text, after, value))
                                         : ValueEnd(text, value);
        out.append(text.substr(i, value - i));
        if (end > value) AppendRedacted(&out);
        i = end;
        replaced = true;
        break;
      }
      if (replaced) continue;
      if (MatchesNoCase(text, i, kBearer) && i + kBearer.size() < text.size() && text[i + kBearer.size()] == ' ') {
        size_t value = i + kBearer.size();
        while (value < text.size() && text[value] == ' ') ++value;
        const size_t end = ValueEnd(text, value);
        out.append(text.substr(i, value - i));
        if (end > value) AppendRedacted(&out);
        i = end;
        continue;
      }
      const size_t token_end = SignedTokenEnd(text, i);
      if (token_end != std::string_view::npos) {
        AppendRedacted(&out);
        i = token_end;
        continue;
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  // A name with a long run of blanks before its value may carry the text
  // past the bound: the cut falls inside what was copied, never a value.
  if (i < text.size() || out.size() > max_chars) {
    if (out.size() > max_chars) out.resize(max_chars);
    DropPartialCharacter(&out);
    const std::string note = "... (cut; the text has " + std::to_string(text.size()) + " characters)";
    for (char c : note) out.push_back(static_cast<Char>(c));
  }
  return out;
}

}  // namespace

std::string RedactPeerText(std::string_view text, size_t max_chars) { return Redact(text, max_chars); }

std::u16string RedactPeerText(std::u16string_view text, size_t max_chars) { return Redact(text, max_chars); }
