// Times, time zones, the recurrence rule and the exceptions of an appointment.
#include <cstring>
#include <new>

#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "mapi_utilities/property_helpers.h"
#include "sync/calendar/outlook_to_vcal_event.h"
#include "sync/calendar/outlook_to_vcal_event_internal.h"
#include "mapi_utilities/sync/sync_defines.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"
#include "utilities/wintz.h"
#include "utilities/wintz_formats.h"
#include "utilities/zone_rules.h"

namespace {

// Size in bytes that the stored zone structure must have. The assertion below ties it to TZI,
// which is what makes the plain copy in TranslateStartEndTimeZone valid.
constexpr ULONG kTimeZoneStructSize = 48;
// 1440. A count of local minutes with remainder 0 by this number is a midnight.
constexpr int32_t kDayMinutes = 24 * 60;
static_assert(sizeof(TZI) == kTimeZoneStructSize, "the stored zone structure is a TZI");

// False for an empty string as well as for null, so a lookup that found nothing counts as no zone
// in both forms.
bool HasText(const CoTaskMemStringW& text) { return !text.IsNull() && text.get()[0] != u'\0'; }

}  // namespace

// Tries the sources of the start zone in turn until one gives a name: the item's definition, or
// the series' zone for an exception without one, then the description, the zone structure, the
// machine's current zone and last UTC. The names go to the event and to the two output strings,
// which TranslateTimes needs.
HRESULT OutlookToVCalEvent::TranslateStartEndTimeZone(bool inherit, IMessage* message, CalendarEvent* event,
                                                      CoTaskMemStringW* start_zone, CoTaskMemStringW* end_zone) {
  FRAME_BEGIN("OutlookToVCalEvent::TranslateStartEndTimeZone", TRACE_CAT_CALENDAR);
  SizedSPropTagArray<4> columns{4,
                                {calendar_tags_->PR_APPOINTMENT_TIMEZONE_DEFINITION_START_DISPLAY,
                                 calendar_tags_->PR_APPOINTMENT_TIMEZONE_DEFINITION_END_DISPLAY,
                                 calendar_tags_->PR_APPOINTMENT_TIMEZONE_DESCRIPTION,
                                 calendar_tags_->PR_APPOINTMENT_TIMEZONE_STRUCT}};
  ULONG count = 0;
  MAPIBufferPtr holder;
  FRAME_CHECK_HR(ReadProperties(&frame_, message, columns.get(), &count, &holder));
  // One value is expected per column, in the order asked, which is why the code below can use
  // fixed indexes.
  if (count != 4) FRAME_FAIL(E_FAIL);
  const auto* values = static_cast<const SPropValue*>(holder.get());
  // A missing property leaves a value with another tag in its slot.
  auto present = [&](int i) { return values[i].ulPropTag == columns.aulPropTag[i]; };

  CoTaskMemStringW start;
  CoTaskMemStringW end;
  if (present(0)) {
    FRAME_CHECK_HR(WinTZ::TryGetOlsonIDFromTzDef(values[0].Value.bin.lpb, values[0].Value.bin.cb, start.Receive()));
  } else if (inherit) {
    const char16_t* master_zone = event_.GetStartTimeZone();
    if (master_zone != nullptr && master_zone[0] != u'\0') FRAME_CHECK_HR(start.Assign(master_zone));
  }
  if (present(1)) {
    FRAME_CHECK_HR(WinTZ::TryGetOlsonIDFromTzDef(values[1].Value.bin.lpb, values[1].Value.bin.cb, end.Receive()));
  }
  if (!HasText(start) && present(2)) {
    // An empty string may still be allocated, so it is freed before the holder receives the next
    // result.
    start.Free();
    FRAME_CHECK_HR(WinTZ::TryGetOlsonIDFromLabel(values[2].Value.lpszW, start.Receive()));
  }
  if (!HasText(start) && present(3)) {
    // A structure of another size is an error and does not lead on to the next source, since
    // copying it would read past its end or leave fields unfilled.
    if (values[3].Value.bin.cb != kTimeZoneStructSize) FRAME_FAIL(E_FAIL);
    TZI tzi{};
    // Copied instead of cast, because the bytes of a binary property need not be aligned for a
    // TZI.
    std::memcpy(&tzi, values[3].Value.bin.lpb, sizeof(tzi));
    start.Free();
    FRAME_CHECK_HR(WinTZ::TryGetOlsonIDFromTzi(&tzi, start.Receive()));
  }
  if (!HasText(start)) {
    start.Free();
    FRAME_CHECK_HR(WinTZ::TryGetCurrentOlsonId(start.Receive()));
    CoTaskMemStringW description = Describe(message);
    if (HasText(start)) {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"No start/end display timezone for event %s. Using current timezone %s.",
                  description.get(), start.get());
    } else {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"No start/end display timezone for event %s. Using UTC.",
                  description.get());
      // Only the output strings get UTC, and the event is left without a zone. The strings must
      // not be empty, or TranslateTimes would fail.
      FRAME_CHECK_HR(start_zone->Assign(u"Etc/UTC"));
      FRAME_CHECK_HR(end_zone->Assign(u"Etc/UTC"));
      FRAME_SUCCEEDED(S_OK);
      FRAME_RETURN();
    }
  }
  // An end without a definition of its own shares the start's zone. Equal zones are also what lets
  // TranslateTimes write an all-day item as dates.
  if (!HasText(end)) FRAME_CHECK_HR(end.Assign(start.get()));
  FRAME_CHECK_HR(event->SetStartTimeZone(start.get()));
  FRAME_CHECK_HR(event->SetEndTimeZone(end.get()));
  FRAME_CHECK_HR(start_zone->Assign(start.get()));
  FRAME_CHECK_HR(end_zone->Assign(end.get()));
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Loads the rules for one zone from the definition stored on the message. An exception without a
// definition may borrow the one on the master message.
HRESULT OutlookToVCalEvent::ReadZoneRules(IMessage* message, ULONG definition_tag, const char16_t* zone,
                                          ZoneRules* rules) {
  FRAME_BEGIN("OutlookToVCalEvent::ReadZoneRules", TRACE_CAT_CALENDAR);
  MAPIBufferPtr holder;
  bool found = false;
  FRAME_CHECK_HR(ReadOptionalProperty(&frame_, message, definition_tag, &holder, &found));
  // The master's definition is borrowed only if the wanted zone is the series' start zone;
  // otherwise the rules of one place would be applied under the name of another.
  if (!found && message != message_.get() && AreStringsEqualNoCase(zone, event_.GetStartTimeZone())) {
    FRAME_CHECK_HR(ReadOptionalProperty(&frame_, message_.get(), definition_tag, &holder, &found));
  }
  const SPropValue* value = found ? static_cast<const SPropValue*>(holder.get()) : nullptr;
  // With no definition found, the rules get null and 0 and have just the zone's name to go by.
  FRAME_CHECK_HR(rules->Assign(value != nullptr ? value->Value.bin.lpb : nullptr,
                               value != nullptr ? value->Value.bin.cb : 0, zone));
  FRAME_RETURN();
}

