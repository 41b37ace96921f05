/*
 * Builds log lines and turns fatal ones into exceptions. The << operators collect text in
 * message_, and Finish passes it to DefaultLogHandler, which writes to stderr; for LOGLEVEL_FATAL
 * it then throws a FatalException with the same file, line and text.
 */
#include "protobuf/stubs/common.h"

#include <cstdio>

namespace vorlix::protobuf {

FatalException::~FatalException() noexcept = default;

const char* FatalException::what() const noexcept { return message_.c_str(); }

namespace internal {

namespace {
// Indexed by the LogLevel value, so the order must match the enum: 2 gives "ERROR".
const char* const kLevelNames[] = {"INFO", "WARNING", "ERROR", "FATAL"};
}  // namespace

void DefaultLogHandler(LogLevel level, const char* filename, int line, const std::string& message) {
  // The whole line is formatted first so that one write puts it out: lines
  // of different threads then never interleave inside a line.
  char prefix[64];
  std::string text = "[libprotobuf ";
  text += kLevelNames[level];
  text += ' ';
  text += filename;
  // Only the line number passes through the fixed buffer; the file name, whose length is open,
  // goes straight into the string.
  std::snprintf(prefix, sizeof(prefix), ":%d] ", line);
  text += prefix;
  text += message;
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

LogMessage& LogMessage::operator<<(const std::string& value) {
  message_ += value;
  return *this;
}

LogMessage& LogMessage::operator<<(const char* value) {
  message_ += value;
  return *this;
}

LogMessage& LogMessage::operator<<(char value) {
  message_ += value;
  return *this;
}

LogMessage& LogMessage::operator<<(int value) {
  char buffer[128];
  std::snprintf(buffer, sizeof(buffer), "%d", value);
  buffer[sizeof(buffer) - 1] = '\0';
  message_ += buffer;
  return *this;
}

void LogMessage::Finish() {
  DefaultLogHandler(level_, filename_, line_, message_);
  // The line is written before the throw, so it appears even when a caller catches the exception.
  if (level_ == LOGLEVEL_FATAL) {
    throw FatalException(filename_, line_, message_);
  }
}

}  // namespace internal
}  // namespace vorlix::protobuf
