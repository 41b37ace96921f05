/*
 * Lists, creates and updates calendars at a web service, over a connection made from a login. Each
 * of these calls builds a URL, sends a CalendarRequest and parses the JSON answer into a Calendar
 * or CalendarList that the caller then owns. Results come on two levels: the HRESULT reports local
 * failures, while a refusal by the service ends the call normally and shows in the auth and
 * request statuses, so callers must look at both. CheckCalendarAccess is the exception and turns
 * refusals into failures. Once CloseConnection has run, the calls that need the connection fail
 * with HR_INVALID_STATE.
 */
#include "vorlix/calendar/vcalendars_connection.h"

#include <new>

#include "platform/memory_stream.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"
#include "vorlix/transport/common_connection.h"
#include "vorlix/transport/page_token_history.h"
#include "vorlix/transport/service_url.h"
#include "vorlix/calendar/vcal_request.h"

namespace {

// Serves creating and updating; the listing uses a different path, below the user.
constexpr char16_t kCalendarsPath[] = u"/calendar/v3/calendars";

// Runs ahead of the argument checks, so it has to accept null pointers.
void ClearStatuses(int32_t* auth_status, VDSTATUS* request_status) {
  if (auth_status != nullptr) *auth_status = 0;
  if (request_status != nullptr) *request_status = VDSTATUS_OK;
}

}  // namespace

// Frees the connection of a client that was never closed. After CloseConnection the pointer is
// null and the delete does nothing.
VCalendarsConnection::~VCalendarsConnection() { delete connection_; }

