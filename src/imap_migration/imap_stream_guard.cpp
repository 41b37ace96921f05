#include "imap_migration/imap_stream_guard.h"

#include <libetpan/libetpan.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "imap_migration/imap_message_size_limit.h"
#include "utilities/core/tracer.h"

// libetpan's TLS layer; its header declares it only for builds that define
// USE_SSL, which the packaged library is (the symbol is exported).
extern "C" mailstream_low_driver* mailstream_ssl_driver;

namespace {

constexpr uint64_t kSmallestLiteralLimit = 64 * 1024;
// Enough of a line's end to hold "{" + 20 digits + "}\r".
constexpr size_t kTailKept = 32;

// What the guard follows of one stream's input.
struct GuardState {
  uint64_t limit = 0;
  uint64_t literal_left = 0;  // bytes of the current literal still to come
  std::string tail;           // the end of the current line outside literals
};

struct Guards {
  std::mutex lock;
  std::map<const mailstream_low*, GuardState> states;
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

// The size of the literal whose header ends the line (the tail holds the
// line's end, "\r" included); false when the line announces none. A count
// too long to be held is UINT64_MAX.
bool LiteralAnnounced(const std::string& tail, uint64_t* size) {
  if (tail.size() < 3 || tail[tail.size() - 1] != '\r' || tail[tail.size() - 2] != '}') return false;
  const size_t close = tail.size() - 2;
  size_t open = close;
  while (open > 0 && tail[open - 1] >= '0' && tail[open - 1] <= '9') --open;
  if (open == close) return false;
  if (open == 0) {
    // Nothing but digits as far as the tail reaches: a count beyond any use.
    *size = UINT64_MAX;
    return true;
  }
  if (tail[open - 1] != '{') return false;
  if (close - open > 19) {
    *size = UINT64_MAX;
    return true;
  }
  *size = std::stoull(tail.substr(open, close - open));
  return true;
}

// Follows the bytes read; false when they announce a literal above the
// limit (the bytes are then not handed on).
bool Follow(GuardState* state, const char* bytes, size_t count) {
  for (size_t i = 0; i < count;) {
    if (state->literal_left > 0) {
      const uint64_t skipped = std::min<uint64_t>(state->literal_left, count - i);
      state->literal_left -= skipped;
      i += static_cast<size_t>(skipped);
      continue;
    }
    const char c = bytes[i++];
    if (c != '\n') {
      state->tail.push_back(c);
      if (state->tail.size() > kTailKept) state->tail.erase(0, state->tail.size() - kTailKept);
      continue;
    }
    uint64_t size = 0;
    const bool announced = LiteralAnnounced(state->tail, &size);
    state->tail.clear();
    if (!announced) continue;
    if (size > state->limit) {
      TRACE_LINE("GuardImapStream", TRACE_LEVEL_ERROR, TRACE_CAT_MIGRATION,
                 u"The IMAP server announced a literal of %I64u bytes, more than %I64u; the command fails.", size,
                 state->limit);
      return false;
    }
    state->literal_left = size;
  }
  return true;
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
  Guards& guards = AllGuards();
  std::lock_guard<std::mutex> hold(guards.lock);
  const auto found = guards.states.find(low);
  if (found != guards.states.end() &&
      !Follow(&found->second, static_cast<const char*>(buffer), static_cast<size_t>(read))) {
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
  GuardState& state = guards.states[low];
  state = GuardState{};
  state.limit = literal_limit;
  return true;
}

uint64_t ImapLiteralLimit() {
  return std::max<uint64_t>(MaxMessageSizeAfterConversion(), kSmallestLiteralLimit);
}

bool LastImapReadRefusedLiteral() { return refused_literal; }