// Writes an all-day item as two dates when both its ends are midnights in its zone, and anything
// else as two points in time. Start and end must be present, and both zones must be named even for
// a timed item.
HRESULT OutlookToVCalEvent::TranslateTimes(IMessage* message, CalendarEvent* event, const char16_t* start_zone,
                                           const char16_t* end_zone) {
  FRAME_BEGIN("OutlookToVCalEvent::TranslateTimes", TRACE_CAT_CALENDAR);
  SizedSPropTagArray<3> columns{3,
                                {calendar_tags_->PR_APPOINTMENT_APPOINTMENT_SUBTYPE,
                                 calendar_tags_->PR_APPOINTMENT_APPOINTMENT_START_WHOLE,
                                 calendar_tags_->PR_APPOINTMENT_APPOINTMENT_END_WHOLE}};
  ULONG count = 0;
  MAPIBufferPtr holder;
  FRAME_CHECK_HR(ReadProperties(&frame_, message, columns.get(), &count, &holder));
  if (count != 3) FRAME_FAIL(E_FAIL);
  const auto* values = static_cast<const SPropValue*>(holder.get());
  // A missing all-day property means a timed item, whereas a missing start or end is an error.
  const bool all_day = values[0].ulPropTag == columns.aulPropTag[0] && values[0].Value.b != 0;
  if (values[1].ulPropTag != columns.aulPropTag[1] || values[2].ulPropTag != columns.aulPropTag[2]) {
    FRAME_FAIL(E_FAIL);
  }
  DateTime start;
  DateTime end;
  FRAME_CHECK_HR(start.SetFILETIMEUtc(values[1].Value.ft));
  FRAME_CHECK_HR(end.SetFILETIMEUtc(values[2].Value.ft));
  if (start_zone == nullptr || start_zone[0] == u'\0' || end_zone == nullptr || end_zone[0] == u'\0') {
    FRAME_FAIL(E_UNEXPECTED);
  }
  if (all_day && AreStringsEqualNoCase(start_zone, end_zone)) {
    // Midnight by the rules of the item's own year and zone definition: an
    // all-day item of 2012 in Moscow begins at 20:00 UTC, not at today's 21:00.
    ZoneRules start_rules;
    ZoneRules end_rules;
    FRAME_CHECK_HR(
        ReadZoneRules(message, calendar_tags_->PR_APPOINTMENT_TIMEZONE_DEFINITION_START_DISPLAY, start_zone,
                      &start_rules));
    FRAME_CHECK_HR(ReadZoneRules(message, calendar_tags_->PR_APPOINTMENT_TIMEZONE_DEFINITION_END_DISPLAY, end_zone,
                                 &end_rules));
    // The two zones are equal here, so the start's definition holds for the end too. Without this,
    // the ends could be measured by different rules and one of them miss midnight.
    if (!end_rules.has_definition() && start_rules.has_definition()) end_rules = start_rules;
    int32_t start_minutes = 0;
    int32_t end_minutes = 0;
    // Local minutes since 1601. For 20:00 UTC on 6 May 2012 in Moscow, 216346800 plus 240 gives
    // 216347040, which is 150241 days of 1440 minutes with no remainder: midnight of 7 May.
    FRAME_CHECK_HR(start_rules.LocalMinutes(values[1].Value.ft, &start_minutes));
    FRAME_CHECK_HR(end_rules.LocalMinutes(values[2].Value.ft, &end_minutes));
    // A single end off midnight, say by 30 minutes, sends both on as times below, so that no part
    // of the item's length is lost to rounding.
    if (start_minutes % kDayMinutes == 0 && end_minutes % kDayMinutes == 0) {
      DateTime start_date;
      DateTime end_date;
      FRAME_CHECK_HR(start_date.SetDateFromMinutesSince1601(start_minutes));
      FRAME_CHECK_HR(end_date.SetDateFromMinutesSince1601(end_minutes));
      // The end is stored as it stands: a one-day item of 7 May ends at the midnight that begins 8
      // May, and so gets the dates 7 and 8 May.
      FRAME_CHECK_HR(event->SetStartDate(&start_date));
      FRAME_CHECK_HR(event->SetEndDate(&end_date));
      FRAME_RETURN();
    }
  }
  FRAME_CHECK_HR(event->SetStartDateTime(&start));
  FRAME_CHECK_HR(event->SetEndDateTime(&end));
  FRAME_RETURN();
}

