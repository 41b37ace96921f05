#include "platform/data_protection.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "platform/file_system.h"
#include "platform/registry.h"

namespace {

constexpr char kKeyFileName[] = "data-protection.key";
constexpr BYTE kBlobVersion = 1;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
constexpr uint32_t kKeyFileMode = 0600;
// Permission bits that let anyone but the owner near the key.
constexpr uint32_t kForeignAccessBits = 0077;

// The key, wiped when it goes out of scope.
class KeyBytes {
 public:
  KeyBytes() = default;
  ~KeyBytes() { OPENSSL_cleanse(bytes_, sizeof(bytes_)); }
  KeyBytes(const KeyBytes&) = delete;
  KeyBytes& operator=(const KeyBytes&) = delete;
  BYTE* data() { return bytes_; }

 private:
  BYTE bytes_[kDataProtectionKeyBytes] = {};
};

// Closes a descriptor of the file-system seam (which releases its lock).
class SeamFile {
 public:
  SeamFile() = default;
  ~SeamFile() {
    if (fd_ >= 0) GetFileSystem()->Close(fd_);
  }
  SeamFile(const SeamFile&) = delete;
  SeamFile& operator=(const SeamFile&) = delete;
  int* Receive() { return &fd_; }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

HRESULT CryptoFailure() {
  ERR_clear_error();
  return E_FAIL;
}

int ReadExactly(int fd, BYTE* buffer, size_t size) {
  FileSystem* fs = GetFileSystem();
  while (size > 0) {
    size_t got = 0;
    const int error = fs->Read(fd, buffer, size, &got);
    if (error != 0) return error;
    if (got == 0) return EIO;
    buffer += got;
    size -= got;
  }
  return 0;
}

// Opens the key file, creating and filling it when create is true and it does
// not exist yet. Every reader and writer holds the file's lock, so a reader
// sees either no key or the whole key, and of two processes creating it at
// once one writes and the other reads the winner's key. An existing key of
// any other size is never touched: it fails with ERROR_FILE_CORRUPT.
HRESULT LoadKey(bool create, KeyBytes* key) {
  std::string path;
  HRESULT hr = GetDataProtectionKeyPath(&path);
  if (FAILED(hr)) return hr;
  FileSystem* fs = GetFileSystem();
  SeamFile file;
  int error = 0;
  bool writable = create;
  if (create) {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      error = CreateDirectories(path.substr(0, slash), 0700);
      if (error != 0) return HresultFromErrno(error);
    }
    error = fs->Open(path, kOpenRead | kOpenWrite | kOpenCreate | kOpenNoFollow, kKeyFileMode, file.Receive());
    // A key its owner made read-only is still readable.
    if (error == EACCES) writable = false;
  }
  if (!writable) error = fs->Open(path, kOpenRead | kOpenNoFollow, 0, file.Receive());
  if (error != 0) return HresultFromErrno(error);
  error = fs->LockExclusive(file.get());
  if (error != 0) return HresultFromErrno(error);

  FileInfo info;
  error = fs->StatOpen(file.get(), &info);
  if (error != 0) return HresultFromErrno(error);
  if (info.kind != FileKind::kRegular) return HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT);
  if ((info.mode & kForeignAccessBits) != 0) return E_ACCESSDENIED;
  if (info.size == kDataProtectionKeyBytes) {
    error = ReadExactly(file.get(), key->data(), kDataProtectionKeyBytes);
    return error == 0 ? S_OK : HresultFromErrno(error);
  }
  // An empty file is a key that was never written (its creator stopped
  // before writing); anything else is left for the user to look at.
  if (info.size != 0) return HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT);
  if (!writable) return HR_FILE_NOT_FOUND;
  if (RAND_bytes(key->data(), static_cast<int>(kDataProtectionKeyBytes)) != 1) return CryptoFailure();
  error = WriteAllToFile(file.get(), key->data(), kDataProtectionKeyBytes);
  if (error == 0) error = fs->Sync(file.get());
  return error == 0 ? S_OK : HresultFromErrno(error);
}

