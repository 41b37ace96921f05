#include "utilities/core/trace_file_writer.h"

#include <fnmatch.h>
#include <strings.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/known_folders.h"
#include "platform/sync.h"
#include "platform/system_time.h"
#include "platform/win_format.h"
#include "utilities/core/task_mem_text.h"

namespace {

constexpr uint32_t kFileMode = 0600;
// Pieces queued while the file is busy; more waits for the writer.
constexpr size_t kQueueBytes = 256 * 1024;

uint32_t DateKey(const TraceTime& time) {
  return static_cast<uint32_t>(time.year * 65536 + time.month * 256 + time.day);
}

// Set while this thread holds the file: nothing done then traces, and should
// something ever do so, its piece is dropped rather than waiting on itself.
thread_local bool t_writing = false;

class WritingScope {
 public:
  WritingScope() { t_writing = true; }
  ~WritingScope() { t_writing = false; }
  WritingScope(const WritingScope&) = delete;
  WritingScope& operator=(const WritingScope&) = delete;
};

}  // namespace

TraceFileWriter::~TraceFileWriter() { CloseFileLocked(); }

void TraceFileWriter::Write(const char* bytes, size_t length, const TraceTime& now) {
  if (length == 0 || t_writing) return;
  for (;;) {
    {
      std::lock_guard<SpinWaitLock> guard(queue_lock_);
      // A piece larger than the whole queue goes alone.
      if (queue_.bytes.size() + length <= kQueueBytes || queue_.pieces.empty()) {
        queue_.pieces.push_back(Piece{queue_.bytes.size(), length, now});
        queue_.bytes.insert(queue_.bytes.end(), bytes, bytes + length);
        break;
      }
    }
    // The queue is full: write it out, then queue again.
    std::lock_guard<SpinWaitLock> guard(file_lock_);
    WritingScope writing;
    DrainLocked();
  }
  // Write unless another thread holds the file: that one writes what is
  // queued before it lets go, and looks again after letting go, so no piece
  // is left behind.
  while (file_lock_.try_lock()) {
    {
      WritingScope writing;
      DrainLocked();
    }
    file_lock_.unlock();
    std::lock_guard<SpinWaitLock> guard(queue_lock_);
    if (queue_.pieces.empty()) return;
  }
}

void TraceFileWriter::Flush() {
  if (t_writing) return;
  std::lock_guard<SpinWaitLock> guard(file_lock_);
  WritingScope writing;
  DrainLocked();
}

HRESULT TraceFileWriter::CopyPath(char16_t** out) {
  std::lock_guard<SpinWaitLock> guard(file_lock_);
  return CoTaskMemStrDup(path_.c_str(), out);
}

void TraceFileWriter::Close() {
  std::lock_guard<SpinWaitLock> guard(file_lock_);
  {
    WritingScope writing;
    DrainLocked();
  }
  closed_ = true;
  CloseFileLocked();
  // A closed writer may live on (its tracer is retired, not freed): give
  // back the queue's memory.
  draining_ = Queue();
  std::lock_guard<SpinWaitLock> queue_guard(queue_lock_);
  queue_ = Queue();
}

void TraceFileWriter::DrainLocked() {
  for (;;) {
    {
      std::lock_guard<SpinWaitLock> guard(queue_lock_);
      if (queue_.pieces.empty()) return;
      std::swap(queue_, draining_);
    }
    WritePiecesLocked(draining_);
    draining_.bytes.clear();
    draining_.pieces.clear();
  }
}

void TraceFileWriter::WritePiecesLocked(const Queue& queue) {
  if (closed_) return;
  size_t run_start = 0;
  size_t run_length = 0;
  for (const Piece& piece : queue.pieces) {
    if (NeedsNewFileLocked(piece.time, run_length)) {
      WriteRunLocked(queue.bytes.data() + run_start, run_length);
      run_length = 0;
      if (FAILED(OpenNewFileLocked(piece.time))) continue;  // this piece is dropped
    }
    if (run_length == 0) run_start = piece.offset;
    run_length += piece.length;
  }
  WriteRunLocked(queue.bytes.data() + run_start, run_length);
}

