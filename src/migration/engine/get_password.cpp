/*
 * Asks for a password on a terminal and hands it back as UTF-16 text. GetPassword names the
 * controlling terminal and leaves the rest to GetPasswordFromTerminal, which opens it, turns echo
 * off, reads to the end of the line and converts the bytes. A TerminalHolder on that function's
 * stack owns the descriptor, so success and failure both leave through its destructor.
 */
#include "migration/engine/get_password.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "platform/code_page.h"
#include "platform/file_system.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

constexpr char kPrompt[] = "Enter IMAP admin password: ";
// Enough bytes for the limit in any UTF-8 form, plus one to see an overlong line.
constexpr size_t kMaxPasswordBytes = kMaxPasswordCharacters * 4 + 1;

// The open terminal with its settings, put back and closed on every way out.
class TerminalHolder {
 public:
  ~TerminalHolder() {
    if (fd_ < 0) return;
    // The flag is set only once EchoOff has saved and changed the settings, so saved_ is valid
    // here. This must precede close, which ends the use of the descriptor.
    if (echo_off_) tcsetattr(fd_, TCSAFLUSH, &saved_);
    close(fd_);
  }
  int Open(const char* path) {
    fd_ = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    return fd_ < 0 ? errno : 0;
  }
  int EchoOff() {
    if (tcgetattr(fd_, &saved_) != 0) return errno;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    // Line mode lets the terminal handle the erase keys, so the reader gets the finished line
    // without the corrections.
    quiet.c_lflag |= ICANON;
    if (tcsetattr(fd_, TCSAFLUSH, &quiet) != 0) return errno;
    echo_off_ = true;
    return 0;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool echo_off_ = false;
  termios saved_{};
};

// Wipes the bytes in a way the compiler keeps.
void WipeBytes(char* bytes, size_t size) {
  volatile char* p = bytes;
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace

HRESULT GetPasswordFromTerminal(const char* terminal_path, std::u16string* password) {
  FRAME_BEGIN("GetPassword", TRACE_CAT_MIGRATION);
  if (password != nullptr) password->clear();
  FRAME_CHECK_ARG(terminal_path != nullptr && password != nullptr);
  TerminalHolder terminal;
  int error = terminal.Open(terminal_path);
  // An ordinary file opens without error too, so this is checked before any settings are touched.
  if (error == 0 && !isatty(terminal.fd())) error = ENOTTY;
  if (error == 0) error = terminal.EchoOff();
  if (error != 0) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"No terminal to ask for the IMAP admin password (errno %d).", error);
    FRAME_FAIL_NO_ASSERT(HresultFromErrno(error));
  }
  WriteAllToFile(terminal.fd(), kPrompt, sizeof(kPrompt) - 1);
  char buffer[kMaxPasswordBytes];
  size_t length = 0;
  bool overlong = false;
  while (true) {
    char c = 0;
    const ssize_t got = read(terminal.fd(), &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || c == '\n' || c == '\r') break;
    if (length < sizeof(buffer)) {
      buffer[length++] = c;
    } else {
      overlong = true;
    }
  }
  // The user's Enter was not echoed (ECHONL is off as well), so the line break is written here.
  WriteAllToFile(terminal.fd(), "\n", 1);
  std::u16string text = Utf8ToUtf16(std::string_view(buffer, length));
  WipeBytes(buffer, sizeof(buffer));
  // The size counts UTF-16 units, so a character outside the basic plane counts twice: 51 of them
  // make 102 and are refused.
  if (overlong || text.size() > kMaxPasswordCharacters) {
    std::fill(text.begin(), text.end(), u'\0');
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"The IMAP admin password is longer than %u characters.",
                static_cast<unsigned>(kMaxPasswordCharacters));
    FRAME_FAIL_NO_ASSERT(E_INVALIDARG);
  }
  password->swap(text);
  FRAME_RETURN();
}

HRESULT GetPassword(std::u16string* password) { return GetPasswordFromTerminal("/dev/tty", password); }
