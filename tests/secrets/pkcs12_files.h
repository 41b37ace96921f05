// PKCS#12 files made by the tests: a key, a self-signed certificate, and the
// file under a chosen cipher. The older RC2 form is written through a library
// context of its own, so the process-wide one gets the legacy provider only
// from the code under test.
#pragma once

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <fstream>
#include <string>

enum class Pkcs12Cipher { kAes, kLegacyRc2 };

struct OwnedKey {
  EVP_PKEY* key = nullptr;
  ~OwnedKey() { EVP_PKEY_free(key); }
};

inline X509* SelfSignedCertificate(EVP_PKEY* key) {
  X509* certificate = X509_new();
  if (certificate == nullptr) return nullptr;
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("service account"), -1,
                             -1, 0);
  X509_set_issuer_name(certificate, name);
  if (X509_sign(certificate, key, EVP_sha256()) <= 0) {
    X509_free(certificate);
    return nullptr;
  }
  return certificate;
}

// Writes key and certificate as a PKCS#12 file; false on any failure.
inline bool WritePkcs12File(const std::string& path, EVP_PKEY* key, const char* passphrase, Pkcs12Cipher cipher) {
  X509* certificate = SelfSignedCertificate(key);
  if (certificate == nullptr) return false;
  PKCS12* pkcs12 = nullptr;
  if (cipher == Pkcs12Cipher::kAes) {
    pkcs12 = PKCS12_create(passphrase, "key", key, certificate, nullptr, NID_aes_256_cbc, NID_aes_256_cbc, 2048, 1, 0);
  } else {
    OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(context, "legacy");
    OSSL_PROVIDER* standard = OSSL_PROVIDER_load(context, "default");
    if (legacy != nullptr && standard != nullptr) {
      pkcs12 = PKCS12_create_ex(passphrase, "key", key, certificate, nullptr, NID_pbe_WithSHA1And40BitRC2_CBC,
                                NID_pbe_WithSHA1And40BitRC2_CBC, 2048, 1, 0, context, nullptr);
    }
    if (legacy != nullptr) OSSL_PROVIDER_unload(legacy);
    if (standard != nullptr) OSSL_PROVIDER_unload(standard);
    OSSL_LIB_CTX_free(context);
  }
  X509_free(certificate);
  if (pkcs12 == nullptr) return false;
  unsigned char* der = nullptr;
  const int size = i2d_PKCS12(pkcs12, &der);
  PKCS12_free(pkcs12);
  if (size <= 0) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(der), size);
  OPENSSL_free(der);
  return static_cast<bool>(out);
}