bool TraceFileWriter::NeedsNewFileLocked(const TraceTime& time, size_t pending) const {
  return file_ < 0 || file_torn_ || DateKey(time) > file_date_ || file_size_ + pending > settings_.max_file_size;
}

void TraceFileWriter::WriteRunLocked(const char* bytes, size_t length) {
  if (length == 0 || file_ < 0) return;
  // A short write is finished; one that cannot be finished leaves the run
  // torn at the end of this file, and the next piece starts a new one.
  size_t written = 0;
  int error = GetFileSystem()->Write(file_, bytes, length, &written);
  if (error == 0 && written < length) {
    error = WriteAllToFile(file_, bytes + written, length - written);
    if (error == 0) written = length;
    else file_torn_ = written > 0;
  }
  file_size_ += written;  // write errors are otherwise ignored: the run is dropped
}

HRESULT TraceFileWriter::OpenNewFileLocked(const TraceTime& now) {
  char16_t base[260];
  HRESULT hr = GetLogFolder(base);
  if (FAILED(hr)) return hr;
  const std::u16string folder = JoinPath(base, settings_.program_name);
  hr = CreateDirectoryRecursive(folder.c_str());
  if (FAILED(hr)) return hr;
  const std::string folder_utf8 = Utf16ToUtf8(folder);
  DeleteOldFiles(folder_utf8, now);
  std::string name;
  FormatNarrow(&name, "Trace-%4d-%02d-%02d-%02d-%02d-%02d-p%d.log", now.year, now.month, now.day, now.hour,
               now.minute, now.second, static_cast<int>(GetCurrentProcessId()));
  const std::string path = JoinPath(folder_utf8, name);
  FileSystem* fs = GetFileSystem();
  int opened = -1;
  int error = fs->Open(path, kOpenWrite | kOpenCreate | kOpenExclusive | kOpenAppend, kFileMode, &opened);
  if (error != 0) return HresultFromErrno(error);
  static const char kBom[] = "\xEF\xBB\xBF";
  error = WriteAllToFile(opened, kBom, 3);
  if (error != 0) {
    // The file is not used; removing it lets a retry within the same second
    // create it again.
    fs->Close(opened);
    fs->Unlink(path);
    return HresultFromErrno(error);
  }
  CloseFileLocked();
  file_ = opened;
  file_size_ = 3;
  file_torn_ = false;
  file_date_ = DateKey(now);
  path_ = Utf8ToUtf16(path);
  return S_OK;
}

// Removes trace files named for the day `days_to_keep` days ago or earlier;
// failures are ignored.
void TraceFileWriter::DeleteOldFiles(const std::string& folder, const TraceTime& now) const {
  const int64_t today = DaysFromCivil(now.year, static_cast<unsigned>(now.month), static_cast<unsigned>(now.day));
  int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  CivilFromDays(today - static_cast<int64_t>(settings_.days_to_keep), &year, &month, &day);
  std::string limit;
  FormatNarrow(&limit, "Trace-%4d-%02d-%02d-24", static_cast<int>(year), static_cast<int>(month),
               static_cast<int>(day));
  FileSystem* fs = GetFileSystem();
  std::vector<std::string> names;
  if (fs->ListDirectory(folder, &names) != 0) return;
  for (const std::string& name : names) {
    if (fnmatch("Trace-\?\?\?\?-\?\?-\?\?-*.log", name.c_str(), FNM_CASEFOLD) != 0) continue;
    if (strcasecmp(name.c_str(), limit.c_str()) > 0) continue;
    const std::string path = JoinPath(folder, name);
    FileInfo info;
    if (fs->Stat(path, false, &info) != 0 || info.kind != FileKind::kRegular) continue;
    fs->Unlink(path);
  }
}

void TraceFileWriter::CloseFileLocked() {
  if (file_ >= 0) GetFileSystem()->Close(file_);
  file_ = -1;
}
