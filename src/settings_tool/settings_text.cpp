/*
 * Converts the store's typed bytes to text and back, in two forms. The file form is written by
 * FormatSection and FormatValueLine and read by ParseFile, which takes each value line apart with
 * Unquote and ParseValueData. The plain form of the command line, ParseCommandLineData and
 * FormatPlainData, has no quotes or escapes. TypedName decides whether data may be shown under its
 * type's name; in the file form, other data is written as raw bytes so that it survives an export
 * and import. The code keeps no state and does not touch the store.
 */
#include "settings_tool/settings_text.h"

#include <cstring>

#include "platform/code_page.h"
#include "utilities/core/string_utils.h"

namespace settings_text {
namespace {

// Held as DWORD to serve as case labels and to compare with a stored type, which can be a number
// outside the enumeration, as in raw(7).
constexpr DWORD kString = static_cast<DWORD>(RegistryValueType::kString);
constexpr DWORD kBinary = static_cast<DWORD>(RegistryValueType::kBinary);
constexpr DWORD kDword = static_cast<DWORD>(RegistryValueType::kDword);

// Compares byte by byte after LowerAscii, which is enough because one side is always a type name
// or a root's name in plain ASCII.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// Gives -1 for any other character. ParseDword uses it for decimal digits too and refuses those
// too large for the base.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Highest digit first, padded with zeros: 0x1f with 4 digits is taken at shifts 12, 8, 4 and 0 and
// gives "001f".
void AppendHex(unsigned value, int digits, std::string* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out->push_back(kDigits[(value >> shift) & 0xF]);
}

std::string HexOf(const std::vector<BYTE>& data) {
  std::string out;
  for (const BYTE b : data) AppendHex(b, 2, &out);
  return out;
}

// Two hexadecimal digits a byte; spaces and tabs between bytes are allowed.
bool ParseHex(std::string_view text, std::vector<BYTE>* data, std::string* error) {
  data->clear();
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
      continue;
    }
    const int hi = HexDigit(text[i]);
    // A missing second digit counts as -1, and so does a blank, so the two digits of a byte must
    // stand together: "00 1a" and "001a" give the same two bytes, "0 1a" fails. Empty text is
    // valid and gives no bytes.
    const int lo = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
    if (hi < 0 || lo < 0) {
      *error = "binary data must be pairs of hexadecimal digits";
      return false;
    }
    data->push_back(static_cast<BYTE>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

bool ParseDword(std::string_view text, DWORD* value, std::string* error) {
  unsigned long long number = 0;
  size_t i = 0;
  int base = 10;
  // A bare "0x" is too short for this test, stays decimal and fails at the "x". So only empty text
  // can meet the next check.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  if (i == text.size()) {
    *error = "a DWORD must be a number (decimal, or hexadecimal after 0x)";
    return false;
  }
  for (; i < text.size(); ++i) {
    const int digit = HexDigit(text[i]);
    // HexDigit accepts a to f, so the comparison with the base is what refuses "2a" as a decimal
    // number.
    if (digit < 0 || digit >= base) {
      *error = "a DWORD must be a number (decimal, or hexadecimal after 0x)";
      return false;
    }
    number = number * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    // Tested after each digit, so number stays far below the 64-bit limit and a long row of digits
    // cannot wrap into range. 4294967296 is refused at its last digit.
    if (number > 0xFFFFFFFFull) {
      *error = "a DWORD must lie between 0 and 4294967295";
      return false;
    }
  }
  *value = static_cast<DWORD>(number);
  return true;
}

// Copies in the machine's byte order, which FormatPlainData undoes with the same memcpy; on a
// little-endian machine 42 becomes 2a 00 00 00.
std::vector<BYTE> DwordBytes(DWORD value) {
  std::vector<BYTE> data(sizeof(value));
  std::memcpy(data.data(), &value, sizeof(value));
  return data;
}

// Splits each unit by value, so the result does not depend on the machine's byte order. No
// terminator is added: "ab" gives 61 00 62 00.
std::vector<BYTE> Utf16LeBytes(std::u16string_view text) {
  std::vector<BYTE> data;
  for (const char16_t unit : text) {
    data.push_back(static_cast<BYTE>(unit & 0xFF));
    data.push_back(static_cast<BYTE>(unit >> 8));
  }
  return data;
}

std::u16string TextOfBytes(const std::vector<BYTE>& data) {
  std::u16string text(data.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  return text;
}

// The halves of a surrogate pair, high first; each half alone has no UTF-8 form.
bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The text in double quotes, escaped so that every UTF-16 unit comes back.
std::string Quote(std::u16string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'"' || c == u'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == u'\n') {
      // A bare line feed would cut the value in two, since ParseFile splits the text into lines
      // before it looks at quotes.
      out += "\\n";
    } else if (c == u'\r') {
      out += "\\r";
    } else if (c == u'\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u";
      AppendHex(c, 4, &out);
    } else if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
      // Both halves are converted together, D83D DE00 to one four-byte UTF-8 character, and the
      // extra step skips the low half.
      out += Utf16ToUtf8(text.substr(i, 2));
      ++i;
    } else if (IsHigh(c) || IsLow(c)) {  // unpaired: no UTF-8 form
      out += "\\u";
      AppendHex(c, 4, &out);
    } else {
      out += Utf16ToUtf8(text.substr(i, 1));
    }
  }
  out.push_back('"');
  return out;
}

