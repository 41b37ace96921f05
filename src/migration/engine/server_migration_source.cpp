/*
 * Sets up one status object and one task for each user of a run, from a user-list file or from a
 * string of user names. CreateTaskList picks the input and passes it to the format's own parser,
 * ProcessCsvData or ProcessMigrationUserList; a format that uses the shared rules comes back
 * through ProcessUserListText or ProcessUserNameList. Those two parse the whole input before the
 * first ProcessEntity call, so a refused list leaves no user half set up. SetFields has to come
 * first, as the methods work on the configuration, path and names it stores.
 */
#include "migration/engine/server_migration_source.h"

#include <cerrno>
#include <string>

#include "utilities/commandlineflags/flags.h"
#include "migration/engine/migration_common.h"
#include "migration/engine/migration_main_flags.h"
#include "migration/engine/migration_output_writer.h"
#include "migration/engine/migration_params.h"
#include "migration/engine/server_migration_config.h"
#include "migration/engine/user_list_encoding.h"
#include "platform/code_page.h"
#include "platform/file_system.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/printable_text.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/tracer.h"

namespace {

constexpr char16_t kUserFileErrorPrefix[] = u"Migration user file error: ";

// "Migration user file error: " and the system's text of the error.
std::u16string UserFileErrorText(int error) {
  // GetWin32ErrorText is given no error code, so the error reaches it through errno; nothing that
  // could change errno may come between the two. When no text can be had, the prefix alone is
  // returned.
  errno = error;
  CoTaskMemStringW system_text;
  std::u16string text = kUserFileErrorPrefix;
  if (SUCCEEDED(MigrationCommon::GetWin32ErrorText(system_text.Receive())) && system_text.get() != nullptr) {
    text += system_text.get();
  }
  return text;
}

// The digits and the minus sign are ASCII, so each char widens to one char16_t of the same value:
// 74 gives u"74".
std::u16string Decimal(int32_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

ServerMigrationSource::ServerMigrationSource() = default;
ServerMigrationSource::~ServerMigrationSource() = default;

void ServerMigrationSource::SetFields(ServerMigrationConfig* config, std::u16string user_list_file,
                                      std::u16string user_names) {
  config_.Assign(config);
  user_list_file_ = std::move(user_list_file);
  user_names_ = std::move(user_names);
}

HRESULT ServerMigrationSource::CreateMigrationTask(const char16_t* source_user, const char16_t* destination_user,
                                                   ServerMigrationTask** task) {
  FRAME_BEGIN("ServerMigrationSource::CreateMigrationTask", TRACE_CAT_MIGRATION);
  // Cleared ahead of the argument check, so a caller finds null and not an old pointer when the
  // call fails.
  if (task != nullptr) *task = nullptr;
  FRAME_CHECK_ARG(!IsEmpty(source_user) && !IsEmpty(destination_user) && task != nullptr);
  FRAME_CHECK_HR(ServerMigrationTask::CreateInstance(source_user, destination_user, config_.get(), task));
  FRAME_RETURN();
}

HRESULT ServerMigrationSource::CreateTaskList(MigrationTaskList* tasks, std::u16string* error_text) {
  FRAME_BEGIN("ServerMigrationSource::CreateTaskList", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(tasks != nullptr && error_text != nullptr);
  error_text->clear();
  // The file wins when both a file and names are set; the names are then not looked at.
  if (!user_list_file_.empty()) {
    FRAME_CHECK_HR_NO_ASSERT(ProcessMigrationFile(tasks, error_text));
    NotifyGlobalOutputWriter(6, user_list_file_.c_str());
    FRAME_RETURN();
  }
  if (user_names_.empty()) {
    NotifyGlobalOutputWriter(8);
    // S_FALSE passes SUCCEEDED, so a caller that must tell "no users given" from "tasks made" has
    // to compare the value itself.
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  FRAME_CHECK_HR_NO_ASSERT(ProcessMigrationUserList(tasks, error_text));
  NotifyGlobalOutputWriter(31);
  FRAME_RETURN();
}

HRESULT ServerMigrationSource::ProcessMigrationFile(MigrationTaskList* tasks, std::u16string* error_text) {
  FRAME_BEGIN("ServerMigrationSource::ProcessMigrationFile", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(tasks != nullptr && error_text != nullptr);
  std::u16string text;
  // Failures are kept in hr and not returned at once, so that the wipe below is reached after a
  // failed read or parse too.
  HRESULT hr = ReadMigrationFile(&text, error_text);
  if (SUCCEEDED(hr)) hr = ProcessCsvData(text, tasks, error_text);
  // An IMAP list holds passwords.
  WipeUserListText(&text);
  FRAME_CHECK_HR_NO_ASSERT(hr);
  FRAME_RETURN();
}

HRESULT ServerMigrationSource::ReadMigrationFile(std::u16string* text, std::u16string* error_text) {
  FRAME_BEGIN("ServerMigrationSource::ReadMigrationFile", TRACE_CAT_MIGRATION);
  if (text != nullptr) text->clear();
  FRAME_CHECK_ARG(text != nullptr && error_text != nullptr);
  error_text->clear();
  if (user_list_file_.empty()) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Migration user file is empty");
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  FileSystem* files = GetFileSystem();
  int fd = -1;
  // Opening a named pipe for reading would otherwise wait until some program opens it for writing.
  // With kOpenNonBlock the open returns, and the check of the file's kind further down can refuse
  // the pipe.
  const int open_error = files->Open(Utf16ToUtf8(user_list_file_), kOpenRead | kOpenNonBlock, 0, &fd);
  if (open_error != 0) {
    *error_text = UserFileErrorText(open_error);
    // Both codes mean that the path leads to no file: the last part is missing, or a part before
    // it is not a directory. Other errors, such as a denied access, give the caller the error text
    // without message 4.
    if (open_error == ENOENT || open_error == ENOTDIR) {
      NotifyGlobalOutputWriter(4, user_list_file_.c_str());
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"Invalid migration user file %s.", user_list_file_.c_str());
    } else {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"Error while accessing migration user file %s.", user_list_file_.c_str());
    }
    FRAME_FAIL_NO_ASSERT(HresultFromErrno(open_error));
  }
  ScopedFileHandle file(fd);
  FileInfo info;
  // The open descriptor is asked, not the path, so size and kind belong to the very file that is
  // read, even if the path is replaced meanwhile.
  if (files->StatOpen(file.get(), &info) != 0) {
    NotifyGlobalOutputWriter(5);
    FRAME_FAIL(E_FAIL);
  }
  // Pipes and devices can report size 0 as well, so just a regular file counts as empty here; the
  // others get their own error below.
  if (info.size == 0 && info.kind == FileKind::kRegular) {
    *error_text = kUserListEmptyErrorText;
    NotifyGlobalOutputWriter(4, user_list_file_.c_str());
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  // The lower 32 bits of the size, as the file is read in one piece.
  const size_t size = static_cast<uint32_t>(info.size);
  std::string bytes(size, '\0');
  size_t total = 0;
  int read_error = 0;
  // Setting the error up front skips the read loop and sends directories and other special files
  // down the same failure path as a failed read.
  if (info.kind != FileKind::kRegular) read_error = info.kind == FileKind::kDirectory ? EISDIR : EINVAL;
  // A read may deliver less than was asked for, so the loop goes on at the offset reached: of
  // 10000 bytes, a first read of 4096 leaves 5904 for the next. Bytes added to the file after its
  // size was taken are not read.
  while (read_error == 0 && total < size) {
    size_t read = 0;
    read_error = files->Read(file.get(), bytes.data() + total, size - total, &read);
    // No bytes before the expected size means that the file became shorter since its size was
    // taken. Without this error the loop would not end, as total would stop growing.
    if (read_error == 0 && read == 0) read_error = EIO;
    total += read;
  }
  if (read_error != 0) {
    WipeUserListText(&bytes);
    *error_text = UserFileErrorText(read_error);
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Error while accessing migration user file %s.", user_list_file_.c_str());
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  const UserListEncoding encoding = DecodeUserListBytes(bytes, text);
  // The raw bytes are a second copy of the list, passwords included, and are wiped as soon as they
  // are decoded. The decoded copy is the caller's to wipe, as ProcessMigrationFile does.
  WipeUserListText(&bytes);
  if (encoding == UserListEncoding::kUtf8ByteOrderMark) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"UTF-8 Byte Order Mark detected in CSV - skipping BOM and converting from UTF-8.");
  } else if (encoding == UserListEncoding::kWindows1252) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Migration user file %s is not UTF-8: it is read as Windows-1252.",
                user_list_file_.c_str());
  }
  FRAME_RETURN();
}

HRESULT ServerMigrationSource::ProcessEntity(const char16_t* source_user, const char16_t* destination_user,
                                             MigrationTaskList* tasks) {
  FRAME_BEGIN("ServerMigrationSource::ProcessEntity", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(!IsEmpty(source_user) && !IsEmpty(destination_user) && tasks != nullptr && config_);
  if (!FLAGS_enable_public_folder_migration) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"source_user:%s vorlix_user:%s", source_user, destination_user);
  }
  // The status file is named, and names its user, by the destination
  // address (completed with the run's domain), the one spelling the
  // databases and the cloud use, whatever form the list wrote.
  const std::u16string address =
      config_->params() != nullptr && !config_->params()->destination_domain.empty()
          ? UserListReader::MakeDestinationAddress(destination_user, config_->params()->destination_domain)
          : std::u16string(destination_user);
  MigrationUserStatus* created = nullptr;
  FRAME_CHECK_HR(MigrationUserStatus::CreateInstance(source_user, address.c_str(), &created));
  OwnedPtr<MigrationUserStatus> status(created);
  // The status object is registered before the task is made, because DoMigration looks it up in
  // the configuration by the source name.
  FRAME_CHECK_HR(config_->AddMigrationUserStatus(status));
  ServerMigrationTask* task = nullptr;
  // The task gets the destination as the list wrote it, not the completed address; InitEx
  // completes it again for itself. The call is virtual, so a source can supply its own kind of
  // task here.
  FRAME_CHECK_HR(CreateMigrationTask(source_user, destination_user, &task));
  OwnedPtr<ServerMigrationTask> held(task);
  FRAME_CHECK_HR(tasks->Append(held));
  FRAME_RETURN();
}

