#include "imap_migration/imap_number_bounds.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace {

// The response codes whose value is a 32-bit number.
constexpr std::array<std::string_view, 3> kCodes = {"UIDNEXT", "UIDVALIDITY", "UNSEEN"};
// The words before a response text (and its code).
constexpr std::array<std::string_view, 5> kStatusWords = {"OK", "NO", "BAD", "BYE", "PREAUTH"};
// The FETCH items whose value is a 32-bit number.
constexpr std::array<std::string_view, 2> kFetchNumbers = {"UID", "RFC822.SIZE"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit); }

// Whether a run of digits passes 32 bits (a run longer than ten digits
// does, whatever its leading zeros).
bool Beyond32Bits(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits.size() > 10 || (digits.size() == 10 && digits > std::string_view("4294967295"));
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Protocol words are the same in any case.
bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Upper(x) == y; });
}

template <size_t N>
bool OneOf(std::string_view word, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(), [word](std::string_view known) { return SameWord(word, known); });
}

// The word at the start of `text`, up to a space, a bracket's end or the
// end; `text` is left after the word and the space that ends it.
std::string_view TakeWord(std::string_view* text) {
  size_t end = 0;
  while (end < text->size() && (*text)[end] != ' ' && (*text)[end] != ']') ++end;
  const std::string_view word = text->substr(0, end);
  text->remove_prefix(end < text->size() && (*text)[end] == ' ' ? end + 1 : end);
  return word;
}

// The size a literal header ("{N}" or "{N+}") ending the line declares;
// false when the line ends otherwise. A count too long to hold is the rest
// of the answer.
bool LiteralSize(std::string_view line, uint64_t* size) {
  if (line.empty() || line.back() != '}') return false;
  line.remove_suffix(1);
  if (!line.empty() && line.back() == '+') line.remove_suffix(1);
  size_t start = line.size();
  while (start > 0 && IsDigit(line[start - 1])) --start;
  if (start == line.size() || start == 0 || line[start - 1] != '{') return false;
  const std::string_view digits = line.substr(start);
  *size = 0;
  for (char c : digits) {
    if (*size > (UINT64_MAX - 9) / 10) {
      *size = UINT64_MAX;
      return true;
    }
    *size = *size * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

// The answer's lines, each literal's bytes left out: a line that ends in a
// literal header goes on after the literal's bytes.
std::vector<std::string> AnswerLines(std::string_view received) {
  std::vector<std::string> lines;
  std::string line;
  size_t at = 0;
  while (at < received.size()) {
    const size_t end = received.find('\n', at);
    std::string_view part = received.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (!part.empty() && part.back() == '\r') part.remove_suffix(1);
    line.append(part);
    if (end == std::string_view::npos) break;
    at = end + 1;
    uint64_t literal = 0;
    if (LiteralSize(part, &literal)) {
      at += static_cast<size_t>(std::min<uint64_t>(literal, received.size() - at));
      continue;
    }
    lines.push_back(std::move(line));
    line.clear();
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// "[UIDNEXT n]" at the start of a response text.
std::string CheckCode(std::string_view text) {
  if (text.empty() || text.front() != '[') return std::string();
  text.remove_prefix(1);
  const std::string_view code = TakeWord(&text);
  if (!OneOf(code, kCodes)) return std::string();
  const std::string_view value = TakeWord(&text);
  if (!AllDigits(value) || !Beyond32Bits(value)) return std::string();
  return std::string(code) + " " + std::string(value);
}

// The numbers of "* SEARCH n n ...", up to a parenthesised modifier.
std::string CheckSearch(std::string_view text) {
  while (!text.empty() && text.front() != '(') {
    const std::string_view value = TakeWord(&text);
    if (AllDigits(value) && Beyond32Bits(value)) return "SEARCH " + std::string(value);
    if (value.empty()) break;
  }
  return std::string();
}

// The items of "(... UID n ... RFC822.SIZE n ...)": only those of the
// answer's own list, never a word inside a quoted string or a nested list.
std::string CheckFetch(std::string_view text) {
  int depth = 0;
  std::string_view previous;
  for (size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (c == '(' || c == ')') {
      depth += c == '(' ? 1 : -1;
      previous = std::string_view();
      ++at;
    } else if (c == '"') {
      for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\') ++at;
      }
      ++at;
      previous = std::string_view();
    } else if (c == ' ') {
      ++at;
    } else {
      size_t end = at;
      while (end < text.size() && text[end] != ' ' && text[end] != '(' && text[end] != ')' && text[end] != '"') ++end;
      const std::string_view word = text.substr(at, end - at);
      if (depth == 1 && OneOf(previous, kFetchNumbers) && AllDigits(word) && Beyond32Bits(word)) {
        return std::string(previous) + " " + std::string(word);
      }
      previous = depth == 1 ? word : std::string_view();
      at = end;
    }
  }
  return std::string();
}

std::string CheckLine(std::string_view line) {
  const std::string_view first = TakeWord(&line);
  if (first.empty()) return std::string();
  const std::string_view second = TakeWord(&line);
  if (first == "*" && AllDigits(second)) {
    // "* <number> <name>": EXISTS, RECENT, EXPUNGE, FETCH.
    std::string_view rest = line;
    const std::string_view name = TakeWord(&rest);
    if (Beyond32Bits(second)) return std::string(second) + " " + std::string(name);
    return SameWord(name, "FETCH") ? CheckFetch(rest) : std::string();
  }
  if (first == "*" && SameWord(second, "SEARCH")) return CheckSearch(line);
  // Response codes of untagged and tagged answers alike ("* OK [UIDNEXT n]").
  if (OneOf(second, kStatusWords)) return CheckCode(line);
  return std::string();
}

}  // namespace

std::string FindNumberBeyond32Bits(std::string_view received) {
  for (const std::string& line : AnswerLines(received)) {
    std::string found = CheckLine(line);
    if (!found.empty()) return found;
  }
  return std::string();
}
