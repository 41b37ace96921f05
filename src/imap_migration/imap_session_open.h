// Opens one IMAP session of libetpan's IMAP driver on a stream this code
// connects itself: a TCP connection bounded by libetpan's network delay,
// TLS from the first byte (security 1) or STARTTLS after the greeting
// (security 2), and for both the check of the server's certificate before
// anything is sent. The protocol capture is registered on the session, so
// the greeting and everything after it reach the thread's capture.
#pragma once

#include <cstdint>

struct mailsession;

// Connection security of the run parameters.
constexpr int kImapSecurityNone = 0;
constexpr int kImapSecuritySsl = 1;
constexpr int kImapSecurityStartTls = 2;

// The port used for port 0: 993 with SSL, else 143.
uint16_t DefaultImapPort(int security, uint16_t port);

// A libetpan result code: MAIL_NO_ERROR with the session connected (not
// logged in) in *session; MAIL_ERROR_CONNECT when no address of the host
// answers in time, MAIL_ERROR_SSL for a failed handshake or a refused
// certificate, MAIL_ERROR_NO_TLS when STARTTLS is required and not offered,
// else the driver's code. Security values other than 1 and 2 are plain.
int OpenImapSession(const char* host, uint16_t port, int security, mailsession** session);
