// The client of the calendar REST API (version 3) for the events of one
// user's calendars. Every request reaches the service through the common
// connection and comes back as a ResponseData record that the caller
// inspects: an HTTP status never becomes a failing HRESULT; a failure means
// the request could not be built or sent. Paging through a query is kept in
// an IterationData record that the caller owns. One thread at a time.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "platform/memory_stream.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"
#include "platform/ref_counted.h"
#include "utilities/date_time.h"
#include "vorlix/transport/page_token_history.h"
#include "vorlix/calendar/vcalendar_data.h"
#include "vorlix/transport/vdata_login.h"
#include "vorlix/transport/vdata_status.h"

class CommonConnection;
class ZoneRules;

// Events asked for per page of a query.
inline constexpr uint32_t kCalendarPageSize = 1000;

class VCalConnection : public RefCounted {
 public:
  struct IterationData {
    CoTaskMemStringW updatedMin;
    DateTime timeMin;
    DateTime timeMax;
    CoTaskMemStringW iCalUID;
    bool showDeleted = false;
    CoTaskMemStringW nextPageToken;
    // Every token of this listing, so that a service that hands one back
    // ends the listing with an error instead of looping.
    PageTokenHistory seenPageTokens;

    // E_FAIL unless the record is fresh; copies the texts (null leaves the
    // member empty) and sets showDeleted.
    HRESULT Initialize(const char16_t* updated_min, const char16_t* ical_uid, bool show_deleted);
    // Null or empty empties the member.
    HRESULT SetNextPageToken(const char16_t* token);
  };

  struct ResponseData {
    int32_t auth_status = 0;
    VDSTATUS request_status = 15;
    CoTaskMemStringW response_headers;
    RefPtr<MemoryStream> response_body;

    static HRESULT CreateInstance(int32_t auth_status, ResponseData** out);
    HRESULT SetResponseData(VDSTATUS status, const char16_t* headers, MemoryStream* body);
    void TraceResponse(unsigned level, const char16_t* operation, const char16_t* id) const;
  };

  // The user agent text is not used.
  static HRESULT CreateInstanceWithUserAgent(VorlixLogin* login, const char16_t* user_agent, VCalConnection** out);
  // A non-empty user agent text is required and kept as the extra user
  // agent text handed with every request.
  static HRESULT CreateInstance(VorlixLogin* login, const char16_t* user_agent, VCalConnection** out);

  // Access to "primary" or the given calendar: false on an auth failure and
  // on 404, 401 (after the transport's re-authorisation) and 403.
  HRESULT CheckAccess(bool* has_access);
  HRESULT CheckAccess(const char16_t* calendar_id, bool* has_access);
  HRESULT GetUserAuth(int32_t* auth_status, VDSTATUS* request_status);
  HRESULT GetUserAuth(const char16_t* calendar_id, int32_t* auth_status, VDSTATUS* request_status);

  // Paging: S_OK while a further page exists, S_FALSE for the last page and
  // for a failed request (the response tells which). 0x8007000D when the
  // service hands back the page token that was just sent (the paging would
  // never end); nothing is handed out then.
  HRESULT TryGetEntriesByUpdateMinStart(const char16_t* calendar_id, const char16_t* updated_min,
                                        IterationData* iteration, OwnedPtr<ResponseData>* response);
  HRESULT TryGetEntriesNext(const char16_t* calendar_id, IterationData* iteration,
                            OwnedPtr<ResponseData>* response);
  // The first page only (at most 1000 events); further pages are traced.
  HRESULT GetEntriesByICalUid(const char16_t* calendar_id, const char16_t* ical_uid,
                              OwnedPtr<ResponseData>* response);
  HRESULT TryGetExceptionFromEvent(const char16_t* calendar_id, const CalendarEvent* exception_event,
                                   OwnedPtr<ResponseData>* response);
  HRESULT GetEntry(const char16_t* calendar_id, const char16_t* event_id, OwnedPtr<ResponseData>* response);
  HRESULT CreateEntry(const char16_t* calendar_id, const CalendarEvent* event, OwnedPtr<ResponseData>* response);
  // With the event's etag in "If-Match" (E_INVALIDARG and nothing sent for
  // an etag holding a control character).
  HRESULT UpdateEntry(const char16_t* calendar_id, const CalendarEvent* event, OwnedPtr<ResponseData>* response);
  HRESULT DeclineEntry(const char16_t* calendar_id, const char16_t* event_id, OwnedPtr<ResponseData>* response);
  HRESULT DeleteEntry(const char16_t* calendar_id, const char16_t* event_id, OwnedPtr<ResponseData>* response);

