/*
 * Two groups of functions work side by side here. In the first, a salt text becomes 16 entropy
 * bytes that go into both protecting and unprotecting, so a stored password must be read with the
 * salt text it was stored under. In the second, a PKCS#12 file is read, parsed and narrowed to an
 * RSA key, which the signing function borrows without taking ownership. Output pointers are nulled
 * on entry and set only after the last step that can fail, so a failed call leaves nothing to
 * free.
 */
#include "vorlix/auth/encryption_utils.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "platform/data_protection.h"
#include "platform/file_system.h"
#include "platform/wide_text.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "vorlix/auth/openssl_holder.h"
#include "vorlix/transport/product_registry_key.h"

namespace {

// The entropy's built-in constants. Changing any of them makes every stored
// password unreadable (it must be entered again).
constexpr uint32_t kSaltStartWords[4] = {0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au};
// Both this value and the step below are odd, so the running multiplier stays odd modulo 2^32 and
// each non-zero character XORs a non-zero term into its word.
constexpr uint32_t kSaltStartMultiplier = 0x9E3779B1u;
constexpr uint32_t kSaltMultiplierStep = 0x01000193u;

// The longest text SignStringA accepts, in characters.
constexpr size_t kMaxSignedLength = 0x1FFFFFFF;

using Pkcs12Holder = OpenSslHolder<PKCS12, PKCS12_free>;
using PkeyHolder = OpenSslHolder<EVP_PKEY, EVP_PKEY_free>;
using X509Holder = OpenSslHolder<X509, X509_free>;
using BioHolder = OpenSslHolder<BIO, BIO_free_all>;
using DigestContextHolder = OpenSslHolder<EVP_MD_CTX, EVP_MD_CTX_free>;

// Frees the certificates together with the stack that holds them. The wrapper exists because
// OpenSslHolder takes a function with one pointer argument, while sk_X509_pop_free takes two.
void FreeCertificateChain(STACK_OF(X509) * chain) { sk_X509_pop_free(chain, X509_free); }
using CertificateChainHolder = OpenSslHolder<STACK_OF(X509), FreeCertificateChain>;

// Bytes wiped before they are freed.
class SecretBytes {
 public:
  SecretBytes() = default;
  ~SecretBytes() { Wipe(); }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  // A vector that grows past its capacity frees the old block without wiping it. Encrypt therefore
  // sets the full size before it writes the first secret byte.
  std::vector<BYTE>* get() { return &bytes_; }
  // Zeroes the contents but keeps the size, so a second call does no harm. OPENSSL_cleanse is used
  // because a compiler may drop a plain memset on memory that is about to be freed.
  void Wipe() {
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  }

 private:
  std::vector<BYTE> bytes_;
};

// The "default" provider and the "legacy" one (RC2 and the older PKCS#12
// ciphers), loaded once and kept for the life of the process. Nothing reads
// the pointers again, so an optimised build would drop their stores and the
// leak check at exit would find the providers held by nothing: volatile keeps
// them where it looks.
OSSL_PROVIDER* volatile g_default_provider = nullptr;
OSSL_PROVIDER* volatile g_legacy_provider = nullptr;

void LoadProviders() {
  static std::once_flag once;
  std::call_once(once, [] {
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    // Once a provider is loaded by hand, OpenSSL no longer loads the default one by itself. Asking
    // for "legacy" alone would leave the ordinary algorithms missing.
    g_default_provider = OSSL_PROVIDER_load(nullptr, "default");
    g_legacy_provider = OSSL_PROVIDER_load(nullptr, "legacy");
    if (g_default_provider == nullptr || g_legacy_provider == nullptr) {
      TRACE_LINE("LoadProviders", TRACE_LEVEL_WARNING, TRACE_CAT_AUTH,
                 u"An OpenSSL provider did not load; older PKCS#12 files may not open");
    }
    // A failed load leaves entries in this thread's OpenSSL error queue, where they could be
    // mistaken for the result of a later call.
    ERR_clear_error();
  });
}

}  // namespace

