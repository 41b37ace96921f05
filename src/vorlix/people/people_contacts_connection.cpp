/*
 * Turns calls about contacts, photos and contact groups into HTTP requests on one owned connection
 * and sorts their outcomes. The request methods clear their outputs, check arguments, build a URL
 * and, where needed, a JSON body, then pass both to Send, which fills an Exchange. They read the
 * Exchange in a fixed order: a failing HRESULT first, then the login status, then the VData
 * status, and a body only after those. GetContactGroupMap is built on GetContactGroupEntries and
 * follows its page tokens. Once CloseConnection has run, Send refuses further work.
 */
#include "vorlix/people/people_contacts_connection.h"

#include <new>
#include <string_view>

#include "platform/memory_stream.h"
#include "utilities/usage_stats/usage_stats.h"
#include "utilities/core/byte_buffer.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"
#include "utilities/json_parser.h"
#include "utilities/stream_helpers.h"
#include "vorlix/transport/common_connection.h"
#include "vorlix/people/contact_groups_members_request.h"
#include "vorlix/people/contact_groups_request.h"
#include "vorlix/people/update_contact_photo_request.h"
#include "vorlix/transport/page_token_history.h"
#include "vorlix/transport/service_url.h"

namespace {

// The header lines of every request, GET included (the blank before the line
// break is the service's expected form).
constexpr char16_t kRequestHeaders[] = u"Content-Type: application/json \r\n";
// Shared by creating a group (POST) and listing the groups (GET); only the verb and the query
// differ.
constexpr char16_t kContactGroupsPath[] = u"/v1/contactGroups";
// The service number the login is handed with every request.
constexpr uint32_t kPeopleServiceNumber = 2;
// Only GET requests count for the request throttling.
constexpr uint32_t kThrottledVerbs = 8;

// "/v1/" and the resource name with each "/"-separated segment percent-
// encoded ("/" kept), then the suffix, on the people API base. An empty, "."
// or ".." segment is E_INVALIDARG: a name must not climb to another path.
HRESULT BuildResourceUrl(const char16_t* resource_name, const char16_t* suffix, CoTaskMemStringW* url) {
  FRAME_BEGIN("PeopleContactsConnection::BuildResourceUrl", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(!IsEmpty(resource_name));
  CoTaskMemStringW path;
  FRAME_CHECK_HR(path.Assign(u"/v1"));
  std::u16string_view rest(resource_name);
  for (;;) {
    const size_t slash = rest.find(u'/');
    // Without a further slash the position is npos, and substr then takes all that is left, which
    // is the last segment. A name ending in "/" yields an empty last segment and is refused.
    const std::u16string segment(rest.substr(0, slash));
    FRAME_CHECK_HR(path.AppendChar(u'/'));
    FRAME_CHECK_HR_NO_ASSERT(ServiceUrl::AppendPathSegment(segment.c_str(), &path));
    if (slash == std::u16string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // The suffix goes in unencoded, since its ":" and "/" are part of the path's syntax. It must
  // therefore be a fixed text of this code, not caller input.
  FRAME_CHECK_HR(path.Append(suffix));
  FRAME_CHECK_HR(ServiceUrl::BuildPeopleApiUrl(path.get(), url->Receive()));
  FRAME_RETURN();
}

// Header text may be absent after an exchange; the trace calls format it with %s and need a real
// string.
const char16_t* TextOrEmpty(const CoTaskMemStringW& text) { return text.IsNull() ? u"" : text.get(); }

}  // namespace

// What one request brought back. The defaults mean "no refusal", so the fields say something only
// after Send has succeeded. The http_status stays 0 when the caller did not ask Send for it. The
// body and headers belong to the Exchange until a method detaches them for its caller.
struct PeopleContactsConnection::Exchange {
  int32_t auth_status = 0;
  VDSTATUS vdata_status = VDSTATUS_OK;
  uint32_t http_status = 0;
  RefPtr<MemoryStream> body;
  CoTaskMemStringW headers;
};

// The connection is owned through a raw pointer. It is still null when its creation failed in
// CreateInstance, and deleting null does nothing.
PeopleContactsConnection::~PeopleContactsConnection() { delete connection_; }

HRESULT PeopleContactsConnection::CreateInstance(VorlixLogin* login, PeopleContactsConnection** out) {
  FRAME_BEGIN("PeopleContactsConnection::CreateInstance", TRACE_CAT_CONTACT);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(login != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  RefPtr<PeopleContactsConnection> client(new (std::nothrow) PeopleContactsConnection());
  if (!client) FRAME_FAIL(E_OUTOFMEMORY);
  // The connection is written straight into the new client, so a failure here drops the client
  // through its holder and the caller's pointer stays null.
  FRAME_CHECK_HR(CommonConnection::CreateInstance(login, kPeopleServiceNumber, kThrottledVerbs, false, true, nullptr,
                                                  &client->connection_));
  *out = client.Detach();
  FRAME_RETURN();
}

HRESULT PeopleContactsConnection::CloseConnection() {
  if (connection_ == nullptr) return HR_INVALID_STATE;
  // Set before the session is closed, so later requests are refused even when the close itself
  // reports a failure. The connection object lives on until the destructor.
  closed_ = true;
  return connection_->CloseConnection();
}

// The single way out to the network for all request methods. The result tells whether the exchange
// itself worked; a refusal by the login or the service arrives in the Exchange beside a succeeding
// result, so callers must look at both.
HRESULT PeopleContactsConnection::Send(const char16_t* verb, const char16_t* url, MemoryStream* body,
                                       bool with_http_status, const char16_t* timing_text, const char* usage_stat,
                                       Exchange* exchange) {
  // A closed session is not opened again behind the caller's back.
  if (connection_ == nullptr || closed_) return HR_INVALID_STATE;
  // Created before the call so that the measured time spans the whole request.
  PerfTracer perf_tracer(TRACE_CAT_CONTACT);
  const HRESULT hr =
      with_http_status
          ? connection_->ExecuteHttpRequestVersion3WithStatus(
                verb, url, nullptr, kRequestHeaders, body, false, nullptr, &exchange->auth_status,
                &exchange->vdata_status, &exchange->http_status, exchange->body.Receive(), exchange->headers.Receive())
          : connection_->ExecuteHttpRequestVersion3(verb, url, nullptr, kRequestHeaders, body, false, nullptr,
                                                    &exchange->auth_status, &exchange->vdata_status,
                                                    exchange->body.Receive(), exchange->headers.Receive());
  // A refused request is timed too, as long as the call itself succeeded. A null timing text skips
  // both the trace and the statistic, so usage_stat may then be null as well.
  if (SUCCEEDED(hr) && timing_text != nullptr) {
    perf_tracer.TraceTimeTaken(timing_text, url);
    RecordPerfTracerTimerStat(usage_stat, &perf_tracer);
  }
  return hr;
}

// Probes the service with a small read and reports only how it was answered; the returned person
// is dropped with the Exchange.
HRESULT PeopleContactsConnection::TryValidateContactEndpoint(int32_t* auth_status, VDSTATUS* vdata_status,
                                                             uint32_t* http_status, char16_t** error_text) {
  FRAME_BEGIN("PeopleContactsConnection::TryValidateContactEndpoint", TRACE_CAT_CONTACT);
  // The outputs are cleared before any argument is checked, so a caller that passed one bad
  // pointer still finds defined values behind the others.
  if (auth_status != nullptr) *auth_status = 0;
  if (vdata_status != nullptr) *vdata_status = VDSTATUS_OK;
  if (http_status != nullptr) *http_status = 0;
  if (error_text != nullptr) *error_text = nullptr;
  FRAME_CHECK_ARG(auth_status != nullptr);
  FRAME_CHECK_ARG(vdata_status != nullptr);
  FRAME_CHECK_ARG(http_status != nullptr);
  FRAME_CHECK_ARG(error_text != nullptr);
  CoTaskMemStringW url;
  FRAME_CHECK_HR(ServiceUrl::BuildPeopleApiUrl(u"/v1/people/1", url.Receive()));
  FRAME_CHECK_HR(AppendQueryParameter(url, u"personFields", u"names"));
  Exchange exchange;
  FRAME_CHECK_HR(Send(u"GET", url.get(), nullptr, true, u"People GetContact request",
                      "net_request_people_get_contact", &exchange));
  *http_status = exchange.http_status;
  // The login is judged first. When it refused, the VData status and the error text keep their
  // cleared values, so only one of the two refusals is ever reported.
  if (exchange.auth_status != 0) {
    *auth_status = exchange.auth_status;
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  if (exchange.vdata_status != VDSTATUS_OK) {
    *vdata_status = exchange.vdata_status;
    *error_text = exchange.headers.Detach();
    // S_FALSE passes a SUCCEEDED test, so a caller that must know whether the endpoint accepted
    // the request has to compare with S_OK or read the statuses.
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  FRAME_RETURN();
}

// The caller's stream is sent as the request body without being parsed or checked here.
HRESULT PeopleContactsConnection::CreateContact(MemoryStream* person_json, int32_t* auth_status,
                                                VDSTATUS* vdata_status, MemoryStream** response_body) {
  FRAME_BEGIN("PeopleContactsConnection::CreateContact", TRACE_CAT_CONTACT);
  if (auth_status != nullptr) *auth_status = 0;
  if (vdata_status != nullptr) *vdata_status = VDSTATUS_OK;
  if (response_body != nullptr) *response_body = nullptr;
  FRAME_CHECK_ARG(person_json != nullptr);
  FRAME_CHECK_ARG(auth_status != nullptr);
  FRAME_CHECK_ARG(vdata_status != nullptr);
  FRAME_CHECK_ARG(response_body != nullptr);
  CoTaskMemStringW url;
  FRAME_CHECK_HR(ServiceUrl::BuildPeopleApiUrl(u"/v1/people:createContact", url.Receive()));
  Exchange exchange;
  FRAME_CHECK_HR(Send(u"POST", url.get(), person_json, false, u"People CreateContact request",
                      "net_request_people_create_entry", &exchange));
  *auth_status = exchange.auth_status;
  // The response stays null and the VData status stays VDSTATUS_OK on this path, so callers must
  // read auth_status before they trust the other outputs.
  if (exchange.auth_status != 0) FRAME_RETURN();
  // A refusal is traced but does not end the method: its status and body still go to the caller
  // below. The login status is traced as a constant 0 because any other value has already
  // returned.
  if (exchange.vdata_status != VDSTATUS_OK) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"People CreateContact (%s) failed: Auth(%I64u) Status(%I64u) %s", url.get(),
                uint64_t{0}, static_cast<uint64_t>(exchange.vdata_status), TextOrEmpty(exchange.headers));
    Tracer::TracePeerStream(TRACE_LEVEL_WARNING, TRACE_CAT_CONTACT, exchange.body.get());
  }
  *vdata_status = exchange.vdata_status;
  *response_body = exchange.body.Detach();
  FRAME_RETURN();
}

// Wraps the photo in a JSON request, because raw image bytes cannot stand in a JSON string.
// Stream, byte array, base64url text and JSON body are separate stages, so several copies of the
// photo are in memory at once.
HRESULT PeopleContactsConnection::AddOrUpdatePhoto(const char16_t* resource_name, MemoryStream* photo,
                                                   int32_t* auth_status, MemoryStream** response_body,
                                                   VDSTATUS* vdata_status) {
  FRAME_BEGIN("PeopleContactsConnection::AddOrUpdatePhoto", TRACE_CAT_CONTACT);
  if (auth_status != nullptr) *auth_status = 0;
  if (response_body != nullptr) *response_body = nullptr;
  if (vdata_status != nullptr) *vdata_status = VDSTATUS_OK;
  FRAME_CHECK_ARG(!IsEmpty(resource_name));
  FRAME_CHECK_ARG(photo != nullptr);
  FRAME_CHECK_ARG(auth_status != nullptr);
  FRAME_CHECK_ARG(response_body != nullptr);
  FRAME_CHECK_ARG(vdata_status != nullptr);
  CoTaskMemStringW url;
  // Built before the photo is read, so a bad resource name fails without that work.
  FRAME_CHECK_HR(BuildResourceUrl(resource_name, u":updateContactPhoto", &url));

  uint64_t size = 0;
  // Seeking 0 bytes from the end returns the end position, which is the stream's length.
  FRAME_CHECK_HR(photo->Seek(0, STREAM_SEEK_END, &size));
  // Checked before the length is narrowed to 32 bits for the read below.
  if (size > MemoryStream::kMaxSize) FRAME_FAIL(E_OUTOFMEMORY);
  BYTE* bytes = nullptr;
  uint32_t count = 0;
  bool truncated = false;
  FRAME_CHECK_HR(GetBytesFromStream(photo, static_cast<uint32_t>(size), false, &bytes, &count, &truncated));
  // Takes over the array at once, so each later exit frees it.
  ScopedArray<BYTE> held_bytes(bytes);
  CoTaskMemStringW text;
  // Encodes the count of bytes actually read. Three bytes become four characters, so 300 bytes
  // grow to 400.
  FRAME_CHECK_HR(BuffersToWideBase64url(held_bytes.get(), count, text.Receive()));
  people::UpdateContactPhotoRequest* created = nullptr;
  FRAME_CHECK_HR(people::UpdateContactPhotoRequest::CreateInstance(text.get(), &created));
  OwnedPtr<people::UpdateContactPhotoRequest> request(created);
  RefPtr<MemoryStream> body;
  FRAME_CHECK_HR(JsonParser::BuildJsonFromObject(request.get(), body.Receive()));

  Exchange exchange;
  FRAME_CHECK_HR(Send(u"PATCH", url.get(), body.get(), false, u"Contact AddOrUpdatePhoto request",
                      "net_request_contact_update_photo", &exchange));
  *auth_status = exchange.auth_status;
  if (exchange.auth_status != 0) FRAME_RETURN();
  // Runs for accepted and refused uploads alike; the caller tells them apart by the VData status.
  TRACE_LINE("PeopleContactsConnection::AddOrUpdatePhoto", TRACE_LEVEL_INFO, TRACE_CAT_NETWORK,
             u"AddOrUpdatePhoto(%s) status %I64u", url.get(), static_cast<uint64_t>(exchange.vdata_status));
  *response_body = exchange.body.Detach();
  *vdata_status = exchange.vdata_status;
  FRAME_RETURN();
}

// Sends the group name as JSON and reads the new group's resource name from the reply. That name
// is what CreateContactGroupMembers needs to address the group.
HRESULT PeopleContactsConnection::CreateContactGroup(const char16_t* group_name, int32_t* auth_status,
                                                     char16_t** group_resource_name, uint32_t* http_status,
                                                     VDSTATUS* vdata_status) {
  FRAME_BEGIN("PeopleContactsConnection::CreateContactGroup", TRACE_CAT_CONTACT);
  if (auth_status != nullptr) *auth_status = 0;
  if (group_resource_name != nullptr) *group_resource_name = nullptr;
  if (http_status != nullptr) *http_status = 0;
  if (vdata_status != nullptr) *vdata_status = VDSTATUS_OK;
  FRAME_CHECK_ARG(!IsEmpty(group_name));
  FRAME_CHECK_ARG(auth_status != nullptr);
  FRAME_CHECK_ARG(group_resource_name != nullptr);
  FRAME_CHECK_ARG(http_status != nullptr);
  FRAME_CHECK_ARG(vdata_status != nullptr);
  people::ContactGroupsRequest* created = nullptr;
  FRAME_CHECK_HR(people::ContactGroupsRequest::CreateInstance(group_name, &created));
  OwnedPtr<people::ContactGroupsRequest> request(created);
  RefPtr<MemoryStream> body;
  FRAME_CHECK_HR(JsonParser::BuildJsonFromObject(request.get(), body.Receive()));
  CoTaskMemStringW url;
  FRAME_CHECK_HR(ServiceUrl::BuildPeopleApiUrl(kContactGroupsPath, url.Receive()));

  Exchange exchange;
  // Asks for the HTTP status; the two null arguments leave this request out of the timing trace
  // and the usage statistics.
  FRAME_CHECK_HR(Send(u"POST", url.get(), body.get(), true, nullptr, nullptr, &exchange));
  *auth_status = exchange.auth_status;
  *vdata_status = exchange.vdata_status;
  *http_status = exchange.http_status;
  // All three statuses were copied before this test, so the caller has them whichever way the
  // method ends.
  if (exchange.auth_status != 0) FRAME_RETURN();
  if (exchange.vdata_status != VDSTATUS_OK) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"People CreateContactGroup (%s) failed: Auth(%I64u) http status(%I64u) %s",
                url.get(), uint64_t{0}, static_cast<uint64_t>(exchange.http_status), TextOrEmpty(exchange.headers));
    Tracer::TracePeerStream(TRACE_LEVEL_WARNING, TRACE_CAT_CONTACT, exchange.body.get());
    FRAME_RETURN();
  }
  // An accepted request without a body succeeds with a null resource name, so callers must check
  // the name and not just the result.
  if (!exchange.body) FRAME_RETURN();
  people::ContactGroup* parsed = nullptr;
  FRAME_CHECK_HR(JsonParser::ParseObjectFromJson(exchange.body.get(), &parsed));
  OwnedPtr<people::ContactGroup> group(parsed);
  // Covers both an absent and an empty name. The copy is needed because the parsed group is
  // deleted on return.
  if (group->resourceName.Length() > 0) {
    FRAME_CHECK_HR(CoTaskMemStrDup(group->resourceName.get(), group_resource_name));
  }
  FRAME_RETURN();
}

// Fetches a single page and leaves paging to the caller, who passes the token of the previous
// page, or an empty or null one for the first.
HRESULT PeopleContactsConnection::GetContactGroupEntries(const char16_t* page_token, int32_t* auth_status,
                                                         uint32_t* http_status, VDSTATUS* vdata_status,
                                                         people::ContactGroupsListResponse** response) {
  FRAME_BEGIN("PeopleContactsConnection::GetContactGroupEntries", TRACE_CAT_CONTACT);
  if (auth_status != nullptr) *auth_status = 0;
  if (http_status != nullptr) *http_status = 0;
  if (vdata_status != nullptr) *vdata_status = VDSTATUS_OK;
  if (response != nullptr) *response = nullptr;
  FRAME_CHECK_ARG(auth_status != nullptr);
  FRAME_CHECK_ARG(http_status != nullptr);
  FRAME_CHECK_ARG(vdata_status != nullptr);
  FRAME_CHECK_ARG(response != nullptr);
  CoTaskMemStringW url;
  FRAME_CHECK_HR(ServiceUrl::BuildPeopleApiUrl(kContactGroupsPath, url.Receive()));
  // Limits the reply to the group names, the part that the map below uses as its keys.
  FRAME_CHECK_HR(AppendQueryParameter(url, u"groupFields", u"name"));
  if (!IsEmpty(page_token)) FRAME_CHECK_HR(AppendQueryParameter(url, u"page_token", page_token));

  Exchange exchange;
  FRAME_CHECK_HR(Send(u"GET", url.get(), nullptr, true, u"People contactGroups.list %s", "net_request_contact_groups",
                      &exchange));
  *auth_status = exchange.auth_status;
  *http_status = exchange.http_status;
  *vdata_status = exchange.vdata_status;
  if (exchange.auth_status != 0) FRAME_RETURN();
  if (exchange.vdata_status != VDSTATUS_OK) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"People contactGroups.list (%s) failed: Auth(%I64u) http status(%I64u) %s",
                url.get(), static_cast<uint64_t>(exchange.auth_status), static_cast<uint64_t>(exchange.http_status),
                TextOrEmpty(exchange.headers));
    Tracer::TracePeerStream(TRACE_LEVEL_WARNING, TRACE_CAT_CONTACT, exchange.body.get());
    FRAME_RETURN();
  }
  // Success with a null response means that there was no body; GetContactGroupMap takes that as
  // the end of the listing.
  if (!exchange.body) FRAME_RETURN();
  FRAME_CHECK_HR(JsonParser::ParseObjectFromJson(exchange.body.get(), response));
  FRAME_RETURN();
}

