#include "platform/guid.h"

#include <openssl/rand.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

bool IsEqualGUID(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, sizeof(a.Data4)) == 0;
}

namespace {

// Bumped in a child after fork: a thread's pool copied into the child must
// not hand the child the bytes the parent hands out too.
std::atomic<uint64_t> fork_generation{0};

// Random bytes drawn from OpenSSL's generator many GUIDs at a time: a draw
// costs about as much for 4 KB as for 16 bytes (its locks and state), and a
// conversion takes a GUID for every MIME boundary. Bytes handed out are
// wiped from the pool.
struct GuidBytePool {
  uint8_t bytes[4096];
  size_t used = sizeof(bytes);
  uint64_t generation = 0;

  bool Take(uint8_t out[16]) {
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, [] { ++fork_generation; }); });
    const uint64_t now = fork_generation.load(std::memory_order_relaxed);
    if (used + 16 > sizeof(bytes) || generation != now) {
      if (RAND_bytes(bytes, sizeof(bytes)) != 1) {
        used = sizeof(bytes);
        return false;
      }
      used = 0;
      generation = now;
    }
    std::memcpy(out, bytes + used, 16);
    std::memset(bytes + used, 0, 16);
    used += 16;
    return true;
  }
};

}  // namespace

HRESULT CoCreateGuid(GUID* out) {
  if (out == nullptr) return E_INVALIDARG;
  std::memset(out, 0, sizeof(*out));
  thread_local GuidBytePool pool;
  uint8_t bytes[16];
  if (!pool.Take(bytes)) return E_FAIL;
  bytes[7] = static_cast<uint8_t>((bytes[7] & 0x0F) | 0x40);  // version 4 (Data3's high nibble)
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  *out = GuidFromBytes(bytes);
  return S_OK;
}

void GuidToBytes(const GUID& guid, uint8_t bytes[16]) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(guid.Data1 >> (8 * i));
  for (int i = 0; i < 2; ++i) bytes[4 + i] = static_cast<uint8_t>(guid.Data2 >> (8 * i));
  for (int i = 0; i < 2; ++i) bytes[6 + i] = static_cast<uint8_t>(guid.Data3 >> (8 * i));
  std::memcpy(bytes + 8, guid.Data4, 8);
}

GUID GuidFromBytes(const uint8_t bytes[16]) {
  GUID guid{};
  for (int i = 0; i < 4; ++i) guid.Data1 |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  for (int i = 0; i < 2; ++i) guid.Data2 = static_cast<uint16_t>(guid.Data2 | bytes[4 + i] << (8 * i));
  for (int i = 0; i < 2; ++i) guid.Data3 = static_cast<uint16_t>(guid.Data3 | bytes[6 + i] << (8 * i));
  std::memcpy(guid.Data4, bytes + 8, 8);
  return guid;
}

std::string GuidToText(const GUID& guid) {
  // Written digit by digit: message boundaries and ids take one each.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "{00000000-0000-0000-0000-000000000000}";
  const auto put = [&text](size_t at, uint32_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value >>= 4) text[at + static_cast<size_t>(i)] = kHex[value & 0xF];
  };
  put(1, guid.Data1, 8);
  put(10, guid.Data2, 4);
  put(15, guid.Data3, 4);
  put(20, guid.Data4[0], 2);
  put(22, guid.Data4[1], 2);
  for (size_t i = 2; i < 8; ++i) put(25 + 2 * (i - 2), guid.Data4[i], 2);
  return text;
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

HRESULT GuidFromText(const std::string& text, GUID* out) {
  if (out == nullptr) return E_INVALIDARG;
  std::memset(out, 0, sizeof(*out));
  std::string body = text;
  if (body.size() == 38 && body.front() == '{' && body.back() == '}') body = body.substr(1, 36);
  if (body.size() != 36) return E_INVALIDARG;
  uint8_t digits[16];
  size_t nibble = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (body[i] != '-') return E_INVALIDARG;
      continue;
    }
    const int value = HexValue(body[i]);
    if (value < 0) return E_INVALIDARG;
    if (nibble % 2 == 0) digits[nibble / 2] = static_cast<uint8_t>(value << 4);
    else digits[nibble / 2] = static_cast<uint8_t>(digits[nibble / 2] | value);
    ++nibble;
  }
  GUID guid{};
  guid.Data1 = static_cast<uint32_t>(digits[0]) << 24 | static_cast<uint32_t>(digits[1]) << 16 |
               static_cast<uint32_t>(digits[2]) << 8 | digits[3];
  guid.Data2 = static_cast<uint16_t>(digits[4] << 8 | digits[5]);
  guid.Data3 = static_cast<uint16_t>(digits[6] << 8 | digits[7]);
  std::memcpy(guid.Data4, digits + 8, 8);
  *out = guid;
  return S_OK;
}
