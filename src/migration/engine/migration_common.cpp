/*
 * Forms the paths of the run's log folder, its sub-folders and the files named after users, and
 * the text of the last system error. CreateMigrationLogSubfolder builds on GetMigrationLogPath,
 * and ConstructFileName on BuildUserFilePath, which cleans and shortens the user's name. The paths
 * go out as task-memory strings, and the out pointer is cleared before the other arguments are
 * checked, so a failed call leaves it null. The one shared state is the set of status-file paths
 * already issued, guarded by its mutex.
 */
#include "migration/engine/migration_common.h"

#include <errno.h>
#include <string.h>

#include <mutex>
#include <set>
#include <string>

#include "migration/engine/common_utils.h"
#include "migration_db/migration_db.h"
#include "platform/code_page.h"
#include "platform/known_folders.h"
#include "platform/task_memory.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/system_helpers.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"

namespace {

constexpr size_t kMaxErrorTextCharacters = 1024;

// The status-file names this process has handed out: two statuses named
// alike (two public folders of one group, a user migrated twice within a
// second) must not write one file.
std::mutex issued_names_lock;
std::set<std::u16string>& IssuedStatusFileNames() {
  static std::set<std::u16string>* names = new std::set<std::u16string>();
  return *names;
}

}  // namespace

void CutUtf8(std::string* text, size_t max_bytes) {
  if (text->size() <= max_bytes) return;
  // Looks at the first byte to be dropped: while it is a continuation byte (10xxxxxx), the cut
  // would split a character and moves back. "a" plus a two-byte character cut to 2 bytes finds a
  // continuation byte at index 2, steps to the lead byte at 1 and keeps "a".
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>((*text)[end]) & 0xC0) == 0x80) --end;
  text->resize(end);
}

