// Small read-outs of files for tests: the whole content and the permission
// bits, read with the C++ library and the OS directly, not through the code
// under test.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The permission bits, or 0xFFFFFFFF when the path cannot be described.
inline uint32_t FileModeBits(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFFFFF;
}