// Character i is multiplied by the running multiplier and XORed into word i % 4, so the fifth
// character lands in the first word again, with a different multiplier. For the text "A", 0x41 *
// 0x9E3779B1 is 0x2C15E5F1 modulo 2^32; XORed with 0x6A09E667 it gives 0x461C0396, and the first
// four entropy bytes are 96 03 1C 46. The other twelve come from the unchanged start words.
HRESULT GenerateSalt(const char16_t* salt_text, BYTE entropy[kSaltBytes]) {
  FRAME_BEGIN("GenerateSalt", TRACE_CAT_AUTH);
  FRAME_CHECK_ARG(salt_text != nullptr && salt_text[0] != u'\0');
  FRAME_CHECK_ARG(entropy != nullptr);
  uint32_t words[4] = {kSaltStartWords[0], kSaltStartWords[1], kSaltStartWords[2], kSaltStartWords[3]};
  uint32_t multiplier = kSaltStartMultiplier;
  for (size_t i = 0; salt_text[i] != u'\0'; ++i) {
    words[i % 4] ^= static_cast<uint32_t>(salt_text[i]) * multiplier;
    multiplier *= kSaltMultiplierStep;
  }
  // Shifting writes the lowest byte of each word first whatever the machine's byte order, which
  // keeps stored passwords independent of it.
  for (size_t word = 0; word < 4; ++word) {
    for (size_t byte = 0; byte < 4; ++byte) entropy[word * 4 + byte] = static_cast<BYTE>(words[word] >> (8 * byte));
  }
  OPENSSL_cleanse(words, sizeof(words));
  FRAME_RETURN();
}

// An empty secret is refused like a null one, so an empty password cannot be stored this way. The
// output is cleared before the checks and holds no earlier bytes after a refused argument.
HRESULT Encrypt(const char16_t* salt_text, const char16_t* secret, std::vector<BYTE>* protected_bytes) {
  FRAME_BEGIN("Encrypt", TRACE_CAT_AUTH);
  if (protected_bytes != nullptr) protected_bytes->clear();
  FRAME_CHECK_ARG(salt_text != nullptr && salt_text[0] != u'\0');
  FRAME_CHECK_ARG(secret != nullptr && secret[0] != u'\0');
  FRAME_CHECK_ARG(protected_bytes != nullptr);
  BYTE entropy[kSaltBytes];
  FRAME_CHECK_HR(GenerateSalt(salt_text, entropy));
  // The UTF-16LE code units with the terminating zero: 2 x (length + 1) bytes.
  SecretBytes plain;
  const size_t length = WideLength(secret);
  // The secret "ab" takes 2 * (2 + 1) = 6 bytes: 61 00 62 00 00 00. The loop runs to i == length
  // so that the terminating zero is copied too.
  plain.get()->resize(2 * (length + 1));
  for (size_t i = 0; i <= length; ++i) {
    (*plain.get())[2 * i] = static_cast<BYTE>(secret[i] & 0xFF);
    (*plain.get())[2 * i + 1] = static_cast<BYTE>(secret[i] >> 8);
  }
  // The result is kept and checked only after the entropy is wiped, so the wipe also happens when
  // protecting fails.
  const HRESULT hr = ProtectData(plain.get()->data(), plain.get()->size(), entropy, kSaltBytes, protected_bytes);
  OPENSSL_cleanse(entropy, sizeof(entropy));
  FRAME_CHECK_HR(hr);
  FRAME_RETURN();
}

