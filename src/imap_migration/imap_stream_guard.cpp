#include "imap_migration/imap_stream_guard.h"

#include <libetpan/libetpan.h>

#include <algorithm>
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
struct Guards {
  std::mutex lock;
  std::map<const mailstream_low*, ImapLiteralFollower> states;
  mailstream_low_driver socket{};
  mailstream_low_driver ssl{};
};

Guards& AllGuards() {
  static Guards* guards = new Guards();
  return *guards;
}

thread_local bool refused_literal = false;

const mailstream_low_driver* OriginalOf(const mailstream_low* low) {
  Guards& guards = AllGuards();
  if (low->driver == &guards.socket) return mailstream_socket_driver;
  if (low->driver == &guards.ssl) return mailstream_ssl_driver;
  return nullptr;
}

ssize_t GuardedRead(mailstream_low* low, void* buffer, size_t count) {
  const mailstream_low_driver* original = OriginalOf(low);
  if (original == nullptr) return -1;
  const ssize_t read = original->mailstream_read(low, buffer, count);
  // The end of the stream is a failure: libetpan would read again for ever.
  if (read <= 0) {
    refused_literal = false;
    return -1;
  }
  // The lock covers the look-up only: a stream's follower is used by the
  // one thread reading that stream and erased only when the stream is
  // freed, so the bytes are watched without holding up other users' reads.
  ImapLiteralFollower* follower = nullptr;
  {
    Guards& guards = AllGuards();
    std::lock_guard<std::mutex> hold(guards.lock);
    const auto found = guards.states.find(low);
    if (found != guards.states.end()) follower = &found->second;
  }
  const auto* bytes = static_cast<const char*>(buffer);
  if (follower != nullptr && !follower->Follow(bytes, static_cast<size_t>(read))) {
    TRACE_LINE("GuardImapStream", TRACE_LEVEL_ERROR, TRACE_CAT_MIGRATION,
               u"The IMAP server announced a literal of %I64u bytes, more than %I64u; the command fails.",
               follower->refused_size(), follower->limit());
    refused_literal = true;
    return -1;
  }
  refused_literal = false;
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

bool GuardImapStream(_mailstream_low* low, uint64_t literal_limit) {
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
  guards.states.insert_or_assign(low, ImapLiteralFollower(literal_limit));
  return true;
}

uint64_t ImapLiteralLimit() {
  return std::max<uint64_t>(MaxMessageSizeAfterConversion(), kSmallestLiteralLimit);
}

bool LastImapReadRefusedLiteral() { return refused_literal; }
