// MigrationDb's static operations: the folder, file names, deletion and purge.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "migration_db/db_file_ops.h"
#include "migration_db/migration_db.h"
#include "platform/code_page.h"
#include "platform/known_folders.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/digests.h"
#include "utilities/core/error_text.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"

namespace {

constexpr size_t kLogFolderChars = 260;
// The program's own log folder (its logs and status files are there too), so
// that everything a run writes is under one folder; Dashery, whose own logs
// are elsewhere, finds the databases by the same name.
constexpr char16_t kDbLogSubfolder[] = u"mivex";
// The longest file name the file system takes, less room for a side file's
// suffix.
constexpr size_t kMaxDbNameBytes = 255 - kMaxDbSideFileSuffixBytes;

// "-" and the 8 hex digits of a CRC-32.
constexpr size_t kCrcMarkBytes = 9;

// Cuts UTF-8 text to at most `bytes` bytes, never inside a character.
void CutUtf8Text(std::string* text, size_t bytes) {
  if (text->size() <= bytes) return;
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>((*text)[end]) & 0xC0) == 0x80) --end;
  text->resize(end);
}

bool IsForbiddenFileNameByte(unsigned char c) {
  if (c < 0x20 || c == 0x7F) return true;
  switch (c) {
    case '\\':
    case '/':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
      return true;
    default:
      return false;
  }
}

// A name that would leave the folder or stand for another database's file
// (the master database, or a side file of any database).
bool IsReservedDbName(std::string_view name) {
  if (name == "." || name == "..") return true;
  if (name == std::string_view("migration_db.db")) return true;
  for (const std::string_view suffix : kDbSideFileSuffixes) {
    if (name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix) return true;
  }
  return false;
}

std::u16string ErrorTextOf(DWORD error) {
  const char* text = SystemErrorText(HRESULT_FROM_WIN32(error));
  return Utf8ToUtf16(text != nullptr ? text : "Unknown error.");
}

// Deletes one file; a missing file or folder is success.
HRESULT DeleteOne(const char* path, const char* function) {
  DWORD error = ERROR_SUCCESS;
  const HRESULT hr = DeleteDbFile(path, &error);
  if (SUCCEEDED(hr) || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return hr;
  const std::u16string wide_path = Utf8ToUtf16(path);
  const std::u16string text = ErrorTextOf(error);
  TRACE_LINE(function, TRACE_LEVEL_ERROR, TRACE_CAT_MIGRATION, u"Error %d deleting db file %s: %s",
             static_cast<int>(error), wide_path.c_str(), text.c_str());
  return HRESULT_FROM_WIN32(error);
}

}  // namespace

HRESULT MigrationDb::GetMigrationDbPath(char16_t** folder) {
  FRAME_BEGIN("MigrationDb::GetMigrationDbPath", TRACE_CAT_MIGRATION);
  if (folder != nullptr) *folder = nullptr;
  FRAME_CHECK_ARG(folder != nullptr);
  char16_t log_folder[kLogFolderChars] = {};
  FRAME_CHECK_HR(GetLogFolder(log_folder));
  const std::u16string path = JoinPath(JoinPath(log_folder, kDbLogSubfolder), u"migration_db_v2");
  TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Migration Database path is <%s>", path.c_str());
  FRAME_CHECK_HR(CreateDirectoryRecursive(path.c_str()));
  FRAME_CHECK_HR(CoTaskMemStrDup(path.c_str(), folder));
  FRAME_RETURN();
}

