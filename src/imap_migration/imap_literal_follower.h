// The literal headers of an IMAP server's answers, followed over its byte
// stream so a literal larger than its limit is refused before the parser
// reserves room for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Watches a server's byte stream, read in pieces of any size, for literal
// headers: every line that ends "{N}" (before its CRLF) counts, inside a
// literal's own bytes too. Skipping a literal's bytes would let a server
// that ends a text line with "{N}" hide the next answer's header from the
// watch, so nothing is skipped; an honest message is refused only for a
// line ending in braces around a number above the limit. Refuses (false)
// the piece that completes a header above the limit, or one whose count is
// too long to hold; it stays refused.
class ImapLiteralFollower {
 public:
  explicit ImapLiteralFollower(uint64_t limit) : limit_(limit) {}
  bool Follow(const char* bytes, size_t count);
  // The size of the refused literal (UINT64_MAX for a count too long).
  uint64_t refused_size() const { return refused_size_; }
  uint64_t limit() const { return limit_; }

 private:
  uint64_t limit_;
  std::string tail_;  // the end of the current line
  bool refused_ = false;
  uint64_t refused_size_ = 0;
};