// Builds the state that the rest of the recurrence work shares. The zone rules and the Outlook
// pattern must exist before the exceptions are translated, as each exception is placed and checked
// by them; TranslateRecurrenceRule later needs both patterns.
HRESULT OutlookToVCalEvent::TranslateRecurrenceAll() {
  FRAME_BEGIN("OutlookToVCalEvent::TranslateRecurrenceAll", TRACE_CAT_CALENDAR);
  if (!is_recurring_) FRAME_FAIL(E_FAIL);
  CoTaskMemStringW recurrence_zone;
  FRAME_CHECK_HR(GetRecurrenceTimeZone(calendar_tags_.get(), message_.get(), recurrence_zone.Receive()));
  FRAME_CHECK_HR(ReadZoneRules(message_.get(), calendar_tags_->PR_APPOINTMENT_TIMEZONE_DEFINITION_RECUR,
                               recurrence_zone.get(), &recurrence_rules_));
  bool found = false;
  bool all_day = false;
  FRAME_CHECK_HR(
      GetPropertyBool(message_.get(), calendar_tags_->PR_APPOINTMENT_APPOINTMENT_SUBTYPE, &found, &all_day));
  SBinaryPtr blob;
  FRAME_CHECK_HR(
      GetPropertyBinary(message_.get(), calendar_tags_->PR_APPOINTMENT_APPOINTMENT_RECUR, &found, &blob));
  // A recurring item without its recurrence data cannot be translated, so the absence is an error
  // here.
  if (!found) FRAME_FAIL(MAPI_E_NOT_FOUND);
  // Refers to the memory of blob without owning it, so blob must stay alive while the pattern is
  // created.
  const SBinary bytes{blob.cb, blob.lpb};
  outlook_pattern_.Reset();
  OutlookRecurrencePattern* outlook = nullptr;
  FRAME_CHECK_HR(OutlookRecurrencePattern::CreateInstance(found && all_day, &bytes, recurrence_zone.get(), &outlook));
  outlook_pattern_.Reset(outlook);
  vcal_pattern_.Reset();
  VCalRecurrencePattern* vcal = nullptr;
  FRAME_CHECK_HR(VCalRecurrencePattern::CreateInstance(outlook_pattern_.get(), &vcal));
  vcal_pattern_.Reset(vcal);
  FRAME_CHECK_HR(TranslateExceptions(message_.get(), recurrence_zone.get()));
  FRAME_RETURN();
}

