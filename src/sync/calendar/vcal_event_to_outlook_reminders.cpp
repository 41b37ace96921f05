// The reminder step of the event-to-appointment translation: Outlook's one
// reminder (set flag and minutes) from the event's popup reminders, the
// service's reminder list kept beside it, and the signal time at which
// Outlook fires next, keeping a time the user moved when it is still ahead.
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "sync/calendar/calendar_translator.h"
#include "sync/calendar/vcal_event_to_outlook.h"
#include "mapi_utilities/sync/sync_defines.h"
#include "utilities/core/function_frame.h"
#include "platform/memory_stream.h"
#include "utilities/json_parser.h"
#include "utilities/stream_helpers.h"

namespace {

// Clears the value first, so a caller may pass a time that already holds a computed signal and
// have it replaced.
HRESULT SetNoReminderTime(DateTime* time) {
  time->Reset();
  return time->SetMinutesSince1601(kNoReminderSignalMinutes);
}

// start minus the minutes into an unset value.
HRESULT MinutesBefore(const DateTime* start, uint32_t minutes, DateTime* out) {
  // A start of 10:00 with 15 minutes loses 900 seconds and becomes 09:45. The product is 32-bit
  // unsigned, so minutes must not exceed 71,582,788.
  HRESULT hr = out->SetDateTime(start);
  if (SUCCEEDED(hr)) hr = out->SubtractSeconds(minutes * 60);
  return hr;
}

HRESULT IsBefore(const DateTime& first, const DateTime& second, bool* before) {
  return first.OccursBefore(&second, before);
}

// PR_COMMON_REMINDER_SET, _DELTA and _SIGNAL_TIME in one read.
struct ReminderState {
  // A set flag without minutes is treated as no reminder, so code that sees set may use delta
  // without another check. signal has meaning only when has_signal is true.
  bool set = false;
  bool has_delta = false;
  LONG delta = 0;
  bool has_signal = false;
  FILETIME signal{};
};

// MAPI answers in the order of the requested tags and puts an error type into the tag of a
// property it cannot give. Comparing each returned tag with the requested one tells present from
// missing, so a missing property is not a failure.
HRESULT ReadReminderState(FunctionFrame* frame, CalendarNamedPropTags* tags, IMessage* item, ReminderState* state) {
  SizedSPropTagArray<3> columns{
      3, {tags->PR_COMMON_REMINDER_SET, tags->PR_COMMON_REMINDER_DELTA, tags->PR_COMMON_REMINDER_SIGNAL_TIME}};
  ULONG count = 0;
  MAPIBufferPtr holder;
  HRESULT hr = ReadProperties(frame, item, columns.get(), &count, &holder);
  if (FAILED(hr)) return hr;
  if (count != 3) return E_FAIL;
  const auto* values = static_cast<const SPropValue*>(holder.get());
  state->has_delta = values[1].ulPropTag == columns.aulPropTag[1];
  state->set = values[0].ulPropTag == columns.aulPropTag[0] && values[0].Value.b != 0 && state->has_delta;
  if (state->has_delta) state->delta = values[1].Value.l;
  state->has_signal = values[2].ulPropTag == columns.aulPropTag[2];
  if (state->has_signal) state->signal = values[2].Value.ft;
  return S_OK;
}

// Changes the signal time alone; the set flag and the minutes on the item stay as they are.
HRESULT WriteSignalTime(FunctionFrame* frame, CalendarNamedPropTags* tags, IMessage* item, const DateTime& time) {
  FILETIME value{};
  HRESULT hr = time.GetFILETIME(&value);
  if (FAILED(hr)) return hr;
  SPropValue prop = TimePropValue(tags->PR_COMMON_REMINDER_SIGNAL_TIME, value);
  return ReportExtendedError(frame, item, item->SetProps(1, &prop, nullptr));
}

}  // namespace

