// The recurrence blob writer: the object back into its stored binary form,
// always as writer version 2 0x3008 (no change highlights), dates sorted.
#include <cstdlib>
#include <cstring>
#include <new>

#include "sync/calendar/recurrence/outlook_recurrence_pattern.h"
#include "sync/calendar/recurrence/recurrence_exception_times.h"
#include "utilities/core/byte_buffer.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/tracer.h"

namespace {

// Texts are cut to this many bytes or characters.
constexpr size_t kMaxTextLength = 255;

// Two lengths (the first one more) and the bytes; an absent text is empty.
HRESULT WriteNarrowText(ByteBuffer* out, const CoTaskMemStringA& text) {
  // The first length counts one more than the bytes that follow, so a subject of 5 bytes is
  // written as 6, 5 and the bytes, and an absent one as 1, 0 and no bytes. The cut comes before
  // both lengths are taken, so they agree for a long text too: 300 bytes give 256, 255.
  FRAME_BEGIN("OutlookRecurrencePattern::WriteExceptionInfo", TRACE_CAT_CALENDAR);
  size_t length = text.Length();
  if (length > kMaxTextLength) length = kMaxTextLength;
  FRAME_CHECK_HR(out->AppendUInt16(static_cast<uint16_t>(length + 1)));
  FRAME_CHECK_HR(out->AppendUInt16(static_cast<uint16_t>(length)));
  if (length > 0) FRAME_CHECK_HR(out->Append(text.get(), static_cast<uint32_t>(length)));
  FRAME_RETURN();
}

// The length in characters and the UTF-16LE characters.
HRESULT WriteWideText(ByteBuffer* out, const CoTaskMemStringW& text) {
  // Unlike the narrow form there is only one length, counted in UTF-16 units and not in bytes: a
  // text of 5 characters takes 2 + 10 bytes.
  FRAME_BEGIN("OutlookRecurrencePattern::WriteExtendedException", TRACE_CAT_CALENDAR);
  size_t length = text.Length();
  if (length > kMaxTextLength) length = kMaxTextLength;
  FRAME_CHECK_HR(out->AppendUInt16(static_cast<uint16_t>(length)));
  for (size_t i = 0; i < length; ++i) FRAME_CHECK_HR(out->AppendUInt16(static_cast<uint16_t>(text.get()[i])));
  FRAME_RETURN();
}

}  // namespace

int CompareUint32(const void* first, const void* second) {
  const uint32_t a = *static_cast<const uint32_t*>(first);
  const uint32_t b = *static_cast<const uint32_t*>(second);
  // Compared rather than subtracted, because a difference of unsigned values can turn negative as
  // an int: 0x80000001 - 1 would sort the larger value first.
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Appends the fields in the fixed order of the format, which has no field tags: moving, adding or
// dropping one append shifts everything behind it for a reader. Each failing step ends the method
// at once.
HRESULT OutlookRecurrencePattern::ConvertToBinary(ByteBuffer* out) const {
  FRAME_BEGIN("OutlookRecurrencePattern::ConvertToBinary", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(out != nullptr);
  // The buffer may already hold other data, so the blob's own size is measured from here.
  const uint32_t start_size = out->GetSize();
  FRAME_CHECK_HR(out->AppendUInt16(kRecurReaderVersion));
  FRAME_CHECK_HR(out->AppendUInt16(kRecurWriterVersion));
  // The frequency, pattern type and calendar type are 32-bit members but 16-bit fields. The
  // frequency constants (0x200A to 0x200D) and the 0xFFFF defaults fit without loss.
  FRAME_CHECK_HR(out->AppendUInt16(static_cast<uint16_t>(recurrence_frequency)));
  FRAME_CHECK_HR(out->AppendUInt16(static_cast<uint16_t>(pattern_type)));
  FRAME_CHECK_HR(out->AppendUInt16(static_cast<uint16_t>(calendar_type)));
  FRAME_CHECK_HR(out->AppendUInt32(first_date_time));
  FRAME_CHECK_HR(out->AppendUInt32(period));
  FRAME_CHECK_HR(out->AppendUInt32(0));  // sliding flag
  FRAME_CHECK_HR(WritePatternSpecific(out));
  FRAME_CHECK_HR(out->AppendUInt32(end_type));
  FRAME_CHECK_HR(out->AppendUInt32(occurrence_count));
  FRAME_CHECK_HR(out->AppendUInt32(first_day_of_week));
  // The deleted list also counts the modified instances, so it cannot be the shorter one: 2
  // deleted and 3 modified dates fail, 3 and 3 pass. Only the counts are compared, not the dates.
  if (deleted_instance_dates.GetCount() < modified_instance_dates.GetCount()) FRAME_FAIL(E_FAIL);
  bool deleted_duplicate = false;
  bool modified_duplicate = false;
  FRAME_CHECK_HR(WriteDates(out, deleted_instance_dates, &deleted_duplicate));
  // A repeated date does not stop the writing; both copies are already in the blob.
  if (deleted_duplicate) TRACE_FRAME(TRACE_LEVEL_ERROR, u"Multiple deleted instnaces on the same day");
  FRAME_CHECK_HR(WriteDates(out, modified_instance_dates, &modified_duplicate));
  FRAME_CHECK_HR(out->AppendUInt32(start_date));
  FRAME_CHECK_HR(out->AppendUInt32(end_date));
  // The second version pair announces what follows the dates. Writer version 0x3008 promises
  // extended exceptions without a change highlight, so it must change together with
  // WriteExtendedException.
  FRAME_CHECK_HR(out->AppendUInt32(kRecurReaderVersion2));
  FRAME_CHECK_HR(out->AppendUInt32(kRecurWriterVersion2));
  FRAME_CHECK_HR(out->AppendUInt32(start_time_offset));
  FRAME_CHECK_HR(out->AppendUInt32(end_time_offset));
  FRAME_CHECK_HR(WriteExceptions(out));
  // The dump is only for the trace; its outcome does not change the blob.
  if (deleted_duplicate || modified_duplicate) LogExceptions();
  // Strictly more than 4096 bytes are needed for the trace. With 100 bytes in the buffer
  // beforehand, a final size of 4196 is still a blob of 4096 and stays silent.
  const uint32_t size = out->GetSize() - start_size;
  if (size > 4096) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Recur blob of size %I64u with %I64u exceptions", static_cast<uint64_t>(size),
                static_cast<uint64_t>(exceptions.GetCount()));
  }
  FRAME_RETURN();
}