HRESULT MigrationCommon::GetMigrationLogPath(char16_t** out) {
  FRAME_BEGIN("MigrationCommon::GetMigrationLogPath", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  char16_t folder[260];
  char16_t program[260];
  if (FAILED(GetLogFolder(folder)) || FAILED(GetModuleFileNameOnly(nullptr, program))) FRAME_FAIL(E_FAIL);
  std::u16string name(program);
  const size_t dot = name.rfind(u'.');
  // Only the last extension goes ("a.b.exe" gives "a.b"), and a name whose only dot comes first is
  // kept, since cutting there would leave nothing.
  if (dot != std::u16string::npos && dot > 0) name.resize(dot);
  if (folder[0] == u'\0' || name.empty()) FRAME_FAIL(E_FAIL);
  FRAME_CHECK_HR(CoTaskMemStrDup(JoinPath(folder, name).c_str(), out));
  FRAME_RETURN();
}

HRESULT MigrationCommon::CreateMigrationLogSubfolder(const char16_t* subfolder, char16_t** out) {
  FRAME_BEGIN("MigrationCommon::CreateMigrationLogSubfolder", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(subfolder != nullptr && subfolder[0] != u'\0');
  FRAME_CHECK_ARG(out != nullptr);
  CoTaskMemStringW base;
  FRAME_CHECK_HR(GetMigrationLogPath(base.Receive()));
  const std::u16string folder = JoinPath(base.get(), subfolder);
  // The path is handed out only once the folder exists.
  FRAME_CHECK_HR(CreateDirectoryRecursive(folder.c_str()));
  FRAME_CHECK_HR(CoTaskMemStrDup(folder.c_str(), out));
  FRAME_RETURN();
}

HRESULT MigrationCommon::ConstructFileName(const char16_t* folder, const char16_t* name, char16_t** out) {
  FRAME_BEGIN("MigrationCommon::ConstructFileName", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(folder != nullptr && folder[0] != u'\0');
  FRAME_CHECK_ARG(name != nullptr && name[0] != u'\0');
  FRAME_CHECK_ARG(out != nullptr);
  CoTaskMemStringW stamp;
  FRAME_CHECK_HR(GetCurrentTimeAsStringWithPid(stamp.Receive()));
  const std::u16string base = u"-" + std::u16string(stamp.get());
  // Held over the whole search, so that testing a name and entering it are one step; two threads
  // cannot be given the same path.
  std::lock_guard<std::mutex> guard(issued_names_lock);
  std::set<std::u16string>& issued = IssuedStatusFileNames();
  // The first free name of "<base>.log", "<base>-2.log", "<base>-3.log" ...
  for (uint32_t repeat = 1;; ++repeat) {
    std::u16string suffix = base;
    if (repeat > 1) suffix += u"-" + Utf8ToUtf16(std::to_string(repeat));
    suffix += u".log";
    CoTaskMemStringW path;
    // The repeat number is part of the suffix, so a long user name is shortened to make room for
    // it and the number is never cut off.
    FRAME_CHECK_HR(BuildUserFilePath(folder, u"Status-", name, suffix.c_str(), path.Receive()));
    // insert reports true only for a path not yet in the set. The finished path is compared, so
    // two names that become alike after cleaning or cutting are told apart as well.
    if (issued.insert(path.get()).second) {
      *out = path.Detach();
      break;
    }
  }
  FRAME_RETURN();
}

HRESULT MigrationCommon::GetWin32ErrorText(char16_t** out) {
  // Read before anything else, because the calls that follow may change errno.
  const int error = errno;
  FRAME_BEGIN("MigrationCommon::GetWin32ErrorText", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  char buffer[kMaxErrorTextCharacters * 4];
  // The GNU form answers a pointer that may be the buffer or a static text.
  const char* text = strerror_r(error, buffer, sizeof(buffer));
  std::u16string wide = Utf8ToUtf16(text != nullptr ? text : "");
  if (wide.size() > kMaxErrorTextCharacters) wide.resize(kMaxErrorTextCharacters);
  FRAME_CHECK_HR(CoTaskMemStrDup(wide.c_str(), out));
  FRAME_RETURN();
}

HRESULT MigrationCommon::BuildUserFilePath(const char16_t* folder, const char16_t* prefix, const char16_t* name,
                                           const char16_t* suffix, char16_t** out) {
  FRAME_BEGIN("MigrationCommon::BuildUserFilePath", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(folder != nullptr && folder[0] != u'\0');
  FRAME_CHECK_ARG(prefix != nullptr && suffix != nullptr);
  FRAME_CHECK_ARG(name != nullptr && name[0] != u'\0');
  FRAME_CHECK_ARG(out != nullptr);
  const std::string fixed_prefix = Utf16ToUtf8(prefix);
  const std::string fixed_suffix = Utf16ToUtf8(suffix);
  FRAME_CHECK_ARG(fixed_prefix.size() + fixed_suffix.size() > 0);
  FRAME_CHECK_ARG(fixed_prefix.find('/') == std::string::npos && fixed_suffix.find('/') == std::string::npos);
  // Strictly less, so at least one byte is left for the name; this also keeps the subtraction
  // below from wrapping around.
  FRAME_CHECK_ARG(fixed_prefix.size() + fixed_suffix.size() < kMaxFileNameBytes);
  std::string user = Utf16ToUtf8(name);
  FRAME_CHECK_HR(MigrationDb::FixUserNameForFileSystemPath(user.data()));
  // Prefix "Status-" (7 bytes) with a suffix of 30 bytes leaves 255 - 7 - 30 = 218 bytes for the
  // name.
  CutUtf8(&user, kMaxFileNameBytes - fixed_prefix.size() - fixed_suffix.size());
  // The cut can leave nothing, when the room is smaller than the name's first character.
  FRAME_CHECK_ARG(!user.empty());
  const std::u16string file_name = Utf8ToUtf16(fixed_prefix + user + fixed_suffix);
  FRAME_CHECK_HR(CoTaskMemStrDup(JoinPath(folder, file_name).c_str(), out));
  FRAME_RETURN();
}
