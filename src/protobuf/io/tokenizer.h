// Splits the bytes of a ZeroCopyInputStream into the tokens of the text
// syntax (identifiers, numbers, quoted strings, one-character symbols), with
// the line and column of each token; comments are skipped. Lexical errors go
// to an ErrorCollector and never stop the tokenizer.
#pragma once

#include <string>

#include "protobuf/io/zero_copy_stream.h"
#include "protobuf/stubs/common.h"

namespace vorlix::protobuf::io {

// Receives parse errors and warnings; lines and columns count from 0.
class ErrorCollector {
 public:
  ErrorCollector() = default;
  ErrorCollector(const ErrorCollector&) = delete;
  ErrorCollector& operator=(const ErrorCollector&) = delete;
  virtual ~ErrorCollector();

  virtual void AddError(int line, int column, const std::string& message) = 0;
  virtual void AddWarning(int line, int column, const std::string& message);
};

class Tokenizer {
 public:
  enum TokenType {
    TYPE_START = 0,
    TYPE_END = 1,
    TYPE_IDENTIFIER = 2,
    TYPE_INTEGER = 3,
    TYPE_FLOAT = 4,
    TYPE_STRING = 5,
    TYPE_SYMBOL = 6,
  };

  struct Token {
    TokenType type = TYPE_START;
    std::string text;  // exactly as it stands in the input
    int line = 0;
    int column = 0;
    int end_column = 0;
  };

  enum CommentStyle {
    CPP_COMMENT_STYLE = 0,
    SH_COMMENT_STYLE = 1,
  };

  Tokenizer(ZeroCopyInputStream* input, ErrorCollector* error_collector);
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;
  ~Tokenizer();

  const Token& current() const { return current_; }
  const Token& previous() const { return previous_; }

  // False at the end of the input.
  bool Next();

  void set_allow_f_after_float(bool value) { allow_f_after_float_ = value; }
  void set_comment_style(CommentStyle style) { comment_style_ = style; }

  // Value of an integer token; false (value untouched) above max_value.
  static bool ParseInteger(const std::string& text, uint64 max_value, uint64* output);
  // Value of a float token.
  static double ParseFloat(const std::string& text);
  // Appends the decoded bytes of a string token.
  static void ParseStringAppend(const std::string& text, std::string* output);

 private:
  void NextChar();
  void Refresh();
  void StartToken();
  void EndToken();
  void AddError(const std::string& message) { error_collector_->AddError(line_, column_, message); }

  template <typename CharacterClass>
  bool LookingAt() const;
  template <typename CharacterClass>
  bool TryConsumeOne();
  bool TryConsume(char c);
  template <typename CharacterClass>
  void ConsumeZeroOrMore();
  template <typename CharacterClass>
  void ConsumeOneOrMore(const char* error);

  void ConsumeString(char delimiter);
  TokenType ConsumeNumber(bool started_with_zero, bool started_with_dot);
  void ConsumeLineComment();
  void ConsumeBlockComment();

  Token current_;
  Token previous_;
  ZeroCopyInputStream* input_;
  ErrorCollector* error_collector_;
  char current_char_ = 0;
  const char* buffer_ = nullptr;
  int buffer_size_ = 0;
  int buffer_pos_ = 0;
  bool read_error_ = false;
  int line_ = 0;
  int column_ = 0;
  std::string* record_target_ = nullptr;
  int record_start_ = -1;
  bool allow_f_after_float_ = false;
  CommentStyle comment_style_ = CPP_COMMENT_STYLE;
};

}  // namespace vorlix::protobuf::io
