/*
 * Decides whether a failed open is worth another try and sleeps before saying so.
 */
#include "utilities/sqlite/sqlite_result.h"

#include <sqlite3.h>

#include <atomic>

#include "platform/sync.h"

namespace {
std::atomic<SqliteRetrySleep> g_retry_sleep{nullptr};
}  // namespace

void SetSqliteRetrySleep(SqliteRetrySleep sleep) { g_retry_sleep.store(sleep); }

bool CantOpenRetry::ShouldRetry(int result) {
  if ((result & 0xFF) != SQLITE_CANTOPEN) return false;
  // The 1200th pause of 50 ms brings the total to exactly 60000 and is allowed; the next call
  // returns false without sleeping.
  if (waited_ms_ + kCantOpenRetryIntervalMs > kCantOpenRetryLimitMs) return false;
  const SqliteRetrySleep sleep = g_retry_sleep.load();
  if (sleep != nullptr) {
    sleep(kCantOpenRetryIntervalMs);
  } else {
    SleepMilliseconds(kCantOpenRetryIntervalMs);
  }
  waited_ms_ += kCantOpenRetryIntervalMs;
  return true;
}
