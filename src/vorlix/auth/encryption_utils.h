// Secrets of the program: the IMAP administrator's password, kept protected
// for the current user in the settings store, and the service account's RSA
// key, loaded from a PKCS#12 file to sign text with SHA-256. No secret,
// entropy, passphrase or key is ever traced.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/hresult.h"
#include "platform/registry.h"

constexpr size_t kSaltBytes = 16;

// The value that holds the protected password under the product key.
inline constexpr char16_t kAdminPasswordValueName[] = u"AdminPassword";

// The 16 entropy bytes of a salt text (non-empty): the same text gives the
// same bytes in every run and on every machine.
HRESULT GenerateSalt(const char16_t* salt_text, BYTE entropy[kSaltBytes]);

// The protected bytes of the secret's UTF-16LE code units with the
// terminating zero, under the salt text's entropy.
HRESULT Encrypt(const char16_t* salt_text, const char16_t* secret, std::vector<BYTE>* protected_bytes);

// The secret back as a task-memory string (CoTaskMemFree); 0x8007000D for
// bytes protected with another salt text, for another user or changed.
HRESULT Decrypt(const char16_t* salt_text, const BYTE* protected_bytes, DWORD byte_count, char16_t** secret);

// Protects the secret and stores the protected bytes as they are, under the
// type REG_SZ, as "AdminPassword" of the product key. Nothing is written
// when protecting fails.
HRESULT EncryptAndSetSecret(const char16_t* salt_text, const char16_t* secret, RegistryRoot root);

// Reads and unprotects "AdminPassword" (whatever its stored type): S_FALSE
// when the value is missing, 0x80070002 when the product key is. A value that
// does not unprotect fails and stays stored as it is.
HRESULT TryDecryptAndGetSecret(const char16_t* salt_text, RegistryRoot root, char16_t** secret);

// The private key of a PKCS#12 file (also one encrypted with the older RC2
// cipher); the caller frees it with EVP_PKEY_free. E_FAIL for a missing or
// unreadable file, a file that is not PKCS#12, or a wrong passphrase.
HRESULT P12FileToPrivateKey(const char* path, const char* passphrase, EVP_PKEY** key);

// P12FileToPrivateKey, checked to be an RSA key (E_FAIL otherwise).
HRESULT P12FileToRsaKey(const char* path, const char* passphrase, EVP_PKEY** key);

// The RSA PKCS #1 v1.5 signature of the text's SHA-256 digest (the text
// without its terminating zero), modulus-long, in a new[] array the caller
// frees with delete[]. E_INVALIDARG for a key that is not RSA or a text of
// 0x20000000 characters or more.
HRESULT SignStringA(const char* text, EVP_PKEY* key, BYTE** signature, uint32_t* signature_length);
