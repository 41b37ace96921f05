/*
 * Extracts commands from marked fenced blocks of a text and lets a caller read or change their
 * flags. MarkedBlocks yields block bodies by name, CommandWords turns a body into one word list
 * per command, and FlagValue and ReplaceFlagValue work on such a list. Command text is accepted
 * only where a shell would take it literally. The parsing functions return false and describe the
 * problem in *error.
 */
#include "docs/readme_blocks.h"

#include <sstream>

namespace readme {
namespace {

constexpr char kMarkerOpen[] = "<!-- readme-test:";
constexpr char kMarkerClose[] = "-->";

// Removing '\r' as well lets text with CRLF line ends match.
std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return std::string();
  const size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// Any line starting with three backticks counts, with or without a language name, so a body cannot
// contain such a line.
bool IsFence(const std::string& line) { return Trim(line).rfind("```", 0) == 0; }

// The words of one joined command line.
bool SplitWords(const std::string& line, std::vector<std::string>* words, std::string* error) {
  words->clear();
  std::string word;
  // Tracked apart from the word's text so that '' still produces an empty word.
  bool in_word = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      if (in_word) words->push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\'') {
      // Everything up to the next single quote is literal. Neighbouring pieces join into one word:
      // a'b c'd becomes "ab cd".
      const size_t end = line.find('\'', i + 1);
      if (end == std::string::npos) {
        *error = "an unclosed single quote in: " + line;
        return false;
      }
      word += line.substr(i + 1, end - i - 1);
      i = end;
    } else if (c == '"') {
      size_t j = i + 1;
      for (; j < line.size() && line[j] != '"'; ++j) {
        // Inside double quotes a backslash escapes only these four characters. Before others it
        // stays, so "a\b" keeps its backslash.
        if (line[j] == '\\' && j + 1 < line.size() &&
            (line[j + 1] == '"' || line[j + 1] == '\\' || line[j + 1] == '$' || line[j + 1] == '`')) {
          word.push_back(line[++j]);
        } else if (line[j] == '$' || line[j] == '`') {
          *error = "a substitution inside double quotes in: " + line;
          return false;
        } else {
          word.push_back(line[j]);
        }
      }
      if (j >= line.size()) {
        *error = "an unclosed double quote in: " + line;
        return false;
      }
      i = j;
    } else if (c == '\\') {
      if (i + 1 >= line.size()) {
        *error = "a backslash at the end of: " + line;
        return false;
      }
      word.push_back(line[++i]);
    } else if (std::string("$`|&;<>(){}*?[]~").find(c) != std::string::npos) {
      *error = std::string("the shell would act on '") + c + "' in: " + line;
      // A shell would expand *.txt, for example, so the written text would not be the word the
      // program receives.
      return false;
    } else {
      word.push_back(c);
    }
  }
  if (in_word) words->push_back(word);
  return true;
}

// Where a flag's word is: its index, and whether the value is in the same
// word after "=".
bool FindFlag(const std::vector<std::string>& words, const std::string& name, size_t* index, bool* joined) {
  // The first match wins, with one dash or two. A separate value needs a following word, so a flag
  // standing last without "=" is not found.
  for (size_t i = 0; i < words.size(); ++i) {
    for (const std::string& dashes : {std::string("-"), std::string("--")}) {
      const std::string plain = dashes + name;
      if (words[i] == plain && i + 1 < words.size()) {
        *index = i;
        *joined = false;
        return true;
      }
      if (words[i].rfind(plain + "=", 0) == 0) {
        *index = i;
        *joined = true;
        return true;
      }
    }
  }
  return false;
}

}  // namespace

bool MarkedBlocks(const std::string& text, std::map<std::string, std::string>* blocks, std::string* error) {
  blocks->clear();
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string line = Trim(lines[i]);
    if (line.rfind(kMarkerOpen, 0) != 0) continue;
    const size_t close = line.find(kMarkerClose);
    if (close == std::string::npos) {
      *error = "line " + std::to_string(i + 1) + ": a marker without \"-->\"";
      return false;
    }
    // "<!-- readme-test: build -->" gives "build"; the -1 leaves out the terminator of the
    // constant.
    const std::string name = Trim(line.substr(sizeof(kMarkerOpen) - 1, close - (sizeof(kMarkerOpen) - 1)));
    size_t open = i + 1;
    while (open < lines.size() && Trim(lines[open]).empty()) ++open;
    if (open >= lines.size() || !IsFence(lines[open])) {
      *error = "block " + name + ": no fenced block after its marker";
      return false;
    }
    std::string body;
    size_t end = open + 1;
    for (; end < lines.size() && !IsFence(lines[end]); ++end) body += lines[end] + "\n";
    if (end >= lines.size()) {
      *error = "block " + name + ": no closing fence";
      return false;
    }
    // emplace keeps the first body when the name is already taken, and the duplicate is reported.
    if (!blocks->emplace(name, body).second) {
      *error = "block " + name + " is marked twice";
      return false;
    }
    // Continues after the closing fence, so marker text inside a body is not read as a marker.
    i = end;
  }
  return true;
}

bool CommandWords(const std::string& block, std::vector<std::vector<std::string>>* commands, std::string* error) {
  commands->clear();
  std::istringstream in(block);
  std::string joined;
  for (std::string line; std::getline(in, line);) {
    const std::string trimmed = Trim(line);
    // Blank lines and comments are skipped only between commands; after a continued line, a blank
    // one ends the command.
    if (joined.empty() && (trimmed.empty() || trimmed[0] == '#')) continue;
    if (!trimmed.empty() && trimmed.back() == '\\') {
      // The space keeps the words of two lines apart, since Trim has removed the next line's
      // indentation.
      joined += trimmed.substr(0, trimmed.size() - 1) + " ";
      continue;
    }
    joined += trimmed;
    std::vector<std::string> words;
    if (!SplitWords(joined, &words, error)) return false;
    if (!words.empty()) commands->push_back(words);
    joined.clear();
  }
  if (!joined.empty()) {
    *error = "the block ends inside a continued line: " + joined;
    return false;
  }
  return true;
}

std::string FlagValue(const std::vector<std::string>& words, const std::string& name, bool* found) {
  size_t index = 0;
  bool joined = false;
  const bool there = FindFlag(words, name, &index, &joined);
  if (found != nullptr) *found = there;
  if (!there) return std::string();
  // The value starts after the first '=', so --filter=a=b gives "a=b".
  return joined ? words[index].substr(words[index].find('=') + 1) : words[index + 1];
}

// The flag keeps its form, joined or separate; if it is missing, the words stay unchanged.
bool ReplaceFlagValue(std::vector<std::string>* words, const std::string& name, const std::string& value) {
  size_t index = 0;
  bool joined = false;
  if (!FindFlag(*words, name, &index, &joined)) return false;
  if (joined) {
    (*words)[index] = (*words)[index].substr(0, (*words)[index].find('=') + 1) + value;
  } else {
    (*words)[index + 1] = value;
  }
  return true;
}

}  // namespace readme