// The result is S_OK only when a popup reminder was found, so callers test for S_OK and not merely
// for success. minutes is zeroed before the arguments are checked, which leaves 0 after an early
// failure.
HRESULT VCalEventToOutlook::TryGetReminderMinutes(const CalendarEvent* event, int32_t* minutes) {
  FRAME_BEGIN("VCalEventToOutlook::TryGetReminderMinutes", TRACE_CAT_CALENDAR);
  if (minutes != nullptr) *minutes = 0;
  FRAME_CHECK_ARG(event != nullptr && minutes != nullptr);
  const OwnedPtrArray<VCalReminder>* list = event->default_reminders;
  // The default list applies when the event has no reminder data or asks for it. With useDefault
  // false the event's own list wins even when it is empty.
  if (event->reminders && !event->reminders->useDefault) list = &event->reminders->overrides;
  uint32_t position = 0;
  FRAME_CHECK_HR(TryGetOutlookReminder(list, minutes, &position));
  FRAME_RETURN();
}

HRESULT VCalEventToOutlook::TranslateRemindersCommon(CalendarNamedPropTags* tags, SyncNamedPropTags* sync_tags,
                                                     const CalendarEvent* event, IMessage* item) {
  FRAME_BEGIN("VCalEventToOutlook::TranslateRemindersCommon", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(tags != nullptr && sync_tags != nullptr && event != nullptr && item != nullptr);
  int32_t minutes = 0;
  FRAME_CHECK_HR(TryGetReminderMinutes(event, &minutes));
  // Taken at once, because the next checked call replaces the frame's result.
  const bool found = frame_.result() == S_OK;
  SPropValue values[4]{};
  ULONG count = 0;
  // A read-only calendar gets 0 minutes and a cleared flag whatever its reminders say; otherwise a
  // 30 minute popup gives 30 and a set flag.
  values[count++] = LongPropValue(tags->PR_COMMON_REMINDER_DELTA, event->read_only_calendar ? 0 : minutes);
  values[count++] = BoolPropValue(tags->PR_COMMON_REMINDER_SET, !event->read_only_calendar && found);
  DateTime kept;
  // TranslateSingleInstanceReminderSignalTime also writes the signal time and the set flag, so
  // whichever of the two runs last on an item decides them.
  FRAME_CHECK_HR(event->TryGetOutlookReminder(&kept));
  if (frame_.result() == S_OK) {
    FILETIME time{};
    FRAME_CHECK_HR(kept.GetFILETIME(&time));
    values[count++] = TimePropValue(tags->PR_COMMON_REMINDER_SIGNAL_TIME, time);
  }
  // Declared outside the block because the property value only points at this text, which must
  // live until SetProps has run.
  CoTaskMemStringW json;
  if (event->reminders) {
    RefPtr<MemoryStream> stream;
    FRAME_CHECK_HR(JsonParser::BuildJsonFromObject<VCalReminderList>(event->reminders.get(), stream.Receive()));
    FRAME_CHECK_HR(GetStringFromStream(stream.get(), json.Receive()));
    values[count++] = TextPropValue(sync_tags->PR_ALL_VCAL_REMINDERS, json.IsNull() ? u"" : json.get());
  }
  FRAME_CHECK_HR(ReportExtendedError(&frame_, item, item->SetProps(count, values, nullptr)));
  FRAME_RETURN();
}

// Takes start minus the minutes, then corrects it. With a 10:00 start and 15 minutes the signal is
// 09:45. At 09:50 without a kept time it stays 09:45 with the flag on, since the start is still
// ahead; with a kept time of 09:55 it becomes 09:55. At 10:05 without a kept time the flag goes
// off.
HRESULT VCalEventToOutlook::TranslateSingleInstanceReminderSignalTime(bool is_new, CalendarNamedPropTags* tags,
                                                                      const CalendarEvent* event, IMessage* item,
                                                                      const DateTime* now, const DateTime* start) {
  FRAME_BEGIN("VCalEventToOutlook::TranslateSingleInstanceReminderSignalTime", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(tags != nullptr && event != nullptr && item != nullptr && now != nullptr && start != nullptr);
  int32_t minutes = 0;
  FRAME_CHECK_HR(TryGetReminderMinutes(event, &minutes));
  const bool has_popup = frame_.result() == S_OK;
  DateTime signal;
  bool set = false;
  if (!has_popup || event->read_only_calendar) {
    FRAME_CHECK_HR(SetNoReminderTime(&signal));
  } else {
    FRAME_CHECK_HR(MinutesBefore(start, static_cast<uint32_t>(minutes), &signal));
    bool start_past = false;
    FRAME_CHECK_HR(IsBefore(*start, *now, &start_past));
    DateTime kept;
    FRAME_CHECK_HR(event->TryGetOutlookReminder(&kept));
    const bool has_kept = frame_.result() == S_OK;
    if (!has_kept) {
      set = !start_past;
      if (start_past) FRAME_CHECK_HR(SetNoReminderTime(&signal));
    } else {
      bool signal_past = false;
      FRAME_CHECK_HR(IsBefore(signal, *now, &signal_past));
      // The kept time is used only once the computed one has passed; at 09:30 the same event would
      // still signal at 09:45.
      if (signal_past) {
        signal.Reset();
        FRAME_CHECK_HR(signal.SetDateTime(&kept));
      }
      set = true;
      // With a kept time the flag stays on even after the start. A newly created exception that
      // has already begun is the one case turned off again.
      if (is_new && event->originalStartTime && start_past) {
        set = false;
        FRAME_CHECK_HR(SetNoReminderTime(&signal));
      }
    }
  }
  FILETIME time{};
  FRAME_CHECK_HR(signal.GetFILETIME(&time));
  SPropValue values[2] = {TimePropValue(tags->PR_COMMON_REMINDER_SIGNAL_TIME, time),
                          BoolPropValue(tags->PR_COMMON_REMINDER_SET, set)};
  FRAME_CHECK_HR(ReportExtendedError(&frame_, item, item->SetProps(2, values, nullptr)));
  FRAME_RETURN();
}

// Works from what the item holds, not from the event, so the recurrence, the set flag and the
// minutes must be on the item before this call.
HRESULT VCalEventToOutlook::TranslateRecurrenceReminderSignalTime(bool dismissed, IMessage* item,
                                                                  CalendarNamedPropTags* tags, const DateTime* now) {
  FRAME_BEGIN("VCalEventToOutlook::TranslateRecurrenceReminderSignalTime", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(item != nullptr && tags != nullptr && now != nullptr);
  OutlookRecurrencePattern* raw = nullptr;
  FRAME_CHECK_HR(OutlookRecurrencePattern::CreateInstance(item, tags, &raw));
  OwnedPtr<OutlookRecurrencePattern> pattern(raw);
  ReminderState state;
  FRAME_CHECK_HR(ReadReminderState(&frame_, tags, item, &state));
  DateTime old_signal;
  if (state.has_signal) FRAME_CHECK_HR(old_signal.SetFILETIMEUtc(state.signal));
  DateTime no_reminder;
  FRAME_CHECK_HR(SetNoReminderTime(&no_reminder));
  if (!state.set) {
    FRAME_CHECK_HR(WriteSignalTime(&frame_, tags, item, no_reminder));
    FRAME_RETURN();
  }
  DateTime instance;
  uint32_t minutes = 0;
  bool no_more = false;
  FRAME_CHECK_HR(pattern->GetNextRemindingInstanceAfter(static_cast<uint32_t>(state.delta), now, &instance, &minutes,
                                                       &no_more));
  if (no_more) {
    // No occurrence is left to remind of, but a stored signal that was not dismissed stays so that
    // it can still fire.
    if (state.has_signal && !dismissed) FRAME_RETURN();
    FRAME_CHECK_HR(WriteSignalTime(&frame_, tags, item, no_reminder));
    FRAME_RETURN();
  }
  DateTime new_signal;
  FRAME_CHECK_HR(MinutesBefore(&instance, minutes, &new_signal));
  // Say the next signal is 09:45. An undismissed 09:40 stays, while 09:50 gives way to 09:45,
  // unless 09:45 has itself passed. Without a stored signal the new one is written untested.
  if (state.has_signal) {
    bool old_first = false;
    FRAME_CHECK_HR(IsBefore(old_signal, new_signal, &old_first));
    // A signal the user moved (snoozed) before the next reminder stays.
    if (!dismissed && old_first) FRAME_RETURN();
    bool new_past = false;
    FRAME_CHECK_HR(IsBefore(new_signal, *now, &new_past));
    if (new_past) FRAME_RETURN();
  }
  FRAME_CHECK_HR(WriteSignalTime(&frame_, tags, item, new_signal));
  FRAME_RETURN();
}

// Gives false only when the reminder is set and its signal differs from the time computed from the
// item. For a 10:00 start and 15 minutes, a stored 09:45 gives true and a moved 09:55 gives false.
// The times, rule and minutes are read from the item, so ask before a translation changes them.
HRESULT VCalEventToOutlook::IsReminderDismissed(CalendarNamedPropTags* tags, IMessage* item, bool* dismissed) {
  FRAME_BEGIN("VCalEventToOutlook::IsReminderDismissed", TRACE_CAT_CALENDAR);
  if (dismissed != nullptr) *dismissed = true;
  FRAME_CHECK_ARG(tags != nullptr && item != nullptr && dismissed != nullptr);
  ReminderState state;
  FRAME_CHECK_HR(ReadReminderState(&frame_, tags, item, &state));
  if (!state.set || !state.has_signal) FRAME_RETURN();
  DateTime signal;
  FRAME_CHECK_HR(signal.SetFILETIMEUtc(state.signal));
  bool found = false;
  bool all_day = false;
  FRAME_CHECK_HR(GetPropertyBool(item, tags->PR_APPOINTMENT_APPOINTMENT_SUBTYPE, &found, &all_day));
  if (!found) all_day = false;
  SBinaryPtr blob;
  FRAME_CHECK_HR(GetPropertyBinary(item, tags->PR_APPOINTMENT_APPOINTMENT_RECUR, &found, &blob));
  DateTime expected;
  if (found) {
    CoTaskMemStringW zone;
    FRAME_CHECK_HR(GetRecurrenceTimeZone(tags, item, zone.Receive()));
    SBinary bytes{blob.cb, blob.lpb};
    OutlookRecurrencePattern* raw = nullptr;
    FRAME_CHECK_HR(OutlookRecurrencePattern::CreateInstance(all_day, &bytes, zone.get(), &raw));
    OwnedPtr<OutlookRecurrencePattern> pattern(raw);
    DateTime instance;
    uint32_t minutes = 0;
    bool no_more = false;
    // The search starts at the stored signal, not at the present time, to find the occurrence to
    // measure that signal against.
    FRAME_CHECK_HR(pattern->GetNextRemindingInstanceAfter(static_cast<uint32_t>(state.delta), &signal, &instance,
                                                         &minutes, &no_more));
    if (no_more) FRAME_RETURN();
    FRAME_CHECK_HR(MinutesBefore(&instance, minutes, &expected));
  } else {
    FILETIME start_time{};
    FRAME_CHECK_HR(GetPropertyTime(item, tags->PR_APPOINTMENT_APPOINTMENT_START_WHOLE, &start_time));
    DateTime start;
    FRAME_CHECK_HR(start.SetFILETIMEUtc(start_time));
    FRAME_CHECK_HR(MinutesBefore(&start, static_cast<uint32_t>(state.delta), &expected));
  }
  bool equal = false;
  FRAME_CHECK_HR(expected.IsEqualTo(&signal, &equal));
  *dismissed = equal;
  FRAME_RETURN();
}
