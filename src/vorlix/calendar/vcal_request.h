// What the calendar events and calendar list clients share: their header
// lines, the checks of an If-Match value, and the one timed request form
// both send through.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "vorlix/transport/vdata_status.h"

class CommonConnection;
class MemoryStream;

// The calendar clients' request header lines (the blank before the second
// line break is the service's expected form).
inline constexpr char16_t kCalendarRequestHeaders[] =
    u"X-Redirect-Calendar-Shard: True\r\nContent-Type: application/json \r\n";

// One calendar request through the transport's 2.1 form, timed under the
// Calendar category: the timing line is the format with the URL as its one
// argument, and a non-null statistic name records the time.
struct CalendarRequest {
  const char16_t* verb = nullptr;
  const char16_t* url = nullptr;
  const char16_t* account = nullptr;  // the extra user agent text, or null
  const char16_t* headers = nullptr;
  MemoryStream* body = nullptr;
  const char16_t* timing_format = nullptr;
  const char* usage_stat = nullptr;
};

HRESULT SendCalendarRequest(CommonConnection* connection, const CalendarRequest& request, MemoryStream** body,
                            char16_t** response_headers, int32_t* auth_status, VDSTATUS* status);

// E_INVALIDARG when the text holds a control character (below U+0020, or
// U+007F): such a value would add or split header lines.
HRESULT CheckHeaderValue(const char16_t* value);
