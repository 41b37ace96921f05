/*
 * Turns text into MD5 or CRC-32 values. The wide-text functions convert to ANSI in a scoped
 * buffer, then pass it to the narrow MD5 overload or to Crc32, so a digest depends on the
 * converted bytes, not on the UTF-16 ones. MD5 also needs InitMd5 to have set the shared flag
 * first; CRC-32 has no such step. Outputs are cleared before the arguments are checked, so a
 * failed call leaves null or 0 behind.
 */
#include "utilities/core/digests.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <new>

#include "platform/code_page.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"

namespace {

constexpr unsigned kMd5Bytes = 16;

// MD5 comes from the crypto library linked in, so there is nothing to load;
// the flag keeps the order of use that callers follow.
std::atomic<bool> g_md5_ready{false};

// The caller passes its own name, so a failed conversion is traced under that function.
HRESULT ToAnsi(const char* function, const char16_t* text, char** ansi) {
  const HRESULT hr = WideToMultiByte(CP_ACP, text, ansi);
  if (FAILED(hr)) {
    TRACE_LINE(function, TRACE_LEVEL_ERROR, TRACE_CAT_GENERIC, u"Error (%x) converting string to ANSII: %s", hr,
               text);
  }
  return hr;
}

}  // namespace

HRESULT InitMd5() {
  // Two threads may both get past this test; each then stores true, so the only effect is a
  // repeated info trace.
  if (g_md5_ready.load(std::memory_order_acquire)) {
    TRACE_LINE("InitMd5", TRACE_LEVEL_VERBOSE, TRACE_CAT_GENERIC, u"InitMd5() already called. Ignoring.");
    return S_OK;
  }
  TRACE_LINE("InitMd5", TRACE_LEVEL_INFO, TRACE_CAT_GENERIC, u"Initializing for md5 digest computations");
  g_md5_ready.store(true, std::memory_order_release);
  return S_OK;
}

HRESULT CalculateMd5Digest(const char* text, BYTE** digest) {
  if (digest != nullptr) *digest = nullptr;
  if (text == nullptr || digest == nullptr) return E_INVALIDARG;
  if (!g_md5_ready.load(std::memory_order_acquire)) {
    TRACE_LINE("CalculateMd5Digest", TRACE_LEVEL_ERROR, TRACE_CAT_GENERIC, u"InitMd5() not called or failed");
    return E_FAIL;
  }
  ScopedArray<BYTE> result(new (std::nothrow) BYTE[kMd5Bytes]);
  if (!result) return E_OUTOFMEMORY;
  unsigned int size = 0;
  // EVP_Digest answers 1 on success; on the failure return the array still belongs to result,
  // which frees it.
  if (EVP_Digest(text, std::strlen(text), result.get(), &size, EVP_md5(), nullptr) != 1 || size != kMd5Bytes) {
    return E_FAIL;
  }
  *digest = result.Detach();
  return S_OK;
}

HRESULT CalculateMd5Digest(const char16_t* text, BYTE** digest) {
  if (digest != nullptr) *digest = nullptr;
  if (text == nullptr || digest == nullptr) return E_INVALIDARG;
  CoTaskMemStringA ansi;
  const HRESULT hr = ToAnsi("CalculateMd5Digest", text, ansi.Receive());
  if (FAILED(hr)) return hr;
  // The ready flag is tested in the narrow overload, so a conversion error is reported ahead of a
  // missing InitMd5.
  return CalculateMd5Digest(ansi.get(), digest);
}

HRESULT Crc32(const BYTE* bytes, unsigned length, uint32_t* crc) {
  if (crc != nullptr) *crc = 0;
  if (bytes == nullptr || crc == nullptr || length == 0) return E_INVALIDARG;
  *crc = static_cast<uint32_t>(crc32(0L, bytes, length));
  return S_OK;
}

HRESULT CalculateCrc32Digest(const char16_t* text, uint32_t* crc) {
  if (crc != nullptr) *crc = 0;
  if (text == nullptr || crc == nullptr) return E_INVALIDARG;
  CoTaskMemStringA ansi;
  const HRESULT hr = ToAnsi("CalculateCrc32Digest", text, ansi.Receive());
  if (FAILED(hr)) return hr;
  // The terminator is left out: "abc" gives 3 bytes, and an empty text gives 0, which Crc32 turns
  // away.
  return Crc32(reinterpret_cast<const BYTE*>(ansi.get()), static_cast<unsigned>(std::strlen(ansi.get())), crc);
}
