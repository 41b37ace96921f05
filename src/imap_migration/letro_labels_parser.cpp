/*
 * Parses the labels attribute by recursive descent over text that may grow while it is read.
 * ParseLetroLabelsAttribute starts a Parser at the caller's position, and Keyword, Char and List
 * each move at_ past what they accept. List calls Label, which picks the quoted, literal, flag or
 * atom form by the first character. Position and labels reach the caller only if the whole
 * attribute parses.
 */
#include "imap_migration/letro_labels_parser.h"
#include "utilities/core/string_utils.h"

#include <cstring>

namespace {

// ASTRING-CHAR of RFC 3501 (atom characters and "]"); bytes above 0x7F are
// taken too, for servers that send raw UTF-8.
bool IsAstringChar(unsigned char c) {
  if (c <= 0x1F || c == 0x7F) return false;
  return std::strchr("(){ %*\"\\", c) == nullptr;
}

class Parser {
 public:
  Parser(LabelTextSource* source, size_t at) : source_(source), at_(at) {}

  size_t at() const { return at_; }

  bool Keyword(const char* keyword) {
    const size_t length = std::strlen(keyword);
    // at_ never exceeds the size, which the entry check on *index ensures at the start, so this
    // unsigned subtraction cannot wrap.
    if (source_->size() - at_ < length) return false;
    for (size_t i = 0; i < length; ++i) {
      if (LowerAscii(source_->data()[at_ + i]) != LowerAscii(keyword[i])) return false;
    }
    at_ += length;
    return true;
  }

  bool Char(char c) {
    if (at_ >= source_->size() || source_->data()[at_] != c) return false;
    ++at_;
    return true;
  }

  bool Peek(char c) const { return at_ < source_->size() && source_->data()[at_] == c; }

  bool List(std::vector<std::string>* labels) {
    if (!Char('(')) return false;
    while (Char(' ')) {
    }
    while (!Char(')')) {
      std::string label;
      if (!Label(&label)) return false;
      labels->push_back(std::move(label));
      // Labels need a space between them, so ("a""b") fails, while extra spaces, also before the
      // closing parenthesis, are accepted.
      if (Peek(')')) continue;
      if (!Char(' ')) return false;
      while (Char(' ')) {
      }
    }
    return true;
  }

 private:
  bool Label(std::string* label) {
    if (Char('"')) return Quoted(label);
    if (Peek('{')) return Literal(label);
    if (Char('\\')) {
      label->push_back('\\');
      // A flag needs at least one atom character after its backslash, so \* fails because * is not
      // one.
      return Atom(label);
    }
    return Atom(label);
  }

  bool Atom(std::string* label) {
    const size_t start = at_;
    while (at_ < source_->size() && IsAstringChar(static_cast<unsigned char>(source_->data()[at_]))) ++at_;
    if (at_ == start) return false;
    label->append(source_->data() + start, at_ - start);
    return true;
  }

  bool Quoted(std::string* label) {
    while (at_ < source_->size()) {
      char c = source_->data()[at_++];
      if (c == '"') return true;
      if (c == '\r' || c == '\n') return false;
      if (c == '\\') {
        if (at_ >= source_->size()) return false;
        c = source_->data()[at_++];
        // Only an escaped quote or backslash is allowed inside quotes, and the backslash that
        // escapes it is not kept.
        if (c != '"' && c != '\\') return false;
      }
      label->push_back(c);
    }
    return false;
  }

  bool Literal(std::string* label) {
    ++at_;  // "{"
    size_t count = 0;
    const size_t digits = at_;
    while (at_ < source_->size() && source_->data()[at_] >= '0' && source_->data()[at_] <= '9') {
      count = count * 10 + static_cast<size_t>(source_->data()[at_] - '0');
      // Tested after each digit, so count never gets past 655369 (65536 * 10 + 9) and cannot
      // overflow, however many digits come.
      if (count > kMaxLetroLabelLiteral) return false;
      ++at_;
    }
    if (at_ == digits) return false;
    Char('+');
    if (!Char('}') || !Char('\r') || !Char('\n')) return false;
    const size_t start = at_;
    // start is an offset, not a pointer, because extending may move the text; data() is asked
    // again afterwards. For {5} and a line break followed by Hello, end is start + 5.
    if (!source_->ExtendPast(start + count)) return false;
    label->append(source_->data() + start, count);
    at_ = start + count;
    return true;
  }

  LabelTextSource* source_;
  size_t at_;
};

}  // namespace

bool ParseLetroLabelsAttribute(LabelTextSource* source, size_t* index, std::vector<std::string>* labels) {
  if (labels != nullptr) labels->clear();
  if (source == nullptr || index == nullptr || labels == nullptr || *index > source->size()) return false;
  Parser parser(source, *index);
  if (!parser.Keyword(kLetroLabelsAttribute) || !parser.Char(' ') || !parser.List(labels)) {
    // Labels read before the failing point are dropped too.
    labels->clear();
    return false;
  }
  *index = parser.at();
  return true;
}
