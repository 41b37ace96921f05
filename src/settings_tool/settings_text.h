// The text form of settings that mivex-settings exports, imports and lists:
// a plain format a person can edit and a configuration tool can write.
//
//   # A comment: lines starting with '#' or ';' and blank lines are skipped.
//   [Software\Vorlix\Vorlix Calvane Migration\Other]
//   "ApiBaseUrl" = string:"https://api.example.com"
//   "Retries" = dword:5
//   "Blob" = binary:00 1a ff
//   "Other" = raw(7):610062000000
//   "Old" = -
//
// A line in brackets opens a key (levels separated by "\" or "/"; a leading
// "HKCU\" or "HKEY_CURRENT_USER\" names the user root, which is the default,
// "HKLM\" or "HKEY_LOCAL_MACHINE\" the machine root). The lines after it set
// that key's values: a quoted name, "=", then the type and the data:
// string:"text"  (escapes \\ \" \n \r \t and \uXXXX, one UTF-16 unit)
// dword:N        (decimal, or hexadecimal after "0x"; 0 to 4294967295)
// binary:HEX     (two hexadecimal digits a byte, spaces allowed, empty for none)
// raw(T):HEX     (any other type number T, or data its type cannot hold)
// and "-" removes the value on import. Spaces around "=" and ":" are allowed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace settings_text {

// A value as the store keeps it: its type number and its bytes.
struct StoredValue {
  DWORD type = 0;
  std::vector<BYTE> data;
};

// One value line of a file: a value to store, or one to remove.
struct ValueLine {
  std::u16string name;
  bool remove = false;
  StoredValue value;
  int line = 0;  // 1-based line number in the file
};

struct KeySection {
  RegistryRoot root = RegistryRoot::kCurrentUser;
  std::u16string path;  // levels separated by "\"
  std::vector<ValueLine> values;
  int line = 0;
};

// The type's name in the format ("string", "dword", "binary"), or "" for a
// type only the raw form carries.
std::string TypeName(DWORD type);
// The value's type name when its data fits its type (a string of whole
// UTF-16 units, a DWORD of four bytes, binary data), or "" for data only the
// raw form carries.
std::string TypedName(const StoredValue& value);
// Parses "string", "dword" or "binary" (or the store's names "REG_SZ",
// "REG_DWORD", "REG_BINARY"), without regard to case.
bool ParseTypeName(std::string_view text, DWORD* type);

// A key argument or section name: the root from its prefix and the path with
// "\" between levels, empty levels dropped. False for an empty path.
bool ParseKeyPath(std::string_view text, RegistryRoot* root, std::u16string* path);
// The key as written in a section line, with the "HKLM\" prefix for the
// machine root, and "HKCU\" for a user key whose first level reads as a
// root's name (so that ParseKeyPath gives the same root and path back).
std::string FormatKeyPath(RegistryRoot root, std::u16string_view path);

// The data of a value given on the command line as text of the type: the
// string as it stands, a DWORD number, binary in hexadecimal. False with the
// reason when the text is no value of that type.
bool ParseCommandLineData(DWORD type, std::string_view text, std::vector<BYTE>* data, std::string* error);
// The value as the "get" command prints it: a string's text, a DWORD in
// decimal, other data in hexadecimal.
std::string FormatPlainData(const StoredValue& value);

// One value line: "\"name\" = type:data".
std::string FormatValueLine(std::u16string_view name, const StoredValue& value);
// "[key]" and its value lines.
std::string FormatSection(RegistryRoot root, std::u16string_view path,
                          const std::vector<std::pair<std::u16string, StoredValue>>& values);

// Parses a whole file. False with "line N: reason" for the first line that
// cannot be read; nothing is returned then.
bool ParseFile(std::string_view text, std::vector<KeySection>* sections, std::string* error);

}  // namespace settings_text
