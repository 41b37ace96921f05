// Where the run's files go: the migration log path, its sub-folders, and the
// names of per-user files, plus the text of the last system error.
#pragma once

#include <cstddef>
#include <string>

#include "platform/hresult.h"

// Sub-folders of the migration log path.
constexpr char16_t kStatusFolderName[] = u"Status";
constexpr char16_t kConfigFolderName[] = u"Config";
constexpr char16_t kMboxFolderName[] = u"mbox";

// The longest file name (without folder) in bytes of UTF-8.
constexpr size_t kMaxFileNameBytes = 255;

// Drops the bytes of UTF-8 text past max_bytes, and a character that would be
// cut in two.
void CutUtf8(std::string* text, size_t max_bytes);

class MigrationCommon {
 public:
  // The log folder with the program's file name, without its extension, as a
  // sub-folder; E_FAIL when the path cannot be formed.
  static HRESULT GetMigrationLogPath(char16_t** out);
  // The migration log path + "/" + the sub-folder, created with its parents.
  static HRESULT CreateMigrationLogSubfolder(const char16_t* subfolder, char16_t** out);
  // The path of a user's status file in the folder:
  // "Status-<name>-<local time and process id>.log" (see BuildUserFilePath).
  static HRESULT ConstructFileName(const char16_t* folder, const char16_t* name, char16_t** out);
  // The system's text of the calling thread's errno, at most 1024 characters.
  static HRESULT GetWin32ErrorText(char16_t** out);

  // The one way a user's name becomes part of a file name: folder + "/" +
  // prefix + name + suffix, where the name has every character that cannot
  // be in a file name (\ / : * ? " < > | and control characters) turned into
  // a blank and is cut, never inside a character, so that the whole file
  // name fits kMaxFileNameBytes. Prefix and suffix are the caller's constant
  // texts and must not hold "/"; one of them must not be empty, so the file
  // name is never "." or "..". The file always lies directly in the folder.
  static HRESULT BuildUserFilePath(const char16_t* folder, const char16_t* prefix, const char16_t* name,
                                   const char16_t* suffix, char16_t** out);
};
