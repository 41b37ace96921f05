#include "imap_migration/imap_literal_follower.h"

namespace {

// Enough of a line's end to hold "{" + 20 digits + "}\r".
constexpr size_t kTailKept = 32;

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

}  // namespace

bool ImapLiteralFollower::Follow(const char* bytes, size_t count) {
  for (size_t i = 0; i < count && !refused_;) {
    const char c = bytes[i++];
    if (c != '\n') {
      tail_.push_back(c);
      if (tail_.size() > kTailKept) tail_.erase(0, tail_.size() - kTailKept);
      continue;
    }
    uint64_t size = 0;
    const bool announced = LiteralAnnounced(tail_, &size);
    tail_.clear();
    if (!announced) continue;
    if (size > limit_) {
      refused_ = true;
      refused_size_ = size;
    }
  }
  return !refused_;
}