HRESULT OutlookRecurrencePattern::WritePatternSpecific(ByteBuffer* out) const {
  FRAME_BEGIN("OutlookRecurrencePattern::WritePatternSpecific", TRACE_CAT_CALENDAR);
  // The pattern type written earlier tells a reader how many bytes to expect here: none for a day
  // pattern, 4 for week, month and month end, 8 for the monthly nth.
  switch (pattern_type) {
    case kPatternTypeDay:
      break;
    case kPatternTypeWeek:
      FRAME_CHECK_HR(out->AppendUInt32(weekly_day_mask));
      break;
    case kPatternTypeMonth:
    case kPatternTypeMonthEnd:
      FRAME_CHECK_HR(out->AppendUInt32(day_of_month));
      break;
    case kPatternTypeMonthNth:
      FRAME_CHECK_HR(out->AppendUInt32(nth_weekday_mask));
      FRAME_CHECK_HR(out->AppendUInt32(nth));
      break;
    default:
      // Also reached by a new object whose pattern_type is still 0xFFFF; the fields before this
      // one are then already in the buffer.
      FRAME_FAIL(E_FAIL);
  }
  FRAME_RETURN();
}

HRESULT OutlookRecurrencePattern::WriteDates(ByteBuffer* out, const DynamicArray<uint32_t>& dates,
                                             bool* duplicate) const {
  // Writes the count and then the dates in ascending order, and reports whether a date occurs
  // twice. The dates {30, 10, 10} come out as 3, 10, 10, 30 with duplicate set.
  FRAME_BEGIN("OutlookRecurrencePattern::WriteDates", TRACE_CAT_CALENDAR);
  *duplicate = false;
  const unsigned count = dates.GetCount();
  FRAME_CHECK_HR(out->AppendUInt32(count));
  if (count == 0) FRAME_RETURN();
  // Sorting works on a copy, since the method is const and the member list must keep its order.
  ScopedArray<uint32_t> sorted(new (std::nothrow) uint32_t[count]);
  if (!sorted) FRAME_FAIL(E_OUTOFMEMORY);
  std::memcpy(sorted.get(), dates.GetData(), sizeof(uint32_t) * count);
  std::qsort(sorted.get(), count, sizeof(uint32_t), CompareUint32);
  for (unsigned i = 0; i < count; ++i) {
    // After sorting, equal dates are neighbours, so comparing with the previous one finds every
    // repeat.
    if (i > 0 && sorted[i] == sorted[i - 1]) *duplicate = true;
    FRAME_CHECK_HR(out->AppendUInt32(sorted[i]));
  }
  FRAME_RETURN();
}