void SkipSpaces(std::string_view text, size_t* i) {
  while (*i < text.size() && (text[*i] == ' ' || text[*i] == '\t')) ++*i;
}

// Reads a quoted text from text[*i] (the opening quote) and moves past it.
bool Unquote(std::string_view text, size_t* i, std::u16string* out, std::string* error) {
  // *i moves only on success; after a failure out may hold part of the text.
  out->clear();
  if (*i >= text.size() || text[*i] != '"') {
    *error = "a quoted text (\"...\") is expected";
    return false;
  }
  std::string literal;  // UTF-8 bytes not yet converted
  const auto flush = [&] {
    *out += Utf8ToUtf16(literal);
    literal.clear();
  };
  for (size_t j = *i + 1; j < text.size(); ++j) {
    const char c = text[j];
    if (c == '"') {
      flush();
      *i = j + 1;
      return true;
    }
    if (c != '\\') {
      literal.push_back(c);
      continue;
    }
    // A backslash at the very end escapes nothing and is reported as a missing closing quote.
    if (++j >= text.size()) break;
    switch (text[j]) {
      case '\\': literal.push_back('\\'); break;
      case '"': literal.push_back('"'); break;
      case 'n': literal.push_back('\n'); break;
      case 'r': literal.push_back('\r'); break;
      case 't': literal.push_back('\t'); break;
      case 'u': {
        unsigned unit = 0;
        for (int k = 1; k <= 4; ++k) {
          // j stands on the "u", so the digits are at j + 1 to j + 4; a text that ends early
          // counts as a wrong digit.
          const int digit = j + k < text.size() ? HexDigit(text[j + k]) : -1;
          if (digit < 0) {
            *error = "\\u must be followed by four hexadecimal digits";
            return false;
          }
          unit = unit * 16 + static_cast<unsigned>(digit);
        }
        flush();
        out->push_back(static_cast<char16_t>(unit));
        // Stops on the last digit, as the loop's own step moves past it.
        j += 4;
        break;
      }
      default:
        *error = std::string("unknown escape \\") + text[j];
        return false;
    }
  }
  *error = "the quoted text has no closing quote";
  return false;
}

// The length of the root's name that opens a key path ("HKCU", "HKLM" or
// their long forms, followed by "\\", "/" or the end), with that root; 0
// when the path names none.
size_t RootPrefixLength(std::string_view text, RegistryRoot* root) {
  static const struct {
    const char* prefix;
    RegistryRoot root;
  } kPrefixes[] = {{"HKEY_CURRENT_USER", RegistryRoot::kCurrentUser}, {"HKCU", RegistryRoot::kCurrentUser},
                   {"HKEY_LOCAL_MACHINE", RegistryRoot::kLocalMachine}, {"HKLM", RegistryRoot::kLocalMachine}};
  for (const auto& entry : kPrefixes) {
    const size_t length = std::strlen(entry.prefix);
    // The name must fill the whole first level: "HKLM" and "hkcu/A" match, "HKCUx" is an ordinary
    // key name. The size is compared first so that text[length] exists when it is read.
    if (StartsWithNoCase(text, entry.prefix) && (text.size() == length || text[length] == '\\' || text[length] == '/')) {
      *root = entry.root;
      return length;
    }
  }
  return 0;
}