// Mirrors Encrypt: the same entropy is derived, the bytes are unprotected into a buffer that wipes
// itself, and the code units are rebuilt into a string the caller owns.
HRESULT Decrypt(const char16_t* salt_text, const BYTE* protected_bytes, DWORD byte_count, char16_t** secret) {
  FRAME_BEGIN("Decrypt", TRACE_CAT_AUTH);
  if (secret != nullptr) *secret = nullptr;
  FRAME_CHECK_ARG(salt_text != nullptr && salt_text[0] != u'\0');
  FRAME_CHECK_ARG(protected_bytes != nullptr && byte_count > 0);
  FRAME_CHECK_ARG(secret != nullptr);
  BYTE entropy[kSaltBytes];
  FRAME_CHECK_HR(GenerateSalt(salt_text, entropy));
  SecretBytes plain;
  const HRESULT hr = UnprotectData(protected_bytes, byte_count, entropy, kSaltBytes, plain.get());
  OPENSSL_cleanse(entropy, sizeof(entropy));
  FRAME_CHECK_HR_NO_ASSERT(hr);
  // UTF-16LE up to the first zero code unit.
  const std::vector<BYTE>& bytes = *plain.get();
  // Counts whole code units before the terminator. For 61 00 62 00 00 00 it stops at 2. Without a
  // terminator it stops at the end of the buffer, and an odd last byte is ignored because 2 *
  // units + 1 must still be a valid index.
  size_t units = 0;
  while (2 * units + 1 < bytes.size() && (bytes[2 * units] != 0 || bytes[2 * units + 1] != 0)) ++units;
  CoTaskMemStringW text;
  // One unit more than counted, for the terminating zero written after the loop.
  FRAME_CHECK_HR(text.Reserve(static_cast<unsigned>(units + 1), false));
  for (size_t i = 0; i < units; ++i) {
    text.get()[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  text.get()[units] = u'\0';
  *secret = text.Detach();
  FRAME_RETURN();
}

HRESULT EncryptAndSetSecret(const char16_t* salt_text, const char16_t* secret, RegistryRoot root) {
  FRAME_BEGIN("EncryptAndSetSecret", TRACE_CAT_AUTH);
  FRAME_CHECK_ARG(salt_text != nullptr && salt_text[0] != u'\0');
  FRAME_CHECK_ARG(secret != nullptr && secret[0] != u'\0');
  std::vector<BYTE> protected_bytes;
  // Protecting comes before the key is created or opened, so a failure here leaves the registry
  // and an earlier password untouched.
  FRAME_CHECK_HR(Encrypt(salt_text, secret, &protected_bytes));
  RegistryKey key;
  DWORD error = RegistryKey::Create(root, kProductRegistryKey, &key);
  if (error != ERROR_SUCCESS) FRAME_FAIL(HRESULT_FROM_WIN32(error));
  // The protected bytes as they are under the string type, as stored before.
  error = key.SetRawValue(kAdminPasswordValueName, static_cast<DWORD>(RegistryValueType::kString), protected_bytes);
  if (error != ERROR_SUCCESS) FRAME_FAIL(HRESULT_FROM_WIN32(error));
  FRAME_RETURN();
}

// Success has two forms: S_OK with a string, and S_FALSE with a null one when no password was ever
// stored. SUCCEEDED alone does not tell them apart, so a caller must look at the code or the
// pointer.
HRESULT TryDecryptAndGetSecret(const char16_t* salt_text, RegistryRoot root, char16_t** secret) {
  FRAME_BEGIN("TryDecryptAndGetSecret", TRACE_CAT_AUTH);
  if (secret != nullptr) *secret = nullptr;
  FRAME_CHECK_ARG(salt_text != nullptr && salt_text[0] != u'\0');
  FRAME_CHECK_ARG(secret != nullptr);
  RegistryKey key;
  DWORD error = RegistryKey::Open(root, kProductRegistryKey, &key);
  if (error != ERROR_SUCCESS) FRAME_FAIL_NO_ASSERT(HRESULT_FROM_WIN32(error));
  DWORD type = 0;
  std::vector<BYTE> protected_bytes;
  error = key.QueryRawValue(kAdminPasswordValueName, &type, &protected_bytes);
  if (error == ERROR_FILE_NOT_FOUND) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  if (error != ERROR_SUCCESS) FRAME_FAIL(HRESULT_FROM_WIN32(error));
  // An empty value is bad stored data. Passed on, it would be refused by Decrypt as a wrong
  // argument and blamed on the caller.
  if (protected_bytes.empty()) FRAME_FAIL_NO_ASSERT(HR_INVALID_DATA);
  FRAME_CHECK_HR_NO_ASSERT(
      Decrypt(salt_text, protected_bytes.data(), static_cast<DWORD>(protected_bytes.size()), secret));
  FRAME_RETURN();
}

// The passphrase may be empty but not null. A refused password gets its own code,
// HR_LOGIN_KEY_PASSWORD_REFUSED, so that it can be told from a missing or damaged file, which is
// E_FAIL.
HRESULT P12FileToPrivateKey(const char* path, const char* passphrase, EVP_PKEY** key) {
  FRAME_BEGIN("P12FileToPrivateKey", TRACE_CAT_AUTH);
  if (key != nullptr) *key = nullptr;
  FRAME_CHECK_ARG(path != nullptr && path[0] != '\0');
  FRAME_CHECK_ARG(passphrase != nullptr);
  FRAME_CHECK_ARG(key != nullptr);
  LoadProviders();
  std::string content;
  if (ReadWholeFile(path, &content) != 0) FRAME_FAIL(E_FAIL);
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(content.data());
  // d2i_PKCS12 moves the cursor forward as it reads, so it gets a copy of the pointer and the
  // content can still be wiped from its start.
  Pkcs12Holder pkcs12(d2i_PKCS12(nullptr, &cursor, static_cast<long>(content.size())));
  EVP_PKEY* parsed_key = nullptr;
  X509* certificate = nullptr;
  STACK_OF(X509)* chain = nullptr;
  const bool parsed = pkcs12 && PKCS12_parse(pkcs12.get(), passphrase, &parsed_key, &certificate, &chain) == 1;
  // The holders take over before the result is looked at, so the certificate and chain, which
  // nobody needs here, are freed on every path.
  PkeyHolder private_key(parsed_key);
  X509Holder certificate_holder(certificate);
  CertificateChainHolder chain_holder(chain);
  OPENSSL_cleanse(content.data(), content.size());
  // Parsing can succeed for a file that holds only certificates, so the key itself is tested as
  // well.
  if (!parsed || !private_key) {
    // A whole file whose integrity check the password does not pass was
    // given the wrong password; anything else is a damaged file.
    const bool password_refused = pkcs12 && PKCS12_mac_present(pkcs12.get()) == 1 &&
                                  PKCS12_verify_mac(pkcs12.get(), passphrase, -1) != 1 &&
                                  (passphrase[0] != '\0' || PKCS12_verify_mac(pkcs12.get(), nullptr, 0) != 1);
    ERR_clear_error();
    if (password_refused) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"The PKCS#12 key file does not open with the password given.");
      FRAME_FAIL_NO_ASSERT(HR_LOGIN_KEY_PASSWORD_REFUSED);
    }
    // Reached without a readable PKCS#12 structure, without an integrity check to judge the
    // password by, or with a password that passes the check while no key comes out.
    FRAME_FAIL(E_FAIL);
  }
  *key = private_key.release();
  FRAME_RETURN();
}

