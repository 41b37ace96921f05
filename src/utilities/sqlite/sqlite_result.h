// Results of the SQLite wrapper: SQLite's result codes as HRESULTs of the
// program's own facility, and the bounded retry of files SQLite cannot open.
#pragma once

#include <cstdint>

#include "platform/hresult.h"

// 0x80BE0000 combined with the (possibly extended) SQLite result code.
constexpr HRESULT HresultFromSqlite(int result) {
  return MakeHresult(0x80BE0000u | (static_cast<uint32_t>(result) & 0xFFFFu));
}

// Whether a result says that the disk under a database failed it: full,
// not writable, not readable or damaged (SQLite's FULL, READONLY, IOERR,
// CANTOPEN, CORRUPT and NOTADB, extended forms included, and the system's
// disk-full errors). Such a failure is the run's own, not its users'.
constexpr bool IsDiskFailure(HRESULT result) {
  const uint32_t code = static_cast<uint32_t>(result);
  if (code == static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_DISK_FULL)) ||
      code == static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL))) {
    return true;
  }
  if ((code & 0xFFFF0000u) != 0x80BE0000u) return false;
  switch (code & 0xFFu) {
    case 8:   // READONLY
    case 10:  // IOERR
    case 11:  // CORRUPT
    case 13:  // FULL
    case 14:  // CANTOPEN
    case 26:  // NOTADB
      return true;
    default:
      return false;
  }
}

// A column holds a value of another type than the one asked for.
constexpr HRESULT HR_SQLITE_UNEXPECTED_TYPE = MakeHresult(0x8004011B);
// An outer transaction ended in a rollback because a transaction nested in it
// rolled back (SQLITE_ABORT_ROLLBACK).
constexpr HRESULT HR_SQLITE_ABORT_ROLLBACK = HresultFromSqlite(4 | (2 << 8));

// The pause between two tries of opening a database file that SQLite could
// not open, and the total wait after which the open gives up. Only opens are
// retried, never statements, and never while a lock is held.
constexpr uint32_t kCantOpenRetryIntervalMs = 50;
constexpr uint32_t kCantOpenRetryLimitMs = 60000;

// The sleep between retries; tests replace it so nothing really waits.
using SqliteRetrySleep = void (*)(uint32_t milliseconds);
// Null restores the real sleep.
void SetSqliteRetrySleep(SqliteRetrySleep sleep);

// One open's retries on SQLITE_CANTOPEN:
//   CantOpenRetry retry;
//   int rc = Try();
//   while (retry.ShouldRetry(rc)) rc = Try();
class CantOpenRetry {
 public:
  // True (after sleeping one interval) when the result is SQLITE_CANTOPEN
  // and the total wait stays within the limit.
  bool ShouldRetry(int result);
  uint32_t waited_ms() const { return waited_ms_; }

 private:
  uint32_t waited_ms_ = 0;
};