HRESULT VCalendarsConnection::CreateInstance(VorlixLogin* login, VCalendarsConnection** out) {
  FRAME_BEGIN("VCalendarsConnection::CreateInstance", TRACE_CAT_CALENDAR);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(login != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  // The client stays in this holder until every step has succeeded, so a failure releases the
  // half-built object and the caller keeps the null set above.
  RefPtr<VCalendarsConnection> client(new (std::nothrow) VCalendarsConnection());
  if (!client) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR(login->GetStoreOwnerEmailId(client->user_email_.Receive()));
  // The connection is received straight into the member, so the destructor frees it if the next
  // step fails.
  FRAME_CHECK_HR(CommonConnection::CreateInstance(login, 0, 8, false, true, nullptr, &client->connection_));
  FRAME_CHECK_HR(client->request_headers_.Assign(kCalendarRequestHeaders));
  *out = client.Detach();
  FRAME_RETURN();
}

// Builds on the shorter overload and adds the caller's user agent text. A null or empty text
// leaves the member unset.
HRESULT VCalendarsConnection::CreateInstance(VorlixLogin* login, const char16_t* user_agent,
                                             VCalendarsConnection** out) {
  FRAME_BEGIN("VCalendarsConnection::CreateInstance", TRACE_CAT_CALENDAR);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(login != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  RefPtr<VCalendarsConnection> client;
  FRAME_CHECK_HR(CreateInstance(login, client.Receive()));
  if (!IsEmpty(user_agent)) FRAME_CHECK_HR(client->extra_user_agent_.Assign(user_agent));
  *out = client.Detach();
  FRAME_RETURN();
}

// Can be called again: a second call finds no connection and returns S_OK. The connection is
// deleted even when closing it fails, and that failure is still returned.
HRESULT VCalendarsConnection::CloseConnection() {
  if (connection_ == nullptr) return S_OK;
  const HRESULT hr = connection_->CloseConnection();
  delete connection_;
  connection_ = nullptr;
  return hr;
}

// Without a token the path is /calendar/v3/users/me/calendarList, which asks for the first page. A
// token such as abc is added as the query parameter pageToken.
HRESULT VCalendarsConnection::BuildFeedUrlWithQueryParameters(const char16_t* page_token,
                                                              CoTaskMemStringW* url) const {
  FRAME_BEGIN("VCalendarsConnection::BuildFeedUrlWithQueryParameters", TRACE_CAT_CALENDAR);
  CoTaskMemStringW path;
  FRAME_CHECK_HR(path.Assign(u"/calendar/v3/users/"));
  FRAME_CHECK_HR(ServiceUrl::AppendPathSegment(u"me", &path));
  FRAME_CHECK_HR(path.Append(u"/calendarList"));
  FRAME_CHECK_HR(ServiceUrl::BuildCalendarApiUrl(path.get(), url->Receive()));
  if (!IsEmpty(page_token)) FRAME_CHECK_HR(AppendQueryParameter(*url, u"pageToken", page_token));
  FRAME_RETURN();
}

HRESULT VCalendarsConnection::BuildInsertUrl(CoTaskMemStringW* url) const {
  return ServiceUrl::BuildCalendarApiUrl(kCalendarsPath, url->Receive());
}

// For an id of team the path is /calendar/v3/calendars/team. The slash is added here and the id
// goes in as one segment. An id that cannot be turned into a segment fails without an assert.
HRESULT VCalendarsConnection::BuildEditUrl(const char16_t* calendar_id, CoTaskMemStringW* url) const {
  FRAME_BEGIN("VCalendarsConnection::BuildEditUrl", TRACE_CAT_CALENDAR);
  CoTaskMemStringW path;
  FRAME_CHECK_HR(path.Assign(kCalendarsPath));
  FRAME_CHECK_HR(path.AppendChar(u'/'));
  FRAME_CHECK_HR_NO_ASSERT(ServiceUrl::AppendPathSegment(calendar_id, &path));
  FRAME_CHECK_HR(ServiceUrl::BuildCalendarApiUrl(path.get(), url->Receive()));
  FRAME_RETURN();
}

// Fetches page after page and merges them into one list. The caller's list is set at the very end,
// so a refusal or failure on a later page also discards the pages already fetched and leaves the
// output null.
HRESULT VCalendarsConnection::GetCalendars(int32_t* auth_status, VDSTATUS* request_status, CalendarList** list) {
  FRAME_BEGIN("VCalendarsConnection::GetCalendars", TRACE_CAT_CALENDAR);
  // The outputs are reset before any check, so they hold defined values even when the call is
  // refused for a closed connection.
  ClearStatuses(auth_status, request_status);
  if (list != nullptr) *list = nullptr;
  if (connection_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_ARG(auth_status != nullptr);
  FRAME_CHECK_ARG(request_status != nullptr);
  FRAME_CHECK_ARG(list != nullptr);
  OwnedPtr<CalendarList> merged;
  CoTaskMemStringW page_token;
  PageTokenHistory seen_tokens;
  for (;;) {
    CoTaskMemStringW url;
    FRAME_CHECK_HR(BuildFeedUrlWithQueryParameters(page_token.get(), &url));
    CalendarRequest request;
    request.verb = u"GET";
    request.url = url.get();
    request.account = extra_user_agent_.get();
    request.headers = request_headers_.get();
    request.timing_format = u"Calendar GetCalendars %s";
    request.usage_stat = "net_request_calendar_get_calendars";
    // These locals are fresh for each page. The caller's statuses are written only when the
    // service refuses, so a failed send leaves them as cleared.
    int32_t auth = 0;
    VDSTATUS status = 15;
    RefPtr<MemoryStream> body;
    CoTaskMemStringW headers;
    FRAME_CHECK_HR(SendCalendarRequest(connection_, request, body.Receive(), headers.Receive(), &auth, &status));
    // Auth is looked at first: when it is not zero, the status that came with it is ignored and 15
    // is reported in its place.
    if (auth != 0) {
      *auth_status = auth;
      *request_status = 15;
      FRAME_RETURN();
    }
    if (status != VDSTATUS_OK) {
      // Auth is traced as a fixed 0 because this branch is reached only when it was 0.
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"GetCalendars failed: Auth(%I64u) Status(%I64u)\r\n%s", uint64_t{0},
                  static_cast<uint64_t>(status), headers.IsNull() ? u"" : headers.get());
      Tracer::TracePeerStream(TRACE_LEVEL_WARNING, TRACE_CAT_CALENDAR, body.get());
      *request_status = status;
      FRAME_RETURN();
    }
    TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"GetCalendars (%s)", url.get());
    Tracer::TracePeerStream(TRACE_LEVEL_VERBOSE, TRACE_CAT_CALENDAR, body.get());
    CalendarList* parsed = nullptr;
    {
      // The block ends the tracer with the parse, so merging is not part of its lifetime.
      PerfTracer parse_tracer(TRACE_CAT_CALENDAR);
      FRAME_CHECK_HR(JsonParser::ParseObjectFromJson<CalendarList>(body.get(), &parsed));
      parse_tracer.TraceTimeTaken(u"Calendar GetCalendars json parse");
    }
    OwnedPtr<CalendarList> page(parsed);
    // The token is copied out now because the page is about to be detached or emptied, and the
    // original could then no longer be reached through it.
    CoTaskMemStringW next_token;
    if (!page->nextPageToken.IsNull() && page->nextPageToken.Length() > 0) {
      FRAME_CHECK_HR(next_token.Assign(page->nextPageToken.get()));
    }
    // The first page itself becomes the result, so the merged list keeps that page's etag and
    // token. Later pages give up their calendars and are then freed.
    if (!merged) {
      merged.Reset(page.Detach());
    } else {
      FRAME_CHECK_HR(merged->TakeCalendarsOwnership(page.get()));
    }
    // An absent token and an empty one both end the listing, since an empty one was not copied
    // above.
    if (next_token.IsNull()) break;
    // A service that hands back a token of this listing would be asked for
    // the same pages for ever.
    if (FAILED(seen_tokens.Remember(next_token.get()))) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"The service repeated the calendar list page token %s", next_token.get());
      FRAME_FAIL(HR_INVALID_DATA);
    }
    // The token is moved last, after the check and the trace have used it, and outlives this round
    // to build the next URL.
    page_token = std::move(next_token);
  }
  *list = merged.Detach();
  FRAME_RETURN();
}