// Repeats GetContactGroupEntries until a page has no next token. Entries are stored page by page,
// so after a failure the map may be partly filled and must not be read as the full list.
HRESULT PeopleContactsConnection::GetContactGroupMap(ContactGroupMap* map) {
  FRAME_BEGIN("PeopleContactsConnection::GetContactGroupMap", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(map != nullptr);
  std::u16string page_token;
  PageTokenHistory seen_tokens;
  for (;;) {
    int32_t auth_status = 0;
    uint32_t http_status = 0;
    VDSTATUS vdata_status = VDSTATUS_OK;
    people::ContactGroupsListResponse* got = nullptr;
    FRAME_CHECK_HR(GetContactGroupEntries(page_token.c_str(), &auth_status, &http_status, &vdata_status, &got));
    // Taken into a holder before the statuses are tested, so the page is freed on every path out
    // of the loop body.
    OwnedPtr<people::ContactGroupsListResponse> page(got);
    // A refused page must not pass for the end of the list: the caller
    // would create every group it did not see a second time.
    if (auth_status != 0) FRAME_FAIL_NO_ASSERT(HresultFromLoginError(auth_status));
    // Folds the status into an HRESULT, as this method has no status output: with a base of
    // 0x80041190, status 3 becomes 0x80041193.
    if (vdata_status != VDSTATUS_OK) FRAME_FAIL_NO_ASSERT(HR_VDSTATUS_BASE + static_cast<HRESULT>(vdata_status));
    if (!page) break;
    // Copying the strings and growing the map can throw; the exception is turned into a result
    // here, and entries already stored remain.
    try {
      for (const people::ContactGroup* group : page->contactGroups) {
        // An entry lacking either text cannot be looked up or addressed, so it is passed over
        // without failing the page.
        if (group->name.IsNull() || group->resourceName.IsNull()) continue;
        (*map)[std::u16string(group->name.view())] = std::u16string(group->resourceName.view());
      }
    } catch (const std::bad_alloc&) {
      FRAME_FAIL(E_OUTOFMEMORY);
    }
    if (page->nextPageToken.Length() == 0) break;
    // A copy, because the page is deleted at the end of this pass while the token is needed in the
    // next one.
    const std::u16string next_token(page->nextPageToken.view());
    // A token of this listing handed back would ask for the same pages for ever.
    if (FAILED(seen_tokens.Remember(next_token))) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"The service repeated the contact group page token %s", next_token.c_str());
      FRAME_FAIL(HR_INVALID_DATA);
    }
    page_token = next_token;
  }
  FRAME_RETURN();
}

