// The tracer's current file: opening it, rolling it over by date and size,
// deleting old trace files, and writing pieces (whole lines or chunks) from
// any number of threads.
//
// A piece is queued, then written by whichever thread holds the file: a
// thread that finds the file busy leaves its piece to the holder, which
// writes everything queued, run by run, in as few calls as the roll-over
// allows. Pieces keep their order and are never split between calls, so
// lines of different threads never mix, and no thread waits for another's
// write unless the queue is full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/hresult.h"
#include "utilities/core/spin_wait_lock.h"
#include "utilities/core/tracer.h"

class TraceFileWriter {
 public:
  struct Settings {
    std::u16string program_name;
    unsigned days_to_keep = 31;
    uint64_t max_file_size = 0x2000000;
  };

  TraceFileWriter() = default;
  ~TraceFileWriter();
  TraceFileWriter(const TraceFileWriter&) = delete;
  TraceFileWriter& operator=(const TraceFileWriter&) = delete;

  // Before the first piece.
  void Configure(const Settings& settings) { settings_ = settings; }

  // Writes a piece stamped `now` (its time decides the roll-over), or leaves
  // it to the thread writing at the moment. A piece that cannot be written
  // (no file can be opened, a write fails) is dropped.
  void Write(const char* bytes, size_t length, const TraceTime& now);

  // Waits for the file and writes everything queued, so a line written
  // before the process ends is in the file even when another thread was
  // writing at the time.
  void Flush();

  // A task-memory copy of the current file's path (empty before the first).
  HRESULT CopyPath(char16_t** out);

  // Writes what is queued and closes the file; later pieces are dropped.
  void Close();

 private:
  struct Piece {
    size_t offset;
    size_t length;
    TraceTime time;
  };
  struct Queue {
    std::vector<char> bytes;
    std::vector<Piece> pieces;
  };

  // With file_lock_ held: writes the queue until it is empty.
  void DrainLocked();
  // With file_lock_ held: writes queued pieces, rolling between them.
  void WritePiecesLocked(const Queue& queue);
  // With file_lock_ held: one run of pieces for the current file.
  void WriteRunLocked(const char* bytes, size_t length);
  bool NeedsNewFileLocked(const TraceTime& time, size_t pending) const;
  HRESULT OpenNewFileLocked(const TraceTime& now);
  void DeleteOldFiles(const std::string& folder, const TraceTime& now) const;
  void CloseFileLocked();

  Settings settings_;

  // Pieces waiting for a writer; guarded by queue_lock_.
  SpinWaitLock queue_lock_;
  Queue queue_;

  // The file; guarded by file_lock_.
  SpinWaitLock file_lock_;
  Queue draining_;  // the queue taken over by the writer
  int file_ = -1;
  uint64_t file_size_ = 0;  // bytes in the current file, counted as written
  uint32_t file_date_ = 0;  // year * 65536 + month * 256 + day of the file's opening
  bool file_torn_ = false;  // a write stopped inside a run: roll before the next
  bool closed_ = false;
  std::u16string path_;
};