// Also drops a carriage return, so files with CRLF line ends read the same.
std::string_view Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t' || text[begin] == '\r')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) --end;
  return text.substr(begin, end - begin);
}

// "type:data" or "-" after the "=".
bool ParseValueData(std::string_view text, ValueLine* line, std::string* error) {
  text = Trim(text);
  if (text == "-") {
    line->remove = true;
    return true;
  }
  // The first colon divides, so later ones belong to the data, as in string:"a:b".
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    *error = "the value must be written type:data (string, dword, binary or raw(N)) or -";
    return false;
  }
  const std::string_view type_text = Trim(text.substr(0, colon));
  const std::string_view data = Trim(text.substr(colon + 1));
  StoredValue& value = line->value;
  if (StartsWithNoCase(type_text, "raw(") && type_text.back() == ')') {
    DWORD type = 0;
    // Takes what lies between the brackets: "raw(7)" has 6 characters, so 1 is taken from position
    // 4, "7". For "raw()" that is empty, which ParseDword refuses.
    if (!ParseDword(type_text.substr(4, type_text.size() - 5), &type, error)) {
      *error = "raw(N) needs a type number N";
      return false;
    }
    value.type = type;
    // The bytes are not compared with the type here. That lets data of an unfitting length, which
    // FormatValueLine writes as raw, be read back.
    return ParseHex(data, &value.data, error);
  }
  if (!ParseTypeName(type_text, &value.type)) {
    *error = "unknown type '" + std::string(type_text) + "' (string, dword, binary or raw(N))";
    return false;
  }
  if (value.type == kString) {
    size_t i = 0;
    std::u16string text16;
    if (!Unquote(data, &i, &text16, error)) return false;
    // The data was trimmed, so the closing quote must be its last character.
    if (i != data.size()) {
      *error = "nothing may follow the closing quote";
      return false;
    }
    value.data = Utf16LeBytes(text16);
    return true;
  }
  return ParseCommandLineData(value.type, data, &value.data, error);
}

}  // namespace

std::string TypeName(DWORD type) {
  switch (type) {
    case kString: return "string";
    case kDword: return "dword";
    case kBinary: return "binary";
    default: return "";
  }
}

// Binary data fits at any length, a string at an even one including 0, a DWORD only at four bytes.
// The empty result for a three-byte string makes FormatValueLine use raw, where the text form
// would drop a byte.
std::string TypedName(const StoredValue& value) {
  if (value.type == kString && value.data.size() % 2 != 0) return "";
  if (value.type == kDword && value.data.size() != sizeof(DWORD)) return "";
  return TypeName(value.type);
}

// Accepts the registry's own names as well, in any case: "dword" and "reg_dword" are the same.
// *type is untouched on failure.
bool ParseTypeName(std::string_view text, DWORD* type) {
  static const struct {
    const char* name;
    const char* store_name;
    DWORD type;
  } kTypes[] = {{"string", "REG_SZ", kString}, {"dword", "REG_DWORD", kDword}, {"binary", "REG_BINARY", kBinary}};
  for (const auto& entry : kTypes) {
    if (EqualNoCase(text, entry.name) || EqualNoCase(text, entry.store_name)) {
      *type = entry.type;
      return true;
    }
  }
  return false;
}

// False means that no level is left after the root. *root is set even then, and RunSettingsCommand
// relies on that to list a bare "HKLM".
bool ParseKeyPath(std::string_view text, RegistryRoot* root, std::u16string* path) {
  *root = RegistryRoot::kCurrentUser;
  text.remove_prefix(RootPrefixLength(text, root));
  path->clear();
  for (const char16_t c : Utf8ToUtf16(text)) {
    if (c == u'\\' || c == u'/') {
      // Either slash becomes one backslash, and leading or repeated ones are dropped; a trailing
      // one is removed after the loop. "HKCU//A/\B/" becomes "A\B".
      if (!path->empty() && path->back() != u'\\') path->push_back(u'\\');
    } else {
      path->push_back(c);
    }
  }
  if (!path->empty() && path->back() == u'\\') path->pop_back();
  return !path->empty();
}

