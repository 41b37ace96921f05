/*
 * Prepares what the service-account login sends and reads. The header and claim objects are filled
 * by their factories, turned into JSON through their member tables, and then into base64url text
 * ready to be joined into a JWT. The endpoint's answer goes the other way, from JSON into a
 * response object that checks its own shape. The audience and the times are not set by the claim
 * factory, so they must be filled in before the claims are encoded.
 */
#include "vorlix/auth/oauth_login_data.h"

#include <new>

#include "platform/task_memory.h"
#include "utilities/core/base64_text.h"
#include "utilities/core/byte_buffer.h"
#include "utilities/core/function_frame.h"
#include "utilities/stream_helpers.h"
#include "vorlix/auth/service_account_data.h"

namespace {

// Takes over the base64 text and frees it whether or not the conversion succeeds, so callers must
// not touch it afterwards. The output is assigned only on success.
HRESULT Base64ToUrlForm(char* base64, std::string* out) {
  char* url_form = nullptr;
  const HRESULT hr = Base64ToBase64url(base64, &url_form);
  CoTaskMemFree(base64);
  if (FAILED(hr)) return hr;
  out->assign(url_form);
  CoTaskMemFree(url_form);
  return S_OK;
}

}  // namespace

HRESULT JWTHeader::CreateInstance(JWTHeader** out) {
  FRAME_BEGIN("JWTHeader::CreateInstance", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(out != nullptr);
  *out = nullptr;
  OwnedPtr<JWTHeader> header(new (std::nothrow) JWTHeader());
  if (!header) FRAME_FAIL(E_OUTOFMEMORY);
  // The algorithm name has to match what SignStringA does, an RSA PKCS #1 v1.5 signature over
  // SHA-256. Changing one without the other yields tokens that do not verify.
  FRAME_CHECK_HR(header->alg.Assign(u"RS256"));
  FRAME_CHECK_HR(header->typ.Assign(u"JWT"));
  *out = header.Detach();
  FRAME_RETURN();
}

const JsonParsingTable* JWTHeader::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringNode("alg", MAPPED_MEMBER(JWTHeader, alg)),
      JsonStringNode("typ", MAPPED_MEMBER(JWTHeader, typ)),
  };
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}

// Sets "iss", "scope" and "sub" only. The account that signs and the user it acts for are separate
// claims. Until SetAudienceURL and SetAssertionTime are called, "aud" is unset and both times are
// 0.
HRESULT JWTClaimSet::CreateInstance(const char16_t* service_account_email, const char16_t* scope,
                                    const char16_t* user, JWTClaimSet** out) {
  FRAME_BEGIN("JWTClaimSet::CreateInstance", TRACE_CAT_PARSER);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(service_account_email != nullptr);
  FRAME_CHECK_ARG(scope != nullptr);
  FRAME_CHECK_ARG(user != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<JWTClaimSet> claims(new (std::nothrow) JWTClaimSet());
  if (!claims) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR(claims->SetServAcctEmail(service_account_email));
  FRAME_CHECK_HR(claims->SetScope(scope));
  FRAME_CHECK_HR(claims->SetUser(user));
  *out = claims.Detach();
  FRAME_RETURN();
}

// Both times come from one reading, so they are exactly one lifetime apart: 1700000000 gives an
// "exp" of 1700003600.
HRESULT JWTClaimSet::SetAssertionTime(int64_t seconds_since_1970) {
  iat = seconds_since_1970;
  exp = seconds_since_1970 + kJwtLifetimeSeconds;
  return S_OK;
}

// The quoted names are the claim names in the signed JSON, so they must keep the JWT spelling even
// if a member is renamed.
const JsonParsingTable* JWTClaimSet::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringNode("iss", MAPPED_MEMBER(JWTClaimSet, iss)),
      JsonStringNode("scope", MAPPED_MEMBER(JWTClaimSet, scope)),
      JsonStringNode("aud", MAPPED_MEMBER(JWTClaimSet, aud)),
      JsonInt64Node("exp", MAPPED_MEMBER(JWTClaimSet, exp)),
      JsonInt64Node("iat", MAPPED_MEMBER(JWTClaimSet, iat)),
      JsonStringNode("sub", MAPPED_MEMBER(JWTClaimSet, sub)),
  };
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}

// Only the access token is overwritten; the other texts are simply freed by their own destructors.
JWTResponse::~JWTResponse() { WipeCountedString(access_token); }

const JsonParsingTable* JWTResponse::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringNode("access_token", MAPPED_MEMBER(JWTResponse, access_token)),
      JsonStringNode("token_type", MAPPED_MEMBER(JWTResponse, token_type)),
      JsonInt64Node("expires_in", MAPPED_MEMBER(JWTResponse, expires_in)),
      JsonStringNode("error", MAPPED_MEMBER(JWTResponse, error)),
      JsonStringNode("error_description", MAPPED_MEMBER(JWTResponse, error_description)),
  };
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}

// An "error" is enough by itself, because a refusal carries no token. "expires_in" is not
// required, and an access token that is empty but not null passes, so the login tests its length
// again.
HRESULT JWTResponse::ParseAll() {
  if (!error.IsNull()) return S_OK;
  return !access_token.IsNull() && !token_type.IsNull() ? S_OK : E_FAIL;
}

// The single byte FF becomes "/w==" in base64 and "_w" here. A null pointer is refused even with a
// count of 0.
HRESULT BytesToBase64url(const BYTE* bytes, uint32_t count, std::string* out) {
  if (out != nullptr) out->clear();
  if (bytes == nullptr || out == nullptr) return E_INVALIDARG;
  char* base64 = nullptr;
  const HRESULT hr = BuffersToBase64(bytes, count, &base64);
  return FAILED(hr) ? hr : Base64ToUrlForm(base64, out);
}

HRESULT JsonStreamToBase64url(MemoryStream* json, std::string* out) {
  if (out != nullptr) out->clear();
  if (json == nullptr || out == nullptr) return E_INVALIDARG;
  BYTE* bytes = nullptr;
  uint32_t size = 0;
  HRESULT hr = GetBytesFromStream(json, 0, false, &bytes, &size, nullptr);
  if (FAILED(hr)) return hr;
  hr = BytesToBase64url(bytes, size, out);
  // GetBytesFromStream hands over a new[] array, which is released after encoding whatever the
  // outcome.
  delete[] bytes;
  return hr;
}
