/*
 * Sends GET and PUT requests for a single directory user over one owned connection, and translates
 * answers into HRESULTs. The public calls clear their outputs, check the arguments and pass on to
 * Execute, which builds the URL, rewinds the body, times the request and hands back the headers. A
 * completed request may still carry a login error or a failing status, so callers pass those with
 * the answer body to GetHresultFromResponse to learn the outcome. After construction the
 * connection pointer is the only state, and it lives until the destructor.
 */
#include "vorlix/directory/vuser_connection.h"

#include <new>
#include <string>

#include "migration_db/migration_engine_flags.h"
#include "platform/memory_stream.h"
#include "utilities/core/email_address.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/stream_helpers.h"
#include "vorlix/groups/vgroups_connection.h"

namespace {

constexpr uint32_t kDirectoryServiceNumber = 8;
constexpr char16_t kUserPath[] = u"/admin/directory/v1/users/%s";
// The outcomes that GetHresultFromResponse recognises by the answer's text; other texts are mapped
// from the status number.
constexpr HRESULT kUserNotFound = MakeHresult(0x80041007);
constexpr HRESULT kAccessForbidden = MakeHresult(0x80041010);
constexpr HRESULT kInvalidCredentials = MakeHresult(0x80041008);

}  // namespace

HRESULT VUserConnection::CreateInstance(VorlixLogin* login, VUserConnection** out) {
  FRAME_BEGIN("VUserConnection::CreateInstance", TRACE_CAT_NETWORK);
  FRAME_CHECK_ARG(login != nullptr && out != nullptr);
  *out = nullptr;
  RefPtr<VUserConnection> client;
  client.Attach(new (std::nothrow) VUserConnection());
  if (!client) FRAME_FAIL(E_OUTOFMEMORY);
  // The connection is written straight into the new client, which owns it from then on. If this
  // fails, releasing the client runs the destructor, which copes with a null pointer.
  FRAME_CHECK_HR(CommonConnection::CreateInstance(login, kDirectoryServiceNumber, 0, false, true, nullptr,
                                                  &client->connection_));
  *out = client.Detach();
  FRAME_RETURN();
}

VUserConnection::~VUserConnection() {
  delete connection_;
  connection_ = nullptr;
}

HRESULT VUserConnection::CloseConnection() {
  // Closing does not delete the connection or clear the pointer; that is left to the destructor.
  if (connection_ == nullptr) return HR_INVALID_STATE;
  return connection_->CloseConnection();
}

