// The guard on every IMAP session's stream, below libetpan's parser.
//
// libetpan reads a literal ("{N}\r\n" and N bytes) in a loop that stops only
// when N bytes have arrived or a read fails: a read that returns 0 (the
// server closed the connection, or sent a TLS close) is taken as "nothing
// yet" and read again for ever. It also reserves the N bytes before reading
// any of them, whatever N the server declares. The guard sits in the
// stream's read and
//   - turns the end of the stream into a failed read, so a command cut
//     anywhere (inside a literal too) fails as a broken stream and the
//     caller reconnects, on every security mode;
//   - watches the server's answers for literal headers (ImapLiteralFollower)
//     and fails the read that brings one larger than the guard's limit,
//     before libetpan sees the header and reserves anything;
//   - measures the answer's lines (literals left out) and fails the read
//     that makes one longer than the line limit, before libetpan's line
//     buffer has grown past it;
//   - remembers a stream whose read failed: every later read of it fails at
//     once. Nothing more can be read from a stream that failed in the middle
//     of an answer, and a server that did not answer in time would
//     otherwise be waited for again by the LOGOUT of the disconnect.
// A read that waits longer than the stream's time-out fails in libetpan's
// own socket and TLS layers; the guard tells that failure apart.
#pragma once

#include <cstdint>

struct _mailstream_low;

// Guards the stream layer (libetpan's plain socket or TLS layer; any other is
// left alone and false returned). Literals above `literal_limit` bytes and
// lines above `line_limit` bytes are refused. The guard ends when the layer
// is freed.
bool GuardImapStream(_mailstream_low* low, uint64_t literal_limit, uint64_t line_limit);

// The largest literal a guarded session of the IMAP source accepts: the
// largest message handed on for upload, and never below 64 KiB so folder
// names and header fields of any size a server sends for them still pass.
uint64_t ImapLiteralLimit();

// The longest line (literals left out) a guarded session accepts: 8 MiB,
// far above any answer line the source asks for (its searches go by
// windows of UIDs), and a bound on what a server without line ends costs.
constexpr uint64_t kImapLineLimit = 8 * 1024 * 1024;

// Why the last guarded read of this thread failed.
enum class ImapReadFailure {
  kNone,            // it succeeded, or nothing failed since the last clear
  kClosed,          // the server closed the connection, or the read failed
  kTimedOut,        // nothing came within the stream's time-out
  kLiteralRefused,  // an oversize literal was announced
  kLineTooLong,     // a line passed the line limit
};
ImapReadFailure LastImapReadFailure();
// Forgets the last failure (before a session is opened).
void ClearLastImapReadFailure();

// Whether the last guarded read of this thread that failed refused an
// oversize literal (as opposed to the end of the stream or a read error).
// Cleared by every guarded read that succeeds.
inline bool LastImapReadRefusedLiteral() { return LastImapReadFailure() == ImapReadFailure::kLiteralRefused; }

// How long libetpan waits for a server's answer, a connect or a read (its
// network delay; a second when that is not usable).
int ImapAnswerWaitMilliseconds();