HRESULT MigrationDb::GetDbName(const char16_t* user_name, char16_t** file_name) {
  FRAME_BEGIN("MigrationDb::GetDbName", TRACE_CAT_MIGRATION);
  if (file_name != nullptr) *file_name = nullptr;
  FRAME_CHECK_ARG(user_name != nullptr && user_name[0] != u'\0');
  FRAME_CHECK_ARG(file_name != nullptr);
  const std::string original = Utf16ToUtf8(user_name);
  std::string name = original;
  FRAME_CHECK_HR(FixUserNameForFileSystemPath(name.data()));
  if (name != original) {
    // Blanked characters can make two users' names one ("a/b@x" and
    // "a?b@x"): a changed name is marked with the CRC-32 of the user's own
    // name, so every user keeps a database of its own.
    uint32_t crc = 0;
    FRAME_CHECK_HR(Crc32(reinterpret_cast<const BYTE*>(original.data()), static_cast<unsigned>(original.size()), &crc));
    char mark[kCrcMarkBytes + 1];
    std::snprintf(mark, sizeof(mark), "-%08x", crc);
    CutUtf8Text(&name, kMaxDbNameBytes - kCrcMarkBytes);
    name += mark;
  }
  FRAME_CHECK_ARG(!IsReservedDbName(name));
  if (name.size() > kMaxDbNameBytes) FRAME_FAIL(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
  FRAME_CHECK_HR(CoTaskMemStrDup(Utf8ToUtf16(name).c_str(), file_name));
  FRAME_RETURN();
}

HRESULT MigrationDb::GetDbFileName(const char16_t* folder, const char16_t* file_name, char** path) {
  FRAME_BEGIN("MigrationDb::GetDbFileName", TRACE_CAT_MIGRATION);
  if (path != nullptr) *path = nullptr;
  FRAME_CHECK_ARG(folder != nullptr && folder[0] != u'\0');
  FRAME_CHECK_ARG(file_name != nullptr && file_name[0] != u'\0');
  FRAME_CHECK_ARG(path != nullptr);
  const std::u16string_view name(file_name);
  FRAME_CHECK_ARG(name.find(u'/') == std::u16string_view::npos && name != u"." && name != u"..");
  const std::string joined = Utf16ToUtf8(JoinPath(folder, name));
  FRAME_CHECK_HR(CoTaskMemStrDupA(joined.c_str(), path));
  FRAME_RETURN();
}

HRESULT MigrationDb::FixUserNameForFileSystemPath(char* text) {
  FRAME_BEGIN("FixUserNameForFileSystemPath", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(text != nullptr && text[0] != '\0');
  // Bytes of multi-byte UTF-8 sequences are all 0x80 or above, never among these.
  for (char* c = text; *c != '\0'; ++c) {
    if (IsForbiddenFileNameByte(static_cast<unsigned char>(*c))) *c = ' ';
  }
  FRAME_RETURN();
}

HRESULT MigrationDb::DeleteDb(const char* path) {
  FRAME_BEGIN("MigrationDb::DeleteDb", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(path != nullptr && path[0] != '\0');
  const HRESULT hr = DeleteOne(path, "MigrationDb::DeleteDb");
  if (hr == HR_FILE_NOT_FOUND || hr == HR_PATH_NOT_FOUND) FRAME_RETURN();
  FRAME_CHECK_HR(hr);
  FRAME_CHECK_HR(DeleteDbSideFiles(path));
  FRAME_RETURN();
}

HRESULT MigrationDb::DeleteDbSideFiles(const char* path) {
  FRAME_BEGIN("MigrationDb::DeleteDbSideFiles", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(path != nullptr && path[0] != '\0');
  // A side file left without its database would be applied to the next
  // database made under the name.
  for (const std::string_view suffix : kDbSideFileSuffixes) {
    const std::string side = std::string(path) + std::string(suffix);
    const HRESULT side_hr = DeleteOne(side.c_str(), "MigrationDb::DeleteDb");
    if (side_hr != HR_FILE_NOT_FOUND && side_hr != HR_PATH_NOT_FOUND) FRAME_CHECK_HR(side_hr);
  }
  FRAME_RETURN();
}

HRESULT MigrationDb::PurgeDb(const char16_t* user_name) {
  FRAME_BEGIN("MigrationDb::PurgeDb", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(user_name != nullptr);
  CoTaskMemStringW name;
  FRAME_CHECK_HR(GetDbName(user_name, name.Receive()));
  CoTaskMemStringW folder;
  FRAME_CHECK_HR(GetMigrationDbPath(folder.Receive()));
  CoTaskMemStringA path;
  FRAME_CHECK_HR(GetDbFileName(folder.get(), name.get(), path.Receive()));
  const HRESULT hr = DeleteDb(path.get());
  if (hr == HR_FILE_NOT_FOUND || hr == HR_PATH_NOT_FOUND) FRAME_RETURN();
  FRAME_CHECK_HR(hr);
  FRAME_RETURN();
}
