/*
 * Makes and reads page tokens that carry a list offset in plain digits beside a check text
 * computed from them. Reading takes the offset out, builds the token afresh and compares the whole
 * text. A change to the token's layout in PageToken therefore has to be matched by the way
 * ReadPageToken finds the digits.
 */
#include "fakes/cloud/fake_cloud_paging.h"

#include <cstdint>

namespace fake_cloud {

namespace {

constexpr char kPrefix[] = "Pg+";

// Six hex digits of an FNV-1a hash of the offset's text: what makes a token
// the service's own, so that a made-up or truncated one is refused.
std::string Check(const std::string& digits) {
  uint32_t hash = 2166136261u;
  for (const char c : "page " + digits) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (int shift = 20; shift >= 0; shift -= 4) text.push_back(kHex[(hash >> shift) & 0xF]);
  return text;
}

}  // namespace

std::string PageToken(size_t offset) {
  const std::string digits = std::to_string(offset);
  return kPrefix + digits + "/" + Check(digits) + "==";
}

std::string EncodedPageToken(size_t offset) {
  std::string encoded;
  for (const char c : PageToken(offset)) {
    if (c == '+') {
      encoded += "%2B";
    } else if (c == '/') {
      encoded += "%2F";
    } else if (c == '=') {
      encoded += "%3D";
    } else {
      encoded.push_back(c);
    }
  }
  return encoded;
}

bool ReadPageToken(const std::string& token, size_t* offset) {
  const size_t prefix = sizeof(kPrefix) - 1;
  if (token.compare(0, prefix, kPrefix) != 0) return false;
  const size_t slash = token.find('/', prefix);
  if (slash == std::string::npos) return false;
  size_t value = 0;
  const std::string digits = token.substr(prefix, slash - prefix);
  // The comparison also refuses other spellings of a number: "007" parses as 7, but PageToken(7)
  // holds "7".
  if (!ParseCount(digits, &value) || token != PageToken(value)) return false;
  *offset = value;
  return true;
}

bool ParseCount(const std::string& text, size_t* value) {
  // Nine digits give at most 999999999, which fits even a 32-bit size_t, so the sum below cannot
  // overflow. On failure *value stays untouched.
  if (text.empty() || text.size() > 9) return false;
  size_t result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<size_t>(c - '0');
  }
  *value = result;
  return true;
}

}  // namespace fake_cloud
