// The time step of the event-to-appointment translation: start, end and
// all-day flag in UTC, clip times, display and recurrence zones, the
// recurrence blob of a series (written only when its main pattern changed,
// which also drops the item's exception attachments), the recurrence flags,
// and the master's record of one exception item.
#include <memory>

#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/wide_text.h"
#include "sync/calendar/vcal_event_to_outlook.h"
#include "mapi_utilities/sync/sync_defines.h"
#include "utilities/core/byte_buffer.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/wintz.h"

namespace {

// Only the master of a series carries recurrence lines; an exception is recognised by its
// originalStartTime instead.
bool EventRecurs(const CalendarEvent* event) { return event->recurrence.GetCount() != 0; }
bool IsEmptyText(const char16_t* text) { return text == nullptr || text[0] == u'\0'; }

// The zone of a rule: its DTSTART's, else the default it was parsed with.
const char16_t* RuleZone(const VCalRecurrencePattern* rule, const char16_t* fallback) {
  return !IsEmptyText(rule->dtstart_zone_id.get()) ? rule->dtstart_zone_id.get() : fallback;
}

// Both ends must be dates without a time; a rule with one timed end counts as timed.
bool RuleIsAllDay(const VCalRecurrencePattern* rule) {
  return rule->dtstart.kind() == DateTime::kDateOnly && rule->dtend.kind() == DateTime::kDateOnly;
}

// Used when a series gets a new pattern and when an event does not recur, the two cases in which
// stored exceptions have nothing left to belong to.
HRESULT DeleteAllExceptionAttachments(IMessage* item, CalendarNamedPropTags* tags) {
  ExceptionAttachmentManager* raw = nullptr;
  HRESULT hr = ExceptionAttachmentManager::CreateInstance(item, tags, &raw);
  if (FAILED(hr)) return hr;
  OwnedPtr<ExceptionAttachmentManager> manager(raw);
  return manager->DeleteAllExceptions();
}

}  // namespace

