#include "imap_migration/imap_number_bounds.h"

#include <array>
#include <cstdint>

namespace {

constexpr uint64_t kLargest32 = 0xFFFFFFFFu;
// The response codes whose value is a 32-bit number.
constexpr std::array<std::string_view, 3> kCodes = {"[UIDNEXT ", "[UIDVALIDITY ", "[UNSEEN "};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The run of digits at `at`, and whether it passes 32 bits (a run longer
// than ten digits does, whatever its leading zeros).
std::string_view Digits(std::string_view line, size_t at, bool* beyond) {
  size_t end = at;
  while (end < line.size() && IsDigit(line[end])) ++end;
  const std::string_view digits = line.substr(at, end - at);
  std::string_view significant = digits;
  while (significant.size() > 1 && significant.front() == '0') significant.remove_prefix(1);
  *beyond = significant.size() > 10 || (significant.size() == 10 && std::stoull(std::string(significant)) > kLargest32);
  return digits;
}

std::string_view Word(std::string_view line, size_t at) {
  size_t end = at;
  while (end < line.size() && line[end] != ' ' && line[end] != '\r' && line[end] != ']') ++end;
  return line.substr(at, end - at);
}

std::string CheckLine(std::string_view line) {
  bool beyond = false;
  // "* <number> <name>": EXISTS, RECENT, EXPUNGE, FETCH.
  if (line.size() > 2 && line[0] == '*' && line[1] == ' ' && IsDigit(line[2])) {
    const std::string_view digits = Digits(line, 2, &beyond);
    if (beyond) return std::string(digits) + " " + std::string(Word(line, 2 + digits.size() + 1));
  }
  // Response codes of untagged and tagged answers alike ("* OK [UIDNEXT n]").
  for (std::string_view code : kCodes) {
    for (size_t at = line.find(code); at != std::string_view::npos; at = line.find(code, at + 1)) {
      const size_t value = at + code.size();
      if (value >= line.size() || !IsDigit(line[value])) continue;
      const std::string_view digits = Digits(line, value, &beyond);
      if (beyond) return std::string(code.substr(1)) + std::string(digits);
    }
  }
  return std::string();
}

}  // namespace

std::string FindNumberBeyond32Bits(const std::vector<std::string>& pieces) {
  std::string text;
  for (const std::string& piece : pieces) text += piece;
  const std::string_view all(text);
  for (size_t start = 0; start < all.size();) {
    const size_t end = all.find('\n', start);
    const std::string_view line = all.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string found = CheckLine(line);
    if (!found.empty()) return found;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::string();
}