HRESULT P12FileToRsaKey(const char* path, const char* passphrase, EVP_PKEY** key) {
  FRAME_BEGIN("P12FileToRsaKey", TRACE_CAT_AUTH);
  if (key != nullptr) *key = nullptr;
  FRAME_CHECK_ARG(key != nullptr);
  PkeyHolder private_key;
  {
    EVP_PKEY* loaded = nullptr;
    // The path and passphrase are not checked here, because P12FileToPrivateKey does it; its
    // failure codes pass through unchanged.
    FRAME_CHECK_HR(P12FileToPrivateKey(path, passphrase, &loaded));
    private_key.reset(loaded);
  }
  // A key of another kind, such as an elliptic curve key, is freed by the holder on this return.
  if (EVP_PKEY_get_base_id(private_key.get()) != EVP_PKEY_RSA) FRAME_FAIL(E_FAIL);
  *key = private_key.release();
  FRAME_RETURN();
}

HRESULT SignStringA(const char* text, EVP_PKEY* key, BYTE** signature, uint32_t* signature_length) {
  FRAME_BEGIN("SignStringA", TRACE_CAT_AUTH);
  if (signature != nullptr) *signature = nullptr;
  if (signature_length != nullptr) *signature_length = 0;
  FRAME_CHECK_ARG(text != nullptr);
  FRAME_CHECK_ARG(key != nullptr && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA);
  FRAME_CHECK_ARG(signature != nullptr && signature_length != nullptr);
  // The scan stops one character past the limit, so a text without an end in that range is not
  // read further. 0x1FFFFFFF characters pass and 0x20000000 do not.
  const size_t length = strnlen(text, kMaxSignedLength + 1);
  FRAME_CHECK_ARG(length <= kMaxSignedLength);
  const int key_size = EVP_PKEY_get_size(key);
  if (key_size <= 0) FRAME_FAIL(E_FAIL);
  // For RSA the key size is the signature size: a 2048-bit key gives 256 bytes.
  std::unique_ptr<BYTE[]> bytes(new (std::nothrow) BYTE[static_cast<size_t>(key_size)]);
  if (!bytes) FRAME_FAIL(E_OUTOFMEMORY);
  DigestContextHolder context(EVP_MD_CTX_new());
  if (!context) FRAME_FAIL(E_OUTOFMEMORY);
  // The digest context owns this one, so it is not freed separately.
  EVP_PKEY_CTX* key_context = nullptr;
  size_t signed_size = static_cast<size_t>(key_size);
  if (EVP_DigestSignInit(context.get(), &key_context, EVP_sha256(), nullptr, key) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PADDING) != 1 ||
      EVP_DigestSign(context.get(), bytes.get(), &signed_size, reinterpret_cast<const unsigned char*>(text),
                     length) != 1) {
    ERR_clear_error();
    FRAME_FAIL(E_FAIL);
  }
  *signature = bytes.release();
  *signature_length = static_cast<uint32_t>(signed_size);
  FRAME_RETURN();
}
