/*
 * Reads and writes a few appointment properties through MAPI and converts values between Outlook's
 * form and the calendar service's. The functions keep no state; where they have outputs, they set
 * them to a default before any other check. Two of them chain: the LONG read by
 * TryGetResponseStatus is what GetVCalResponseStatusFromOutlookResponseStatus maps. S_FALSE means
 * that there was nothing to read, so a caller must test for S_OK, not merely for success, before
 * it uses an output.
 */
#include "sync/calendar/calendar_translator.h"

#include "mapi_utilities/mapi_defines.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "utilities/core/function_frame.h"
#include "vorlix/calendar/vcalendar_data.h"

HRESULT SetStaticCalendarProps(IMessage* item, CalendarNamedPropTags* tags) {
  FRAME_BEGIN("SetStaticCalendarProps", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(item != nullptr);
  FRAME_CHECK_ARG(tags != nullptr);
  SPropValue values[2]{};
  values[0].ulPropTag = tags->PR_COMMON_SIDE_EFFECTS;
  values[0].Value.l = kStaticCalendarSideEffects;
  values[1].ulPropTag = tags->PR_APPOINTMENT_SEND_MEETING_AS_ICAL;
  values[1].Value.b = 1;
  FRAME_CHECK_HR(ReportExtendedError(&frame_, item, item->SetProps(2, values, nullptr)));
  FRAME_RETURN();
}

HRESULT TryGetResponseStatus(IMessage* item, CalendarNamedPropTags* tags, LONG* status) {
  FRAME_BEGIN("TryGetResponseStatus", TRACE_CAT_CALENDAR);
  if (status != nullptr) *status = kOutlookResponseNone;
  FRAME_CHECK_ARG(item != nullptr);
  FRAME_CHECK_ARG(tags != nullptr);
  FRAME_CHECK_ARG(status != nullptr);
  SizedSPropTagArray<2> columns{
      2, {tags->PR_APPOINTMENT_APPOINTMENT_RESPONSE_STATUS, tags->PR_APPOINTMENT_APPOINTMENT_REPLY_TIME}};
  ULONG count = 0;
  MAPIBufferPtr holder;
  FRAME_CHECK_HR(ReadProperties(&frame_, item, columns.get(), &count, &holder));
  if (count != 2) FRAME_FAIL(E_FAIL);
  const auto* values = static_cast<const SPropValue*>(holder.get());
  // MAPI returns one value for each requested tag, in request order, and marks a missing one with
  // a PT_ERROR tag. That is why presence is decided by comparing tags and not by the count.
  if (values[0].ulPropTag != columns.aulPropTag[0]) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  LONG value = values[0].Value.l;
  const bool has_reply_time = values[1].ulPropTag == columns.aulPropTag[1];
  // For example, a stored 3 (accepted) without a reply time comes out as 5, while 1 (organized) is
  // kept either way.
  if (!has_reply_time && (value == kOutlookResponseTentative || value == kOutlookResponseAccepted ||
                          value == kOutlookResponseDeclined)) {
    value = kOutlookResponseNotResponded;
  }
  *status = value;
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT GetVCalResponseStatusFromOutlookResponseStatus(LONG outlook_status, uint32_t* status) {
  FRAME_BEGIN("GetVCalResponseStatusFromOutlookResponseStatus", TRACE_CAT_CALENDAR);
  if (status != nullptr) *status = VCalAttendeeStatusHelper::kUnknown;
  FRAME_CHECK_ARG(status != nullptr);
  switch (outlook_status) {
    case kOutlookResponseOrganized:
    case kOutlookResponseAccepted:
      *status = 0;  // "accepted"
      break;
    case kOutlookResponseTentative:
      *status = 3;  // "tentative"
      break;
    case kOutlookResponseDeclined:
      *status = 1;  // "declined"
      break;
    case kOutlookResponseNotResponded:
      *status = 2;  // "needsAction"
      break;
    default:
      break;
  }
  FRAME_RETURN();
}

HRESULT TryGetOutlookReminder(const OwnedPtrArray<VCalReminder>* reminders, int32_t* minutes, uint32_t* position) {
  FRAME_BEGIN("TryGetOutlookReminder", TRACE_CAT_CALENDAR);
  if (minutes != nullptr) *minutes = 0;
  if (position != nullptr) *position = 0;
  // An empty list is answered before the output pointers are checked, so in that case null outputs
  // are accepted.
  if (reminders == nullptr || reminders->GetCount() == 0) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  FRAME_CHECK_ARG(minutes != nullptr);
  FRAME_CHECK_ARG(position != nullptr);
  constexpr uint32_t kPopup = 1;
  // Starting at -1 lets a reminder of 0 minutes win, and the strict comparison keeps the earlier
  // of two equals: popups of 10, 30 and 30 minutes give 30 at index 1.
  int32_t best = -1;
  uint32_t best_index = 0;
  for (uint32_t i = 0; i < reminders->GetCount(); ++i) {
    const VCalReminder* reminder = (*reminders)[i];
    if (reminder == nullptr || !reminder->method || reminder->method->value != kPopup) continue;
    if (reminder->minutes > best) {
      best = reminder->minutes;
      best_index = i;
    }
  }
  if (best < 0) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  *minutes = best;
  *position = best_index;
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}
