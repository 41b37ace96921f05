#include "imap_migration/imap_literal_follower.h"

#include <algorithm>
#include <cstring>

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

void ImapLiteralFollower::CountLineBytes(size_t count) {
  const uint64_t literal = std::min<uint64_t>(literal_left_, count);
  literal_left_ -= literal;
  line_length_ += count - literal;
  if (line_length_ > line_limit_) {
    refused_ = true;
    refused_line_ = true;
  }
}

bool ImapLiteralFollower::Follow(const char* bytes, size_t count) {
  // Line by line: only the last bytes of each line can hold a header, so a
  // message of tens of megabytes costs one scan for line ends.
  const char* at = bytes;
  const char* const end = bytes + count;
  while (at < end && !refused_) {
    const auto* newline = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    const char* const line_end = newline != nullptr ? newline : end;
    const size_t length = static_cast<size_t>(line_end - at);
    if (length >= kTailKept) {
      tail_.assign(line_end - kTailKept, kTailKept);
    } else {
      tail_.append(at, length);
      if (tail_.size() > kTailKept) tail_.erase(0, tail_.size() - kTailKept);
    }
    CountLineBytes(length);
    if (newline == nullptr || refused_) break;
    // A line end inside a literal is the literal's byte, not the parser's.
    const bool line_ends = literal_left_ == 0;
    if (line_ends) {
      line_length_ = 0;
    } else {
      --literal_left_;
    }
    at = newline + 1;
    uint64_t size = 0;
    const bool announced = LiteralAnnounced(tail_, &size);
    tail_.clear();
    if (announced && size > limit_) {
      refused_ = true;
      refused_size_ = size;
    } else if (announced && line_ends) {
      literal_left_ = size;
    }
  }
  return !refused_;
}
