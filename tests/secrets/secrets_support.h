// Settings roots for the secret tests: the fixture's own root, further roots
// in the same temporary folder, and byte-exact snapshots of files.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/data_protection.h"
#include "platform/registry.h"
#include "support/temp_settings.h"

// Whole file content; "<missing>" when it cannot be read.
inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes, mode_t mode = 0600) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  chmod(path.c_str(), mode);
}

class SecretsTest : public TempSettingsTest {
 protected:
  // Moves the user root into <folder>/<name>/registry (its own key beside it).
  void UseRoot(const std::string& name) {
    SetRegistryFileForTesting(RegistryRoot::kCurrentUser, root_ + "/" + name + "/registry");
  }
  static std::string KeyPath() {
    std::string path;
    EXPECT_EQ(S_OK, GetDataProtectionKeyPath(&path));
    return path;
  }
  static std::string SettingsPath() {
    std::string path;
    EXPECT_EQ(S_OK, GetRegistryFilePath(RegistryRoot::kCurrentUser, &path));
    return path;
  }
};
