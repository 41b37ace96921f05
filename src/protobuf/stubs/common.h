// The floor of the protocol-buffer runtime: integer types, log lines with
// four levels, and checks that end in a FatalException.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

namespace vorlix::protobuf {

using int8 = int8_t;
using int32 = int32_t;
using int64 = int64_t;
using uint8 = uint8_t;
using uint32 = uint32_t;
using uint64 = uint64_t;

inline constexpr int32 kint32max = 0x7FFFFFFF;
inline constexpr int32 kint32min = -kint32max - 1;
inline constexpr int64 kint64max = INT64_C(0x7FFFFFFFFFFFFFFF);
inline constexpr int64 kint64min = -kint64max - 1;
inline constexpr uint32 kuint32max = 0xFFFFFFFFu;
inline constexpr uint64 kuint64max = UINT64_C(0xFFFFFFFFFFFFFFFF);

enum LogLevel {
  LOGLEVEL_INFO = 0,
  LOGLEVEL_WARNING = 1,
  LOGLEVEL_ERROR = 2,
  LOGLEVEL_FATAL = 3,
};

// The one exception the runtime raises: a failed check or a FATAL line.
class FatalException : public std::exception {
 public:
  FatalException(const char* filename, int line, const std::string& message)
      : filename_(filename), line_(line), message_(message) {}
  FatalException(const FatalException&) = default;
  ~FatalException() noexcept override;

  const char* what() const noexcept override;
  const char* filename() const { return filename_; }
  int line() const { return line_; }
  const std::string& message() const { return message_; }

 private:
  const char* filename_;
  int line_;
  std::string message_;
};

namespace internal {

// One log message under construction; Finish() hands it to the handler.
class LogMessage {
 public:
  LogMessage(LogLevel level, const char* filename, int line) : level_(level), filename_(filename), line_(line) {}
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  LogMessage& operator<<(const std::string& value);
  LogMessage& operator<<(const char* value);
  LogMessage& operator<<(char value);
  LogMessage& operator<<(int value);

  // Writes the line; throws FatalException when the level is FATAL.
  void Finish();

 private:
  LogLevel level_;
  const char* filename_;
  int line_;
  std::string message_;
};

// Lets a streamed message end an expression: Finisher() = LogMessage(...) << ...
class LogFinisher {
 public:
  void operator=(LogMessage& other) { other.Finish(); }
};

// Writes "[libprotobuf LEVEL file:line] message\n" to stderr with one write
// and flushes it.
void DefaultLogHandler(LogLevel level, const char* filename, int line, const std::string& message);


// The comparisons of the check macros. Integers of different signedness
// compare by value (a negative int is below every size_t).
template <typename A, typename B>
constexpr bool IsPlainInteger() {
  return std::is_integral_v<A> && std::is_integral_v<B> && !std::is_same_v<A, bool> && !std::is_same_v<B, bool> &&
         !std::is_same_v<A, char> && !std::is_same_v<B, char>;
}
template <typename A, typename B>
constexpr bool CompareEq(const A& a, const B& b) {
  if constexpr (IsPlainInteger<A, B>()) {
    return std::cmp_equal(a, b);
  } else {
    return a == b;
  }
}
template <typename A, typename B>
constexpr bool CompareLt(const A& a, const B& b) {
  if constexpr (IsPlainInteger<A, B>()) {
    return std::cmp_less(a, b);
  } else {
    return a < b;
  }
}
template <typename A, typename B>
constexpr bool CompareNe(const A& a, const B& b) { return !CompareEq(a, b); }
template <typename A, typename B>
constexpr bool CompareLe(const A& a, const B& b) { return !CompareLt(b, a); }
template <typename A, typename B>
constexpr bool CompareGt(const A& a, const B& b) { return CompareLt(b, a); }
template <typename A, typename B>
constexpr bool CompareGe(const A& a, const B& b) { return !CompareLt(a, b); }

}  // namespace internal
}  // namespace vorlix::protobuf

// Our own macro names, so that these headers can sit beside others of the
// same kind in one translation unit.
#define VX_PB_LOG(LEVEL)                     \
  ::vorlix::protobuf::internal::LogFinisher() = \
      ::vorlix::protobuf::internal::LogMessage(::vorlix::protobuf::LOGLEVEL_##LEVEL, __FILE__, __LINE__)
#define VX_PB_LOG_IF(LEVEL, CONDITION) !(CONDITION) ? (void)0 : VX_PB_LOG(LEVEL)

#define VX_PB_CHECK(EXPRESSION) VX_PB_LOG_IF(FATAL, !(EXPRESSION)) << "CHECK failed: " #EXPRESSION ": "
#define VX_PB_CHECK_OP(A, OP, B, NAME)                                              \
  VX_PB_LOG_IF(FATAL, !::vorlix::protobuf::internal::Compare##NAME((A), (B))) \
      << "CHECK failed: (" #A ") " #OP " (" #B "): "
#define VX_PB_CHECK_EQ(A, B) VX_PB_CHECK_OP(A, ==, B, Eq)
#define VX_PB_CHECK_NE(A, B) VX_PB_CHECK_OP(A, !=, B, Ne)
#define VX_PB_CHECK_LT(A, B) VX_PB_CHECK_OP(A, <, B, Lt)
#define VX_PB_CHECK_LE(A, B) VX_PB_CHECK_OP(A, <=, B, Le)
#define VX_PB_CHECK_GT(A, B) VX_PB_CHECK_OP(A, >, B, Gt)
#define VX_PB_CHECK_GE(A, B) VX_PB_CHECK_OP(A, >=, B, Ge)
