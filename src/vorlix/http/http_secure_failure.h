// What a failed TLS connection tells about itself: a verify callback on the
// connection's TLS context keeps the peer certificate and the first verify
// error, which become the failure flags and the "Certificate details:" text
// of the secure-failure trace.
#pragma once

#include <cstdint>
#include <string>

#include <openssl/ssl.h>

// Failure flags of a secure connection.
constexpr uint32_t kSecureFlagCertRevFailed = 0x1;
constexpr uint32_t kSecureFlagInvalidCert = 0x2;
constexpr uint32_t kSecureFlagCertRevoked = 0x4;
constexpr uint32_t kSecureFlagInvalidCa = 0x8;
constexpr uint32_t kSecureFlagCertCnInvalid = 0x10;
constexpr uint32_t kSecureFlagCertDateInvalid = 0x20;
constexpr uint32_t kSecureFlagSecurityChannelError = 0x80000000;

class PeerCertificateCheck {
 public:
  PeerCertificateCheck() = default;
  ~PeerCertificateCheck();
  PeerCertificateCheck(const PeerCertificateCheck&) = delete;
  PeerCertificateCheck& operator=(const PeerCertificateCheck&) = delete;

  // Installs the verify callback on a TLS context about to connect; the check
  // must outlive the connection's handshake. The context outlives the
  // exchange when its connection is kept for reuse: the check holds a
  // reference to it and takes itself off it when it ends.
  bool Install(SSL_CTX* context);
  // Takes the check off its context (if any) and forgets what it saw.
  void Reset();

  // The flags for a failed handshake: the verify error's flag, else a host
  // name mismatch when a certificate was seen and verification failed, else
  // the channel-error flag.
  uint32_t FailureFlags(bool verification_failed) const;
  // One line per flag, then the certificate's validity, subject and issuer
  // (or "No certificate details available.").
  std::u16string FailureDetails(uint32_t flags) const;

  int verify_error() const { return verify_error_; }

 private:
  static int VerifyCallback(int preverify_ok, X509_STORE_CTX* store);

  int verify_error_ = 0;
  X509* certificate_ = nullptr;
  SSL_CTX* context_ = nullptr;  // a reference of our own
};
