// The literal headers of an IMAP server's answers, followed over its byte
// stream so a literal larger than its limit is refused before the parser
// reserves room for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Follows a server's byte stream, read in pieces of any size, for literal
// headers: a line that ends "{N}" (before its CRLF) announces N bytes of
// literal, which are skipped; nothing else is parsed. Refuses (false) the
// piece that completes a header above the limit, or one whose count is too
// long to hold; it stays refused.
class ImapLiteralFollower {
 public:
  explicit ImapLiteralFollower(uint64_t limit) : limit_(limit) {}
  bool Follow(const char* bytes, size_t count);
  // The size of the refused literal (UINT64_MAX for a count too long).
  uint64_t refused_size() const { return refused_size_; }
  uint64_t limit() const { return limit_; }

 private:
  uint64_t limit_;
  uint64_t literal_left_ = 0;  // bytes of the current literal still to come
  std::string tail_;           // the end of the current line outside literals
  bool refused_ = false;
  uint64_t refused_size_ = 0;
};
