// The directory client of one user resource: reads (and can replace) a user
// and turns an answer into the HRESULT it stands for. Built on the common
// connection (service number 8, plain overload protection, request bodies
// logged). Reference counted; used by one thread at a time.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "platform/ref_counted.h"
#include "vorlix/transport/common_connection.h"

class MemoryStream;

class VUserConnection : public RefCounted {
 public:
  static HRESULT CreateInstance(VorlixLogin* login, VUserConnection** out);

  // The headers out may be null. The key becomes one encoded path segment;
  // "." and ".." are refused (E_INVALIDARG).
  HRESULT GetUser(const char16_t* user_key, int32_t* login_error, VDSTATUS* status, char16_t** response_headers,
                  MemoryStream** response);
  // E_FAIL, nothing sent, when the key is not an e-mail address.
  HRESULT PutUser(const char16_t* user_key, MemoryStream* body, int32_t* login_error, VDSTATUS* status,
                  char16_t** response_headers, MemoryStream** response);
  HRESULT CloseConnection();

  // The HRESULT an answer stands for in *result; the call fails (with
  // *result S_OK) only when a needed body is missing or unreadable.
  static HRESULT GetHresultFromResponse(int32_t login_error, VDSTATUS status, MemoryStream* body, HRESULT* result);

 protected:
  ~VUserConnection() override;

 private:
  VUserConnection() = default;
  HRESULT Execute(const char16_t* verb, const char16_t* user_key, const char16_t* account, const char16_t* headers,
                  MemoryStream* body, const char16_t* timer_text, int32_t* login_error, VDSTATUS* status,
                  char16_t** response_headers, MemoryStream** response);

  CommonConnection* connection_ = nullptr;
};