  // E_FAIL unless the response is authorised, OK and has a body.
  static HRESULT GetCalendarFeed(const ResponseData* response, CalendarFeed** feed);
  static HRESULT GetCalendarEvent(const ResponseData* response, CalendarEvent** event);

  // "<event id>_<date>" for an all-day occurrence at offset 0, else
  // "<event id>_<UTC date-time>Z" of the local occurrence time in the zone,
  // by the series' own zone rules when given (they name the same zone).
  static HRESULT BuildInstanceId(bool all_day, const char16_t* event_id, int32_t start_offset_minutes,
                                 int32_t occurrence_date_minutes, const char16_t* olson_id, char16_t** instance_id,
                                 const ZoneRules* rules = nullptr);

  HRESULT CloseConnection();
  HRESULT UpdateSessionId(const char16_t* session_id);
  HRESULT TryGetSessionId(char16_t** session_id);

 private:
  VCalConnection() = default;
  ~VCalConnection() override;

  HRESULT BuildCalendarFeedUrl(const char16_t* calendar_id, CoTaskMemStringW* url) const;
  HRESULT BuildEventCreateUrl(const char16_t* calendar_id, CoTaskMemStringW* url) const;
  HRESULT BuildEventImportUrl(const char16_t* calendar_id, CoTaskMemStringW* url) const;
  HRESULT BuildEventEditUrl(const char16_t* calendar_id, const char16_t* event_id, CoTaskMemStringW* url) const;
  HRESULT BuildInstanceEventFeedUrl(const char16_t* calendar_id, const char16_t* recurring_event_id,
                                    const char16_t* original_start, CoTaskMemStringW* url) const;
  HRESULT BuildFeedUrlWithQueryParameters(const char16_t* calendar_id, const IterationData* iteration,
                                          uint32_t page_size, CoTaskMemStringW* url) const;
  HRESULT GetEntries(const char16_t* calendar_id, uint32_t page_size, const IterationData* iteration,
                     OwnedPtr<ResponseData>* response);
  static HRESULT TryGetNextPageToken(const ResponseData* response, char16_t** token);
  HRESULT UpdateEntryInternal(const char16_t* calendar_id, const char16_t* event_id, const char16_t* etag,
                              MemoryStream* body, bool send_notifications, bool patch,
                              OwnedPtr<ResponseData>* response);
  // Sends and makes the response record; the levels are those of an auth
  // failure, a failing status (and of a missing event) and of success.
  struct TraceLevels {
    unsigned auth_failure;
    unsigned failure;
    unsigned not_found;
    const char16_t* auth_failure_name;  // null: the traced name
  };
  HRESULT Send(const char16_t* verb, const char16_t* url, const char16_t* headers, MemoryStream* body,
               const char16_t* timing_format, const char* usage_stat, const char16_t* traced_name,
               const TraceLevels& levels, OwnedPtr<ResponseData>* response);
  HRESULT InitializeClient(VorlixLogin* login);

  CommonConnection* connection_ = nullptr;
  CoTaskMemStringW user_email_;
  CoTaskMemStringW encoded_user_email_;
  CoTaskMemStringW request_headers_;
  CoTaskMemStringW extra_user_agent_;
};
