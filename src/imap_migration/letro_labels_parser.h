// The mail service's labels fetch attribute as it comes on the wire:
//   X-LT-LABELS SP "(" [label *(SP label)] ")"
// where a label is an atom, a quoted string, a literal, or a flag ("\Inbox",
// the service's system labels). libetpan has no parser for it; this one
// works on text that a source can extend (libetpan's response buffer reads
// a literal's bytes and the line after them from the connection).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The keyword of the attribute (fetch requests and answers).
inline constexpr char kLetroLabelsAttribute[] = "X-LT-LABELS";

// The longest label taken from a literal; a larger one fails the parse.
inline constexpr size_t kMaxLetroLabelLiteral = 64 * 1024;

class LabelTextSource {
 public:
  virtual ~LabelTextSource() = default;
  virtual const char* data() const = 0;
  virtual size_t size() const = 0;
  // Makes the text hold at least `end` bytes and, when nothing follows
  // them yet, the next line; false when that cannot be had.
  virtual bool ExtendPast(size_t end) = 0;
};

// A source over fixed text that cannot be extended.
class FixedLabelText : public LabelTextSource {
 public:
  FixedLabelText(const char* data, size_t size) : data_(data), size_(size) {}
  const char* data() const override { return data_; }
  size_t size() const override { return size_; }
  bool ExtendPast(size_t end) override { return end <= size_; }

 private:
  const char* data_;
  size_t size_;
};

// Parses the attribute (keyword in any case) at *index. On success the
// labels are set (flags keep their backslash) and *index stands after ")";
// on failure nothing is consumed and the labels are cleared.
bool ParseLetroLabelsAttribute(LabelTextSource* source, size_t* index, std::vector<std::string>* labels);
