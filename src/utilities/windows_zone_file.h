// The zone data file: the Windows time-zone keys as text, generated from tzdata
// at build time and read by the process default zone source.
//
//   ; comment
//   [Pacific Standard Time]
//   Display=sz:(UTC-08:00) Pacific Time (US & Canada)
//   TZI=hex:E00100000000000000C4FFFFFF...
//   [Pacific Standard Time\Dynamic DST]
//   FirstEntry=dword:2006
//
// Text is UTF-8; "hex" values are two upper-case digits per byte; "dword"
// values are decimal.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utilities/windows_zone_source.h"

using WindowsZoneKeyList = std::vector<std::pair<std::u16string, WindowsZoneKey>>;

inline constexpr char kWindowsZoneFileName[] = "windows_time_zones.txt";

class WindowsZoneFile : public WindowsZoneSource {
 public:
  explicit WindowsZoneFile(std::string path) : path_(std::move(path)) {}
  // The file is read on first use; a file that cannot be read or parsed makes
  // every key fail with that error.
  HRESULT OpenKey(std::u16string_view path, WindowsZoneKey* key) override;

  // E_FAIL for text that is not in the file's format.
  static HRESULT Parse(std::string_view text, WindowsZoneKeyList* keys);
  // The file's text, with the comment (one or more lines) at its top.
  static std::string Format(const WindowsZoneKeyList& keys, std::string_view comment);

 private:
  std::string path_;
  std::once_flag loaded_;
  HRESULT load_result_ = S_OK;
  WindowsZoneKeyList keys_;
};

// The data file beside the program (the build places a copy beside each
// program that reads it).
std::string DefaultWindowsZoneFilePath();
