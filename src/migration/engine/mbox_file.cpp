/*
 * Writes a message as one record at the end of an account's mbox file. AppendRecord finds the
 * folder and path, has FormatRecord build the separator line and the quoted text in memory, and
 * only then opens the file, so a record that cannot be formatted leaves the file untouched. No
 * state is kept between calls; the file is opened and closed for each record.
 */
#include "migration/engine/mbox_file.h"

#include <errno.h>

#include "migration/engine/migration_common.h"
#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/win_format.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/tracer.h"

namespace {

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Whether the line starting at text begins with ">*From ".
bool IsFromLine(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && line[i] == '>') ++i;
  // i is at most the line's size, so substr cannot throw; a line that is too short just compares
  // unequal.
  return line.substr(i, 5) == "From ";
}

// The account as one token of the separator line: blanks and control
// characters would end the token early or break the line.
std::string SeparatorAccount(const char16_t* account) {
  std::string text = Utf16ToUtf8(account);
  for (char& c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // "John Doe" becomes "John_Doe". Bytes from 0x80 up stay, so UTF-8 characters are kept whole.
    if (byte <= 0x20 || byte == 0x7F) c = '_';
  }
  return text;
}

}  // namespace

void MboxFile::QuoteFromLines(std::string_view text, std::string* quoted) {
  quoted->clear();
  quoted->reserve(text.size() + 16);
  size_t start = 0;
  while (start < text.size()) {
    const size_t newline = text.find('\n', start);
    // The line keeps its line feed, so the original line ends are copied unchanged; a last line
    // without one runs to the end of the text.
    const size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
    const std::string_view line = text.substr(start, end - start);
    // Lines already quoted get one more mark too: "From " becomes ">From " and ">From " becomes
    // ">>From ". A reader that takes one mark off each such line gets the original text back.
    if (IsFromLine(line)) quoted->push_back('>');
    quoted->append(line);
    start = end;
  }
}

HRESULT MboxFile::GetFilePath(const char16_t* folder, const char16_t* account, char16_t** out) {
  return MigrationCommon::BuildUserFilePath(folder, u"", account, u".mbox", out);
}

HRESULT MboxFile::FormatRecord(const char16_t* account, const FILETIME& received, const char16_t* migration_date,
                               std::string_view mime, std::string* record) {
  FRAME_BEGIN("MboxFile::FormatRecord", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(account != nullptr && account[0] != u'\0');
  FRAME_CHECK_ARG(migration_date != nullptr && record != nullptr);
  record->clear();
  SYSTEMTIME time;
  FRAME_CHECK_HR(FileTimeToSystemTime(&received, &time));
  // asctime's layout without its line feed: "Www Mmm dd hh:mm:ss yyyy".
  std::string received_text;
  // wMonth counts from 1: January gives (1 + 11) % 12 = 0, December 23 % 12 = 11. The remainders
  // also keep both indexes inside their tables.
  FormatNarrow(&received_text, "%s %s %2d %02d:%02d:%02d %d", kWeekdays[time.wDayOfWeek % 7],
               kMonths[(time.wMonth + 11) % 12], time.wDay, time.wHour, time.wMinute, time.wSecond, time.wYear);
  if (FormatNarrow(record, "From %hs %hs DROMO Version %ls MigrationDate %ls\r\n", SeparatorAccount(account).c_str(),
                   received_text.c_str(), kMboxProgramVersion, migration_date) < 0) {
    FRAME_FAIL(E_FAIL);
  }
  std::string quoted;
  QuoteFromLines(mime, &quoted);
  record->append(quoted);
  // Ends a last line that has no line break, and otherwise leaves a blank line, so the next
  // separator starts on a line of its own.
  record->append("\r\n");
  FRAME_RETURN();
}

HRESULT MboxFile::AppendRecord(const char16_t* account, const FILETIME& received, std::string_view mime) {
  FRAME_BEGIN("MboxFile::AppendRecord", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(account != nullptr && account[0] != u'\0');
  CoTaskMemStringW folder;
  FRAME_CHECK_HR(MigrationCommon::CreateMigrationLogSubfolder(kMboxFolderName, folder.Receive()));
  CoTaskMemStringW path;
  FRAME_CHECK_HR(GetFilePath(folder.get(), account, path.Receive()));

  SYSTEMTIME now;
  GetSystemTime(&now);
  CoTaskMemStringW migration_date;
  // GetSystemTime answers in UTC, hence the "Z"; the milliseconds are written as zero.
  FRAME_CHECK_HR(migration_date.Format(u"%04d-%02d-%02dT%02d:%02d:%02d.000Z", now.wYear, now.wMonth, now.wDay,
                                       now.wHour, now.wMinute, now.wSecond));
  std::string record;
  FRAME_CHECK_HR(FormatRecord(account, received, migration_date.get(), mime, &record));

  int fd = -1;
  // A symbolic link at the path is refused rather than followed, and a pipe without a reader fails
  // at once instead of blocking the open.
  int error = GetFileSystem()->Open(Utf16ToUtf8(path.get()),
                                    kOpenWrite | kOpenCreate | kOpenAppend | kOpenNoFollow | kOpenNonBlock, 0600, &fd);
  if (error != 0) FRAME_FAIL(HresultFromErrno(error));
  ScopedFileHandle file(fd);
  FileInfo info;
  error = GetFileSystem()->StatOpen(file.get(), &info);
  // The kind is asked of the open descriptor, not of the path, so what is checked is what gets
  // written.
  if (error == 0 && info.kind != FileKind::kRegular) error = EINVAL;
  if (error == 0) error = WriteAllToFile(file.get(), record.data(), record.size());
  // Closed by hand so that an error reported only at close still fails the call.
  if (error == 0) error = file.Close();
  if (error != 0) FRAME_FAIL(HresultFromErrno(error));
  FRAME_RETURN();
}
