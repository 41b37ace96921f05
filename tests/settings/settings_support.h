// The settings command run in the test's process against a settings store of
// temporary files, and the store's raw values for comparisons.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/registry.h"
#include "settings_tool/settings_command.h"
#include "support/temp_settings.h"

// The exit code starts at -1, so a result that no run has filled in does not pass for an exit code
// of 0.
struct CommandResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class SettingsCommandTest : public TempSettingsTest {
 protected:
  // Input and both outputs are string streams, so the command meets end of input once the given
  // text is used up.
  CommandResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out, err;
    CommandResult result;
    result.exit_code = RunSettingsCommand(args, in, out, err);
    result.out = out.str();
    result.err = err.str();
    return result;
  }

  std::string UserFile() const { return root_ + "/user/registry"; }
  std::string MachineFile() const { return root_ + "/machine/registry"; }

  // A file that cannot be opened reads as "", the same as an empty one. Binary mode keeps line
  // endings as they are.
  static std::string ReadText(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
  }
  // Replaces the whole file and reports no failure.
  static void WriteText(const std::string& path, const std::string& text) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream << text;
  }
};

// A value as the store holds it.
struct RawValue {
  DWORD type = 0;
  std::vector<BYTE> data;
  // The same bytes under another type count as a different value.
  bool operator==(const RawValue&) const = default;
};

// Returns the first error met; when the key cannot be opened, *value stays as the caller had it.
inline DWORD ReadRaw(RegistryRoot root, std::u16string_view path, std::u16string_view name, RawValue* value) {
  RegistryKey key;
  DWORD error = RegistryKey::Open(root, path, &key);
  if (error == ERROR_SUCCESS) error = key.QueryRawValue(name, &value->type, &value->data);
  return error;
}