// The shared second half of CreateCalendar and UpdateCalendar. It does not check the connection or
// the outputs and does not clear them, so a caller must have done both.
HRESULT VCalendarsConnection::SendCalendar(const char16_t* verb, const char16_t* url, MemoryStream* body,
                                           const char16_t* request_text, const char16_t* parse_text,
                                           const char* usage_stat, const char16_t* failure_format,
                                           int32_t* auth_status, VDSTATUS* request_status, Calendar** result) {
  FRAME_BEGIN("VCalendarsConnection::SendCalendar", TRACE_CAT_CALENDAR);
  CalendarRequest request;
  request.verb = verb;
  request.url = url;
  request.account = extra_user_agent_.get();
  request.headers = request_headers_.get();
  request.body = body;
  request.timing_format = request_text;
  request.usage_stat = usage_stat;
  int32_t auth = 0;
  VDSTATUS status = 15;
  RefPtr<MemoryStream> response_body;
  CoTaskMemStringW headers;
  FRAME_CHECK_HR(
      SendCalendarRequest(connection_, request, response_body.Receive(), headers.Receive(), &auth, &status));
  // A refusal returns normally with the result still null, as the caller set it.
  if (auth != 0) {
    *auth_status = auth;
    *request_status = 15;
    FRAME_RETURN();
  }
  if (status != VDSTATUS_OK) {
    // The failure format has to take two %I64u and then one %s, in that order.
    TRACE_FRAME(TRACE_LEVEL_WARNING, failure_format, uint64_t{0}, static_cast<uint64_t>(status),
                headers.IsNull() ? u"" : headers.get());
    Tracer::TracePeerStream(TRACE_LEVEL_WARNING, TRACE_CAT_CALENDAR, response_body.get());
    *request_status = status;
    FRAME_RETURN();
  }
  PerfTracer parse_tracer(TRACE_CAT_CALENDAR);
  // On success the two statuses are not written here: they keep the 0 and VDSTATUS_OK that the
  // caller's ClearStatuses put there.
  FRAME_CHECK_HR(JsonParser::ParseObjectFromJson<Calendar>(response_body.get(), result));
  parse_tracer.TraceTimeTaken(parse_text);
  FRAME_RETURN();
}

