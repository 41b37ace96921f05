// The certificate check on a TLS context that outlives the exchange which
// installed it (a connection kept for reuse).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "fakes/cloud/fake_cloud.h"
#include "vorlix/http/http_secure_failure.h"

namespace {

struct ContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

// One TLS handshake on the context to 127.0.0.1:port; true when it passed.
bool Handshake(SSL_CTX* context, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool passed = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    passed = SSL_connect(ssl) == 1;
    SSL_free(ssl);
  }
  close(fd);
  return passed;
}

TEST(PeerCertificateCheckTest, AnEndedCheckIsTakenOffItsContext) {
  fake_cloud::FakeCloud cloud;
  fake_cloud::Options options;
  options.tls = true;
  ASSERT_TRUE(cloud.Start(options));
  // No authority is trusted: every handshake fails verification.
  std::unique_ptr<SSL_CTX, ContextFree> context(SSL_CTX_new(TLS_client_method()));
  ASSERT_NE(nullptr, context);
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);

  auto first = std::make_unique<PeerCertificateCheck>();
  ASSERT_TRUE(first->Install(context.get()));
  EXPECT_FALSE(Handshake(context.get(), cloud.port()));
  EXPECT_EQ(kSecureFlagInvalidCa, first->FailureFlags(true));
  first.reset();

  // The context lives on; a handshake on it must not reach the ended check.
  EXPECT_FALSE(Handshake(context.get(), cloud.port()));

  // The next exchange's check sees its own handshake.
  PeerCertificateCheck second;
  ASSERT_TRUE(second.Install(context.get()));
  EXPECT_FALSE(Handshake(context.get(), cloud.port()));
  EXPECT_EQ(kSecureFlagInvalidCa, second.FailureFlags(true));
  second.Reset();
  EXPECT_EQ(0, second.verify_error());
}

}  // namespace