HRESULT VUserConnection::Execute(const char16_t* verb, const char16_t* user_key, const char16_t* account,
                                 const char16_t* headers, MemoryStream* body, const char16_t* timer_text,
                                 int32_t* login_error, VDSTATUS* status, char16_t** response_headers,
                                 MemoryStream** response) {
  FRAME_BEGIN("VUserConnection::Execute", TRACE_CAT_NETWORK);
  if (connection_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  CoTaskMemStringW url;
  FRAME_CHECK_HR(BuildDirectoryUrl(kUserPath, user_key, &url));
  // Sending starts at the stream's current position, which is at the end for a body that has just
  // been written, so it is moved back to the start.
  if (body != nullptr) FRAME_CHECK_HR(body->Seek(0, STREAM_SEEK_SET, nullptr));
  PerfTracer timer(TRACE_CAT_NETWORK);
  // The headers are received into a local holder because the caller may pass null for them; in
  // that case the holder frees them.
  CoTaskMemStringW answer_headers;
  // On failure this returns at once, so no time is traced and the caller's response_headers is not
  // set.
  FRAME_CHECK_HR(connection_->ExecuteHttpRequestVersion2(verb, url.get(), account, headers, body, login_error, status,
                                                         response, answer_headers.Receive()));
  timer.TraceTimeTaken(timer_text);
  if (response_headers != nullptr) *response_headers = answer_headers.Detach();
  FRAME_RETURN();
}

HRESULT VUserConnection::GetUser(const char16_t* user_key, int32_t* login_error, VDSTATUS* status,
                                 char16_t** response_headers, MemoryStream** response) {
  FRAME_BEGIN("VUserConnection::GetUser", TRACE_CAT_NETWORK);
  // The outputs are reset before any check can fail. A failed call can thus leave login error 0
  // and status VDSTATUS_OK, so the returned HRESULT has to be tested before either of them.
  if (login_error != nullptr) *login_error = 0;
  if (status != nullptr) *status = VDSTATUS_OK;
  if (response_headers != nullptr) *response_headers = nullptr;
  if (response != nullptr) *response = nullptr;
  if (connection_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_ARG(user_key != nullptr && user_key[0] != 0 && login_error != nullptr && status != nullptr &&
                  response != nullptr);
  // Reading passes FLAGS_vorlix_admin as the account, whereas PutUser passes null.
  FRAME_CHECK_HR(Execute(u"GET", user_key, FLAGS_vorlix_admin, u"Content-Type: application/atom+xml \r\n", nullptr,
                         u"User GetUserFeed request", login_error, status, response_headers, response));
  FRAME_RETURN();
}

HRESULT VUserConnection::PutUser(const char16_t* user_key, MemoryStream* body, int32_t* login_error,
                                 VDSTATUS* status, char16_t** response_headers, MemoryStream** response) {
  FRAME_BEGIN("VUserConnection::PutUser", TRACE_CAT_NETWORK);
  if (login_error != nullptr) *login_error = 0;
  if (status != nullptr) *status = VDSTATUS_OK;
  if (response_headers != nullptr) *response_headers = nullptr;
  if (response != nullptr) *response = nullptr;
  if (connection_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_ARG(user_key != nullptr && user_key[0] != 0 && body != nullptr && login_error != nullptr &&
                  status != nullptr && response != nullptr);
  // GetUser has no such test, so a key that can be read is not necessarily accepted for writing.
  if (!IsValidEmailAddress(user_key)) FRAME_FAIL(E_FAIL);
  FRAME_CHECK_HR(Execute(u"PUT", user_key, nullptr, u"Content-Type: application/json \r\n", body,
                         u"User UpdateUserFeed request", login_error, status, response_headers, response));
  FRAME_RETURN();
}

HRESULT VUserConnection::GetHresultFromResponse(int32_t login_error, VDSTATUS status, MemoryStream* body,
                                                HRESULT* result) {
  FRAME_BEGIN("VUserConnection::GetHresultFromResponse", TRACE_CAT_NETWORK);
  FRAME_CHECK_ARG(result != nullptr);
  *result = S_OK;
  // A login error takes precedence: status and body are not looked at, and the body may be null.
  if (login_error != 0) {
    *result = HresultFromLoginError(login_error);
    FRAME_RETURN();
  }
  // A good status needs no body either. It becomes required from here on, because the reason for a
  // failure is found in its text.
  if (status == VDSTATUS_OK) FRAME_RETURN();
  FRAME_CHECK_ARG(body != nullptr);
  CoTaskMemStringW text;
  FRAME_CHECK_HR(GetStringFromStream(body, text.Receive()));
  // A string_view must not be built from a null pointer, so a null text becomes an empty view.
  const std::u16string_view answer = text.IsNull() ? std::u16string_view() : std::u16string_view(text.get());
  if (answer.empty()) FRAME_RETURN();
  // The texts are matched literally, including the single space after the colon, and the first
  // match wins: an answer with both notFound and forbidden counts as not found. When none matches,
  // the status is added to HR_VDSTATUS_BASE, in unsigned arithmetic because the sum could overflow
  // a signed HRESULT.
  if (answer.find(u"\"reason\": \"notFound\"") != std::u16string_view::npos ||
      answer.find(u"Resource Not Found: userKey") != std::u16string_view::npos) {
    *result = kUserNotFound;
  } else if (answer.find(u"\"reason\": \"forbidden\"") != std::u16string_view::npos) {
    *result = kAccessForbidden;
  } else if (answer.find(u"Invalid Credentials") != std::u16string_view::npos) {
    *result = kInvalidCredentials;
  } else {
    *result = static_cast<HRESULT>(static_cast<uint32_t>(HR_VDSTATUS_BASE) + status);
  }
  FRAME_RETURN();
}
