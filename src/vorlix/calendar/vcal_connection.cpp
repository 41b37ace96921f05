/*
 * Lists, reads, creates, changes and deletes events of a calendar service. A request method checks
 * its arguments, builds a URL from the shared feed URL and passes it to Send, which performs the
 * exchange and wraps the answer in a ResponseData. A refused login or an HTTP error still comes
 * back as success, with the status inside the record, so callers must look there before parsing.
 * Listings keep their filters and page token in an IterationData that the caller reuses from page
 * to page. After CloseConnection no request can be sent.
 */
#include "vorlix/calendar/vcal_connection.h"

#include <new>

#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"
#include "utilities/zone_rules.h"
#include "vorlix/transport/common_connection.h"
#include "vorlix/transport/service_url.h"
#include "vorlix/calendar/vcal_request.h"

namespace {

constexpr char16_t kEventsPathPrefix[] = u"/calendar/v3/calendars/";
constexpr uint32_t kMinutesPerDay = 24 * 60;

}  // namespace

// ---- IterationData ----------------------------------------------------------

HRESULT VCalConnection::IterationData::Initialize(const char16_t* updated_min, const char16_t* ical_uid,
                                                  bool show_deleted) {
  FRAME_BEGIN("VCalConnection::IterationData::Initialize", TRACE_CAT_CALENDAR);
  // An iteration can be set up once: after a call that stored a filter, a second one fails with
  // E_FAIL, so one listing's filters or token cannot leak into another. The time bounds are tested
  // here but not set, so a caller that wants them has to fill timeMin and timeMax after this call.
  const bool fresh = updatedMin.IsNull() && timeMin.unset() && timeMax.unset() && iCalUID.IsNull() &&
                     !showDeleted && nextPageToken.IsNull();
  if (!fresh) FRAME_FAIL(E_FAIL);
  if (updated_min != nullptr) FRAME_CHECK_HR(updatedMin.Assign(updated_min));
  if (ical_uid != nullptr) FRAME_CHECK_HR(iCalUID.Assign(ical_uid));
  showDeleted = show_deleted;
  FRAME_RETURN();
}

// Null and empty tokens both become null, which gives the rest of the class a single test for the
// last page: nextPageToken.IsNull().
HRESULT VCalConnection::IterationData::SetNextPageToken(const char16_t* token) {
  if (IsEmpty(token)) {
    nextPageToken.Free();
    return S_OK;
  }
  return nextPageToken.Assign(token);
}

// ---- ResponseData -----------------------------------------------------------

HRESULT VCalConnection::ResponseData::CreateInstance(int32_t auth_status, ResponseData** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = new (std::nothrow) ResponseData();
  if (*out == nullptr) return E_OUTOFMEMORY;
  (*out)->auth_status = auth_status;
  return S_OK;
}

HRESULT VCalConnection::ResponseData::SetResponseData(VDSTATUS status, const char16_t* headers, MemoryStream* body) {
  request_status = status;
  if (headers != nullptr) {
    const HRESULT hr = response_headers.Assign(headers);
    if (FAILED(hr)) return hr;
  }
  response_body.Assign(body);
  return S_OK;
}

// Writes one line for a refused login and stops, since no HTTP status exists in that case;
// otherwise it writes the status, the headers if there are any, and the body.
void VCalConnection::ResponseData::TraceResponse(unsigned level, const char16_t* operation,
                                                 const char16_t* id) const {
  const char16_t* shown_id = id != nullptr ? id : u"NULL";
  if (auth_status != 0) {
    // The cast through uint32_t keeps a negative status at 32 bits: -1 is shown as 4294967295 and
    // not as 18446744073709551615.
    TRACE_LINE("VCalConnection::ResponseData::TraceResponse", level, TRACE_CAT_CALENDAR,
               u"%s -- id (%s) authentication failure (%I64u)", operation, shown_id,
               static_cast<uint64_t>(static_cast<uint32_t>(auth_status)));
    return;
  }
  TRACE_LINE("VCalConnection::ResponseData::TraceResponse", level, TRACE_CAT_CALENDAR, u"%s -- id (%s) status (%I64u %s)",
             operation, shown_id, static_cast<uint64_t>(request_status),
             VDataStatusHelper::VDataStatusToString(request_status));
  if (!response_headers.IsNull() && response_headers.get()[0] != 0) {
    TRACE_LINE("VCalConnection::ResponseData::TraceResponse", TRACE_LEVEL_SECURE, TRACE_CAT_CALENDAR,
               u"response headers:%s", response_headers.get());
  }
  Tracer::TracePeerStream(level, TRACE_CAT_CALENDAR, response_body.get());
}

// ---- Creating and closing -----------------------------------------------------

VCalConnection::~VCalConnection() { delete connection_; }

