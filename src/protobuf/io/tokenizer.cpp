/*
 * Splits the characters of a zero-copy stream into text tokens and turns the text of number and
 * string tokens into values. Next() skips whitespace and comments, picks a token type from the
 * first character and lets a Consume method eat the rest, while current_char_ holds one character
 * of lookahead. Token text is not built character by character: StartToken marks a place in the
 * input buffer, and Refresh and EndToken copy the marked bytes. Errors go to the collector and
 * scanning goes on, so a malformed literal still yields a token. The Parse methods take a token's
 * raw text afterwards and tolerate forms already reported here.
 */
#include "protobuf/io/tokenizer.h"

#include <cstdio>

#include "protobuf/stubs/strutil.h"

namespace vorlix::protobuf::io {

namespace {

// Character classes of the text syntax; bytes of 128 and above belong to none.
struct Whitespace {
  static bool InClass(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
};
struct WhitespaceNoNewline {
  static bool InClass(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
};
// Covers bytes 1 to 31, tab and newline among them. 0 is left out because current_char_ is also 0
// at the end of the input, so callers must test it together with read_error_.
struct Unprintable {
  static bool InClass(char c) { return c < ' ' && c > '\0'; }
};
struct Digit {
  static bool InClass(char c) { return '0' <= c && c <= '9'; }
};
struct OctalDigit {
  static bool InClass(char c) { return '0' <= c && c <= '7'; }
};
struct HexDigit {
  static bool InClass(char c) {
    return ('0' <= c && c <= '9') || ('a' <= c && c <= 'f') || ('A' <= c && c <= 'F');
  }
};
// The underscore counts as a letter, so it may start an identifier, and it is reported when it
// directly follows a number.
struct Letter {
  static bool InClass(char c) { return ('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z') || c == '_'; }
};
struct Alphanumeric {
  static bool InClass(char c) { return Letter::InClass(c) || Digit::InClass(c); }
};
struct Escape {
  static bool InClass(char c) {
    return c == 'a' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't' || c == 'v' || c == '\\' ||
           c == '?' || c == '\'' || c == '"';
  }
};

// 0-9 for digits, 10-35 for letters of either case, -1 otherwise.
int DigitValue(char digit) {
  if ('0' <= digit && digit <= '9') return digit - '0';
  if ('a' <= digit && digit <= 'z') return digit - 'a' + 10;
  if ('A' <= digit && digit <= 'Z') return digit - 'A' + 10;
  return -1;
}

// The escape letters that stand for one byte.
char TranslateEscape(char c) {
  switch (c) {
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    case '\\': return '\\';
    case '\'': return '\'';
    case '"': return '"';
    // Reached by \?, which has no case of its own, and by a character that is not in the list.
    default: return '?';
  }
}

// Appends the shortest UTF-8 form by splitting the value into groups of six bits from the right.
// For 0x20ac the lead byte is 0xe0 | 2 = 0xe2, followed by 0x82 and 0xac.
void AppendUtf8(uint32 code_point, std::string* output) {
  char bytes[4];
  int length;
  if (code_point <= 0x7f) {
    bytes[0] = static_cast<char>(code_point);
    length = 1;
  } else if (code_point <= 0x7ff) {
    bytes[0] = static_cast<char>(0xc0 | (code_point >> 6));
    bytes[1] = static_cast<char>(0x80 | (code_point & 0x3f));
    length = 2;
  } else if (code_point <= 0xffff) {
    bytes[0] = static_cast<char>(0xe0 | (code_point >> 12));
    bytes[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
    bytes[2] = static_cast<char>(0x80 | (code_point & 0x3f));
    length = 3;
  } else if (code_point <= 0x1fffff) {
    bytes[0] = static_cast<char>(0xf0 | (code_point >> 18));
    bytes[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3f));
    bytes[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
    bytes[3] = static_cast<char>(0x80 | (code_point & 0x3f));
    length = 4;
  } else {
    // A value of more than 21 bits does not fit four bytes, so it is written out as readable text:
    // ten characters and the terminator, within the 16 of the array.
    char text[16];
    std::snprintf(text, sizeof(text), "\\U%08x", code_point);
    output->append(text);
    return;
  }
  output->append(bytes, static_cast<size_t>(length));
}

// Reads `count` characters at text[*pos] as hex digits (the letters of
// DigitValue count too); stops only at a 0 byte or the end of the text.
bool ReadCodePointDigits(const std::string& text, size_t* pos, int count, uint32* code_point) {
  uint32 value = 0;
  size_t p = *pos;
  for (int i = 0; i < count; ++i, ++p) {
    // *pos and *code_point are written only after all the digits were read, so a caller may carry
    // on from its old position after a failure.
    if (p >= text.size() || text[p] == '\0') return false;
    value = value * 16 + static_cast<uint32>(DigitValue(text[p]));
  }
  *pos = p;
  *code_point = value;
  return true;
}

bool IsHeadSurrogate(uint32 code_point) { return code_point >= 0xd800 && code_point <= 0xdbff; }
bool IsTrailSurrogate(uint32 code_point) { return code_point >= 0xdc00 && code_point <= 0xdfff; }

// Decodes the \u or \U escape whose letter is at text[*pos]; *pos ends on the
// last character used. Without a code point the letter itself is appended.
void AppendUnicodeEscape(const std::string& text, size_t* pos, std::string* output) {
  const char letter = text[*pos];
  size_t p = *pos + 1;
  uint32 code_point;
  if (!ReadCodePointDigits(text, &p, letter == 'u' ? 4 : 8, &code_point)) {
    // *pos still stands on the letter, so the caller's loop goes on to copy the characters after
    // it as plain text.
    output->push_back(letter);
    return;
  }
  if (IsHeadSurrogate(code_point) && p + 1 < text.size() && text[p] == '\\' && text[p + 1] == 'u') {
    size_t trail_pos = p + 2;
    uint32 trail;
    if (ReadCodePointDigits(text, &trail_pos, 4, &trail) && IsTrailSurrogate(trail)) {
      code_point = 0x10000 + ((code_point - 0xd800) << 10) + (trail - 0xdc00);
      p = trail_pos;
    }
  }
  AppendUtf8(code_point, output);
  *pos = p - 1;
}

}  // namespace

ErrorCollector::~ErrorCollector() = default;

void ErrorCollector::AddWarning(int, int, const std::string&) {}

// Loads the first buffer at once, because the scanning methods expect current_char_ to be valid
// already. The destructor uses the input too, so the input must outlive the tokenizer.
Tokenizer::Tokenizer(ZeroCopyInputStream* input, ErrorCollector* error_collector)
    : input_(input), error_collector_(error_collector) {
  Refresh();
}

// Hands the unread bytes back to the input. The byte at buffer_pos_ is lookahead that was not
// consumed, so it is returned as well. At the end of the input both counters are 0 and nothing is
// backed up.
Tokenizer::~Tokenizer() {
  if (buffer_size_ > buffer_pos_) input_->BackUp(buffer_size_ - buffer_pos_);
}

// Steps past current_char_, so the position is updated from the character being left, not from the
// new one. Lines and columns count from 0 after a newline, and a tab moves to the next multiple of
// 8: column 3 becomes 8, and 8 becomes 16.
void Tokenizer::NextChar() {
  if (current_char_ == '\n') {
    ++line_;
    column_ = 0;
  } else if (current_char_ == '\t') {
    column_ += 8 - (column_ % 8);
  } else {
    ++column_;
  }
  ++buffer_pos_;
  if (buffer_pos_ < buffer_size_) {
    current_char_ = buffer_[buffer_pos_];
  } else {
    Refresh();
  }
}

// Fetches the next non-empty buffer and sets current_char_ to its first byte. When the input has
// no more, read_error_ is set for good and current_char_ becomes 0; this flag is what tells the
// end from a real 0 byte.
void Tokenizer::Refresh() {
  if (read_error_) {
    current_char_ = '\0';
    return;
  }
  // A token may span buffers, so its part in the old buffer must be saved before input_->Next
  // replaces that buffer. With "fo" and "o=" as buffers, "fo" is appended here, recording restarts
  // at 0, and EndToken adds the final "o".
  if (record_target_ != nullptr && record_start_ < buffer_size_) {
    record_target_->append(buffer_ + record_start_, static_cast<size_t>(buffer_size_ - record_start_));
    record_start_ = 0;
  }
  const void* data = nullptr;
  buffer_ = nullptr;
  buffer_pos_ = 0;
  do {
    if (!input_->Next(&data, &buffer_size_)) {
      buffer_size_ = 0;
      read_error_ = true;
      current_char_ = '\0';
      return;
    }
  } while (buffer_size_ == 0);
  buffer_ = static_cast<const char*>(data);
  current_char_ = buffer_[0];
}

void Tokenizer::StartToken() {
  current_.type = TYPE_START;
  current_.text.clear();
  current_.line = line_;
  current_.column = column_;
  record_target_ = &current_.text;
  record_start_ = buffer_pos_;
}

// Appends what was recorded since StartToken or the latest Refresh, which is nothing if the token
// ended exactly at a buffer's end. end_column is the column just after the token.
void Tokenizer::EndToken() {
  if (buffer_pos_ > record_start_) {
    record_target_->append(buffer_ + record_start_, static_cast<size_t>(buffer_pos_ - record_start_));
  }
  record_target_ = nullptr;
  record_start_ = -1;
  current_.end_column = column_;
}

template <typename CharacterClass>
bool Tokenizer::LookingAt() const {
  return CharacterClass::InClass(current_char_);
}

// Consumes nothing when the character does not match, so calls can be chained with || to try
// alternatives and with && to demand a sequence.
template <typename CharacterClass>
bool Tokenizer::TryConsumeOne() {
  if (!CharacterClass::InClass(current_char_)) return false;
  NextChar();
  return true;
}

bool Tokenizer::TryConsume(char c) {
  if (current_char_ != c) return false;
  NextChar();
  return true;
}

template <typename CharacterClass>
void Tokenizer::ConsumeZeroOrMore() {
  while (CharacterClass::InClass(current_char_)) NextChar();
}

// Reports the error without consuming anything when the first character does not match, leaving
// that character to the caller.
template <typename CharacterClass>
void Tokenizer::ConsumeOneOrMore(const char* error) {
  if (!CharacterClass::InClass(current_char_)) {
    AddError(error);
  } else {
    do {
      NextChar();
    } while (CharacterClass::InClass(current_char_));
  }
}

// Runs from just after the opening quote to just past the closing one. It only checks the literal;
// the escapes stay in the token text and are decoded by ParseStringAppend.
void Tokenizer::ConsumeString(char delimiter) {
  while (true) {
    switch (current_char_) {
      case '\0':
        // Only the end of the input stops the literal here; a real 0 byte is part of it.
        if (read_error_) {
          AddError("String literals cannot cross line boundaries.");
          return;
        }
        NextChar();
        break;
      case '\n':
        // The newline is not consumed, so an unterminated literal costs one line and scanning
        // resumes on the next.
        AddError("String literals cannot cross line boundaries.");
        return;
      case '\\':
        // The character after the backslash is consumed as part of the escape, which keeps an
        // escaped quote from closing the literal.
        NextChar();
        if (TryConsumeOne<Escape>() || TryConsumeOne<OctalDigit>()) {
          // One character of the escape is enough here; the rest are plain.
        } else if (TryConsume('x') || TryConsume('X')) {
          if (!TryConsumeOne<HexDigit>()) AddError("Expected hex digits for escape sequence.");
        } else if (TryConsume('u')) {
          if (!TryConsumeOne<HexDigit>() || !TryConsumeOne<HexDigit>() || !TryConsumeOne<HexDigit>() ||
              !TryConsumeOne<HexDigit>()) {
            AddError("Expected four hex digits for \\u escape sequence.");
          }
        } else if (TryConsume('U')) {
          // Eight digits in all: two zeros, then 0 or 1, then five hex digits.
          if (!TryConsume('0') || !TryConsume('0') || !(TryConsume('0') || TryConsume('1')) ||
              !TryConsumeOne<HexDigit>() || !TryConsumeOne<HexDigit>() || !TryConsumeOne<HexDigit>() ||
              !TryConsumeOne<HexDigit>() || !TryConsumeOne<HexDigit>()) {
            AddError("Expected eight hex digits up to 10ffff for \\U escape sequence");
          }
        } else {
          AddError("Invalid escape sequence in string literal.");
        }
        break;
      default:
        if (current_char_ == delimiter) {
          NextChar();
          return;
        }
        NextChar();
        break;
    }
  }
}

// Continues a number whose first characters the caller has consumed: a 0, a dot with one digit, or
// a digit from 1 to 9. A lone 0 and numbers such as 0.5 take the last branch, since neither x nor
// a digit follows the 0.
Tokenizer::TokenType Tokenizer::ConsumeNumber(bool started_with_zero, bool started_with_dot) {
  bool is_float = false;
  if (started_with_zero && (TryConsume('x') || TryConsume('X'))) {
    ConsumeOneOrMore<HexDigit>("\"0x\" must be followed by hex digits.");
  } else if (started_with_zero && LookingAt<Digit>()) {
    ConsumeZeroOrMore<OctalDigit>();
    // An 8 or 9 stopped the octal run. For 0789 the error comes at the 8, and the remaining digits
    // are still swallowed so that they do not become a second token.
    if (LookingAt<Digit>()) {
      AddError("Numbers starting with leading zero must be in octal.");
      ConsumeZeroOrMore<Digit>();
    }
  } else {
    if (started_with_dot) {
      is_float = true;
      ConsumeZeroOrMore<Digit>();
    } else {
      ConsumeZeroOrMore<Digit>();
      if (TryConsume('.')) {
        is_float = true;
        ConsumeZeroOrMore<Digit>();
      }
    }
    if (TryConsume('e') || TryConsume('E')) {
      is_float = true;
      if (!TryConsume('-')) TryConsume('+');
      ConsumeOneOrMore<Digit>("\"e\" must be followed by exponent.");
    }
    if (allow_f_after_float_ && (TryConsume('f') || TryConsume('F'))) is_float = true;
  }

  // These checks only report. In 12abc the number token is 12, and abc follows as an identifier.
  if (LookingAt<Letter>()) {
    AddError("Need space between number and identifier.");
  } else if (current_char_ == '.') {
    if (is_float) {
      AddError("Already saw decimal point or exponent; can't have another one.");
    } else {
      // A decimal integer cannot get here, because its dot was consumed above and made it a float.
      AddError("Hex and octal numbers must be integers.");
    }
  }
  return is_float ? TYPE_FLOAT : TYPE_INTEGER;
}

void Tokenizer::ConsumeLineComment() {
  while (current_char_ != '\0' && current_char_ != '\n') NextChar();
  TryConsume('\n');
}

void Tokenizer::ConsumeBlockComment() {
  const int start_line = line_;
  // The opening two characters are already consumed, so the comment began two columns back.
  const int start_column = column_ - 2;
  while (true) {
    while (current_char_ != '\0' && current_char_ != '*' && current_char_ != '/' && current_char_ != '\n') {
      NextChar();
    }
    if (TryConsume('\n')) {
      // Skips the indentation and a decorative star at the start of a line. If a slash follows
      // that star, the comment ends here.
      ConsumeZeroOrMore<WhitespaceNoNewline>();
      if (TryConsume('*') && TryConsume('/')) return;
    } else if (TryConsume('*') && TryConsume('/')) {
      return;
    } else if (TryConsume('/') && current_char_ == '*') {
      // The star is not consumed, so it can still close the comment if a slash comes after it.
      AddError("\"/*\" inside block comment.  Block comments cannot be nested.");
    } else if (current_char_ == '\0' && read_error_) {
      AddError("End-of-file inside block comment.");
      error_collector_->AddError(start_line, start_column, "  Comment started here.");
      return;
    } else if (current_char_ == '\0') {
      NextChar();  // a 0 byte inside the comment is passed like any other
    }
  }
}

// Moves current_ into previous_ and reads one token; false means the end of the input, with
// current_ set to TYPE_END. Comments and invalid characters restart the loop instead of returning.
bool Tokenizer::Next() {
  previous_ = current_;
  while (!read_error_) {
    ConsumeZeroOrMore<Whitespace>();
    if (comment_style_ == CPP_COMMENT_STYLE && current_char_ == '/') {
      NextChar();
      if (TryConsume('/')) {
        ConsumeLineComment();
        continue;
      }
      if (TryConsume('*')) {
        ConsumeBlockComment();
        continue;
      }
      // A slash must be consumed before it is known not to open a comment, so StartToken comes too
      // late and the token is filled in by hand, one column back.
      current_.type = TYPE_SYMBOL;
      current_.text = "/";
      current_.line = line_;
      current_.column = column_ - 1;
      current_.end_column = column_;
      return true;
    }
    if (comment_style_ == SH_COMMENT_STYLE && TryConsume('#')) {
      ConsumeLineComment();
      continue;
    }
    // The whitespace just skipped may have been the last of the input; the 0 in current_char_
    // would otherwise be taken for an invalid character below.
    if (read_error_) break;

    if (LookingAt<Unprintable>() || current_char_ == '\0') {
      AddError("Invalid control characters encountered in text.");
      NextChar();
      // Swallows the whole run so that it gives a single error. The read_error_ test is needed
      // because TryConsume('\0') would succeed forever at the end of the input.
      while (TryConsumeOne<Unprintable>() || (!read_error_ && TryConsume('\0'))) {
      }
      continue;
    }

    StartToken();
    TokenType type;
    if (TryConsumeOne<Letter>()) {
      ConsumeZeroOrMore<Alphanumeric>();
      type = TYPE_IDENTIFIER;
    } else if (TryConsume('0')) {
      type = ConsumeNumber(true, false);
    } else if (TryConsume('.')) {
      if (TryConsumeOne<Digit>()) {
        // Catches foo.5, where the dot touches the identifier. The dot and one digit are consumed
        // by now, so column_ - 2 points back at the dot.
        if (previous_.type == TYPE_IDENTIFIER && current_.line == previous_.line &&
            current_.column == previous_.end_column) {
          error_collector_->AddError(line_, column_ - 2, "Need space between identifier and decimal point.");
        }
        type = ConsumeNumber(false, true);
      } else {
        type = TYPE_SYMBOL;
      }
    } else if (TryConsumeOne<Digit>()) {
      type = ConsumeNumber(false, false);
    } else if (current_char_ == '"' || current_char_ == '\'') {
      const char delimiter = current_char_;
      NextChar();
      ConsumeString(delimiter);
      type = TYPE_STRING;
    } else {
      NextChar();
      type = TYPE_SYMBOL;
    }
    EndToken();
    current_.type = type;
    return true;
  }

  current_.type = TYPE_END;
  current_.text.clear();
  current_.line = line_;
  current_.column = column_;
  current_.end_column = column_;
  return false;
}

// The prefix picks the base: 0x is hex, another leading 0 is octal (017 gives 15), anything else
// is decimal. Returns false, leaving *output alone, when the value exceeds max_value.
bool Tokenizer::ParseInteger(const std::string& text, uint64 max_value, uint64* output) {
  size_t pos = 0;
  int base = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    pos = 2;
  } else if (!text.empty() && text[0] == '0') {
    base = 8;
  }
  uint64 result = 0;
  for (; pos < text.size(); ++pos) {
    const int digit = DigitValue(text[pos]);
    if (digit < 0 || digit >= base) {
      VX_PB_LOG(ERROR) << " Tokenizer::ParseInteger() passed text that could not have been tokenized as an integer: "
                       << CEscape(text);
    }
    const uint64 wide_digit = static_cast<uint64>(static_cast<int64>(digit));
    // Tests before multiplying, so that result cannot wrap around. With a maximum of 255, the last
    // digit of 256 compares 25 with (255 - 6) / 10 = 24 and fails, while 255 compares 25 with 25
    // and passes.
    if (wide_digit > max_value || result > (max_value - wide_digit) / static_cast<uint64>(base)) return false;
    result = result * static_cast<uint64>(base) + wide_digit;
  }
  *output = result;
  return true;
}

double Tokenizer::ParseFloat(const std::string& text) {
  const char* start = text.c_str();
  const char* end = nullptr;
  const double result = ParseDoubleCLocale(start, &end);
  const char* text_end = start + text.size();
  // The tokenizer passes on an exponent without digits, such as 1e+, after reporting it. Skipping
  // its leftovers, and then an f suffix, avoids logging such text as impossible.
  if (end < text_end && (*end == 'e' || *end == 'E')) {
    ++end;
    if (end < text_end && (*end == '-' || *end == '+')) ++end;
  }
  if (end < text_end && (*end == 'f' || *end == 'F')) ++end;
  // A minus sign is a symbol token of its own, so number text never starts with one. The result is
  // returned even when the text is logged.
  if (end != text_end || (!text.empty() && text[0] == '-')) {
    VX_PB_LOG(ERROR) << " Tokenizer::ParseFloat() passed text that could not have been tokenized as a float: "
                     << CEscape(text);
  }
  return result;
}

// Decodes a string token and adds it to what *output already holds. The loop starts at 1 to pass
// over the opening quote.
void Tokenizer::ParseStringAppend(const std::string& text, std::string* output) {
  if (text.empty()) {
    VX_PB_LOG(ERROR) << " Tokenizer::ParseStringAppend() passed text that could not have been tokenized as a string: "
                     << CEscape(text);
    return;
  }
  if (output->capacity() < output->size() + text.size()) output->reserve(output->size() + text.size());

  const size_t size = text.size();
  for (size_t pos = 1; pos < size; ++pos) {
    const char c = text[pos];
    if (c == '\\' && pos + 1 < size) {
      ++pos;
      const char e = text[pos];
      if (OctalDigit::InClass(e)) {
        int value = DigitValue(e);
        // Takes up to three octal digits in all: \101 gives 64 + 1 = 65. Three digits can reach
        // 511, so only the low eight bits are kept.
        for (int i = 0; i < 2 && pos + 1 < size && OctalDigit::InClass(text[pos + 1]); ++i) {
          ++pos;
          value = value * 8 + DigitValue(text[pos]);
        }
        output->push_back(static_cast<char>(value & 0xff));
      } else if (e == 'x') {
        int value = 0;
        // At most two hex digits belong to the escape, so \x414 gives the byte 0x41 followed by
        // the character 4.
        for (int i = 0; i < 2 && pos + 1 < size && HexDigit::InClass(text[pos + 1]); ++i) {
          ++pos;
          value = value * 16 + DigitValue(text[pos]);
        }
        output->push_back(static_cast<char>(value));
      } else if (e == 'u' || e == 'U') {
        AppendUnicodeEscape(text, &pos, output);
      } else {
        output->push_back(TranslateEscape(e));
      }
    } else if (c == text[0] && pos == size - 1) {
      // The closing quote.
    } else {
      // Also keeps the last character of a literal that was cut short, since only a final quote
      // matching the first is dropped.
      output->push_back(c);
    }
  }
}

}  // namespace vorlix::protobuf::io
