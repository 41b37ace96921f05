// The client of the calendar REST API (version 3) for a user's calendars as a
// whole: the calendar list (merged over its pages), creating and updating a
// secondary calendar, and the write-access check. It hands back parsed
// objects beside the auth status and the request status; only
// CheckCalendarAccess turns statuses into HRESULTs. One thread at a time.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "utilities/core/co_task_mem_string.h"
#include "platform/ref_counted.h"
#include "vorlix/calendar/vcalendar_data.h"
#include "vorlix/transport/vdata_login.h"
#include "vorlix/transport/vdata_status.h"

class CommonConnection;

class VCalendarsConnection : public RefCounted {
 public:
  static HRESULT CreateInstance(VorlixLogin* login, VCalendarsConnection** out);
  // A non-empty user agent text is kept and handed with every request.
  static HRESULT CreateInstance(VorlixLogin* login, const char16_t* user_agent, VCalendarsConnection** out);

  // Every calendar of the user over all pages. 0x8007000D when the service
  // hands back the page token that was just sent.
  HRESULT GetCalendars(int32_t* auth_status, VDSTATUS* request_status, CalendarList** list);
  // A secondary calendar holding only the given calendar's summary.
  HRESULT CreateCalendar(const Calendar* calendar, int32_t* auth_status, VDSTATUS* request_status,
                         Calendar** created);
  // The whole calendar, absent members as null.
  HRESULT UpdateCalendar(const Calendar* calendar, int32_t* auth_status, VDSTATUS* request_status,
                         Calendar** updated);
  // True when the user's list holds the calendar (id compared without case)
  // with "writer" or "owner" access.
  HRESULT CheckCalendarAccess(const char16_t* calendar_id, bool* has_access);
  HRESULT CloseConnection();

 private:
  VCalendarsConnection() = default;
  ~VCalendarsConnection() override;

  HRESULT BuildFeedUrlWithQueryParameters(const char16_t* page_token, CoTaskMemStringW* url) const;
  HRESULT BuildInsertUrl(CoTaskMemStringW* url) const;
  HRESULT BuildEditUrl(const char16_t* calendar_id, CoTaskMemStringW* url) const;
  // Sends and, for an authorised OK answer, parses the body as a Calendar.
  HRESULT SendCalendar(const char16_t* verb, const char16_t* url, MemoryStream* body, const char16_t* request_text,
                       const char16_t* parse_text, const char* usage_stat, const char16_t* failure_format,
                       int32_t* auth_status, VDSTATUS* request_status, Calendar** result);

  CommonConnection* connection_ = nullptr;
  CoTaskMemStringW user_email_;
  CoTaskMemStringW request_headers_;
  CoTaskMemStringW extra_user_agent_;
};