// AES-256-GCM over `size` bytes with the entropy as associated data. Sealing
// writes the tag; opening checks it, and a mismatch (a wrong key, other
// entropy or a changed byte) is ERROR_INVALID_DATA.
HRESULT RunGcm(bool seal, KeyBytes& key, const BYTE* nonce, const BYTE* entropy, size_t entropy_size, const BYTE* in,
               size_t size, BYTE* out, BYTE* tag) {
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) return E_OUTOFMEMORY;
  int length = 0;
  if (EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce, seal ? 1 : 0) != 1 ||
      (entropy_size > 0 &&
       EVP_CipherUpdate(context.get(), nullptr, &length, entropy, static_cast<int>(entropy_size)) != 1) ||
      (size > 0 && EVP_CipherUpdate(context.get(), out, &length, in, static_cast<int>(size)) != 1) ||
      (!seal && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag) != 1)) {
    return CryptoFailure();
  }
  BYTE final_block[kTagBytes];
  if (EVP_CipherFinal_ex(context.get(), final_block, &length) != 1) {
    if (seal) return CryptoFailure();
    ERR_clear_error();
    return HR_INVALID_DATA;
  }
  if (seal && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), tag) != 1) {
    return CryptoFailure();
  }
  return S_OK;
}

bool ValidBuffer(const BYTE* bytes, size_t size) { return bytes != nullptr || size == 0; }

}  // namespace

HRESULT GetDataProtectionKeyPath(std::string* path) {
  if (path == nullptr) return E_INVALIDARG;
  path->clear();
  std::string settings;
  const HRESULT hr = GetRegistryFilePath(RegistryRoot::kCurrentUser, &settings);
  if (FAILED(hr)) return hr;
  const size_t slash = settings.rfind('/');
  *path = slash == std::string::npos ? std::string(kKeyFileName) : settings.substr(0, slash + 1) + kKeyFileName;
  return S_OK;
}

HRESULT ProtectData(const BYTE* data, size_t size, const BYTE* entropy, size_t entropy_size, std::vector<BYTE>* blob) {
  if (blob != nullptr) blob->clear();
  if (blob == nullptr || !ValidBuffer(data, size) || !ValidBuffer(entropy, entropy_size) ||
      size > static_cast<size_t>(INT32_MAX) - kProtectedDataOverhead || entropy_size > INT32_MAX) {
    return E_INVALIDARG;
  }
  KeyBytes key;
  HRESULT hr = LoadKey(true, &key);
  if (FAILED(hr)) return hr;

  std::vector<BYTE> out(kProtectedDataOverhead + size);
  out[0] = kBlobVersion;
  BYTE* nonce = out.data() + 1;
  BYTE* ciphertext = nonce + kNonceBytes;
  if (RAND_bytes(nonce, static_cast<int>(kNonceBytes)) != 1) return CryptoFailure();
  hr = RunGcm(true, key, nonce, entropy, entropy_size, data, size, ciphertext, ciphertext + size);
  if (FAILED(hr)) return hr;
  *blob = std::move(out);
  return S_OK;
}

HRESULT UnprotectData(const BYTE* blob, size_t blob_size, const BYTE* entropy, size_t entropy_size,
                      std::vector<BYTE>* data) {
  if (data != nullptr) data->clear();
  if (data == nullptr || !ValidBuffer(blob, blob_size) || !ValidBuffer(entropy, entropy_size) ||
      blob_size > INT32_MAX || entropy_size > INT32_MAX) {
    return E_INVALIDARG;
  }
  if (blob_size < kProtectedDataOverhead || blob[0] != kBlobVersion) return HR_INVALID_DATA;
  KeyBytes key;
  HRESULT hr = LoadKey(false, &key);
  // Without a key nothing was ever protected for this user.
  if (hr == HR_FILE_NOT_FOUND) return HR_INVALID_DATA;
  if (FAILED(hr)) return hr;

  const size_t size = blob_size - kProtectedDataOverhead;
  const BYTE* nonce = blob + 1;
  const BYTE* ciphertext = nonce + kNonceBytes;
  BYTE tag[kTagBytes];
  std::copy(ciphertext + size, ciphertext + size + kTagBytes, tag);
  std::vector<BYTE> out(size);
  hr = RunGcm(false, key, nonce, entropy, entropy_size, ciphertext, size, out.data(), tag);
  if (FAILED(hr)) {
    OPENSSL_cleanse(out.data(), out.size());
    return hr;
  }
  *data = std::move(out);
  return S_OK;
}
