#include "mapi/pst/pst_file_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mapi/objects/mapi_types.h"
#include "mapi/mime/rtf_decompress.h"
#include "platform/source_results.h"

namespace {

uint64_t ReadLe(const uint8_t* data, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) value |= static_cast<uint64_t>(data[i]) << (8 * i);
  return value;
}

bool Writable(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return false;
  return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && ::access(path.c_str(), W_OK) == 0;
}

}  // namespace

HRESULT CheckPstHeader(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? MAPI_E_NOT_FOUND : HresultFromErrno(errno);
  struct stat info;
  uint8_t header[0xC0] = {};
  ssize_t got = 0;
  HRESULT hr = S_OK;
  if (::fstat(fd, &info) != 0) {
    hr = HresultFromErrno(errno);
  } else {
    size_t total = 0;
    while (total < sizeof(header) && (got = ::read(fd, header + total, sizeof(header) - total)) > 0) {
      total += static_cast<size_t>(got);
    }
    if (got < 0) hr = HresultFromErrno(errno);
    else if (total < sizeof(header) || std::memcmp(header, "!BDN", 4) != 0) hr = MAPI_E_CORRUPT_DATA;
  }
  ::close(fd);
  if (FAILED(hr)) return hr;
  // An offline store shares the format but holds a server mailbox's cache;
  // it is refused by name, never as a damaged or protected file.
  if (header[8] == 'S' && header[9] == 'O') return HR_PST_OFFLINE_STORE;
  // wVer 14 and 15 are ANSI files (4-byte offsets), 23 and up Unicode.
  const uint64_t version = ReadLe(header + 10, 2);
  uint64_t end_of_file = 0;
  if (version == 14 || version == 15) end_of_file = ReadLe(header + 0xA8, 4);
  else if (version >= 23) end_of_file = ReadLe(header + 0xB8, 8);
  else return MAPI_E_CORRUPT_DATA;
  // A file shorter than its end-of-file offset has lost its end (a copy or
  // transfer cut short): it is read as far as it goes, and what lay past
  // its end fails when read.
  if (end_of_file < sizeof(header)) return MAPI_E_CORRUPT_DATA;
  return S_OK;
}

HRESULT CheckPstWritable(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  if (!Writable(path) || !Writable(folder)) return E_ACCESSDENIED;
  return S_OK;
}

uint32_t PstPasswordCrc(const std::string& ansi_password) { return CompressedRtfCrc(ansi_password); }
