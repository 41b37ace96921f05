/*
 * Sends one calendar request and times it, and separately screens text meant for a header line;
 * sending does not run that check, so the caller must do so before building the headers.
 */
#include "vorlix/calendar/vcal_request.h"

#include "utilities/usage_stats/usage_stats.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/trace_levels.h"
#include "vorlix/transport/common_connection.h"

HRESULT SendCalendarRequest(CommonConnection* connection, const CalendarRequest& request, MemoryStream** body,
                            char16_t** response_headers, int32_t* auth_status, VDSTATUS* status) {
  // The four outputs are left unwritten here.
  if (connection == nullptr) return HR_INVALID_STATE;
  PerfTracer perf_tracer(TRACE_CAT_CALENDAR);
  const HRESULT hr = connection->ExecuteHttpRequestVersion2(request.verb, request.url, request.account,
                                                            request.headers, request.body, auth_status, status, body,
                                                            response_headers);
  // Reached on failure too, so failed requests also count in the timings.
  if (request.timing_format != nullptr) perf_tracer.TraceTimeTaken(request.timing_format, request.url);
  if (request.usage_stat != nullptr) RecordPerfTracerTimerStat(request.usage_stat, &perf_tracer);
  return hr;
}

HRESULT CheckHeaderValue(const char16_t* value) {
  if (value == nullptr) return E_INVALIDARG;
  for (const char16_t* c = value; *c != 0; ++c) {
    // Refuses tab (0x09) as well; an empty text and units from 0x80 up pass.
    if (*c < 0x20 || *c == 0x7F) return E_INVALIDARG;
  }
  return S_OK;
}
