// The check of an IMAP server's TLS certificate. libetpan's TLS layer accepts
// any peer, so after the handshake, before anything else is sent, the chain
// the server presented is checked here with libcrypto: it must lead to a
// certificate of the system store (X509_STORE_set_default_paths, which
// honours SSL_CERT_FILE and SSL_CERT_DIR; a partial chain is enough, so a
// self-signed server certificate placed in the store is accepted), every
// certificate must be within its dates, and the server certificate must name
// the host connected to (DNS name, or IP address when the host is one).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct _mailstream;

// Whether the host is an IPv4 or IPv6 address literal (never a TLS server
// name, and checked against the certificate's IP entries).
bool IsIpAddressLiteral(const std::string& host);

// The chain is DER certificates, the server's first. On failure reason says
// why and subject is the server certificate's subject (when it parsed).
// check_time (seconds since 1970) replaces the current time when not 0.
bool VerifyServerCertificateChain(const std::vector<std::string>& der_chain, const std::string& host,
                                  std::string* reason, std::string* subject, int64_t check_time = 0);

// The check over a TLS stream of libetpan: MAIL_NO_ERROR when the peer
// passes; else an E trace with the host, the reason and the subject, and
// MAIL_ERROR_SSL (the caller reports it as a libetpan failure and sends
// nothing more on the stream).
int CheckImapServerCertificate(_mailstream* stream, const char* host);
