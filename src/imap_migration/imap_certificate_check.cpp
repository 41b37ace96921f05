/*
 * Decides whether a TLS peer may be used as the IMAP server. CheckImapServerCertificate copies the
 * DER certificates out of the libetpan stream and hands them to VerifyServerCertificateChain,
 * which parses them, builds a trust path to the system store and then matches the host. A missing
 * stream, chain or host ends as a refusal. OpenSSL and libetpan objects are held in Owned
 * pointers, so the early returns release them.
 */
#include "imap_migration/imap_certificate_check.h"

#include <arpa/inet.h>
#include <libetpan/libetpan.h>
#include <openssl/bio.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

#include "utilities/core/tracer.h"

namespace {

// An overload per type lets Owned hold OpenSSL and libetpan objects alike. The stack's overload
// also frees the certificates in it.
struct Free {
  void operator()(X509* cert) const { X509_free(cert); }
  void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
  void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
  void operator()(BIO* bio) const { BIO_free(bio); }
  void operator()(carray* chain) const { mailstream_certificate_chain_free(chain); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

Owned<X509> ParseDer(const std::string& der) {
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
  // d2i_X509 moves the cursor past what it parsed. A cursor short of the end means extra bytes
  // after the certificate, and the entry is rejected.
  if (cert != nullptr && cursor != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    X509_free(cert);
    return nullptr;
  }
  return Owned<X509>(cert);
}

std::string SubjectText(X509* cert) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert), 0, XN_FLAG_RFC2253) < 0) return std::string();
  char* data = nullptr;
  // The pointer leads into the BIO's own memory, which has no terminating null and goes away with
  // the BIO, so the text is copied by length.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

}  // namespace

bool IsIpAddressLiteral(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

bool VerifyServerCertificateChain(const std::vector<std::string>& der_chain, const std::string& host,
                                  std::string* reason, std::string* subject, int64_t check_time) {
  reason->clear();
  subject->clear();
  if (der_chain.empty()) {
    *reason = "the server presented no certificate";
    return false;
  }
  if (host.empty()) {
    *reason = "no host name to check the certificate against";
    return false;
  }
  Owned<X509> server = ParseDer(der_chain[0]);
  Owned<STACK_OF(X509)> untrusted(sk_X509_new_null());
  if (!server || !untrusted) {
    *reason = "the server certificate cannot be read";
    return false;
  }
  *subject = SubjectText(server.get());
  for (size_t i = 1; i < der_chain.size(); ++i) {
    Owned<X509> cert = ParseDer(der_chain[i]);
    // After a failed push the certificate still belongs to cert, which frees it on return.
    if (!cert || sk_X509_push(untrusted.get(), cert.get()) == 0) {
      *reason = "a certificate of the chain cannot be read";
      return false;
    }
    cert.release();  // the stack owns it now
  }
  Owned<X509_STORE> store(X509_STORE_new());
  // Declared after the store, the stack and the server certificate, so it is destroyed before
  // them: the context uses them without owning them.
  Owned<X509_STORE_CTX> context(X509_STORE_CTX_new());
  if (!store || !context || X509_STORE_set_default_paths(store.get()) != 1 ||
      X509_STORE_CTX_init(context.get(), store.get(), server.get(), untrusted.get()) != 1) {
    *reason = "the certificate store cannot be loaded";
    return false;
  }
  X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
  X509_VERIFY_PARAM_set_flags(parameters, X509_V_FLAG_PARTIAL_CHAIN);
  X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_SSL_SERVER);
  if (check_time != 0) X509_VERIFY_PARAM_set_time(parameters, static_cast<time_t>(check_time));
  // X509_verify_cert can also return a negative value for an internal error, so the test is for
  // exactly 1.
  if (X509_verify_cert(context.get()) != 1) {
    *reason = X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()));
    return false;
  }
  // A trusted chain says nothing about which host it belongs to, hence this second check. The
  // OpenSSL functions return 1 for a match, 0 for none and a negative value for an error, and just
  // 1 passes. With the flag, a partial wildcard such as "im*" does not match "imap".
  const bool named = IsIpAddressLiteral(host)
                         ? X509_check_ip_asc(server.get(), host.c_str(), 0) == 1
                         : X509_check_host(server.get(), host.data(), host.size(),
                                           X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
  if (!named) {
    *reason = "the certificate does not name the host " + host;
    return false;
  }
  return true;
}

int CheckImapServerCertificate(_mailstream* stream, const char* host) {
  std::vector<std::string> chain;
  if (stream != nullptr) {
    Owned<carray> certificates(mailstream_get_certificate_chain(stream));
    if (certificates) {
      for (unsigned i = 0; i < carray_count(certificates.get()); ++i) {
        const MMAPString* der = static_cast<const MMAPString*>(carray_get(certificates.get(), i));
        if (der != nullptr) chain.emplace_back(der->str, der->len);
      }
    }
  }
  std::string reason;
  std::string subject;
  // A std::string cannot be built from a null pointer; the empty text that replaces it is refused
  // by the verification.
  const std::string host_text = host != nullptr ? host : "";
  if (VerifyServerCertificateChain(chain, host_text, &reason, &subject)) return MAIL_NO_ERROR;
  TRACE_LINE("CheckImapServerCertificate", TRACE_LEVEL_ERROR, TRACE_CAT_MIGRATION,
             u"The certificate of IMAP server '%hs' is refused: %hs. Subject: %hs", host_text.c_str(), reason.c_str(),
             subject.c_str());
  return MAIL_ERROR_SSL;
}
