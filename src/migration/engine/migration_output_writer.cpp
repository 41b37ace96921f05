#include "migration/engine/migration_output_writer.h"

#include <atomic>
#include <string>

#include "migration/engine/common_utils.h"
#include "migration/engine/migration_common.h"
#include "migration/engine/output_messages.h"
#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/known_folders.h"
#include "platform/win_format.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/printable_text.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"

namespace {

std::atomic<MigrationOutputWriter*> g_output_writer{nullptr};
// Whether the current wait of the service has been told.
std::atomic<bool> g_waiting_told{false};
// Whether the run has told how long a user waits for an unreachable service.
std::atomic<bool> g_bound_told{false};

constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// Cuts a text longer than the limit so that it keeps its closing "\r\n" and
// does not end in half a surrogate pair.
void CutMessage(std::u16string* text) {
  if (text->size() <= MigrationOutputWriter::kMaxMessageCharacters) return;
  size_t keep = MigrationOutputWriter::kMaxMessageCharacters - 2;
  if (IsHighSurrogate((*text)[keep - 1])) --keep;
  text->resize(keep);
  text->append(u"\r\n");
}

// The message whose text fields the program composed of several lines: a
// diagnostics check's title and outcome, whose lines were escaped one by one
// when they were put together.
bool IsComposedTextMessage(unsigned id) { return id == 76; }

// Formats one conversion ("%...c") with the next argument; a text argument
// is escaped, so that a name from a mailbox, a user list or a server cannot
// split the line, ring the bell or drive the terminal. A composed text (of
// message 76, or the program's own text of several lines) keeps its line
// ends and tabs; the names inside it were escaped when it was composed.
bool FormatField(const std::u16string& field, bool composed, va_list* args, std::u16string* out) {
  const char16_t conversion = field.back();
  const bool wide = field.find(u"ll") != std::u16string::npos || field.find(u"I64") != std::u16string::npos;
  const bool size = !wide && (field.find(u'z') != std::u16string::npos || field.find(u'I') != std::u16string::npos);
  std::u16string piece;
  int written = -1;
  switch (conversion) {
    case u'd':
    case u'i':
    case u'u':
    case u'x':
    case u'X':
    case u'o':
    case u'c':
      if (wide) {
        written = FormatWide(&piece, field.c_str(), va_arg(*args, long long));
      } else if (size) {
        written = FormatWide(&piece, field.c_str(), va_arg(*args, size_t));
      } else {
        written = FormatWide(&piece, field.c_str(), va_arg(*args, int));
      }
      break;
    case u'f':
    case u'F':
    case u'e':
    case u'E':
    case u'g':
    case u'G':
    case u'a':
    case u'A': written = FormatWide(&piece, field.c_str(), va_arg(*args, double)); break;
    case u'p': written = FormatWide(&piece, field.c_str(), va_arg(*args, void*)); break;
    case u's':
    case u'S': {
      // "%s" and "%ls" take wide text, "%S" and "%hs" 8-bit text.
      const bool narrow = conversion == u'S' || field.find(u'h') != std::u16string::npos;
      written = narrow ? FormatWide(&piece, field.c_str(), va_arg(*args, const char*))
                       : FormatWide(&piece, field.c_str(), va_arg(*args, const char16_t*));
      if (written >= 0) piece = composed ? MakePrintableLines(piece) : MakePrintable(piece, kPrintableNoLimit);
      break;
    }
    default: return false;
  }
  if (written < 0) return false;
  *out += piece;
  return true;
}

// The message's format with its arguments, each field formatted on its own.
bool FormatOutputMessage(const std::u16string& format, bool composed, va_list args, std::u16string* out) {
  va_list walk;
  va_copy(walk, args);
  bool ok = true;
  for (size_t i = 0; ok && i < format.size(); ++i) {
    if (format[i] != u'%') {
      out->push_back(format[i]);
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == u'%') {
      out->push_back(u'%');
      ++i;
      continue;
    }
    const size_t end = format.find_first_of(u"diuxXocfFeEgGaApsS", i + 1);
    if (end == std::u16string::npos) {
      ok = false;
      break;
    }
    ok = FormatField(format.substr(i, end - i + 1), composed, &walk, out);
    i = end;
  }
  va_end(walk);
  return ok;
}

}  // namespace

