// The settings store: keys of typed values (DWORD, string, binary) under a user
// root and a read-only machine root, one file per root, rewritten atomically
// and readable by concurrent processes. Results are Windows error numbers
// (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND for a missing key or value,
// ERROR_DATATYPE_MISMATCH for a value of another type, ERROR_ACCESS_DENIED
// for writes to the machine root).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hresult.h"

enum class RegistryRoot { kCurrentUser, kLocalMachine };

// The types the typed accessors handle; raw values may carry any number.
enum class RegistryValueType : DWORD { kString = 1, kBinary = 3, kDword = 4 };

// Key paths use "\\" between levels, as the settings are named
// ("Software\\Vorlix\\Vorlix Calvane Migration\\Tracing"); names compare
// without regard to case.
class RegistryKey {
 public:
  RegistryKey();
  ~RegistryKey();
  RegistryKey(RegistryKey&&) noexcept;
  RegistryKey& operator=(RegistryKey&&) noexcept;

  // Opens an existing key (a snapshot of the root file is read).
  static DWORD Open(RegistryRoot root, std::u16string_view path, RegistryKey* out);
  // Opens or creates a key of the user root for writing.
  static DWORD Create(RegistryRoot root, std::u16string_view path, RegistryKey* out);

  bool IsOpen() const;
  void Close();

  DWORD QueryType(std::u16string_view name, RegistryValueType* type) const;
  DWORD QueryDword(std::u16string_view name, DWORD* value) const;
  DWORD QueryString(std::u16string_view name, std::u16string* value) const;
  DWORD QueryBinary(std::u16string_view name, std::vector<BYTE>* value) const;
  // The value's type number and its bytes exactly as stored, whatever the
  // type (a string's UTF-16LE code units, a DWORD's four bytes, ...).
  DWORD QueryRawValue(std::u16string_view name, DWORD* type, std::vector<BYTE>* data) const;

  DWORD SetDword(std::u16string_view name, DWORD value);
  DWORD SetString(std::u16string_view name, std::u16string_view value);
  DWORD SetBinary(std::u16string_view name, const std::vector<BYTE>& value);
  // Stores any bytes under any type number, kept exactly. The typed getters
  // answer ERROR_DATATYPE_MISMATCH for data their type cannot hold (a DWORD of
  // another size than four bytes, a string of an odd byte count).
  DWORD SetRawValue(std::u16string_view name, DWORD type, const std::vector<BYTE>& data);
  DWORD DeleteValue(std::u16string_view name);
  // The names of the key's values as stored (their case kept), in the order
  // of their lower-case forms.
  DWORD ListValueNames(std::vector<std::u16string>* names) const;
  // The key's path as stored (levels joined by "\\").
  std::u16string Path() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The names of the keys one level below a key (an empty path: the root's
// top keys), their case kept, in the order of their lower-case forms.
// A level named only on the way to a deeper key counts as a key here.
// ERROR_FILE_NOT_FOUND when there is no such key (or no file for the root).
DWORD RegistryListSubKeys(RegistryRoot root, std::u16string_view path, std::vector<std::u16string>* names);

// One change of a batch (RegistryApplyChanges).
struct RegistryChange {
  enum class Kind { kCreateKey, kSetValue, kDeleteValue };
  Kind kind = Kind::kSetValue;
  std::u16string key_path;
  std::u16string name;      // kSetValue, kDeleteValue
  DWORD type = 0;           // kSetValue
  std::vector<BYTE> data;   // kSetValue
};

// Applies the changes in order in one locked rewrite of the root's file, so
// that readers see all of them or none: keys (and their missing levels) are
// created, values stored, and values deleted where they exist. Only the user
// root takes changes (ERROR_ACCESS_DENIED otherwise).
DWORD RegistryApplyChanges(RegistryRoot root, const std::vector<RegistryChange>& changes);

// Deletes a key of the user root with all its values and sub-keys.
DWORD RegistryDeleteTree(RegistryRoot root, std::u16string_view path);

// The file that holds a root (the user root under $XDG_CONFIG_HOME/vorlix-calvane,
// the machine root under /etc/vorlix-calvane).
HRESULT GetRegistryFilePath(RegistryRoot root, std::string* path);
// Points a root at another file (tests); an empty path restores the default.
void SetRegistryFileForTesting(RegistryRoot root, const std::string& path);
