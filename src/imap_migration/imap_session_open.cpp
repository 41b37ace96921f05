#include "imap_migration/imap_session_open.h"

#include <fcntl.h>
#include <libetpan/libetpan.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "imap_migration/imap_certificate_check.h"
#include "imap_migration/imap_stream_guard.h"
#include "imap_migration/libetpan_logging.h"
#include "utilities/core/tracer.h"

namespace {

constexpr uint16_t kImapPort = 143;
constexpr uint16_t kImapsPort = 993;

// One address: a non-blocking connect that waits at most the delay, then
// the socket goes back to blocking mode for libetpan's streams.
int ConnectAddress(const addrinfo* address, int delay_ms) {
  const int fd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address->ai_protocol);
  if (fd < 0) return -1;
  bool connected = connect(fd, address->ai_addr, address->ai_addrlen) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd wait{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof(error);
    connected = poll(&wait, 1, delay_ms) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
                error == 0;
  }
  const int flags = connected ? fcntl(fd, F_GETFL) : -1;
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int ConnectTcp(const char* host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host, service.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  const int delay_ms = ImapAnswerWaitMilliseconds();
  for (const addrinfo* address = found; address != nullptr && fd < 0; address = address->ai_next) {
    fd = ConnectAddress(address, delay_ms);
  }
  freeaddrinfo(found);
  return fd;
}

// Names the server for the TLS handshake (a host name, never an address).
void SetServerName(mailstream_ssl_context* context, void* data) {
  const char* host = static_cast<const char*>(data);
  if (!IsIpAddressLiteral(host)) mailstream_ssl_set_server_name(context, const_cast<char*>(host));
}

mailimap* ImapOf(mailsession* session) {
  return static_cast<imap_session_state_data*>(session->sess_data)->imap_session;
}

}  // namespace

uint16_t DefaultImapPort(int security, uint16_t port) {
  if (port != 0) return port;
  return security == kImapSecuritySsl ? kImapsPort : kImapPort;
}

int OpenImapSession(const char* host, uint16_t port, int security, mailsession** session) {
  *session = nullptr;
  // libetpan writes to its socket with write(): on a session the server has
  // closed (a kicked user, a restart) that raises SIGPIPE, which would end
  // the whole run. Ignored, the write fails with EPIPE and the lost
  // connection is handled as such (reconnect, or 0x80040115 and a rerun).
  static std::once_flag broken_pipe_ignored;
  std::call_once(broken_pipe_ignored, [] { signal(SIGPIPE, SIG_IGN); });
  ClearLastImapReadFailure();
  const int fd = ConnectTcp(host, DefaultImapPort(security, port));
  if (fd < 0) return MAIL_ERROR_CONNECT;
  // A zero time-out makes libetpan use its network delay.
  mailstream* stream = security == kImapSecuritySsl
                           ? mailstream_ssl_open_with_callback_timeout(fd, 0, SetServerName, const_cast<char*>(host))
                           : mailstream_socket_open_timeout(fd, 0);
  if (stream == nullptr) {
    close(fd);
    return security == kImapSecuritySsl ? MAIL_ERROR_SSL : MAIL_ERROR_MEMORY;
  }
  // Before the first byte is read: a cut, an oversize literal or an endless
  // line fails the command instead of spinning or reserving what the server
  // declares.
  GuardImapStream(mailstream_get_low(stream), ImapLiteralLimit(), kImapLineLimit);
  if (security == kImapSecuritySsl) {
    const int checked = CheckImapServerCertificate(stream, host);
    if (checked != MAIL_NO_ERROR) {
      mailstream_close(stream);
      return checked;
    }
  }
  mailsession* opened = mailsession_new(imap_session_driver);
  if (opened == nullptr) {
    mailstream_close(stream);
    return MAIL_ERROR_MEMORY;
  }
  SetLibetpanSessionLogger(ImapOf(opened));
  SetLibetpanStreamLogger(stream);
  // The session owns the stream from here on (freeing it closes the stream).
  int r = mailsession_connect_stream(opened, stream);
  if (r != MAIL_NO_ERROR && r != MAIL_NO_ERROR_AUTHENTICATED && r != MAIL_NO_ERROR_NON_AUTHENTICATED) {
    mailsession_free(opened);
    return r;
  }
  if (security == kImapSecurityStartTls) {
    auto* state = static_cast<imap_session_state_data*>(opened->sess_data);
    state->imap_ssl_callback = SetServerName;
    state->imap_ssl_cb_data = const_cast<char*>(host);
    r = mailsession_starttls(opened);
    state->imap_ssl_callback = nullptr;
    state->imap_ssl_cb_data = nullptr;
    if (r == MAIL_NO_ERROR) r = CheckImapServerCertificate(ImapOf(opened)->imap_stream, host);
    // STARTTLS put a TLS layer of its own under the stream.
    if (r == MAIL_NO_ERROR) GuardImapStream(mailstream_get_low(ImapOf(opened)->imap_stream), ImapLiteralLimit(),
                                          kImapLineLimit);
    if (r != MAIL_NO_ERROR) {
      mailsession_free(opened);
      return r;
    }
  }
  *session = opened;
  return MAIL_NO_ERROR;
}
