// The recurrence pattern of an appointment read from its properties.
#include "mapi_utilities/mapi_defines.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/task_memory.h"
#include "sync/calendar/recurrence/outlook_recurrence_pattern.h"
#include "mapi_utilities/sync/sync_defines.h"
#include "utilities/core/function_frame.h"

// Gathers the pattern's three inputs from the message (the all-day flag, the recurrence blob and
// the time zone) and passes them to the overload that builds the pattern. A missing flag counts as
// false, but a missing blob ends in E_FAIL, since there is then nothing to build from.
HRESULT OutlookRecurrencePattern::CreateInstance(IMessage* message, CalendarNamedPropTags* tags,
                                                 OutlookRecurrencePattern** out) {
  FRAME_BEGIN("OutlookRecurrencePattern::CreateInstance", TRACE_CAT_CALENDAR);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(message != nullptr);
  FRAME_CHECK_ARG(tags != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  bool found = false;
  bool all_day = false;
  FRAME_CHECK_HR(GetPropertyBool(message, tags->PR_APPOINTMENT_APPOINTMENT_SUBTYPE, &found, &all_day));
  if (!found) all_day = false;
  SBinaryPtr blob;
  FRAME_CHECK_HR(GetPropertyBinary(message, tags->PR_APPOINTMENT_APPOINTMENT_RECUR, &found, &blob));
  if (!found) FRAME_FAIL(E_FAIL);
  CoTaskMemStringW zone;
  FRAME_CHECK_HR(GetRecurrenceTimeZone(tags, message, zone.Receive()));
  // This only points into blob's buffer, so blob has to live until the call below returns.
  const SBinary bytes{blob.cb, blob.lpb};
  FRAME_CHECK_HR(CreateInstance(all_day, &bytes, zone.get(), out));
  FRAME_RETURN();
}