// Writes the rule onto the series' event. It needs the patterns from TranslateRecurrenceAll and
// the event's start, since the form of the start decides the form of the end date.
HRESULT OutlookToVCalEvent::TranslateRecurrenceRule() {
  FRAME_BEGIN("OutlookToVCalEvent::TranslateRecurrenceRule", TRACE_CAT_CALENDAR);
  if (!vcal_pattern_ || !outlook_pattern_) FRAME_FAIL(E_UNEXPECTED);
  // UNTIL takes the form of the start: an all-day series whose start went up
  // as a time (its times are no midnights in its zone) ends with the UTC
  // time of the end of its last day, which keeps that day's occurrence.
  const bool timed_start = event_.start && event_.start->date.IsNull();
  if (outlook_pattern_->all_day && timed_start && vcal_pattern_->until.kind() == DateTime::kDateOnly) {
    int32_t last_day = 0;
    // The date counts as its midnight, and 1439 more minutes reach 23:59 of that day. In Moscow, a
    // last day of 7 May 2012 ends at 23:59 local time, written as 19:59 UTC. The count is widened
    // to 64 bits because a minute is 600 million ticks.
    FRAME_CHECK_HR(vcal_pattern_->until.GetMinutesSince1601(&last_day));
    const FILETIME local =
        TicksToFileTime(static_cast<uint64_t>(last_day + kDayMinutes - 1) * kTicksPerMinute);
    FILETIME utc{};
    FRAME_CHECK_HR(recurrence_rules_.ToUtc(local, &utc));
    // Cleared first, so that nothing of the date form remains beside the time.
    vcal_pattern_->until.Reset();
    FRAME_CHECK_HR(vcal_pattern_->until.SetFILETIMEUtc(utc));
  }
  // The service expands the rule in the start's zone; the pattern's days are
  // those of the series' own zone, so a timed start is given in that zone
  // (an all-day series of Moscow's Mondays shown in Berlin starts on Sunday
  // evenings there).
  const char16_t* series_zone = recurrence_rules_.olson_id();
  if (timed_start && series_zone[0] != u'\0') {
    // Start and end are changed alike, and the comparison with the address of event_.start tells
    // which setter to call. A missing end, or one already in the series' zone, is left as it is.
    // Just the zone is replaced, not the point in time.
    for (OwnedPtr<VCalWhen>* when : {&event_.start, &event_.end}) {
      if (!*when || AreStringsEqualNoCase((*when)->timeZone.get(), series_zone)) continue;
      (*when)->timeZone.Free();
      FRAME_CHECK_HR(when == &event_.start ? event_.SetStartTimeZone(series_zone) : event_.SetEndTimeZone(series_zone));
    }
  }
  CoTaskMemStringW rule;
  // The text is made last, because it must contain the end date as changed above.
  FRAME_CHECK_HR(vcal_pattern_->GetRRuleString(&rule));
  FRAME_CHECK_HR(event_.SetRecurrenceString(rule.get()));
  FRAME_RETURN();
}

