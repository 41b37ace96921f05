// Where the Windows time zones come from. Windows keeps them in the registry
// under "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones"; here a
// source hands out the same keys and typed values: one key per zone ("Display",
// "TZI") and its optional subkey "Dynamic DST" ("FirstEntry", "LastEntry" and
// one value per year). The process default reads the zone data file generated
// from tzdata at build time; tests install zones of their own.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/hresult.h"
#include "platform/registry.h"

struct WindowsZoneValue {
  RegistryValueType type = RegistryValueType::kBinary;
  std::u16string text;      // kString
  std::vector<BYTE> bytes;  // kBinary
  DWORD number = 0;         // kDword

  static WindowsZoneValue String(std::u16string text);
  static WindowsZoneValue Binary(std::vector<BYTE> bytes);
  static WindowsZoneValue Dword(DWORD number);
};

// Key and value names compare without regard to case, as in the registry.
bool ZoneNamesEqual(std::u16string_view first, std::u16string_view second);

// The values of one key; names compare without regard to case.
class WindowsZoneKey {
 public:
  // Null when the key has no value of that name.
  const WindowsZoneValue* Find(std::u16string_view name) const;
  // Adds a value, or replaces the one of the same name.
  void Set(std::u16string_view name, WindowsZoneValue value);
  const std::vector<std::pair<std::u16string, WindowsZoneValue>>& values() const { return values_; }

 private:
  std::vector<std::pair<std::u16string, WindowsZoneValue>> values_;
};

class WindowsZoneSource {
 public:
  virtual ~WindowsZoneSource() = default;
  // A key by its path below the zone database: a key name ("Pacific Standard
  // Time") or a key name, "\\" and a subkey name. S_OK with the key's values,
  // S_FALSE when there is no such key, an error when the source cannot be read.
  virtual HRESULT OpenKey(std::u16string_view path, WindowsZoneKey* key) = 0;
};

// The source in use: the installed one, else the process default.
WindowsZoneSource* GetWindowsZoneSource();
// Installs a source (tests); null restores the default. It must outlive its use.
void SetWindowsZoneSource(WindowsZoneSource* source);
