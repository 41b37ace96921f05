#include "mapi_utilities/file_version.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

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
  // The note lies near the start of a library, in front of its code: the
  // file is read in chunks only as far as the note, holding no more than the
  // part where a header may still begin.
  VersionNote header{8, 32, kVersionNoteType, "Vorlix", ""};
  const size_t header_size = offsetof(VersionNote, text);
  const std::string_view wanted(reinterpret_cast<const char*>(&header), header_size);
  std::string bytes;
  size_t at = std::string::npos;
  char chunk[65536];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
    bytes.append(chunk, got);
    if (at == std::string::npos) {
      at = bytes.find(wanted);
      if (at == std::string::npos) {
        if (bytes.size() >= header_size) bytes.erase(0, bytes.size() - (header_size - 1));
        continue;
      }
    }
    if (bytes.size() - at >= sizeof(VersionNote)) break;
  }
  std::fclose(file);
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
