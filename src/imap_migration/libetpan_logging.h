// Protocol capture of the IMAP source: what libetpan sends and receives on the
// current thread while one operation runs, written into the trace when the
// operation asks for it. The logger is registered on each stream
// (SetLibetpanStreamLogger); libetpan's process-wide debug switch and logger
// are never touched, so libetpan writes no debug file of its own and one
// thread's traffic never reaches another thread's capture. Data libetpan marks
// private (the LOGIN and AUTHENTICATE lines, which carry the password or the
// access token) is never captured, whatever the direction mask.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/hresult.h"

struct _mailstream;
struct mailimap;

// Direction bits of a capture.
constexpr uint32_t LIBETPAN_CAPTURE_RESPONSES = 0x1;  // data libetpan received
constexpr uint32_t LIBETPAN_CAPTURE_REQUESTS = 0x2;   // data libetpan sent

class EnableLibetpanLogging {
 public:
  // Becomes the thread's active capture with the mask, replacing any capture
  // already active on the thread.
  explicit EnableLibetpanLogging(uint32_t mask);
  // Leaves the thread without an active capture.
  ~EnableLibetpanLogging();
  EnableLibetpanLogging(const EnableLibetpanLogging&) = delete;
  EnableLibetpanLogging& operator=(const EnableLibetpanLogging&) = delete;

  // When the tracer has `level` enabled for category Migration (level 0:
  // whenever the category is enabled): "Begin Libetpan Trace", every piece
  // (up to its first zero byte) followed by "\r\n", "End Libetpan Trace".
  // Nothing at all when the level test fails or nothing was captured.
  void Trace(unsigned level) const;

  const std::vector<std::string>& pieces() const { return pieces_; }
  // The bytes received, joined in the order they came (whatever the pieces
  // they came in); empty unless the mask has LIBETPAN_CAPTURE_RESPONSES.
  std::string ReceivedText() const;

 private:
  friend void LibetpanStreamLogger(_mailstream*, int, const char*, size_t, void*);
  std::vector<std::string> pieces_;
};

// libetpan's per-stream logger: direction 0 (received) and 1 (sent) data go
// to the calling thread's active capture when its mask has that direction;
// libetpan's own marker lines, errors and private data are not pieces.
void LibetpanStreamLogger(_mailstream* stream, int log_type, const char* bytes, size_t length, void* context);

// Registers LibetpanStreamLogger on a stream (for its whole life, through
// STARTTLS); E_INVALIDARG for a null stream.
HRESULT SetLibetpanStreamLogger(_mailstream* stream);

// Registers the capture on an IMAP session that has not connected yet, so
// the greeting and everything after it are captured whichever logger
// libetpan installs on the stream it connects to (the session's own, which
// forwards here, or the one set with SetLibetpanStreamLogger). E_INVALIDARG
// for a null session.
HRESULT SetLibetpanSessionLogger(mailimap* session);
