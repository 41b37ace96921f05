// The version note read from a library file: wherever the note lies (at the
// start, across the reader's chunk boundary, far into the file), the first
// note decides, and a file without a whole note has no version.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "mapi/exports/mapi_version_note.h"
#include "mapi_utilities/file_version.h"

namespace {

namespace fs = std::filesystem;

std::string Note(const char* text) {
  VersionNote note{8, 32, kVersionNoteType, "Vorlix", ""};
  // A text of the whole field's length is kept without its terminator.
  std::memcpy(note.text, text, std::min(std::strlen(text), sizeof(note.text)));
  return std::string(reinterpret_cast<const char*>(&note), sizeof(note));
}

TEST(FileVersionTest, TheFirstWholeNoteAnywhereInTheFileGivesTheVersion) {
  const fs::path folder = fs::temp_directory_path() / ("file_version_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string note = Note("16.0.4420.1017");
  const size_t header = offsetof(VersionNote, text);
  const struct {
    const char* name;
    std::string bytes;
    HRESULT result;
    std::string version;
  } cases[] = {
      {"at the start", note + std::string(100, 'x'), S_OK, "16.0.4420.1017"},
      {"across the first chunk's end", std::string(65536 - 10, 'x') + note, S_OK, "16.0.4420.1017"},
      {"its text in the next chunk", std::string(65536 - header - 3, 'x') + note, S_OK, "16.0.4420.1017"},
      {"far into the file", std::string(300000, '\0') + note + std::string(5000, 'y'), S_OK, "16.0.4420.1017"},
      {"the first of two", std::string(70000, 'x') + Note("15.0.847.0") + std::string(70000, 'x') + note, S_OK, "15.0.847.0"},
      {"no note", std::string(200000, 'x'), MakeHresult(0x80070716), "0.0.0.0"},
      {"the text cut by the file's end", std::string(65536, 'x') + note.substr(0, note.size() - 1), MakeHresult(0x80070716), "0.0.0.0"},
      {"a note without a version text", Note("none"), MakeHresult(0x80070716), "0.0.0.0"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string path = (folder / "libvxmapi.so").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << test.bytes;
    FileVersion version;
    version.build = 1;
    EXPECT_EQ(test.result, GetFileVersion(path.c_str(), &version));
    EXPECT_EQ(test.version, std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                                std::to_string(version.build) + "." + std::to_string(version.revision));
  }
  FileVersion version;
  EXPECT_EQ(MakeHresult(0x80070002), GetFileVersion((folder / "missing.so").c_str(), &version));
  fs::remove_all(folder);
}

}  // namespace