// Outlook keeps changed occurrences as messages embedded in attachments of the series. Each one
// that can be matched to the recurrence becomes a record in exceptions_; an error in one ends the
// whole translation.
HRESULT OutlookToVCalEvent::TranslateExceptions(IMessage* master, const char16_t* recurrence_zone) {
  FRAME_BEGIN("OutlookToVCalEvent::TranslateExceptions", TRACE_CAT_CALENDAR);
  // The function is reached through a table of pointers and may not have been loaded.
  if (MAPISubsystem::Functions().HrQueryAllRows == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  RefPtr<IMAPITable> table;
  FRAME_CHECK_HR(ReportExtendedError(&frame_, master, master->GetAttachmentTable(MAPI_UNICODE, table.Receive())));
  SizedSPropTagArray<2> columns{2, {PR_ATTACH_NUM, PR_ATTACH_METHOD}};
  SRowSetPtr rows;
  // No restriction, no sort order, and 0 for no limit on the number of rows.
  FRAME_CHECK_HR(MAPISubsystem::Functions().HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0,
                                                           rows.Receive()));
  for (ULONG i = 0; rows.get() != nullptr && i < rows.get()->cRows; ++i) {
    const SRow& row = rows.get()->aRow[i];
    // Ordinary attachments are skipped. The tags are checked before the values, since a column
    // that could not be read carries an error in its place.
    if (row.cValues < 2 || row.lpProps[0].ulPropTag != PR_ATTACH_NUM || row.lpProps[1].ulPropTag != PR_ATTACH_METHOD ||
        row.lpProps[1].Value.l != ATTACH_EMBEDDED_MSG) {
      continue;
    }
    OwnedPtr<TranslatedException> record(new (std::nothrow) TranslatedException());
    if (!record) FRAME_FAIL(E_OUTOFMEMORY);
    record->event.Reset(new (std::nothrow) CalendarEvent());
    if (!record->event) FRAME_FAIL(E_OUTOFMEMORY);
    // The attachment and its message are opened for writing, as AddAttendeesInForwardedMails can
    // add recipients to the message it is given. The record holds both, because the message lives
    // inside the attachment.
    FRAME_CHECK_HR(ReportExtendedError(&frame_, master,
                                       master->OpenAttach(static_cast<ULONG>(row.lpProps[0].Value.l), nullptr,
                                                          MAPI_MODIFY, record->attachment.Receive())));
    FRAME_CHECK_HR(ReportExtendedError(
        &frame_, record->attachment.get(),
        record->attachment->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_MODIFY,
                                         reinterpret_cast<void**>(record->message.Receive()))));
    FRAME_CHECK_HR(TryTranslateException(recurrence_zone, record.get()));
    // S_FALSE marks an attachment that matches no occurrence. Its record is not appended and is
    // released at the end of this round.
    if (frame_.result() == S_OK) FRAME_CHECK_HR(exceptions_.Append(record));
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// The series' zone rules, read with the recurrence zone, place the occurrence.
HRESULT OutlookToVCalEvent::TryTranslateException(const char16_t* /*recurrence_zone*/, TranslatedException* record) {
  FRAME_BEGIN("OutlookToVCalEvent::TryTranslateException", TRACE_CAT_CALENDAR);
  IMessage* message = record->message.get();
  MAPIBufferPtr holder;
  bool found = false;
  FRAME_CHECK_HR(ReadOptionalProperty(&frame_, message, calendar_tags_->PR_APPOINTMENT_EXCEPTION_REPLACE_TIME,
                                      &holder, &found));
  // Without the start of the occurrence it replaces, the message cannot be tied to the series, so
  // it is passed over without an error.
  if (!found) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  const FILETIME replace_time = static_cast<const SPropValue*>(holder.get())->Value.ft;
  record->originalStart.Reset();
  // The UTC time is the form for a timed series, and it also stays for an all-day series whose
  // occurrence does not fall on midnight.
  FRAME_CHECK_HR(record->originalStart.SetFILETIMEUtc(replace_time));
  // The occurrence's wall-clock time by the series' rules of that year, as
  // the recurrence data counts it.
  int32_t minutes = 0;
  FRAME_CHECK_HR(recurrence_rules_.LocalMinutes(replace_time, &minutes));
  const bool midnight = minutes % kDayMinutes == 0;
  if (outlook_pattern_->all_day) {
    if (midnight) {
      // The time is replaced by a date, so that the occurrence is named in the same form as the
      // all-day series. 216347040 minutes become 7 May 2012.
      record->originalStart.Reset();
      FRAME_CHECK_HR(record->originalStart.SetDateFromMinutesSince1601(minutes));
    } else {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"all day recurrence, but original instance not at midnight.");
    }
  }
  bool valid = false;
  // The recurrence data counts in local minutes, so the converted value is looked up and not the
  // UTC one. An attachment that the data does not list is skipped, as it may not stand for a real
  // occurrence.
  FRAME_CHECK_HR(outlook_pattern_->IsValidException(static_cast<uint32_t>(minutes), &valid));
  if (!valid) {
    CoTaskMemStringW text;
    FRAME_CHECK_HR(record->originalStart.GetRFC2445(&text));
    TRACE_FRAME(TRACE_LEVEL_WARNING,
                u"Exception attachment original date time of %d (%s) not found in recurrence data structure",
                static_cast<int>(minutes), text.get());
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  // The exception's own zones come first, so its times are placed in them
  // rather than in those of the message translated before it.
  bool organizer = false;
  FRAME_CHECK_HR(TranslateCommon(true, message, record->event.get(), &record->startTimeZone, &record->endTimeZone,
                                 &organizer));
  // Takes the zones that TranslateCommon has just stored in the record, and fails if they are
  // empty, so the two calls cannot change places.
  FRAME_CHECK_HR(TranslateTimes(message, record->event.get(), record->startTimeZone.get(),
                                record->endTimeZone.get()));
  FRAME_CHECK_HR(TranslateReminder(true, message, record->event.get()));
  // The caller keeps the record on S_OK alone, so a leftover S_FALSE from the calls above must not
  // be returned.
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}
