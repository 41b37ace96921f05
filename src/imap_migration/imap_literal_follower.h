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
//
// It also measures the answer's lines as the parser reads them: the bytes
// between two line ends, leaving out the literals the parser reads by
// count (a header outside a literal starts one; the N bytes after it are
// not line). A line longer than the line limit is refused in the piece that
// passes the limit, before the parser has gathered more of it.
class ImapLiteralFollower {
 public:
  ImapLiteralFollower(uint64_t limit, uint64_t line_limit) : limit_(limit), line_limit_(line_limit) {}
  bool Follow(const char* bytes, size_t count);
  // The size of the refused literal (UINT64_MAX for a count too long; 0
  // when a line was refused).
  uint64_t refused_size() const { return refused_size_; }
  uint64_t limit() const { return limit_; }
  // Whether the refusal was of a line longer than the line limit.
  bool refused_line() const { return refused_line_; }
  uint64_t line_limit() const { return line_limit_; }

 private:
  // Counts `count` bytes of the current line, the literal's first.
  void CountLineBytes(size_t count);

  uint64_t limit_;
  uint64_t line_limit_;
  std::string tail_;  // the end of the current line
  bool refused_ = false;
  bool refused_line_ = false;
  uint64_t refused_size_ = 0;
  uint64_t line_length_ = 0;   // of the current line, literals left out
  uint64_t literal_left_ = 0;  // bytes of the literal being read by count
};