HRESULT OutlookRecurrencePattern::WriteExceptions(ByteBuffer* out) const {
  FRAME_BEGIN("OutlookRecurrencePattern::WriteExceptions", TRACE_CAT_CALENDAR);
  // One record per modified instance; the count is written in 16 bits.
  if (exceptions.GetCount() != modified_instance_dates.GetCount() || exceptions.GetCount() > 0xFFFF) {
    FRAME_FAIL(E_FAIL);
  }
  // Basic records come first as one run, then the extended ones as a second run. A reader pairs
  // them by position, so both loops must walk the exceptions in the same order.
  FRAME_CHECK_HR(out->AppendUInt16(static_cast<uint16_t>(exceptions.GetCount())));
  for (const RecurrenceException* record : exceptions) FRAME_CHECK_HR(WriteExceptionInfo(out, *record));
  FRAME_CHECK_HR(out->AppendUInt32(0));  // reserved block 1
  for (const RecurrenceException* record : exceptions) FRAME_CHECK_HR(WriteExtendedException(out, *record));
  FRAME_CHECK_HR(out->AppendUInt32(0));  // reserved block 2
  FRAME_RETURN();
}

HRESULT OutlookRecurrencePattern::WriteExceptionInfo(ByteBuffer* out, const RecurrenceException& record) const {
  FRAME_BEGIN("OutlookRecurrencePattern::WriteExceptionInfo", TRACE_CAT_CALENDAR);
  // The flags go out ahead of the optional fields because they alone tell which of them follow.
  // With 0x0011 the record is 14 bytes of times and flags, then subject, then location; the order
  // of the checks below is part of the format.
  const uint16_t flags = record.override_flags;
  FRAME_CHECK_HR(out->AppendUInt32(record.start));
  FRAME_CHECK_HR(out->AppendUInt32(record.end));
  FRAME_CHECK_HR(out->AppendUInt32(record.original_start));
  FRAME_CHECK_HR(out->AppendUInt16(flags));
  if (flags & kExceptionSubject) FRAME_CHECK_HR(WriteNarrowText(out, record.subject));
  if (flags & kExceptionMeetingType) FRAME_CHECK_HR(out->AppendUInt32(record.meeting_type));
  if (flags & kExceptionReminderDelta) FRAME_CHECK_HR(out->AppendUInt32(record.reminder_delta));
  if (flags & kExceptionReminderSet) FRAME_CHECK_HR(out->AppendUInt32(record.reminder_set));
  if (flags & kExceptionLocation) FRAME_CHECK_HR(WriteNarrowText(out, record.location));
  if (flags & kExceptionBusyStatus) FRAME_CHECK_HR(out->AppendUInt32(record.busy_status));
  if (flags & kExceptionAttachment) FRAME_CHECK_HR(out->AppendUInt32(record.attachment));
  if (flags & kExceptionSubtype) FRAME_CHECK_HR(out->AppendUInt32(record.subtype));
  if (flags & kExceptionAppointmentColor) FRAME_CHECK_HR(out->AppendUInt32(record.appointment_colour));
  FRAME_RETURN();
}

HRESULT OutlookRecurrencePattern::WriteExtendedException(ByteBuffer* out, const RecurrenceException& record) const {
  FRAME_BEGIN("OutlookRecurrencePattern::WriteExtendedException", TRACE_CAT_CALENDAR);
  FRAME_CHECK_HR(out->AppendUInt32(0));  // reserved block EE1
  const uint16_t flags = record.override_flags;
  // Without a changed subject or location the extended record ends after the empty first block, 4
  // bytes in all. The times, the wide texts and the second block exist only when one of the two
  // flags is set.
  if ((flags & (kExceptionSubject | kExceptionLocation)) == 0) FRAME_RETURN();
  // A mismatch is only traced, under this operation's name; the extended times are then written as
  // the record holds them.
  TraceExtendedTimesMismatch(frame_.function(), record);
  FRAME_CHECK_HR(out->AppendUInt32(record.extended_start));
  FRAME_CHECK_HR(out->AppendUInt32(record.extended_end));
  FRAME_CHECK_HR(out->AppendUInt32(record.extended_original_start));
  if (flags & kExceptionSubject) FRAME_CHECK_HR(WriteWideText(out, record.wide_subject));
  if (flags & kExceptionLocation) FRAME_CHECK_HR(WriteWideText(out, record.wide_location));
  FRAME_CHECK_HR(out->AppendUInt32(0));  // reserved block EE2
  FRAME_RETURN();
}
