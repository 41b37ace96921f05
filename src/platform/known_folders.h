// The folders the system keeps its files in, and path joining.
#pragma once

#include <string>
#include <string_view>

#include "platform/hresult.h"

enum class KnownFolder {
  kLocalAppData,   // $XDG_DATA_HOME, default ~/.local/share
  kCommonAppData,  // /var/lib
  kTemp,           // $TMPDIR or /tmp
  kDownloads,      // the XDG Downloads user directory, default ~/Downloads
  kProgram,        // the directory of the running program
  kUserConfig,     // $XDG_CONFIG_HOME, default ~/.config
  kRuntime,        // $XDG_RUNTIME_DIR or /run/lock
};

// The folder's absolute path without a trailing "/". The folder is not created.
HRESULT GetKnownFolderPath(KnownFolder folder, std::string* path);

// Joins two path pieces with exactly one "/" between them; an empty piece
// leaves the other unchanged.
std::string JoinPath(std::string_view first, std::string_view second);
std::u16string JoinPath(std::u16string_view first, std::u16string_view second);

// The full path of the running program ("/proc/self/exe").
HRESULT GetProgramPath(std::string* path);