HRESULT MigrationOutputWriter::Notify(unsigned id, ...) {
  va_list args;
  va_start(args, id);
  const HRESULT hr = NotifyV(id, args);
  va_end(args);
  return hr;
}

HRESULT MigrationOutputWriter::NotifyV(unsigned id, va_list args) {
  return NotifyFormatted(id, IsComposedTextMessage(id), args);
}

HRESULT MigrationOutputWriter::NotifyLines(const char16_t* text) { return NotifyComposed(kOutputMessageText, text); }

HRESULT MigrationOutputWriter::NotifyComposed(unsigned id, ...) {
  va_list args;
  va_start(args, id);
  const HRESULT hr = NotifyFormatted(id, true, args);
  va_end(args);
  return hr;
}

HRESULT MigrationOutputWriter::NotifyFormatted(unsigned id, bool composed, va_list args) {
  FRAME_BEGIN("MigrationOutputWriter::Notify", TRACE_CAT_MIGRATION);
  const char16_t* message = GetOutputMessageText(id);
  FRAME_CHECK_ARG(message != nullptr);
  const std::u16string format = std::u16string(message) + u"\r\n";
  std::u16string text;
  text.reserve(kFormatStep);
  if (!FormatOutputMessage(format, composed, args, &text)) FRAME_FAIL(E_FAIL);
  CutMessage(&text);
  Write(text.c_str());

  RefPtr<SharedFileHandle> log;
  {
    CriticalSectionLock guard(lock_);
    log.Assign(log_.get());
  }
  if (!log) FRAME_RETURN();
  // One write of the whole message on an append-only descriptor: messages of
  // concurrent threads never mix inside a line.
  const std::string utf8 = Utf16ToUtf8(text);
  const int error = WriteAllToFile(log->get(), utf8.data(), utf8.size());
  if (error != 0) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Writing message %u to the output log failed, errno %d", id, error);
    FRAME_FAIL(HresultFromErrno(error));
  }
  FRAME_RETURN();
}

HRESULT MigrationOutputWriter::InitFileWriter() {
  FRAME_BEGIN("MigrationOutputWriter::InitFileWriter", TRACE_CAT_MIGRATION);
  CoTaskMemStringW folder;
  FRAME_CHECK_HR(MigrationCommon::CreateMigrationLogSubfolder(kStatusFolderName, folder.Receive()));
  FRAME_CHECK_HR(CreateOutputFile(folder.get()));
  FRAME_RETURN();
}