// The user's address has to be fetched first because the encoded form is made from it.
// request_headers_ holds the headers common to the requests; a method that needs more extends a
// copy. A failure part of the way leaves a half-built client, which the creating function's RefPtr
// releases.
HRESULT VCalConnection::InitializeClient(VorlixLogin* login) {
  FRAME_BEGIN("VCalConnection::InitializeClient", TRACE_CAT_CALENDAR);
  FRAME_CHECK_HR(login->GetStoreOwnerEmailId(user_email_.Receive()));
  FRAME_CHECK_HR(encoded_user_email_.AppendUrlEncoded(false, user_email_.get()));
  FRAME_CHECK_HR(CommonConnection::CreateInstance(login, 0, 8, false, true, nullptr, &connection_));
  FRAME_CHECK_HR(request_headers_.Assign(kCalendarRequestHeaders));
  FRAME_RETURN();
}

HRESULT VCalConnection::CreateInstanceWithUserAgent(VorlixLogin* login, const char16_t* /*user_agent*/,
                                                    VCalConnection** out) {
  // The user agent argument is ignored here; only CreateInstance stores it. A client made directly
  // by this method therefore sends its requests with extra_user_agent_ unset.
  FRAME_BEGIN("VCalConnection::CreateInstanceWithUserAgent", TRACE_CAT_CALENDAR);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(login != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  RefPtr<VCalConnection> client(new (std::nothrow) VCalConnection());
  if (!client) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR(client->InitializeClient(login));
  *out = client.Detach();
  FRAME_RETURN();
}

HRESULT VCalConnection::CreateInstance(VorlixLogin* login, const char16_t* user_agent, VCalConnection** out) {
  FRAME_BEGIN("VCalConnection::CreateInstance", TRACE_CAT_CALENDAR);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(login != nullptr);
  FRAME_CHECK_ARG(!IsEmpty(user_agent));
  FRAME_CHECK_ARG(out != nullptr);
  RefPtr<VCalConnection> client;
  FRAME_CHECK_HR(CreateInstanceWithUserAgent(login, user_agent, client.Receive()));
  // Stored after the client is complete: Send reads it for each request and passes it on as the
  // request's account.
  FRAME_CHECK_HR(client->extra_user_agent_.Assign(user_agent));
  *out = client.Detach();
  FRAME_RETURN();
}

// Deletes the connection even when closing it fails, which is why the result is kept in hr first.
// The null pointer left behind makes a second call return S_OK and request methods fail with
// HR_INVALID_STATE.
HRESULT VCalConnection::CloseConnection() {
  if (connection_ == nullptr) return S_OK;
  const HRESULT hr = connection_->CloseConnection();
  delete connection_;
  connection_ = nullptr;
  return hr;
}

HRESULT VCalConnection::UpdateSessionId(const char16_t* session_id) {
  if (connection_ == nullptr) return HR_INVALID_STATE;
  if (IsEmpty(session_id)) return E_INVALIDARG;
  return connection_->UpdateSessionId(session_id);
}

HRESULT VCalConnection::TryGetSessionId(char16_t** session_id) {
  if (session_id != nullptr) *session_id = nullptr;
  if (connection_ == nullptr) return HR_INVALID_STATE;
  if (session_id == nullptr) return E_INVALIDARG;
  return connection_->TryGetSessionId(session_id);
}

// ---- URLs ---------------------------------------------------------------------

HRESULT VCalConnection::BuildCalendarFeedUrl(const char16_t* calendar_id, CoTaskMemStringW* url) const {
  FRAME_BEGIN("VCalConnection::BuildCalendarFeedUrl", TRACE_CAT_CALENDAR);
  CoTaskMemStringW path;
  FRAME_CHECK_HR(path.Assign(kEventsPathPrefix));
  FRAME_CHECK_HR_NO_ASSERT(ServiceUrl::AppendPathSegment(calendar_id, &path));
  FRAME_CHECK_HR(path.Append(u"/events"));
  FRAME_CHECK_HR(ServiceUrl::BuildCalendarApiUrl(path.get(), url->Receive()));
  FRAME_RETURN();
}

HRESULT VCalConnection::BuildEventCreateUrl(const char16_t* calendar_id, CoTaskMemStringW* url) const {
  return BuildCalendarFeedUrl(calendar_id, url);
}

HRESULT VCalConnection::BuildEventImportUrl(const char16_t* calendar_id, CoTaskMemStringW* url) const {
  const HRESULT hr = BuildCalendarFeedUrl(calendar_id, url);
  // The suffix can be appended only because the feed URL has no query yet; callers add their
  // parameters after this.
  return FAILED(hr) ? hr : url->Append(u"/import");
}

HRESULT VCalConnection::BuildEventEditUrl(const char16_t* calendar_id, const char16_t* event_id,
                                          CoTaskMemStringW* url) const {
  FRAME_BEGIN("VCalConnection::BuildEventEditUrl", TRACE_CAT_CALENDAR);
  FRAME_CHECK_HR(BuildCalendarFeedUrl(calendar_id, url));
  // For the calendar "primary" and the event "abc" the path ends in
  // "/calendars/primary/events/abc". It must be finished before the first query parameter is
  // added, so callers may append more parameters to the result but no path.
  FRAME_CHECK_HR(url->AppendChar(u'/'));
  FRAME_CHECK_HR_NO_ASSERT(ServiceUrl::AppendPathSegment(event_id, url));
  FRAME_CHECK_HR(AppendQueryParameter(*url, u"alwaysIncludeEmail", u"true"));
  FRAME_RETURN();
}

// The recurring event id is percent-encoded like every other id, so that an
// id holding "/", "?" or "#" cannot move the request to another path or
// query; the service's ids use unreserved characters only and keep their form.
HRESULT VCalConnection::BuildInstanceEventFeedUrl(const char16_t* calendar_id, const char16_t* recurring_event_id,
                                                  const char16_t* original_start, CoTaskMemStringW* url) const {
  FRAME_BEGIN("VCalConnection::BuildInstanceEventFeedUrl", TRACE_CAT_CALENDAR);
  FRAME_CHECK_HR(BuildCalendarFeedUrl(calendar_id, url));
  FRAME_CHECK_HR(url->AppendChar(u'/'));
  FRAME_CHECK_HR_NO_ASSERT(ServiceUrl::AppendPathSegment(recurring_event_id, url));
  // Selects the occurrences of one series; originalStart then narrows the list to the one that was
  // due at that time before it was moved.
  FRAME_CHECK_HR(url->Append(u"/instances"));
  FRAME_CHECK_HR(AppendQueryParameter(*url, u"originalStart", original_start));
  FRAME_CHECK_HR(AppendQueryParameter(*url, u"alwaysIncludeEmail", u"true"));
  FRAME_RETURN();
}

HRESULT VCalConnection::BuildFeedUrlWithQueryParameters(const char16_t* calendar_id, const IterationData* iteration,
                                                        uint32_t page_size, CoTaskMemStringW* url) const {
  FRAME_BEGIN("VCalConnection::BuildFeedUrlWithQueryParameters", TRACE_CAT_CALENDAR);
  FRAME_CHECK_HR(BuildCalendarFeedUrl(calendar_id, url));
  if (iteration->showDeleted) FRAME_CHECK_HR(AppendQueryParameter(*url, u"showDeleted", u"true"));
  if (page_size >= 1) {
    CoTaskMemStringW size;
    FRAME_CHECK_HR(size.Format(u"%u", page_size));
    FRAME_CHECK_HR(AppendQueryParameter(*url, u"maxResults", size.get()));
  }
  if (!iteration->updatedMin.IsNull()) {
    FRAME_CHECK_HR(AppendQueryParameter(*url, u"updatedMin", iteration->updatedMin.get()));
  }
  const std::pair<const char16_t*, const DateTime*> bounds[] = {{u"timeMin", &iteration->timeMin},
                                                                {u"timeMax", &iteration->timeMax}};
  for (const auto& [name, bound] : bounds) {
    if (bound->unset()) continue;
    CoTaskMemStringW text;
    FRAME_CHECK_HR(bound->GetRFC3339(&text));
    FRAME_CHECK_HR(AppendQueryParameter(*url, name, text.get()));
  }
  if (!iteration->iCalUID.IsNull()) FRAME_CHECK_HR(AppendQueryParameter(*url, u"iCalUID", iteration->iCalUID.get()));
  // The token joins the filters and does not replace them, so an iteration's filters must stay
  // unchanged from one page to the next.
  if (!iteration->nextPageToken.IsNull()) {
    FRAME_CHECK_HR(AppendQueryParameter(*url, u"pageToken", iteration->nextPageToken.get()));
  }
  FRAME_CHECK_HR(AppendQueryParameter(*url, u"alwaysIncludeEmail", u"true"));
  FRAME_RETURN();
}

// ---- Sending ------------------------------------------------------------------

HRESULT VCalConnection::Send(const char16_t* verb, const char16_t* url, const char16_t* headers, MemoryStream* body,
                             const char16_t* timing_format, const char* usage_stat, const char16_t* traced_name,
                             const TraceLevels& levels, OwnedPtr<ResponseData>* response) {
  FRAME_BEGIN("VCalConnection::Send", TRACE_CAT_CALENDAR);
  CalendarRequest request;
  request.verb = verb;
  request.url = url;
  request.account = extra_user_agent_.get();
  request.headers = headers;
  request.body = body;
  request.timing_format = timing_format;
  request.usage_stat = usage_stat;
  int32_t auth_status = 0;
  VDSTATUS status = 15;
  RefPtr<MemoryStream> response_body;
  CoTaskMemStringW response_headers;
  // A failure of the exchange itself leaves through this check, and *response keeps what it held.
  FRAME_CHECK_HR(SendCalendarRequest(connection_, request, response_body.Receive(), response_headers.Receive(),
                                     &auth_status, &status));
  ResponseData* created = nullptr;
  FRAME_CHECK_HR(ResponseData::CreateInstance(auth_status, &created));
  OwnedPtr<ResponseData> record(created);
  // A refused login is no failed HRESULT: the caller gets S_OK and a record with auth_status set
  // but no headers or body.
  if (auth_status != 0) {
    record->TraceResponse(levels.auth_failure,
                          levels.auth_failure_name != nullptr ? levels.auth_failure_name : traced_name, url);
  } else {
    FRAME_CHECK_HR(record->SetResponseData(status, response_headers.get(), response_body.get()));
    unsigned level = TRACE_LEVEL_VERBOSE;
    // Not found has a level of its own, apart from other failures, so that each request method can
    // choose how loudly a missing item is traced. An HTTP error does not change the return value.
    if (status == VDSTATUS_NOT_FOUND) {
      level = levels.not_found;
    } else if (status != VDSTATUS_OK) {
      level = levels.failure;
    }
    record->TraceResponse(level, traced_name, url);
  }
  response->Reset(record.Detach());
  FRAME_RETURN();
}

namespace {
constexpr unsigned kError = TRACE_LEVEL_ERROR;
constexpr unsigned kVerbose = TRACE_LEVEL_VERBOSE;
}  // namespace

HRESULT VCalConnection::GetEntries(const char16_t* calendar_id, uint32_t page_size, const IterationData* iteration,
                                   OwnedPtr<ResponseData>* response) {
  // Fetches a single page and does not touch the iteration; moving on to the next page is the work
  // of TryGetEntriesNext. GetUserAuth calls it directly because it needs just the status.
  FRAME_BEGIN("VCalConnection::GetEntries", TRACE_CAT_CALENDAR);
  if (connection_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_ARG(!IsEmpty(calendar_id));
  FRAME_CHECK_ARG(iteration != nullptr);
  FRAME_CHECK_ARG(response != nullptr);
  CoTaskMemStringW url;
  FRAME_CHECK_HR(BuildFeedUrlWithQueryParameters(calendar_id, iteration, page_size, &url));
  FRAME_CHECK_HR(AppendQueryParameter(url, u"orderBy", u"updated"));
  FRAME_CHECK_HR(AppendQueryParameter(url, u"showHiddenInvitations", u"true"));
  FRAME_CHECK_HR(Send(u"GET", url.get(), request_headers_.get(), nullptr, u"Calendar GetEntries %s",
                      "net_request_calendar_get_entries", u"GetEntries", {kError, kError, kError, nullptr},
                      response));
  FRAME_RETURN();
}

// ---- Paging -------------------------------------------------------------------

HRESULT VCalConnection::TryGetNextPageToken(const ResponseData* response, char16_t** token) {
  FRAME_BEGIN("VCalConnection::TryGetNextPageToken", TRACE_CAT_CALENDAR);
  *token = nullptr;
  if (response->auth_status != 0 || response->request_status != VDSTATUS_OK || !response->response_body) {
    FRAME_FAIL(E_FAIL);
  }
  CalendarFeed* parsed = nullptr;
  FRAME_CHECK_HR(JsonParser::ParseObjectFromJson<CalendarFeed>(response->response_body.get(), &parsed));
  OwnedPtr<CalendarFeed> feed(parsed);
  // A missing and an empty token both mean the last page: S_FALSE, with *token left null.
  if (feed->nextPageToken.IsNull() || feed->nextPageToken.Length() == 0) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(CoTaskMemStrDup(feed->nextPageToken.get(), token));
  FRAME_RETURN();
}

HRESULT VCalConnection::TryGetEntriesByUpdateMinStart(const char16_t* calendar_id, const char16_t* updated_min,
                                                      IterationData* iteration, OwnedPtr<ResponseData>* response) {
  FRAME_BEGIN("VCalConnection::TryGetEntriesByUpdateMinStart", TRACE_CAT_CALENDAR);
  if (response != nullptr) response->Reset();
  FRAME_CHECK_ARG(!IsEmpty(calendar_id));
  FRAME_CHECK_ARG(iteration != nullptr);
  FRAME_CHECK_ARG(response != nullptr);
  // Only a fresh iteration is accepted. Deleted events are asked for as well, so that the caller
  // also learns of removals since updated_min; a null updated_min lists without that bound. The
  // caller goes on with TryGetEntriesNext and the same iteration while the result is S_OK.
  FRAME_CHECK_HR(iteration->Initialize(updated_min, nullptr, true));
  FRAME_CHECK_HR(TryGetEntriesNext(calendar_id, iteration, response));
  FRAME_RETURN();
}

HRESULT VCalConnection::TryGetEntriesNext(const char16_t* calendar_id, IterationData* iteration,
                                          OwnedPtr<ResponseData>* response) {
  // S_OK means that more pages follow. S_FALSE means either the last page or an answer that could
  // not be used, so the caller has to look at the record's statuses to tell the two apart.
  FRAME_BEGIN("VCalConnection::TryGetEntriesNext", TRACE_CAT_CALENDAR);
  if (response != nullptr) response->Reset();
  FRAME_CHECK_ARG(!IsEmpty(calendar_id));
  FRAME_CHECK_ARG(iteration != nullptr);
  FRAME_CHECK_ARG(response != nullptr);
  OwnedPtr<ResponseData> page;
  FRAME_CHECK_HR(GetEntries(calendar_id, kCalendarPageSize, iteration, &page));
  if (page->auth_status != 0 || page->request_status != VDSTATUS_OK) {
    // The iteration still holds the token of this page, so a further call asks for the same page
    // again.
    response->Reset(page.Detach());
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  CoTaskMemStringW token;
  FRAME_CHECK_HR(TryGetNextPageToken(page.get(), token.Receive()));
  // A service that hands back a token of this listing would be asked for
  // the same pages for ever.
  if (!token.IsNull() && FAILED(iteration->seenPageTokens.Remember(token.get()))) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"The service repeated the page token %s of calendar %s", token.get(),
                calendar_id);
    // The page is dropped as well and *response stays empty. If the service sends the tokens A, B
    // and A, the third answer ends the listing here.
    FRAME_FAIL(HR_INVALID_DATA);
  }
  // The token is stored before the page is handed over, so no page is given out when the iteration
  // failed to move on. After the last page it is null again, and another call would start over at
  // the first page; callers must stop at S_FALSE.
  FRAME_CHECK_HR(iteration->SetNextPageToken(token.get()));
  response->Reset(page.Detach());
  FRAME_SUCCEEDED(iteration->nextPageToken.IsNull() ? S_FALSE : S_OK);
  FRAME_RETURN();
}

HRESULT VCalConnection::GetEntriesByICalUid(const char16_t* calendar_id, const char16_t* ical_uid,
                                            OwnedPtr<ResponseData>* response) {
  FRAME_BEGIN("VCalConnection::GetEntriesByICalUid", TRACE_CAT_CALENDAR);
  if (response != nullptr) response->Reset();
  FRAME_CHECK_ARG(!IsEmpty(calendar_id));
  FRAME_CHECK_ARG(!IsEmpty(ical_uid));
  FRAME_CHECK_ARG(response != nullptr);
  IterationData iteration;
  FRAME_CHECK_HR(iteration.Initialize(nullptr, ical_uid, true));
  const HRESULT hr = TryGetEntriesNext(calendar_id, &iteration, response);
  FRAME_CHECK_HR(hr);
  // An S_OK here means further pages, which this method does not fetch: it warns and returns the
  // first page alone. Both S_OK and S_FALSE become S_OK, so the caller checks only the record.
  if (hr == S_OK) TRACE_FRAME(TRACE_LEVEL_WARNING, u"Encountered paging in ICalUid request");
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// ---- Access probe -------------------------------------------------------------

HRESULT VCalConnection::GetUserAuth(int32_t* auth_status, VDSTATUS* request_status) {
  return GetUserAuth(u"primary", auth_status, request_status);
}

HRESULT VCalConnection::GetUserAuth(const char16_t* calendar_id, int32_t* auth_status, VDSTATUS* request_status) {
  FRAME_BEGIN("VCalConnection::GetUserAuth", TRACE_CAT_CALENDAR);
  if (auth_status != nullptr) *auth_status = 0;
  if (request_status != nullptr) *request_status = 15;
  FRAME_CHECK_ARG(auth_status != nullptr);
  FRAME_CHECK_ARG(request_status != nullptr);
  IterationData iteration;
  FRAME_CHECK_HR(iteration.Initialize(nullptr, nullptr, false));
  OwnedPtr<ResponseData> response;
  // A page size of 1 keeps the probe small, since the entries are not read. Both statuses are
  // passed on as they are, and a refused request still returns S_OK.
  FRAME_CHECK_HR(GetEntries(calendar_id, 1, &iteration, &response));
  *auth_status = response->auth_status;
  *request_status = response->request_status;
  FRAME_RETURN();
}

HRESULT VCalConnection::CheckAccess(bool* has_access) { return CheckAccess(u"primary", has_access); }

HRESULT VCalConnection::CheckAccess(const char16_t* calendar_id, bool* has_access) {
  FRAME_BEGIN("VCalConnection::CheckAccess", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(has_access != nullptr);
  *has_access = true;
  int32_t auth_status = 0;
  VDSTATUS status = 15;
  // A failure of the probe itself returns from here with *has_access already true, so the HRESULT
  // has to be checked before the flag is read.
  FRAME_CHECK_HR(GetUserAuth(calendar_id, &auth_status, &status));
  // Only answers that speak of this login or calendar deny access. Any other status, such as a
  // server error, leaves the flag true because it says nothing about permissions.
  if (auth_status != 0 || status == VDSTATUS_NOT_FOUND || status == VDSTATUS_DENIED ||
      status == VDSTATUS_FORBIDDEN) {
    *has_access = false;
  }
  FRAME_RETURN();
}

// ---- Single events ----------------------------------------------------------

HRESULT VCalConnection::TryGetExceptionFromEvent(const char16_t* calendar_id, const CalendarEvent* exception_event,
                                                 OwnedPtr<ResponseData>* response) {
  FRAME_BEGIN("VCalConnection::TryGetExceptionFromEvent", TRACE_CAT_CALENDAR);
  if (response != nullptr) response->Reset();
  if (connection_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_ARG(!IsEmpty(calendar_id));
  FRAME_CHECK_ARG(exception_event != nullptr);
  // The series id and the original start together name one occurrence of a series; an event that
  // lacks either is refused.
  FRAME_CHECK_ARG(!exception_event->recurringEventId.IsNull() && exception_event->recurringEventId.Length() > 0);
  FRAME_CHECK_ARG(exception_event->originalStartTime);
  FRAME_CHECK_ARG(response != nullptr);
  CoTaskMemStringW original_start;
  FRAME_CHECK_HR(exception_event->originalStartTime->exact.GetRFC3339(&original_start));
  CoTaskMemStringW url;
  FRAME_CHECK_HR(
      BuildInstanceEventFeedUrl(calendar_id, exception_event->recurringEventId.get(), original_start.get(), &url));
  // The instances address answers with a list, even for a single match, so the record is to be
  // read with GetCalendarFeed and not with GetCalendarEvent.
  FRAME_CHECK_HR(Send(u"GET", url.get(), request_headers_.get(), nullptr, u"Calendar TryGetExceptionFromEvents %s",
                      nullptr, u"TryGetExceptionFromEvents", {kError, kError, kError, nullptr}, response));
  FRAME_RETURN();
}

HRESULT VCalConnection::GetEntry(const char16_t* calendar_id, const char16_t* event_id,
                                 OwnedPtr<ResponseData>* response) {
  FRAME_BEGIN("VCalConnection::GetEntry", TRACE_CAT_CALENDAR);
  if (response != nullptr) response->Reset();
  if (connection_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_ARG(!IsEmpty(calendar_id));
  FRAME_CHECK_ARG(!IsEmpty(event_id));
  FRAME_CHECK_ARG(response != nullptr);
  CoTaskMemStringW url;
  FRAME_CHECK_HR(BuildEventEditUrl(calendar_id, event_id, &url));
  FRAME_CHECK_HR(AppendQueryParameter(url, u"showDeleted", u"true"));
  // An event that does not exist is reported through request_status as VDSTATUS_NOT_FOUND,
  // together with S_OK.
  FRAME_CHECK_HR(Send(u"GET", url.get(), request_headers_.get(), nullptr, u"Calendar GetEntry request",
                      "net_request_calendar_get_entry", u"GetEntry", {kVerbose, kError, kVerbose, nullptr},
                      response));
  FRAME_RETURN();
}

HRESULT VCalConnection::CreateEntry(const char16_t* calendar_id, const CalendarEvent* event,
                                    OwnedPtr<ResponseData>* response) {
  FRAME_BEGIN("VCalConnection::CreateEntry", TRACE_CAT_CALENDAR);
  if (response != nullptr) response->Reset();
  if (connection_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_ARG(!IsEmpty(calendar_id));
  FRAME_CHECK_ARG(event != nullptr);
  FRAME_CHECK_ARG(response != nullptr);
  CoTaskMemStringW url;
  // Both ways POST the same JSON; only the path differs, ".../events/import" against ".../events".
  // The branch has to come before sendUpdates is added, because the import suffix belongs to the
  // path.
  if (event->import) {
    FRAME_CHECK_HR(BuildEventImportUrl(calendar_id, &url));
  } else {
    FRAME_CHECK_HR(BuildEventCreateUrl(calendar_id, &url));
  }
  FRAME_CHECK_HR(AppendQueryParameter(url, u"sendUpdates", event->send_notifications ? u"all" : u"none"));
  RefPtr<MemoryStream> body;
  {
    PerfTracer build_tracer(TRACE_CAT_CALENDAR);
    FRAME_CHECK_HR(JsonParser::BuildJsonFromObject(event, body.Receive()));
    build_tracer.TraceTimeTaken(u"Calendar CreateEntry build json");
  }
  Tracer::TraceStream(TRACE_LEVEL_VERBOSE, TRACE_CAT_CALENDAR, body.get());
  FRAME_CHECK_HR(Send(u"POST", url.get(), request_headers_.get(), body.get(), u"Calendar CreateEntry request",
                      "net_request_calendar_create_entry", u"CreateEntry", {kVerbose, kError, kError, nullptr},
                      response));
  FRAME_RETURN();
}

HRESULT VCalConnection::UpdateEntry(const char16_t* calendar_id, const CalendarEvent* event,
                                    OwnedPtr<ResponseData>* response) {
  FRAME_BEGIN("VCalConnection::UpdateEntry", TRACE_CAT_CALENDAR);
  if (response != nullptr) response->Reset();
  FRAME_CHECK_ARG(!IsEmpty(calendar_id));
  FRAME_CHECK_ARG(event != nullptr);
  FRAME_CHECK_ARG(response != nullptr);
  RefPtr<MemoryStream> body;
  {
    PerfTracer build_tracer(TRACE_CAT_CALENDAR);
    FRAME_CHECK_HR(JsonParser::BuildJsonFromObject(event, body.Receive()));
    build_tracer.TraceTimeTaken(u"Calendar UpdateEntry build json");
  }
  // PUT replaces the event, so the object must hold every field that is to remain. Without an etag
  // the update is unconditional. The connection and the event id are checked by
  // UpdateEntryInternal, after the JSON has been built.
  FRAME_CHECK_HR(UpdateEntryInternal(calendar_id, event->id.get(), event->etag.IsNull() ? nullptr : event->etag.get(),
                                     body.get(), event->send_notifications, false, response));
  FRAME_RETURN();
}

HRESULT VCalConnection::UpdateEntryInternal(const char16_t* calendar_id, const char16_t* event_id,
                                            const char16_t* etag, MemoryStream* body, bool send_notifications,
                                            bool patch, OwnedPtr<ResponseData>* response) {
  // Serves both full updates and partial ones: patch selects PATCH, which changes only the fields
  // in the body, instead of PUT. etag may be null; the other pointers must not be.
  FRAME_BEGIN("VCalConnection::UpdateEntryInternal", TRACE_CAT_CALENDAR);
  if (connection_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_ARG(!IsEmpty(calendar_id));
  FRAME_CHECK_ARG(!IsEmpty(event_id));
  FRAME_CHECK_ARG(body != nullptr);
  FRAME_CHECK_ARG(response != nullptr);
  // An etag comes from a response; one holding a line break would add
  // header lines of the service's choosing.
  if (etag != nullptr) FRAME_CHECK_ARG(SUCCEEDED(CheckHeaderValue(etag)));
  CoTaskMemStringW url;
  FRAME_CHECK_HR(BuildEventEditUrl(calendar_id, event_id, &url));
  FRAME_CHECK_HR(AppendQueryParameter(url, u"sendUpdates", send_notifications ? u"all" : u"none"));
  Tracer::TraceStream(TRACE_LEVEL_VERBOSE, TRACE_CAT_CALENDAR, body);
  CoTaskMemStringW headers;
  // A copy is extended, because an If-Match line added to request_headers_ would go out with every
  // later request.
  FRAME_CHECK_HR(headers.Assign(request_headers_.get()));
  // The service carries out the update only while the event still has this etag; if it was changed
  // meanwhile, the answer is HTTP 412, which arrives as request_status and not as a failed
  // HRESULT. An etag of "5", quotes included, adds the line If-Match: "5" and its CRLF.
  if (etag != nullptr) {
    const char16_t* parts[] = {u"If-Match: ", etag, u"\r\n"};
    FRAME_CHECK_HR(headers.Concat(true, 3, parts));
  }
  FRAME_CHECK_HR(Send(patch ? u"PATCH" : u"PUT", url.get(), headers.get(), body, u"Calendar UpdateEntry request",
                      "net_request_calendar_update_entry", u"UpdateEntryInternal",
                      {kVerbose, kError, kError, u"UpdateEntry"}, response));
  FRAME_RETURN();
}

HRESULT VCalConnection::DeclineEntry(const char16_t* calendar_id, const char16_t* event_id,
                                     OwnedPtr<ResponseData>* response) {
  FRAME_BEGIN("VCalConnection::DeclineEntry", TRACE_CAT_CALENDAR);
  if (response != nullptr) response->Reset();
  FRAME_CHECK_ARG(!IsEmpty(calendar_id));
  FRAME_CHECK_ARG(!IsEmpty(event_id));
  FRAME_CHECK_ARG(response != nullptr);
  DeclineCalendarEvent* created = nullptr;
  // The body is an object made from the calendar id alone, not a full event, so it must be sent as
  // a PATCH; a PUT would replace the rest of the event. It goes out without an etag and so applies
  // to whatever version the service holds.
  FRAME_CHECK_HR(DeclineCalendarEvent::CreateInstance(calendar_id, &created));
  OwnedPtr<DeclineCalendarEvent> decline(created);
  RefPtr<MemoryStream> body;
  FRAME_CHECK_HR(JsonParser::BuildJsonFromObject(decline.get(), body.Receive()));
  FRAME_CHECK_HR(UpdateEntryInternal(calendar_id, event_id, nullptr, body.get(), false, true, response));
  FRAME_RETURN();
}

HRESULT VCalConnection::DeleteEntry(const char16_t* calendar_id, const char16_t* event_id,
                                    OwnedPtr<ResponseData>* response) {
  FRAME_BEGIN("VCalConnection::DeleteEntry", TRACE_CAT_CALENDAR);
  if (response != nullptr) response->Reset();
  if (connection_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_ARG(!IsEmpty(calendar_id));
  FRAME_CHECK_ARG(!IsEmpty(event_id));
  FRAME_CHECK_ARG(response != nullptr);
  CoTaskMemStringW url;
  FRAME_CHECK_HR(BuildEventEditUrl(calendar_id, event_id, &url));
  // No If-Match is sent, so the event is deleted whatever its version, and no sendUpdates either,
  // which leaves notifications to the service's default.
  FRAME_CHECK_HR(Send(u"DELETE", url.get(), request_headers_.get(), nullptr, u"Calendar DeleteEntry request",
                      "net_request_calendar_delete_entry", u"DeleteEntry", {kVerbose, kError, kError, nullptr},
                      response));
  FRAME_RETURN();
}

// ---- Parsing responses --------------------------------------------------------

namespace {

// The body counts as event JSON only for a request that was let through and answered with
// VDSTATUS_OK; the body of an HTTP error describes the error instead.
bool IsReadable(const VCalConnection::ResponseData* response) {
  return response->auth_status == 0 && response->request_status == VDSTATUS_OK && response->response_body;
}

}  // namespace

HRESULT VCalConnection::GetCalendarFeed(const ResponseData* response, CalendarFeed** feed) {
  FRAME_BEGIN("VCalConnection::GetCalendarFeed", TRACE_CAT_CALENDAR);
  if (feed != nullptr) *feed = nullptr;
  FRAME_CHECK_ARG(response != nullptr);
  FRAME_CHECK_ARG(feed != nullptr);
  if (!IsReadable(response)) FRAME_FAIL(E_FAIL);
  CalendarFeed* parsed = nullptr;
  {
    PerfTracer parse_tracer(TRACE_CAT_CALENDAR);
    FRAME_CHECK_HR(JsonParser::ParseObjectFromJson<CalendarFeed>(response->response_body.get(), &parsed));
    parse_tracer.TraceTimeTaken(u"Calendar Feed json parse");
  }
  // Owned from here, so that a failure in the next step frees the parsed feed.
  OwnedPtr<CalendarFeed> page(parsed);
  FRAME_CHECK_HR(page->SetDefaultEventProperties());
  *feed = page.Detach();
  FRAME_RETURN();
}

HRESULT VCalConnection::GetCalendarEvent(const ResponseData* response, CalendarEvent** event) {
  FRAME_BEGIN("VCalConnection::GetCalendarEvent", TRACE_CAT_CALENDAR);
  if (event != nullptr) *event = nullptr;
  FRAME_CHECK_ARG(response != nullptr);
  FRAME_CHECK_ARG(event != nullptr);
  if (!IsReadable(response)) FRAME_FAIL(E_FAIL);
  PerfTracer parse_tracer(TRACE_CAT_CALENDAR);
  FRAME_CHECK_HR(JsonParser::ParseObjectFromJson<CalendarEvent>(response->response_body.get(), event));
  parse_tracer.TraceTimeTaken(u"Calendar Entry json parse");
  FRAME_RETURN();
}

// ---- Instance ids ---------------------------------------------------------------

HRESULT VCalConnection::BuildInstanceId(bool all_day, const char16_t* event_id, int32_t start_offset_minutes,
                                        int32_t occurrence_date_minutes, const char16_t* olson_id,
                                        char16_t** instance_id, const ZoneRules* rules) {
  // Builds the id of one occurrence of a series: the event id, "_" and the original start, as a
  // date or as a UTC time. With event "abc", occurrence 1440 and offset 0, an all-day event gives
  // "abc_16010102", since minute 1440 counted from 1601 is the start of 2 January. With offset 540
  // in a zone equal to UTC the sum is 1980 minutes, 09:00 that day, and the result is
  // "abc_16010102T090000Z".
  FRAME_BEGIN("VCalConnection::BuildInstanceId", TRACE_CAT_CALENDAR);
  if (instance_id != nullptr) *instance_id = nullptr;
  FRAME_CHECK_ARG(event_id != nullptr);
  FRAME_CHECK_ARG(olson_id != nullptr);
  FRAME_CHECK_ARG(instance_id != nullptr);
  CoTaskMemStringW id;
  FRAME_CHECK_HR(id.Assign(event_id));
  FRAME_CHECK_HR(id.AppendChar(u'_'));
  // An all-day event whose start is off midnight is treated as a timed one, and its start is
  // converted to UTC.
  if (all_day && start_offset_minutes == 0) {
    // A date has no time part, so the minutes must make whole days: 2880 leaves no remainder, 2900
    // leaves 20 and is refused.
    FRAME_CHECK_ARG(occurrence_date_minutes % static_cast<int32_t>(kMinutesPerDay) == 0);
    DateTime date;
    FRAME_CHECK_HR(date.SetDateFromMinutesSince1601(occurrence_date_minutes));
    SYSTEMTIME fields{};
    FRAME_CHECK_HR(date.GetSYSTEMTIME(&fields));
    CoTaskMemStringW text;
    FRAME_CHECK_HR(text.Format(u"%04d%02d%02d", static_cast<int>(fields.wYear), static_cast<int>(fields.wMonth),
                               static_cast<int>(fields.wDay)));
    FRAME_CHECK_HR(id.Append(text.get()));
  } else if (rules != nullptr) {
    // FILETIME also counts from 1601, so the minutes only need scaling to ticks of 100 ns,
    // 600000000 for each minute. The cast comes before the multiplication because the product does
    // not fit in 32 bits: even 8 minutes make 4800000000 ticks.
    const FILETIME local =
        TicksToFileTime(static_cast<uint64_t>(occurrence_date_minutes + start_offset_minutes) * kTicksPerMinute);
    FILETIME utc_time{};
    if (FAILED(rules->ToUtc(local, &utc_time))) {
      // With rules given, olson_id serves only this message; the conversion does not use it.
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"Unknown time zone %s", olson_id);
      FRAME_FAIL(E_FAIL);
    }
    DateTime utc;
    FRAME_CHECK_HR(utc.SetFILETIMEUtc(utc_time));
    FRAME_CHECK_HR(utc.AppendRFC2445(&id));
  } else {
    DateTime local;
    // Without rules the zone is found by its Olson id. Any failure of this step is reported as an
    // unknown zone.
    if (FAILED(local.SetMinutesSince1601(occurrence_date_minutes + start_offset_minutes, olson_id))) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"Unknown time zone %s", olson_id);
      FRAME_FAIL(E_FAIL);
    }
    DateTime utc;
    FRAME_CHECK_HR(local.GetUTCDateTime(&utc));
    FRAME_CHECK_HR(utc.AppendRFC2445(&id));
  }
  *instance_id = id.Detach();
  FRAME_RETURN();
}
