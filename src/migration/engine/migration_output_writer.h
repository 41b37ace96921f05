// The process-wide output writer: formats numbered output messages, shows
// them (the subclass decides where) and appends them to the run's output log
// "Status/Output-<local time>-p<pid>.log" under the migration log path.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "platform/hresult.h"
#include "utilities/core/critical_section.h"
#include "utilities/core/holders.h"
#include "utilities/core/shared_file_handle.h"

class MigrationOutputWriter {
 public:
  // Formatting grows in steps of this many characters up to the limit; a
  // longer text is cut so that it still ends with its line break.
  static constexpr size_t kFormatStep = 2048;
  static constexpr size_t kMaxMessageCharacters = 20480;

  MigrationOutputWriter() = default;
  virtual ~MigrationOutputWriter() = default;
  MigrationOutputWriter(const MigrationOutputWriter&) = delete;
  MigrationOutputWriter& operator=(const MigrationOutputWriter&) = delete;

  // Formats message `id` (1..88) with the arguments and "\r\n", shows it
  // (Write) and appends it to the output log when one is open, as one write
  // of its whole UTF-8 text. E_INVALIDARG for another id (nothing shown); a
  // failed log write is traced and returned after the text was shown. Any
  // thread may call it.
  // A text argument is escaped whole: a line feed or tab of a name shows as
  // "\x0a" or "\x09", so that every message stays one line; only the
  // composed text of message 76 keeps its line ends.
  HRESULT Notify(unsigned id, ...);
  HRESULT NotifyV(unsigned id, va_list args);
  // Message 47 with a text of several lines that the program composed itself
  // (the usage text, the closing summary): its line feeds and tabs stay,
  // every other control is escaped. A name from outside never goes in here.
  HRESULT NotifyLines(const char16_t* text);

  // Shows one formatted text; must tolerate concurrent callers.
  virtual void Write(const char16_t* text) = 0;

  // Creates the output log in the "Status" folder of the migration log path.
  HRESULT InitFileWriter();
  // Creates a new output log in the folder (it must not exist yet), starting
  // with the UTF-8 byte-order mark, and keeps it open.
  HRESULT CreateOutputFile(const char16_t* folder);
  // folder + "/Output-%4d-%02d-%02d-%02d-%02d-%02d-p%d.log" of the current
  // local time and the process id.
  static HRESULT GetOutputFileName(const char16_t* folder, char16_t** out);

  // The open output log's path; empty when none is open.
  std::u16string output_log_path();

 private:
  HRESULT NotifyComposed(unsigned id, ...);
  HRESULT NotifyFormatted(unsigned id, bool composed, va_list args);

  CriticalSection lock_;
  RefPtr<SharedFileHandle> log_;
  std::u16string log_path_;
};

// The writer every sender uses, set by the program entry before anything
// runs and cleared at shut-down; null when none is set.
MigrationOutputWriter* GetGlobalOutputWriter();
void SetGlobalOutputWriter(MigrationOutputWriter* writer);
// Sends message `id` through the process-wide writer when one is set. Callers
// that report progress go on whatever the writer answers.
void NotifyGlobalOutputWriter(unsigned id, ...);
// Sends the program's own text of several lines (MigrationOutputWriter::
// NotifyLines) through the process-wide writer when one is set.
void NotifyGlobalOutputWriterLines(const std::u16string& text);
// Says (message 47) that the cloud service could not be reached for the user
// and with which error: a network failure, never a refused password.
void NotifyServiceUnreachable(const char16_t* user, HRESULT hr);
// Says once (message 47), until NotifyServiceAnswered, that the cloud service
// does not answer (or is busy) and how many seconds the run waits before it
// tries again: every worker waits alike, and one line tells it.
void NotifyServiceWaiting(uint32_t seconds);
// Says once per run (message 47) that a user waits for a service that cannot
// be reached at most that many minutes before the user fails.
void NotifyUnreachableWaitBound(uint32_t minutes);
void NotifyServiceAnswered();