std::string FormatKeyPath(RegistryRoot root, std::u16string_view path) {
  const std::string text = Utf16ToUtf8(path);
  if (root == RegistryRoot::kLocalMachine) return "HKLM\\" + text;
  // A user key whose first level reads as a root's name keeps the user
  // root's own prefix, or it would be read back as the key below that root.
  RegistryRoot named = RegistryRoot::kCurrentUser;
  // The user key HKLM\X is written as HKCU\HKLM\X; reading strips only the first root name, so the
  // path comes back whole.
  return (RootPrefixLength(text, &named) != 0 ? "HKCU\\" : "") + text;
}

// A string is taken literally: a backslash followed by n stays two characters, unlike in a file.
bool ParseCommandLineData(DWORD type, std::string_view text, std::vector<BYTE>* data, std::string* error) {
  data->clear();
  if (type == kString) {
    *data = Utf16LeBytes(Utf8ToUtf16(text));
    return true;
  }
  if (type == kDword) {
    DWORD number = 0;
    if (!ParseDword(text, &number, error)) return false;
    *data = DwordBytes(number);
    return true;
  }
  if (type == kBinary) return ParseHex(text, data, error);
  *error = "unsupported type";
  return false;
}

std::string FormatPlainData(const StoredValue& value) {
  const std::string type = TypedName(value);
  if (type == "string") return Utf16ToUtf8(TextOfBytes(value.data));
  if (type == "dword") {
    DWORD number = 0;
    // TypedName returned "dword" only for exactly four bytes, so the copy cannot read past the
    // data.
    std::memcpy(&number, value.data.data(), sizeof(number));
    return std::to_string(number);
  }
  // Reached by binary data and by data TypedName has no name for; the output does not tell them
  // apart.
  return HexOf(value.data);
}

std::string FormatValueLine(std::u16string_view name, const StoredValue& value) {
  const std::string type = TypedName(value);
  const std::string line = Quote(name) + " = ";
  if (type == "string") return line + "string:" + Quote(TextOfBytes(value.data));
  if (type.empty()) return line + "raw(" + std::to_string(value.type) + "):" + HexOf(value.data);
  // Only dword and binary get here, whose plain form is also what ParseValueData reads back.
  return line + type + ":" + FormatPlainData(value);
}

// An empty list gives the header alone, which still creates the key when imported.
std::string FormatSection(RegistryRoot root, std::u16string_view path,
                          const std::vector<std::pair<std::u16string, StoredValue>>& values) {
  std::string out = "[" + FormatKeyPath(root, path) + "]\n";
  for (const auto& [name, value] : values) out += FormatValueLine(name, value) + "\n";
  return out;
}

bool ParseFile(std::string_view text, std::vector<KeySection>* sections, std::string* error) {
  sections->clear();
  int number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line needs no line feed; start then moves past the size and ends the loop.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trim(text.substr(start, end - start));
    start = end + 1;
    ++number;
    std::string reason;
    // Skipped lines have been counted already, so the numbers in messages match the file.
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      KeySection section;
      section.line = number;
      // A lone "[" fails the test of the last character, so size() - 2 is never computed for a
      // line of one character.
      if (line.back() != ']' || !ParseKeyPath(line.substr(1, line.size() - 2), &section.root, &section.path)) {
        *error = "line " + std::to_string(number) + ": a key line must be [key path]";
        sections->clear();
        return false;
      }
      // A key named twice gives two sections in file order; they are not merged.
      sections->push_back(std::move(section));
      continue;
    }
    ValueLine value;
    value.line = number;
    size_t i = 0;
    // Each step runs only if the one before succeeded, so reason keeps the first fault found, and
    // sections->back() below has a section to refer to.
    bool ok = !sections->empty();
    if (!ok) reason = "a value comes before any [key] line";
    if (ok) ok = Unquote(line, &i, &value.name, &reason);
    if (ok) {
      SkipSpaces(line, &i);
      ok = i < line.size() && line[i] == '=';
      if (!ok) reason = "\"=\" is expected after the value's name";
    }
    if (ok) ok = ParseValueData(line.substr(i + 1), &value, &reason);
    if (!ok) {
      *error = "line " + std::to_string(number) + ": " + reason;
      // Emptied on failure, so a caller never sees half a file.
      sections->clear();
      return false;
    }
    sections->back().values.push_back(std::move(value));
  }
  return true;
}

}  // namespace settings_text