// Puts all members into one request. An empty list is rejected, so callers with nothing to add
// must not call this.
HRESULT PeopleContactsConnection::CreateContactGroupMembers(const char16_t* group_resource_name,
                                                            const std::vector<std::u16string>& members,
                                                            VDSTATUS* vdata_status) {
  FRAME_BEGIN("PeopleContactsConnection::CreateContactGroupMembers", TRACE_CAT_CONTACT);
  if (vdata_status != nullptr) *vdata_status = VDSTATUS_OK;
  FRAME_CHECK_ARG(!IsEmpty(group_resource_name));
  FRAME_CHECK_ARG(!members.empty());
  FRAME_CHECK_ARG(vdata_status != nullptr);
  people::ContactGroupsMembersRequest* created = nullptr;
  FRAME_CHECK_HR(people::ContactGroupsMembersRequest::CreateInstance(&created));
  OwnedPtr<people::ContactGroupsMembersRequest> request(created);
  // The first name that cannot be added ends the method before anything is sent.
  for (const std::u16string& member : members) FRAME_CHECK_HR(request->ResourceNamesToAdd(member.c_str()));
  RefPtr<MemoryStream> body;
  FRAME_CHECK_HR(JsonParser::BuildJsonFromObject(request.get(), body.Receive()));
  CoTaskMemStringW url;
  // For the group "contactGroups/a1" the path becomes "/v1/contactGroups/a1/members:modify".
  FRAME_CHECK_HR(BuildResourceUrl(group_resource_name, u"/members:modify", &url));

  Exchange exchange;
  FRAME_CHECK_HR(Send(u"POST", url.get(), body.get(), false, u"Contact CreateContactGroupMembers request",
                      "net_request_create_contact_group_members", &exchange));
  // Unsent members must not be reported as added.
  if (exchange.auth_status != 0) FRAME_FAIL_NO_ASSERT(HresultFromLoginError(exchange.auth_status));
  *vdata_status = exchange.vdata_status;
  // Success here only means that the service answered; whether it accepted the members is in the
  // VData status. The response body is dropped.
  FRAME_RETURN();
}
