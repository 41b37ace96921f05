/*
 * Reads and writes a text form of registry keys. A bracketed line opens a key, the name=value
 * lines after it fill that key, and a prefix on each value tells its type. Parse and Format
 * translate between the text and a key list, while OpenKey parses the file on first use and
 * answers lookups from the list it keeps.
 */
#include "utilities/windows_zone_file.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/code_page.h"
#include "platform/known_folders.h"

namespace {

constexpr std::string_view kStringPrefix = "sz:";
constexpr std::string_view kBinaryPrefix = "hex:";
constexpr std::string_view kDwordPrefix = "dword:";

// Lower-case digits are refused; FormatValue writes upper case, so its output reads back.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two digits make one byte: "0AFF" gives 10 (0 * 16 + 10) and 255 (15 * 16 + 15). An odd number of
// digits is refused, while an empty text is a valid value of no bytes.
bool ParseHex(std::string_view text, std::vector<BYTE>* bytes) {
  if (text.size() % 2 != 0) return false;
  bytes->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes->push_back(static_cast<BYTE>(high * 16 + low));
  }
  return true;
}

bool ParseValue(std::string_view text, WindowsZoneValue* value) {
  if (text.starts_with(kStringPrefix)) {
    *value = WindowsZoneValue::String(Utf8ToUtf16(text.substr(kStringPrefix.size())));
    return true;
  }
  if (text.starts_with(kBinaryPrefix)) {
    std::vector<BYTE> bytes;
    if (!ParseHex(text.substr(kBinaryPrefix.size()), &bytes)) return false;
    *value = WindowsZoneValue::Binary(std::move(bytes));
    return true;
  }
  if (text.starts_with(kDwordPrefix)) {
    text.remove_prefix(kDwordPrefix.size());
    DWORD number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The number is decimal and has to fill the whole text: "12x" stops at the x and is refused,
    // as are an empty text and 4294967296, which does not fit a DWORD.
    if (error != std::errc() || end != text.data() + text.size()) return false;
    *value = WindowsZoneValue::Dword(number);
    return true;
  }
  return false;
}

void FormatValue(const WindowsZoneValue& value, std::string* out) {
  switch (value.type) {
    case RegistryValueType::kString:
      *out += kStringPrefix;
      *out += Utf16ToUtf8(value.text);
      break;
    case RegistryValueType::kDword:
      *out += kDwordPrefix;
      *out += std::to_string(value.number);
      break;
    case RegistryValueType::kBinary:
    // Any type other than string and dword is written as its bytes, and so reads back as binary.
    default:
      *out += kBinaryPrefix;
      // The high half comes first, as ParseHex expects: 0x3C becomes "3C".
      for (const BYTE byte : value.bytes) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        *out += kDigits[byte >> 4];
        *out += kDigits[byte & 0x0F];
      }
      break;
  }
}

}  // namespace

HRESULT WindowsZoneFile::Parse(std::string_view text, WindowsZoneKeyList* keys) {
  if (keys == nullptr) return E_INVALIDARG;
  // Filled apart from the caller's list, so a text refused at a late line leaves *keys as it was.
  WindowsZoneKeyList parsed;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack its line break.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Lines ending in CR LF are taken too; without this the CR would end up in the value or hide
    // the closing bracket.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // Three characters are the least for a path of one character, so "[]" is refused.
      if (line.size() < 3 || line.back() != ']') return E_FAIL;
      parsed.emplace_back(Utf8ToUtf16(line.substr(1, line.size() - 2)), WindowsZoneKey());
      continue;
    }
    // The first equals sign splits the line, so a value may hold more of them: "a=sz:b=c" is the
    // name a with the text "b=c".
    const size_t equals = line.find('=');
    WindowsZoneValue value;
    // A value line before any bracketed line has no key to go to and fails the whole text, as does
    // an empty name.
    if (parsed.empty() || equals == std::string_view::npos || equals == 0 ||
        !ParseValue(line.substr(equals + 1), &value)) {
      return E_FAIL;
    }
    parsed.back().second.Set(Utf8ToUtf16(line.substr(0, equals)), std::move(value));
  }
  *keys = std::move(parsed);
  return S_OK;
}

std::string WindowsZoneFile::Format(const WindowsZoneKeyList& keys, std::string_view comment) {
  std::string out;
  // Split into lines so that each gets its own semicolon; an unmarked second line would be read by
  // Parse as a key or value.
  std::istringstream comment_lines{std::string(comment)};
  for (std::string line; std::getline(comment_lines, line);) {
    out += "; ";
    out += line;
    out += '\n';
  }
  for (const auto& [path, key] : keys) {
    out += '[';
    out += Utf16ToUtf8(path);
    out += "]\n";
    for (const auto& [name, value] : key.values()) {
      out += Utf16ToUtf8(name) + "=";
      FormatValue(value, &out);
      out += "\n";
    }
  }
  return out;
}

HRESULT WindowsZoneFile::OpenKey(std::u16string_view path, WindowsZoneKey* key) {
  if (key == nullptr) return E_INVALIDARG;
  // Threads that arrive together wait for one load. Its result is kept with the keys, so a missing
  // or malformed file gives the same failure on each later call and is not read again.
  std::call_once(loaded_, [this] {
    std::ifstream file(path_, std::ios::binary);
    if (!file) {
      load_result_ = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      return;
    }
    std::ostringstream text;
    text << file.rdbuf();
    load_result_ = Parse(text.str(), &keys_);
  });
  if (FAILED(load_result_)) return load_result_;
  for (const auto& [key_path, values] : keys_) {
    // The first match in file order wins, so a later section with an equal path is not reached.
    if (ZoneNamesEqual(key_path, path)) {
      *key = values;
      return S_OK;
    }
  }
  // S_FALSE passes SUCCEEDED, so a caller has to compare with S_OK before using *key, which is
  // left unchanged here.
  return S_FALSE;
}

std::string DefaultWindowsZoneFilePath() {
  std::string folder;
  // Without the folder, the bare file name is returned, which opens relative to the current
  // directory.
  if (FAILED(GetKnownFolderPath(KnownFolder::kProgram, &folder))) return std::string(kWindowsZoneFileName);
  return JoinPath(folder, kWindowsZoneFileName);
}