HRESULT MigrationOutputWriter::GetOutputFileName(const char16_t* folder, char16_t** out) {
  FRAME_BEGIN("MigrationOutputWriter::GetOutputFileName", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(folder != nullptr && folder[0] != u'\0');
  FRAME_CHECK_ARG(out != nullptr);
  CoTaskMemStringW stamp;
  FRAME_CHECK_HR(GetCurrentTimeAsStringWithPid(stamp.Receive()));
  const std::u16string name = u"Output-" + std::u16string(stamp.get()) + u".log";
  FRAME_CHECK_HR(CoTaskMemStrDup(JoinPath(folder, name).c_str(), out));
  FRAME_RETURN();
}

HRESULT MigrationOutputWriter::CreateOutputFile(const char16_t* folder) {
  FRAME_BEGIN("MigrationOutputWriter::CreateOutputFile", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(folder != nullptr && folder[0] != u'\0');
  CoTaskMemStringW name;
  FRAME_CHECK_HR(GetOutputFileName(folder, name.Receive()));
  int fd = -1;
  int error = GetFileSystem()->Open(Utf16ToUtf8(name.get()),
                                    kOpenWrite | kOpenCreate | kOpenExclusive | kOpenAppend | kOpenNoFollow, 0600,
                                    &fd);
  if (error != 0) FRAME_FAIL(HresultFromErrno(error));
  ScopedFileHandle file(fd);
  error = WriteAllToFile(file.get(), kUtf8ByteOrderMark, 3);
  if (error != 0) FRAME_FAIL(HresultFromErrno(error));
  RefPtr<SharedFileHandle> shared;
  FRAME_CHECK_HR(SharedFileHandle::CreateInstance(&file, shared.Receive()));
  CriticalSectionLock guard(lock_);
  log_ = std::move(shared);
  log_path_ = name.get();
  FRAME_RETURN();
}

std::u16string MigrationOutputWriter::output_log_path() {
  CriticalSectionLock guard(lock_);
  return log_path_;
}

MigrationOutputWriter* GetGlobalOutputWriter() { return g_output_writer.load(std::memory_order_acquire); }

void SetGlobalOutputWriter(MigrationOutputWriter* writer) {
  g_output_writer.store(writer, std::memory_order_release);
  g_waiting_told.store(false);  // a new writer has told nothing yet
  g_bound_told.store(false);
}

void NotifyServiceUnreachable(const char16_t* user, HRESULT hr) {
  // No network configuration carrying the request means that no connection
  // could be made: told with that code, as for the token endpoint.
  if (hr == HR_WINHTTP_NO_CONFIGURATION) hr = HR_WINHTTP_CANNOT_CONNECT;
  CoTaskMemStringW text;
  // An answer that came but was not understood is told as such.
  const char16_t* format = hr == HR_WINHTTP_INVALID_SERVER_RESPONSE
                               ? u"Failure: The service's answer was not understood for id %s (Error: %08x)."
                               : u"Failure: The service could not be reached for id %s (Error: %08x).";
  if (FAILED(text.Format(format, MakePrintable(user != nullptr ? user : u"", kPrintableNoLimit).c_str(),
                         static_cast<uint32_t>(hr)))) {
    return;
  }
  TRACE_LINE("NotifyServiceUnreachable", TRACE_LEVEL_ERROR, TRACE_CAT_MIGRATION, u"%s", text.get());
  NotifyGlobalOutputWriter(47, text.get());
}

void NotifyServiceWaiting(uint32_t seconds) {
  if (g_waiting_told.exchange(true)) return;
  CoTaskMemStringW text;
  if (FAILED(text.Format(u"Info: The service does not answer or is busy; waiting %u seconds before trying again.",
                         seconds))) {
    return;
  }
  TRACE_LINE("NotifyServiceWaiting", TRACE_LEVEL_WARNING, TRACE_CAT_MIGRATION, u"%s", text.get());
  NotifyGlobalOutputWriter(47, text.get());
}

void NotifyServiceAnswered() { g_waiting_told.store(false); }

void NotifyGlobalOutputWriterLines(const std::u16string& text) {
  MigrationOutputWriter* writer = GetGlobalOutputWriter();
  if (writer != nullptr) writer->NotifyLines(text.c_str());
}

void NotifyUnreachableWaitBound(uint32_t minutes) {
  if (g_bound_told.exchange(true)) return;
  CoTaskMemStringW text;
  if (FAILED(text.Format(u"Info: The service cannot be reached; each user waits for it at most %u minutes in all, "
                         u"then fails.",
                         minutes))) {
    return;
  }
  TRACE_LINE("NotifyUnreachableWaitBound", TRACE_LEVEL_WARNING, TRACE_CAT_MIGRATION, u"%s", text.get());
  NotifyGlobalOutputWriter(47, text.get());
}

void NotifyGlobalOutputWriter(unsigned id, ...) {
  MigrationOutputWriter* writer = GetGlobalOutputWriter();
  if (writer == nullptr) return;
  va_list args;
  va_start(args, id);
  writer->NotifyV(id, args);
  va_end(args);
}