// Creates a calendar from its summary alone. Other members the caller filled in, such as a
// description or zone, are not sent. The caller's object is left unchanged.
HRESULT VCalendarsConnection::CreateCalendar(const Calendar* calendar, int32_t* auth_status,
                                             VDSTATUS* request_status, Calendar** created) {
  FRAME_BEGIN("VCalendarsConnection::CreateCalendar", TRACE_CAT_CALENDAR);
  ClearStatuses(auth_status, request_status);
  if (created != nullptr) *created = nullptr;
  if (connection_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_ARG(calendar != nullptr);
  FRAME_CHECK_ARG(auth_status != nullptr);
  FRAME_CHECK_ARG(request_status != nullptr);
  FRAME_CHECK_ARG(created != nullptr);
  Calendar summary_only;
  // A separate object is filled so that the JSON builder sees nothing but the summary.
  FRAME_CHECK_HR(SetStringMember(&summary_only.summary, calendar->summary.get()));
  RefPtr<MemoryStream> body;
  {
    PerfTracer build_tracer(TRACE_CAT_CALENDAR);
    FRAME_CHECK_HR(JsonParser::BuildJsonFromObject(&summary_only, body.Receive()));
    build_tracer.TraceTimeTaken(u"Calendar CreateCalendar json");
  }
  CoTaskMemStringW url;
  FRAME_CHECK_HR(BuildInsertUrl(&url));
  FRAME_CHECK_HR(SendCalendar(u"POST", url.get(), body.get(), u"Calendar CreateCalendar request",
                              u"Calendar CreateCalendar json parse", "net_request_calendar_create_calendar",
                              u"CreateCalendar failed: Auth(%I64u) Status(%I64u)\r\n%s", auth_status, request_status,
                              created));
  FRAME_RETURN();
}

HRESULT VCalendarsConnection::UpdateCalendar(const Calendar* calendar, int32_t* auth_status,
                                             VDSTATUS* request_status, Calendar** updated) {
  FRAME_BEGIN("VCalendarsConnection::UpdateCalendar", TRACE_CAT_CALENDAR);
  ClearStatuses(auth_status, request_status);
  if (updated != nullptr) *updated = nullptr;
  if (connection_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_ARG(calendar != nullptr);
  FRAME_CHECK_ARG(auth_status != nullptr);
  FRAME_CHECK_ARG(request_status != nullptr);
  FRAME_CHECK_ARG(updated != nullptr);
  // The id becomes the last part of the URL, so a calendar without one is refused before any JSON
  // is built.
  FRAME_CHECK_ARG(!calendar->id.IsNull() && calendar->id.Length() > 0);
  RefPtr<MemoryStream> body;
  {
    PerfTracer build_tracer(TRACE_CAT_CALENDAR);
    // The caller's calendar goes to the builder itself, unlike in CreateCalendar, where a reduced
    // copy does.
    FRAME_CHECK_HR(JsonParser::BuildJsonFromObject(calendar, true, body.Receive()));
    build_tracer.TraceTimeTaken(u"Calendar UpdateCalendar json");
  }
  CoTaskMemStringW url;
  FRAME_CHECK_HR(BuildEditUrl(calendar->id.get(), &url));
  FRAME_CHECK_HR(SendCalendar(u"PUT", url.get(), body.get(), u"Calendar UpdateCalendar request",
                              u"Calendar UpdateCalendar json parse", "net_request_calendar_update_calendar",
                              u"Calendar update failed: Auth(%I64u) Status(%I64u) %s", auth_status, request_status,
                              updated));
  FRAME_RETURN();
}

// Fetches the whole list and looks for one calendar in it. A calendar that is not listed is no
// error: the call succeeds with has_access false.
HRESULT VCalendarsConnection::CheckCalendarAccess(const char16_t* calendar_id, bool* has_access) {
  FRAME_BEGIN("VCalendarsConnection::CheckCalendarAccess", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(!IsEmpty(calendar_id));
  FRAME_CHECK_ARG(has_access != nullptr);
  *has_access = false;
  int32_t auth_status = 0;
  VDSTATUS status = 15;
  CalendarList* got = nullptr;
  FRAME_CHECK_HR(GetCalendars(&auth_status, &status, &got));
  OwnedPtr<CalendarList> list(got);
  // A sign-in refusal becomes a plain E_FAIL, while another status keeps its number: a status of 7
  // gives HR_VDSTATUS_BASE + 7.
  if (auth_status != 0) FRAME_FAIL(E_FAIL);
  if (status != VDSTATUS_OK) FRAME_FAIL(HR_VDSTATUS_BASE + static_cast<HRESULT>(status));
  for (uint32_t i = 0; i < list->items.GetCount(); ++i) {
    const Calendar* entry = list->items[i];
    // An entry that failed to parse is traced and passed over, so it cannot decide the answer even
    // if its id matches.
    if (FAILED(entry->validity)) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"Failed to parse a calendar with error %x", static_cast<unsigned>(entry->validity));
      continue;
    }
    // Ids are compared without regard to case, and the first match ends the search.
    if (entry->id.IsNull() || !AreStringsEqualNoCase(entry->id.get(), calendar_id)) continue;
    // Calendar::ParseAll accepts a calendar without a role, so null has to be handled and means no
    // access. Values 3 and 4 grant it; a role with value 2 leaves the answer false.
    const VCalAccessLevel* role = entry->accessRole.get();
    *has_access = role != nullptr && (role->value == 3 || role->value == 4);
    break;
  }
  FRAME_RETURN();
}
