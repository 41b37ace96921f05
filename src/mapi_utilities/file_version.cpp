#include "mapi_utilities/file_version.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "mapi/exports/mapi_version_note.h"
#include "utilities/core/function_frame.h"

namespace {
constexpr DWORD kErrorResourceNameNotFound = 1814;
}

HRESULT GetFileVersion(const char* path, FileVersion* version) {
  FRAME_BEGIN("GetFileVersion", TRACE_CAT_GENERIC);
  if (version != nullptr) *version = FileVersion{};
  FRAME_CHECK_ARG(path != nullptr && version != nullptr);
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) FRAME_FAIL(HresultFromErrno(errno));
  std::string bytes;
  char chunk[65536];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) bytes.append(chunk, got);
  std::fclose(file);
  // The note's header: name size, text size, type and the owner name.
  VersionNote header{8, 32, kVersionNoteType, "Vorlix", ""};
  const size_t header_size = offsetof(VersionNote, text);
  const size_t at = bytes.find(std::string_view(reinterpret_cast<const char*>(&header), header_size));
  if (at == std::string::npos || bytes.size() - at < sizeof(VersionNote)) {
    FRAME_FAIL(HRESULT_FROM_WIN32(kErrorResourceNameNotFound));
  }
  char text[33] = {};
  std::memcpy(text, bytes.data() + at + header_size, 32);
  FileVersion read;
  if (std::sscanf(text, "%u.%u.%u.%u", &read.major, &read.minor, &read.build, &read.revision) != 4) {
    FRAME_FAIL(HRESULT_FROM_WIN32(kErrorResourceNameNotFound));
  }
  *version = read;
  FRAME_RETURN();
}
