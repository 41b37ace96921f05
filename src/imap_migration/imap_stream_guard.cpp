#include "imap_migration/imap_stream_guard.h"

#include <libetpan/libetpan.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "imap_migration/imap_literal_follower.h"
#include "imap_migration/imap_message_size_limit.h"
#include "utilities/core/tracer.h"

// libetpan's TLS layer; its header declares it only for builds that define
// USE_SSL, which the packaged library is (the symbol is exported).
extern "C" mailstream_low_driver* mailstream_ssl_driver;

namespace {

constexpr uint64_t kSmallestLiteralLimit = 64 * 1024;
// A failed read that took this close to the whole wait ran out of it (the
// layers below wait with select or poll, which may end a little early).
constexpr std::chrono::milliseconds kTimeOutSlack{100};

// What the guard keeps of one stream: the watch of its answers, and why a
// read of it failed (kNone while none did).
struct StreamGuard {
  ImapLiteralFollower follower;
  ImapReadFailure failure = ImapReadFailure::kNone;
};

struct Guards {
  std::mutex lock;
  std::map<const mailstream_low*, StreamGuard> states;
  mailstream_low_driver socket{};
  mailstream_low_driver ssl{};
};

Guards& AllGuards() {
  static Guards* guards = new Guards();
  return *guards;
}

thread_local ImapReadFailure last_failure = ImapReadFailure::kNone;

const mailstream_low_driver* OriginalOf(const mailstream_low* low) {
  Guards& guards = AllGuards();
  if (low->driver == &guards.socket) return mailstream_socket_driver;
  if (low->driver == &guards.ssl) return mailstream_ssl_driver;
  return nullptr;
}

// The lock covers the look-up only: a stream's guard is used by the one
// thread reading that stream and erased only when the stream is freed, so
// the bytes are watched without holding up other users' reads.
StreamGuard* GuardOf(const mailstream_low* low) {
  Guards& guards = AllGuards();
  std::lock_guard<std::mutex> hold(guards.lock);
  const auto found = guards.states.find(low);
  return found != guards.states.end() ? &found->second : nullptr;
}

void TraceRefusal(const ImapLiteralFollower& follower) {
  if (follower.refused_line()) {
    TRACE_LINE("GuardImapStream", TRACE_LEVEL_ERROR, TRACE_CAT_MIGRATION,
               u"The IMAP server sent a line longer than %I64u bytes; the command fails.", follower.line_limit());
  } else {
    TRACE_LINE("GuardImapStream", TRACE_LEVEL_ERROR, TRACE_CAT_MIGRATION,
               u"The IMAP server announced a literal of %I64u bytes, more than %I64u; the command fails.",
               follower.refused_size(), follower.limit());
  }
}

ssize_t Fail(StreamGuard* guard, ImapReadFailure failure) {
  if (guard != nullptr) guard->failure = failure;
  last_failure = failure;
  return -1;
}

ssize_t GuardedRead(mailstream_low* low, void* buffer, size_t count) {
  const mailstream_low_driver* original = OriginalOf(low);
  if (original == nullptr) return -1;
  StreamGuard* guard = GuardOf(low);
  if (guard != nullptr && guard->failure != ImapReadFailure::kNone) return Fail(guard, guard->failure);
  const auto started = std::chrono::steady_clock::now();
  const ssize_t read = original->mailstream_read(low, buffer, count);
  // The end of the stream is a failure: libetpan would read again for ever.
  if (read <= 0) {
    const auto waited = std::chrono::steady_clock::now() - started;
    const auto wait = std::chrono::milliseconds(ImapAnswerWaitMilliseconds());
    const bool timed_out = read < 0 && waited + kTimeOutSlack >= wait;
    return Fail(guard, timed_out ? ImapReadFailure::kTimedOut : ImapReadFailure::kClosed);
  }
  if (guard != nullptr && !guard->follower.Follow(static_cast<const char*>(buffer), static_cast<size_t>(read))) {
    TraceRefusal(guard->follower);
    return Fail(guard, guard->follower.refused_line() ? ImapReadFailure::kLineTooLong
                                                      : ImapReadFailure::kLiteralRefused);
  }
  last_failure = ImapReadFailure::kNone;
  return read;
}

void GuardedFree(mailstream_low* low) {
  const mailstream_low_driver* original = OriginalOf(low);
  {
    Guards& guards = AllGuards();
    std::lock_guard<std::mutex> hold(guards.lock);
    guards.states.erase(low);
  }
  if (original != nullptr) original->mailstream_free(low);
}

void SetUpDrivers() {
  Guards& guards = AllGuards();
  guards.socket = *mailstream_socket_driver;
  guards.ssl = *mailstream_ssl_driver;
  for (mailstream_low_driver* driver : {&guards.socket, &guards.ssl}) {
    driver->mailstream_read = GuardedRead;
    driver->mailstream_free = GuardedFree;
  }
}

}  // namespace

bool GuardImapStream(_mailstream_low* low, uint64_t literal_limit, uint64_t line_limit) {
  static std::once_flag drivers_ready;
  std::call_once(drivers_ready, SetUpDrivers);
  if (low == nullptr) return false;
  Guards& guards = AllGuards();
  std::lock_guard<std::mutex> hold(guards.lock);
  if (low->driver == mailstream_socket_driver) {
    low->driver = &guards.socket;
  } else if (low->driver == mailstream_ssl_driver) {
    low->driver = &guards.ssl;
  } else if (low->driver != &guards.socket && low->driver != &guards.ssl) {
    return false;
  }
  guards.states.insert_or_assign(low, StreamGuard{ImapLiteralFollower(literal_limit, line_limit)});
  return true;
}

uint64_t ImapLiteralLimit() {
  return std::max<uint64_t>(MaxMessageSizeAfterConversion(), kSmallestLiteralLimit);
}

ImapReadFailure LastImapReadFailure() { return last_failure; }

void ClearLastImapReadFailure() { last_failure = ImapReadFailure::kNone; }

int ImapAnswerWaitMilliseconds() {
  const long long ms = static_cast<long long>(mailstream_network_delay.tv_sec) * 1000 +
                       mailstream_network_delay.tv_usec / 1000;
  return ms > 0 && ms < 0x7FFFFFFF ? static_cast<int>(ms) : 1000;
}
