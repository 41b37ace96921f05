/*
 * Watches certificate verification during a TLS handshake and turns what it saw into failure flags
 * and readable text. Install stores the check in an ex-data slot of the TLS context, where the
 * static VerifyCallback finds it again and records the peer certificate and the first error.
 * FailureFlags and FailureDetails read that record after the handshake, so they must run before
 * Reset or the destructor clears it. The check holds one reference to the context and one to the
 * certificate, and Reset gives both back.
 */
#include "vorlix/http/http_secure_failure.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <mutex>

#include "platform/code_page.h"
#include "platform/win_format.h"

namespace {

// One ex-data slot serves the whole process; call_once keeps concurrent first connections from
// allocating several. The index stays negative when OpenSSL cannot allocate it, and Install then
// refuses.
int ContextIndex() {
  static std::once_flag once;
  static int index = -1;
  std::call_once(once, [] { index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
  return index;
}

std::u16string TimeText(const ASN1_TIME* time) {
  tm parts{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return u"(unknown)";
  std::u16string text;
  // tm counts years from 1900 and months from 0: tm_year 125 with tm_mon 0 prints as 2025-01.
  FormatWide(&text, u"%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
             parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

std::u16string NameText(const X509_NAME* name) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return std::u16string();
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // The bytes belong to the memory BIO and are not terminated, so they are copied by length before
  // BIO_free.
  std::string text(data != nullptr && size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string());
  BIO_free(bio);
  return Utf8ToUtf16(text);
}

struct FlagLine {
  uint32_t flag;
  const char16_t* text;
};

// FailureDetails prints the lines in table order, whatever the flag values: 0x28 gives the
// INVALID_CA line and then the CERT_DATE_INVALID line.
constexpr FlagLine kFlagLines[] = {
    {kSecureFlagCertRevFailed,
     u"WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED: Certification revocation checking has been enabled, but the "
     u"revocation check failed to verify whether a certificate has been revoked. The server used to check for "
     u"revocation might be unreachable.\r\n"},
    {kSecureFlagInvalidCert, u"WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT: SSL certificate is invalid.\r\n"},
    {kSecureFlagCertRevoked, u"WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED: SSL certificate was revoked.\r\n"},
    {kSecureFlagInvalidCa,
     u"WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA: The function is unfamiliar with the Certificate Authority that "
     u"generated the server's certificate.\r\n"},
    {kSecureFlagCertCnInvalid,
     u"WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID: SSL certificate common name (host name field) is incorrect, "
     u"for example, if you entered www.example.com and the common name on the certificate says "
     u"www.example.org.\r\n"},
    {kSecureFlagCertDateInvalid,
     u"WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID: SSL certificate date that was received from the server is "
     u"bad. The certificate is expired.\r\n"},
    {kSecureFlagSecurityChannelError,
     u"WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR: The application experienced an internal error loading "
     u"the SSL library, or the remote server isn't an HTTPS server.\r\n"},
};

}  // namespace

PeerCertificateCheck::~PeerCertificateCheck() { Reset(); }

void PeerCertificateCheck::Reset() {
  if (context_ != nullptr) {
    // A later exchange on the kept connection must not find this check.
    if (SSL_CTX_get_ex_data(context_, ContextIndex()) == this) SSL_CTX_set_ex_data(context_, ContextIndex(), nullptr);
    // Drops only the reference taken in Install; a kept connection may still hold the context.
    SSL_CTX_free(context_);
    context_ = nullptr;
  }
  if (certificate_ != nullptr) X509_free(certificate_);
  certificate_ = nullptr;
  verify_error_ = 0;
}

bool PeerCertificateCheck::Install(SSL_CTX* context) {
  const int index = ContextIndex();
  if (context == nullptr || index < 0) return false;
  Reset();
  if (SSL_CTX_up_ref(context) != 1) return false;
  // Stored before the next call can fail, so that Reset still releases the reference just taken.
  context_ = context;
  if (SSL_CTX_set_ex_data(context, index, this) != 1) return false;
  // Passes the current verify mode back in, so only the callback changes and not how strictly the
  // peer is verified.
  SSL_CTX_set_verify(context, SSL_CTX_get_verify_mode(context), &PeerCertificateCheck::VerifyCallback);
  return true;
}

int PeerCertificateCheck::VerifyCallback(int preverify_ok, X509_STORE_CTX* store) {
  SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (ssl == nullptr) return preverify_ok;
  auto* check = static_cast<PeerCertificateCheck*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ContextIndex()));
  if (check == nullptr) return preverify_ok;
  // OpenSSL may call back several times, for different certificates of the chain. The store's own
  // certificate is the peer's at each depth, and it needs a reference because the store ends
  // before FailureDetails reads it.
  if (check->certificate_ == nullptr) {
    X509* peer = X509_STORE_CTX_get0_cert(store);
    if (peer != nullptr && X509_up_ref(peer) == 1) check->certificate_ = peer;
  }
  // Only the first error is kept, as later ones often follow from it. The verdict is returned
  // unchanged: this callback observes and neither accepts nor rejects.
  if (preverify_ok == 0 && check->verify_error_ == 0) check->verify_error_ = X509_STORE_CTX_get_error(store);
  return preverify_ok;
}

uint32_t PeerCertificateCheck::FailureFlags(bool verification_failed) const {
  switch (verify_error_) {
    case X509_V_OK:
      break;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_INVALID_CA:
      return kSecureFlagInvalidCa;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return kSecureFlagCertDateInvalid;
    case X509_V_ERR_CERT_REVOKED:
      return kSecureFlagCertRevoked;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return kSecureFlagCertCnInvalid;
    default:
      return kSecureFlagInvalidCert;
  }
  // No chain error was recorded, yet verification failed after a certificate arrived. libcurl
  // compares the host name outside this callback, so that comparison is taken as the cause.
  if (verification_failed && certificate_ != nullptr) return kSecureFlagCertCnInvalid;
  return kSecureFlagSecurityChannelError;
}

std::u16string PeerCertificateCheck::FailureDetails(uint32_t flags) const {
  std::u16string text;
  for (const FlagLine& line : kFlagLines) {
    if ((flags & line.flag) != 0) text += line.text;
  }
  if (certificate_ == nullptr) {
    text += u"No certificate details available.";
    return text;
  }
  // The strings behind the c_str() pointers are temporaries that live until this whole call ends.
  // FormatWide appends, which keeps the flag lines already in the text.
  FormatWide(&text,
             u"Certificate details:\r\n---Validity--\r\nValid from: %s\r\nValid until: %s\r\n---Subject---\r\n%s\r\n"
             u"---Issuer----\r\n%s\r\n-------------",
             TimeText(X509_get0_notBefore(certificate_)).c_str(), TimeText(X509_get0_notAfter(certificate_)).c_str(),
             NameText(X509_get_subject_name(certificate_)).c_str(),
             NameText(X509_get_issuer_name(certificate_)).c_str());
  return text;
}
