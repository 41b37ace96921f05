#include "sync/calendar/event_sequence_number.h"

#include "mapi_utilities/mapi_defines.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "utilities/core/function_frame.h"
#include "vorlix/vcalendar_data.h"

HRESULT TranslateEventSequenceNumber(CalendarNamedPropTags* tags, const CalendarEvent* event, IMessage* item) {
  FRAME_BEGIN("VCalEventToOutlook::TranslateSequenceNumber", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(tags != nullptr && event != nullptr && item != nullptr);
  const LONG sequence = static_cast<LONG>(event->sequence);
  bool found = false;
  LONG current = 0;
  FRAME_CHECK_HR(GetPropertyLong(item, tags->PR_APPOINTMENT_APPOINTMENT_SEQUENCE, &found, &current));
  SPropValue values[3]{};
  ULONG count = 0;
  if (!found || current != sequence) {
    values[count].ulPropTag = tags->PR_APPOINTMENT_APPOINTMENT_SEQUENCE;
    values[count++].Value.l = sequence;
    bool has_last = false;
    LONG last = 0;
    FRAME_CHECK_HR(GetPropertyLong(item, tags->PR_APPOINTMENT_APPOINTMENT_LAST_SEQUENCE, &has_last, &last));
    if ((has_last ? last : 0) < sequence) {
      values[count].ulPropTag = tags->PR_APPOINTMENT_APPOINTMENT_LAST_SEQUENCE;
      values[count++].Value.l = sequence;
    }
  }
  values[count].ulPropTag = tags->PR_VORLIX_ORIGINAL_APPOINTMENT_SEQUENCE;
  values[count++].Value.l = sequence;
  FRAME_CHECK_HR(ReportExtendedError(&frame_, item, item->SetProps(count, values, nullptr)));
  FRAME_RETURN();
}
