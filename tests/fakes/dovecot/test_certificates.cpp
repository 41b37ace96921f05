/*
 * Makes throwaway EC key pairs and X.509 certificates in memory with OpenSSL and hands them back
 * as PEM text. Both makers follow one path: generate a key, build an unsigned certificate in
 * NewCertificate, add extensions, sign, then convert with ToPem. A server certificate gets its
 * issuer by parsing the authority's PEM back into objects, so the authority must have been made
 * first; without one the certificate signs itself. The unique_ptr aliases free the OpenSSL objects
 * on the early returns, and the output KeyPair is written only after the steps before it
 * succeeded.
 */
#include "fakes/dovecot/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <memory>

namespace test_certs {
namespace {

struct Free {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(X509* cert) const { X509_free(cert); }
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Free>;
using CertPtr = std::unique_ptr<X509, Free>;
using BioPtr = std::unique_ptr<BIO, Free>;

// Atomic so that threads making certificates at the same time draw different counter values.
std::atomic<long> g_serial{1};

std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

// The context tells OpenSSL which certificates a value refers to: "hash" for the subject key
// identifier is computed from the public key of cert, so the key must be set before this runs.
// X509_add_ext stores a copy, hence the extension is freed whether or not it was added.
bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (extension == nullptr) return false;
  const bool added = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// A certificate for the key with the given subject, not yet signed; the
// issuer name is the issuer certificate's subject (its own when null).
CertPtr NewCertificate(EVP_PKEY* key, const std::string& common_name, long not_before, long not_after,
                       X509* issuer) {
  CertPtr cert(X509_new());
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  if (!cert || X509_set_version(cert.get(), 2) != 1) return nullptr;
  // Counter plus the low 24 bits of the clock times 1000: clock bits of 5 and a counter of 2 give
  // serial 5002. The counter separates certificates made within one second, the clock those of
  // different runs.
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ++g_serial + static_cast<long>(time(nullptr) & 0xFFFFFF) * 1000);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), not_before);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), not_after);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Mivex tests"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  if (X509_set_pubkey(cert.get(), key) != 1) return nullptr;
  return cert;
}

bool ToPem(X509* cert, EVP_PKEY* key, KeyPair* out) {
  BioPtr cert_bio(BIO_new(BIO_s_mem()));
  BioPtr key_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), cert) != 1 ||
      PEM_write_bio_PrivateKey(key_bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return false;
  }
  out->certificate_pem = BioText(cert_bio.get());
  out->key_pem = BioText(key_bio.get());
  return true;
}

KeyPtr ReadKey(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return KeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

CertPtr ReadCertificate(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return CertPtr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

}  // namespace

bool MakeCertificateAuthority(const std::string& common_name, KeyPair* ca) {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return false;
  CertPtr cert = NewCertificate(key.get(), common_name, -3600, 30L * 24 * 3600, nullptr);
  // The authority is its own issuer, so cert is passed twice. Signing comes last because the
  // signature covers the extensions; one added afterwards would invalidate it.
  if (!cert || !AddExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !AddExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash") ||
      X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
    return false;
  }
  return ToPem(cert.get(), key.get(), ca);
}

bool MakeServerCertificate(const CertificateRequest& request, const KeyPair* ca, KeyPair* server) {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return false;
  CertPtr ca_cert;
  KeyPtr ca_key;
  if (ca != nullptr) {
    ca_cert = ReadCertificate(ca->certificate_pem);
    ca_key = ReadKey(ca->key_pem);
    if (!ca_cert || !ca_key) return false;
  }
  // Without an authority ca_cert is empty and passes null, which makes the subject its own issuer
  // name.
  CertPtr cert = NewCertificate(key.get(), request.common_name, request.not_before_offset, request.not_after_offset,
                                ca_cert.get());
  if (!cert) return false;
  X509* issuer = ca_cert ? ca_cert.get() : cert.get();
  std::string names;
  for (const std::string& dns : request.dns_names) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
  for (const std::string& ip : request.ip_addresses) names += (names.empty() ? "IP:" : ",IP:") + ip;
  if ((!names.empty() && !AddExtension(cert.get(), issuer, NID_subject_alt_name, names)) ||
      !AddExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE") ||
      !AddExtension(cert.get(), issuer, NID_ext_key_usage, "serverAuth") ||
      X509_sign(cert.get(), ca_key ? ca_key.get() : key.get(), EVP_sha256()) == 0) {
    return false;
  }
  return ToPem(cert.get(), key.get(), server);
}

std::string PemToDer(const std::string& pem) {
  CertPtr cert = ReadCertificate(pem);
  if (!cert) return std::string();
  unsigned char* der = nullptr;
  // With der null, i2d_X509 allocates the buffer itself, so it is copied and then released with
  // OPENSSL_free.
  const int length = i2d_X509(cert.get(), &der);
  if (length <= 0) return std::string();
  std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  return bytes;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Flushing before the check brings buffered write errors into the result; a file that could not
  // be opened also gives false.
  return static_cast<bool>(out.flush());
}

}  // namespace test_certs
