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
//     before libetpan sees the header and reserves anything.
// A read that waits longer than the stream's time-out already fails in
// libetpan's own socket and TLS layers.
#pragma once

#include <cstdint>

struct _mailstream_low;

// Guards the stream layer (libetpan's plain socket or TLS layer; any other is
// left alone and false returned). Literals above `literal_limit` bytes are
// refused. The guard ends when the layer is freed.
bool GuardImapStream(_mailstream_low* low, uint64_t literal_limit);

// The largest literal a guarded session of the IMAP source accepts: the
// largest message handed on for upload, and never below 64 KiB so folder
// names and header fields of any size a server sends for them still pass.
uint64_t ImapLiteralLimit();

// Whether the last guarded read of this thread that failed refused an
// oversize literal (as opposed to the end of the stream or a read error).
// Cleared by every guarded read that succeeds.
bool LastImapReadRefusedLiteral();