HRESULT ServerMigrationSource::ProcessUserListText(const std::u16string& text, MigrationTaskList* tasks,
                                                   std::u16string* error_text) {
  FRAME_BEGIN("ServerMigrationSource::ProcessUserListText", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(tasks != nullptr && error_text != nullptr && config_ && config_->params() != nullptr);
  std::vector<UserListEntry> entries;
  std::vector<UserListBadLine> bad_lines;
  // A failed parse is not returned here: ProcessParsedList needs the result together with the bad
  // lines to report them first.
  const HRESULT hr = UserListReader::ParseCsvData(text, UserListOptions(), &entries, &bad_lines, error_text);
  FRAME_CHECK_HR_NO_ASSERT(ProcessParsedList(hr, user_list_file_, u"line", entries, bad_lines, tasks, error_text));
  FRAME_RETURN();
}

HRESULT ServerMigrationSource::ProcessUserNameList(MigrationTaskList* tasks, std::u16string* error_text) {
  FRAME_BEGIN("ServerMigrationSource::ProcessUserNameList", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(tasks != nullptr && error_text != nullptr && config_ && config_->params() != nullptr);
  std::vector<UserListEntry> entries;
  std::vector<UserListBadLine> bad_lines;
  const HRESULT hr = UserListReader::ParseNameList(user_names_, UserListOptions(), &entries, &bad_lines);
  FRAME_CHECK_HR_NO_ASSERT(
      ProcessParsedList(hr, u"--migration_usernames", u"name", entries, bad_lines, tasks, error_text));
  FRAME_RETURN();
}

// Reads the configuration's parameters without a check of its own, so callers must have made sure
// that both exist, as the two list methods do in their argument checks.
UserListParseOptions ServerMigrationSource::UserListOptions() const {
  UserListParseOptions options;
  options.refuse_repeats = true;
  options.require_addresses = true;
  options.refuse_extra_fields = true;
  options.domain = config_->params()->destination_domain;
  return options;
}

HRESULT ServerMigrationSource::ProcessParsedList(HRESULT parsed, const std::u16string& where, const char16_t* item,
                                                 const std::vector<UserListEntry>& entries,
                                                 const std::vector<UserListBadLine>& bad_lines,
                                                 MigrationTaskList* tasks, std::u16string* error_text) {
  if (FAILED(parsed)) {
    ReportBadLines(where, item, bad_lines, error_text);
    return parsed;
  }
  for (const UserListEntry& entry : entries) {
    // The first user that cannot be set up ends the loop. Tasks appended for the users before it
    // stay in the list, so a failed result does not mean an empty list.
    const HRESULT hr = ProcessEntity(entry.source.c_str(), entry.destination.c_str(), tasks);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

void ServerMigrationSource::ReportBadLines(const std::u16string& where, const char16_t* item,
                                           const std::vector<UserListBadLine>& bad_lines,
                                           std::u16string* error_text) {
  // With no bad lines the error text is left alone, which keeps the cause that the parser itself
  // may have written for a failure not tied to a line.
  if (bad_lines.empty()) return;
  error_text->clear();
  for (const UserListBadLine& bad : bad_lines) {
    const std::u16string line = where + u", " + item + u" " + Decimal(bad.line_number) + u": " + bad.reason;
    NotifyGlobalOutputWriter(74, line.c_str());
    // One line of the composed cause each: the names in it are escaped here,
    // so that the cause keeps its own line ends and no name adds one.
    if (!error_text->empty()) *error_text += u"\n";
    *error_text += MakePrintable(line, kPrintableNoLimit);
  }
}