// Converts both ends to UTC, writes every property that repeats them, and hands the UTC values
// back for the clip times. The outputs are cleared before the inputs are read, so they must not be
// the same objects as start and end.
HRESULT VCalEventToOutlook::WriteStartEndTime(IMessage* item, CalendarNamedPropTags* tags, const char16_t* time_zone,
                                              const DateTime* start, const DateTime* end, DateTime* utc_start,
                                              DateTime* utc_end) {
  FRAME_BEGIN("VCalEventToOutlook::WriteStartEndTime", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(item != nullptr && tags != nullptr && time_zone != nullptr && start != nullptr && end != nullptr);
  FRAME_CHECK_ARG(utc_start != nullptr && utc_end != nullptr);
  utc_start->Reset();
  utc_end->Reset();
  // Decided from the values as passed in, before the conversion, because the UTC results need not
  // be plain dates any more. One timed end is enough to make the event timed.
  const bool all_day = start->kind() == DateTime::kDateOnly && end->kind() == DateTime::kDateOnly;
  FRAME_CHECK_HR(start->GetDateTimeInUTCTime(time_zone, utc_start));
  FRAME_CHECK_HR(end->GetDateTimeInUTCTime(time_zone, utc_end));
  int32_t start_minutes = 0;
  int32_t end_minutes = 0;
  // Whole minutes are subtracted to get the duration: 09:00 to 10:30 gives 90.
  FRAME_CHECK_HR(utc_start->GetMinutesSince1601(&start_minutes));
  FRAME_CHECK_HR(utc_end->GetMinutesSince1601(&end_minutes));
  FILETIME start_time{};
  FILETIME end_time{};
  FRAME_CHECK_HR(utc_start->GetFILETIME(&start_time));
  FRAME_CHECK_HR(utc_end->GetFILETIME(&end_time));
  // Outlook keeps the same moment under several tags, so the start goes into four properties and
  // the end into three; writing them in one call keeps them in step. The reminder time here is the
  // event's start, not the moment the reminder fires. The array size and the count given to
  // SetProps must change together.
  SPropValue values[9] = {
      LongPropValue(tags->PR_APPOINTMENT_APPOINTMENT_DURATION, end_minutes - start_minutes),
      TimePropValue(tags->PR_COMMON_COMMON_START, start_time),
      TimePropValue(tags->PR_APPOINTMENT_APPOINTMENT_START_WHOLE, start_time),
      TimePropValue(PR_START_DATE, start_time),
      TimePropValue(tags->PR_COMMON_COMMON_END, end_time),
      TimePropValue(tags->PR_APPOINTMENT_APPOINTMENT_END_WHOLE, end_time),
      TimePropValue(PR_END_DATE, end_time),
      TimePropValue(tags->PR_COMMON_REMINDER_TIME, start_time),
      BoolPropValue(tags->PR_APPOINTMENT_APPOINTMENT_SUBTYPE, all_day),
  };
  FRAME_CHECK_HR(ReportExtendedError(&frame_, item, item->SetProps(9, values, nullptr)));
  FRAME_RETURN();
}

// Stores the times without converting them, so callers pass values that are ready to store: the
// event's own UTC start and end for a single event, the bounds of the whole series for a recurring
// one.
HRESULT VCalEventToOutlook::WriteClipStartEndTime(IMessage* item, CalendarNamedPropTags* tags, const DateTime* start,
                                                  const DateTime* end) {
  FRAME_BEGIN("VCalEventToOutlook::WriteClipStartEndTime", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(item != nullptr && tags != nullptr && start != nullptr && end != nullptr);
  FILETIME start_time{};
  FILETIME end_time{};
  FRAME_CHECK_HR(start->GetFILETIME(&start_time));
  FRAME_CHECK_HR(end->GetFILETIME(&end_time));
  SPropValue values[2] = {TimePropValue(tags->PR_APPOINTMENT_CLIP_START, start_time),
                          TimePropValue(tags->PR_APPOINTMENT_CLIP_END, end_time)};
  FRAME_CHECK_HR(ReportExtendedError(&frame_, item, item->SetProps(2, values, nullptr)));
  FRAME_RETURN();
}

// Handles an event by its own start and end, without looking at a recurrence. A missing start
// fails. With no end, a start at 00:00 on Monday ends at 00:00 on Tuesday, while a start at 14:00
// fails because no length can be assumed.
HRESULT VCalEventToOutlook::TranslateTime(DateTime* utc_start, DateTime* utc_end) {
  FRAME_BEGIN("VCalEventToOutlook::TranslateTime", TRACE_CAT_CALENDAR);
  if (!event_->start || event_->start->exact.unset()) FRAME_FAIL(E_FAIL);
  DateTime start;
  FRAME_CHECK_HR(start.SetDateTime(&event_->start->exact));
  DateTime end;
  if (event_->end && !event_->end->exact.unset()) {
    FRAME_CHECK_HR(end.SetDateTime(&event_->end->exact));
  } else {
    // Without an end only an event starting at midnight makes sense: one day.
    bool midnight = false;
    FRAME_CHECK_HR(start.IsMidnight(&midnight));
    if (!midnight) FRAME_FAIL(E_FAIL);
    FRAME_CHECK_HR(end.SetDateTime(&start));
    FRAME_CHECK_HR(end.AddDays());
  }
  FRAME_CHECK_HR(WriteStartEndTime(item_.get(), calendar_tags_.get(), time_zone_.get(), &start, &end, utc_start,
                                   utc_end));
  // Must follow WriteStartEndTime, which fills the two UTC values used here.
  FRAME_CHECK_HR(WriteClipStartEndTime(item_.get(), calendar_tags_.get(), utc_start, utc_end));
  FRAME_RETURN();
}

namespace {

// A display definition of the zone into the next free value; nothing when
// the tables do not know the zone.
HRESULT AddZoneDefinition(bool recurrence, const char16_t* zone, ULONG tag, SPropValue* value, ULONG* count,
                          std::unique_ptr<BYTE[]>* holder) {
  // S_FALSE leaves count unchanged, so the caller's next definition goes into the same slot and
  // the array has no gaps.
  if (IsEmptyText(zone)) return S_FALSE;
  BYTE* bytes = nullptr;
  uint32_t size = 0;
  const HRESULT hr = WinTZ::TryGetOutlookTZDefinition(recurrence, zone, &bytes, &size);
  if (FAILED(hr) || hr == S_FALSE) return hr;
  // The holder takes over the bytes while the property value only points at them, so the holder
  // must outlive the SetProps call.
  holder->reset(bytes);
  value->ulPropTag = tag;
  value->Value.bin.cb = size;
  value->Value.bin.lpb = bytes;
  ++*count;
  return S_OK;
}

}  // namespace

// Picks the display zones by falling back step by step. An event with a start zone, no end zone
// and no rule shows both ends in the start zone. For a series the rule's zone is needed, so
// rule_pattern_ must have been set by TranslateRecurrenceAll before this runs.
HRESULT VCalEventToOutlook::TranslateStartEndTimeZone() {
  FRAME_BEGIN("VCalEventToOutlook::TranslateStartEndTimeZone", TRACE_CAT_CALENDAR);
  const char16_t* start_zone = event_->GetStartTimeZone();
  const char16_t* end_zone = event_->GetEndTimeZone();
  // The kept zones count only when the event names no start zone, and then they are taken as a
  // pair: the kept end zone replaces the event's, even if it is missing.
  if (IsEmptyText(start_zone)) {
    const char16_t* kept = nullptr;
    FRAME_CHECK_HR(event_->TryGetExtendedProperty(kStartDisplayTimeZoneKey, &kept));
    if (!IsEmptyText(kept)) {
      start_zone = kept;
      const char16_t* kept_end = nullptr;
      FRAME_CHECK_HR(event_->TryGetExtendedProperty(kEndDisplayTimeZoneKey, &kept_end));
      end_zone = kept_end;
    }
  }
  // The rule's zone replaces any start zone found so far, but the end zone only when there is
  // none.
  if (rule_pattern_) {
    const char16_t* rule_zone = RuleZone(rule_pattern_.get(), time_zone_.get());
    start_zone = rule_zone;
    if (IsEmptyText(end_zone)) end_zone = rule_zone;
  }
  // The start is settled first, because an end without a zone takes over the start's.
  if (IsEmptyText(start_zone)) start_zone = time_zone_.get();
  if (IsEmptyText(end_zone)) end_zone = start_zone;
  SPropValue values[2]{};
  ULONG count = 0;
  std::unique_ptr<BYTE[]> start_bytes;
  std::unique_ptr<BYTE[]> end_bytes;
  FRAME_CHECK_HR(AddZoneDefinition(false, start_zone,
                                   calendar_tags_->PR_APPOINTMENT_TIMEZONE_DEFINITION_START_DISPLAY, &values[count],
                                   &count, &start_bytes));
  FRAME_CHECK_HR(AddZoneDefinition(false, end_zone, calendar_tags_->PR_APPOINTMENT_TIMEZONE_DEFINITION_END_DISPLAY,
                                   &values[count], &count, &end_bytes));
  // Neither zone is known to the tables. That is not an error, so the frame's result, which can be
  // S_FALSE here, is set back to S_OK. If only one zone is known, that one is written alone.
  if (count == 0) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"No time zone definition for %s; display zones left out.", start_zone);
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(ReportExtendedError(&frame_, item_.get(), item_->SetProps(count, values, nullptr)));
  FRAME_RETURN();
}

// Collects up to three independent descriptions of the zone: the definition, the TZI structure and
// the Windows label. Each is added only when the tables have it, so a zone known to one lookup
// still gets that part written.
HRESULT VCalEventToOutlook::TranslateRecurrenceTimeZone(const char16_t* zone) {
  FRAME_BEGIN("VCalEventToOutlook::TranslateRecurrenceTimeZone", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(zone != nullptr);
  SPropValue values[3]{};
  ULONG count = 0;
  std::unique_ptr<BYTE[]> definition;
  FRAME_CHECK_HR(AddZoneDefinition(true, zone, calendar_tags_->PR_APPOINTMENT_TIMEZONE_DEFINITION_RECUR,
                                   &values[count], &count, &definition));
  // Stays at function level because the property value points straight at it until SetProps has
  // run; the same holds for label below.
  TZI tzi{};
  FRAME_CHECK_HR(WinTZ::TryGetOutlookTZI(zone, &tzi));
  if (frame_.result() == S_OK) {
    values[count].ulPropTag = calendar_tags_->PR_APPOINTMENT_TIMEZONE_STRUCT;
    values[count].Value.bin.cb = sizeof(TZI);
    values[count].Value.bin.lpb = reinterpret_cast<BYTE*>(&tzi);
    ++count;
  }
  CoTaskMemStringW label;
  FRAME_CHECK_HR(WinTZ::TryGetWindowsLabel(zone, label.Receive()));
  if (frame_.result() == S_OK && !label.IsNull()) {
    values[count++] = TextPropValue(calendar_tags_->PR_APPOINTMENT_TIMEZONE_DESCRIPTION, label.get());
  }
  if (count == 0) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"No time zone data for %s; recurrence zone left out.", zone);
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(ReportExtendedError(&frame_, item_.get(), item_->SetProps(count, values, nullptr)));
  FRAME_RETURN();
}

// The order matters. The comparison reads the item's old blob, all-day flag and zone, so it must
// come before the writes that replace them. The rule, the Outlook pattern and pattern_updated_
// stay in members for later steps, such as TranslateStartEndTimeZone.
HRESULT VCalEventToOutlook::TranslateRecurrenceAll() {
  FRAME_BEGIN("VCalEventToOutlook::TranslateRecurrenceAll", TRACE_CAT_CALENDAR);
  IMessage* item = item_.get();
  CalendarNamedPropTags* tags = calendar_tags_.get();
  CoTaskMemStringW text;
  FRAME_CHECK_HR(event_->GetRecurrenceString(&text));
  VCalRecurrencePattern* rule = nullptr;
  FRAME_CHECK_HR(VCalRecurrencePattern::CreateInstance(text.get(), time_zone_.get(), &rule));
  rule_pattern_.Reset(rule);
  bool equal = false;
  FRAME_CHECK_HR(IsRecurrencePatternEqual(item, tags, rule, &equal));
  pattern_updated_ = !equal;
  OutlookRecurrencePattern* outlook = nullptr;
  // Built even when nothing changed, because the clip times below are taken from it.
  FRAME_CHECK_HR(OutlookRecurrencePattern::CreateInstance(rule, &outlook));
  outlook_pattern_.Reset(outlook);
  // An unchanged pattern keeps its stored blob, and with it the exceptions recorded there; writing
  // a blob made from the rule alone would lose them.
  if (pattern_updated_) {
    ByteBuffer blob;
    FRAME_CHECK_HR(outlook->ConvertToBinary(&blob));
    SPropValue values[2]{};
    values[0].ulPropTag = tags->PR_APPOINTMENT_APPOINTMENT_RECUR;
    values[0].Value.bin.cb = static_cast<ULONG>(blob.GetSize());
    values[0].Value.bin.lpb = const_cast<BYTE*>(blob.GetData());
    values[1] = LongPropValue(tags->PR_APPOINTMENT_RECURRENCE_TYPE, static_cast<LONG>(outlook->recurrence_type));
    FRAME_CHECK_HR(ReportExtendedError(&frame_, item, item->SetProps(2, values, nullptr)));
  }
  DateTime start;
  DateTime end;
  FRAME_CHECK_HR(rule->dtstart.GetUTCDateTime(&start));
  FRAME_CHECK_HR(rule->dtend.GetUTCDateTime(&end));
  DateTime utc_start;
  DateTime utc_end;
  // The item's own start and end are those of the rule's DTSTART and DTEND, not of the whole
  // series.
  FRAME_CHECK_HR(WriteStartEndTime(item, tags, time_zone_.get(), &start, &end, &utc_start, &utc_end));
  DateTime series_start;
  DateTime series_end;
  // The clip range covers the whole series, from its start date to its end date, unlike the single
  // occurrence written above.
  FRAME_CHECK_HR(outlook->GetRecurrenceStartEndDate(&series_start, &series_end));
  FRAME_CHECK_HR(WriteClipStartEndTime(item, tags, &series_start, &series_end));
  FRAME_CHECK_HR(TranslateRecurrenceTimeZone(RuleZone(rule, time_zone_.get())));
  // Exceptions of the old pattern do not fit the new one; the download
  // writes the service's exceptions afterwards.
  if (pattern_updated_) FRAME_CHECK_HR(DeleteAllExceptionAttachments(item, tags));
  FRAME_RETURN();
}

// Runs through the cheap differences first and parses the blob only when all-day flag and zone
// agree. equal starts as false, so each early return means changed and makes
// TranslateRecurrenceAll rewrite the blob.
HRESULT VCalEventToOutlook::IsRecurrencePatternEqual(IMessage* item, CalendarNamedPropTags* tags,
                                                     const VCalRecurrencePattern* rule, bool* equal) {
  FRAME_BEGIN("VCalEventToOutlook::IsRecurrencePatternEqual", TRACE_CAT_CALENDAR);
  if (equal != nullptr) *equal = false;
  FRAME_CHECK_ARG(item != nullptr && tags != nullptr && rule != nullptr && equal != nullptr);
  bool found = false;
  SBinaryPtr blob;
  FRAME_CHECK_HR(GetPropertyBinary(item, tags->PR_APPOINTMENT_APPOINTMENT_RECUR, &found, &blob));
  if (!found) FRAME_RETURN();
  bool all_day = false;
  FRAME_CHECK_HR(GetPropertyBool(item, tags->PR_APPOINTMENT_APPOINTMENT_SUBTYPE, &found, &all_day));
  if (!found) all_day = false;
  if (all_day != RuleIsAllDay(rule)) FRAME_RETURN();
  CoTaskMemStringW zone;
  FRAME_CHECK_HR(GetRecurrenceTimeZone(tags, item, zone.Receive()));
  // No fallback zone is given, so a rule whose DTSTART names no zone counts as changed.
  const char16_t* rule_zone = RuleZone(rule, nullptr);
  if (rule_zone == nullptr || WideCompareNoCase(zone.get(), rule_zone) != 0) FRAME_RETURN();
  SBinary bytes{blob.cb, blob.lpb};
  OutlookRecurrencePattern* parsed = nullptr;
  // The result is tested by hand and not through the frame's check, since a failed parse must lead
  // to a rewrite and not end the translation.
  const HRESULT parse = OutlookRecurrencePattern::CreateInstance(all_day, &bytes, zone.get(), &parsed);
  if (FAILED(parse)) {
    // A blob that no longer reads is replaced by the service's pattern.
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Unreadable recurrence blob (0x%x); it is rewritten.",
                static_cast<unsigned>(parse));
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  OwnedPtr<OutlookRecurrencePattern> existing(parsed);
  OutlookRecurrencePattern* made = nullptr;
  // The rule is turned into the same type as the stored blob, so that like is compared with like.
  // Only the main pattern is compared; exceptions in the stored blob do not make it differ.
  FRAME_CHECK_HR(OutlookRecurrencePattern::CreateInstance(rule, &made));
  OwnedPtr<OutlookRecurrencePattern> from_rule(made);
  FRAME_CHECK_HR(existing->IsMainRecurrencePatternEqualTo(from_rule.get(), equal));
  FRAME_RETURN();
}

// Compares in UTC, reading event times in the zone of the master's recurrence. An item at 08:00 to
// 09:00 UTC equals an event at 10:00 to 11:00 in a zone two hours ahead. Both ends must match.
HRESULT VCalEventToOutlook::CompareVCalToOutlookEventTimes(CalendarNamedPropTags* tags, IMessage* master,
                                                           IMessage* item, const CalendarEvent* event, bool* equal) {
  FRAME_BEGIN("VCalEventToOutlook::CompareVCalToOutlookEventTimes", TRACE_CAT_CALENDAR);
  if (equal != nullptr) *equal = false;
  FRAME_CHECK_ARG(tags != nullptr && master != nullptr && item != nullptr && event != nullptr && equal != nullptr);
  FRAME_CHECK_ARG(event->start && !event->start->exact.unset());
  FILETIME item_start{};
  FILETIME item_end{};
  FRAME_CHECK_HR(GetPropertyTime(item, tags->PR_APPOINTMENT_APPOINTMENT_START_WHOLE, &item_start));
  FRAME_CHECK_HR(GetPropertyTime(item, tags->PR_APPOINTMENT_APPOINTMENT_END_WHOLE, &item_end));
  DateTime outlook_start;
  DateTime outlook_end;
  FRAME_CHECK_HR(outlook_start.SetFILETIMEUtc(item_start));
  FRAME_CHECK_HR(outlook_end.SetFILETIMEUtc(item_end));
  CoTaskMemStringW zone;
  FRAME_CHECK_HR(GetRecurrenceTimeZone(tags, master, zone.Receive()));
  DateTime event_start;
  DateTime event_end;
  FRAME_CHECK_HR(event->start->exact.GetDateTimeInUTCTime(zone.get(), &event_start));
  // Without an end the start stands in for it, so the times are equal only if the item ends when
  // it starts.
  const DateTime* end = event->end && !event->end->exact.unset() ? &event->end->exact : &event->start->exact;
  FRAME_CHECK_HR(end->GetDateTimeInUTCTime(zone.get(), &event_end));
  bool start_equal = false;
  bool end_equal = false;
  FRAME_CHECK_HR(event_start.IsEqualTo(&outlook_start, &start_equal));
  FRAME_CHECK_HR(event_end.IsEqualTo(&outlook_end, &end_equal));
  *equal = start_equal && end_equal;
  FRAME_RETURN();
}

// Sets the flags for three kinds of item. A master is recurring and its meeting is recurring; an
// exception is not recurring itself, but its meeting is recurring and marked as an exception; a
// single event has all three flags false.
HRESULT VCalEventToOutlook::TranslateRecurrenceProperties(CalendarNamedPropTags* tags, SyncNamedPropTags* sync_tags,
                                                          const CalendarEvent* event, IMessage* item) {
  FRAME_BEGIN("VCalEventToOutlook::TranslateRecurrenceProperties", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(tags != nullptr && sync_tags != nullptr && event != nullptr && item != nullptr);
  const bool recurring = EventRecurs(event);
  const bool exception = static_cast<bool>(event->originalStartTime);
  SPropValue values[5]{};
  ULONG count = 0;
  // An item that used to be a series may still hold a blob and exception attachments. Both are
  // removed so that it does not go on looking like one. Exceptions come through here too, as they
  // have no recurrence lines.
  if (!recurring) {
    FRAME_CHECK_HR(DeleteOneProperty(item, tags->PR_APPOINTMENT_APPOINTMENT_RECUR));
    FRAME_CHECK_HR(DeleteAllExceptionAttachments(item, tags));
    values[count++] = LongPropValue(tags->PR_APPOINTMENT_RECURRENCE_TYPE, 0);
  }
  values[count++] = BoolPropValue(tags->PR_APPOINTMENT_RECURRING, recurring);
  values[count++] = BoolPropValue(tags->PR_MEETING_IS_RECURRING, recurring || exception);
  values[count++] = BoolPropValue(tags->PR_MEETING_IS_EXCEPTION, exception);
  CoTaskMemStringW original;
  if (exception) {
    FRAME_CHECK_HR(event->originalStartTime->exact.GetRFC3339(&original));
    values[count++] = TextPropValue(sync_tags->PR_ORIGINAL_INSTANCE_DATETIME, original.get());
  } else {
    // Removes the text left from a time when the item was an exception, so that it is not tied to
    // an old occurrence.
    FRAME_CHECK_HR(DeleteOneProperty(item, sync_tags->PR_ORIGINAL_INSTANCE_DATETIME));
  }
  FRAME_CHECK_HR(ReportExtendedError(&frame_, item, item->SetProps(count, values, nullptr)));
  FRAME_RETURN();
}

// Reads the exception item and enters it into the pattern object passed in. No property of the
// master is set here, so the changed pattern still has to be stored by the caller.
HRESULT VCalEventToOutlook::UpdateExceptionInfo(CalendarNamedPropTags* tags, OutlookRecurrencePattern* pattern,
                                                IMessage* master, IMessage* item) {
  FRAME_BEGIN("VCalEventToOutlook::UpdateExceptionInfo", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(tags != nullptr && pattern != nullptr && master != nullptr && item != nullptr);
  // The names index both the requested tags and the returned values, so their order must match the
  // columns list below.
  enum { kState, kDelta, kSet, kBusy, kSubtype, kReplace, kStart, kEnd, kSubject, kLocation, kCount };
  SizedSPropTagArray<kCount> columns{
      kCount,
      {tags->PR_APPOINTMENT_STATE_FLAGS, tags->PR_COMMON_REMINDER_DELTA, tags->PR_COMMON_REMINDER_SET,
       tags->PR_APPOINTMENT_BUSY_STATUS, tags->PR_APPOINTMENT_APPOINTMENT_SUBTYPE,
       tags->PR_APPOINTMENT_EXCEPTION_REPLACE_TIME, tags->PR_APPOINTMENT_APPOINTMENT_START_WHOLE,
       tags->PR_APPOINTMENT_APPOINTMENT_END_WHOLE, PR_SUBJECT_W, tags->PR_APPOINTMENT_LOCATION}};
  ULONG count = 0;
  MAPIBufferPtr holder;
  FRAME_CHECK_HR(ReadProperties(&frame_, item, columns.get(), &count, &holder));
  if (count != kCount) FRAME_FAIL(E_FAIL);
  const auto* read = static_cast<const SPropValue*>(holder.get());
  auto has = [&](int index) { return read[index].ulPropTag == columns.aulPropTag[index]; };
  // The replaced time tells which occurrence is meant, and the start and end tell where it now
  // lies; without all three there is nothing to record. An occurrence moved from 10:00 to 14:00
  // has 10:00 as its original and 14:00 as its start.
  if (!has(kReplace) || !has(kStart) || !has(kEnd)) FRAME_FAIL(E_FAIL);
  DateTime original;
  DateTime start;
  DateTime end;
  FRAME_CHECK_HR(original.SetFILETIMEUtc(read[kReplace].Value.ft));
  FRAME_CHECK_HR(start.SetFILETIMEUtc(read[kStart].Value.ft));
  FRAME_CHECK_HR(end.SetFILETIMEUtc(read[kEnd].Value.ft));
  // These zeros are placeholders. A property missing from the item is passed as null below, which
  // keeps not present apart from a real 0.
  uint32_t state = 0;
  uint32_t delta = 0;
  uint32_t set = 0;
  uint32_t busy = 0;
  uint32_t subtype = 0;
  if (has(kState)) state = static_cast<uint32_t>(read[kState].Value.l);
  if (has(kDelta)) delta = static_cast<uint32_t>(read[kDelta].Value.l);
  if (has(kSet)) set = read[kSet].Value.b != 0 ? 1 : 0;
  if (has(kBusy)) busy = static_cast<uint32_t>(read[kBusy].Value.l);
  if (has(kSubtype)) subtype = read[kSubtype].Value.b != 0 ? 1 : 0;
  bool visible = false;
  // The invitation file does not count, so an exception holding nothing else is recorded as having
  // no attachment. Unlike the other optional values, this one is always passed.
  FRAME_CHECK_HR(HasVisibleAttachmentsOtherThan(item, kInvitationFileName, &visible));
  const uint32_t attachment = visible ? 1 : 0;
  // The subject and location point into the buffer owned by holder, so they are valid only while
  // it lives.
  FRAME_CHECK_HR(pattern->CreateOrUpdateException(
      &original, &start, &end, has(kSubject) ? read[kSubject].Value.lpszW : nullptr,
      has(kLocation) ? read[kLocation].Value.lpszW : nullptr, has(kState) ? &state : nullptr,
      has(kDelta) ? &delta : nullptr, has(kSet) ? &set : nullptr, has(kBusy) ? &busy : nullptr, &attachment,
      has(kSubtype) ? &subtype : nullptr));
  FRAME_RETURN();
}
