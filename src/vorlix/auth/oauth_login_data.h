// The JSON objects of the service-account login: the JWT header and claim
// set it signs and the token endpoint's answer, on the JSON mapping; and
// their base64url form.
#pragma once

#include <cstdint>
#include <string>

#include "platform/hresult.h"
#include "platform/memory_stream.h"
#include "utilities/core/counted_string.h"
#include "utilities/core/holders.h"
#include "utilities/json_parser.h"

// The lifetime of every JWT the login signs, in seconds.
constexpr int64_t kJwtLifetimeSeconds = 3600;

// {"alg": "RS256", "typ": "JWT"}.
struct JWTHeader {
  CountedStringW alg;
  CountedStringW typ;

  static HRESULT CreateInstance(JWTHeader** out);
  static const JsonParsingTable* JsonMemberTable();
  HRESULT ParseAll() { return S_OK; }
};

struct JWTClaimSet {
  CountedStringW iss;
  CountedStringW scope;
  CountedStringW aud;
  int64_t exp = 0;
  int64_t iat = 0;
  CountedStringW sub;

  static HRESULT CreateInstance(const char16_t* service_account_email, const char16_t* scope, const char16_t* user,
                                JWTClaimSet** out);
  HRESULT SetServAcctEmail(const char16_t* email) { return iss.Assign(email); }
  HRESULT SetScope(const char16_t* text) { return scope.Assign(text); }
  HRESULT SetUser(const char16_t* email) { return sub.Assign(email); }
  HRESULT SetAudienceURL(const char16_t* url) { return aud.Assign(url); }
  // "iat" the time given, "exp" that time plus the JWT lifetime.
  HRESULT SetAssertionTime(int64_t seconds_since_1970);

  static const JsonParsingTable* JsonMemberTable();
  HRESULT ParseAll() { return S_OK; }
};

struct JWTResponse {
  CountedStringW access_token;
  CountedStringW token_type;
  int64_t expires_in = 0;
  CountedStringW error;
  CountedStringW error_description;

  ~JWTResponse();
  static const JsonParsingTable* JsonMemberTable();
  // An answer with "error", or with both "access_token" and "token_type";
  // anything else is E_FAIL.
  HRESULT ParseAll();
};

// The base64url form (no padding) of the bytes.
HRESULT BytesToBase64url(const BYTE* bytes, uint32_t count, std::string* out);
// The base64url form of the JSON text in the stream, from its start.
HRESULT JsonStreamToBase64url(MemoryStream* json, std::string* out);

// The base64url form of the object's styled JSON text (members in name order,
// three-blank indentation, a final line feed).
template <typename T>
HRESULT JsonToBase64url(const T* object, std::string* out) {
  if (out != nullptr) out->clear();
  if (object == nullptr || out == nullptr) return E_INVALIDARG;
  RefPtr<MemoryStream> json;
  const HRESULT hr = JsonParser::BuildJsonFromObject(object, json.Receive());
  return FAILED(hr) ? hr : JsonStreamToBase64url(json.get(), out);
}
