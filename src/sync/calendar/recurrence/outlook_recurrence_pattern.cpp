// The recurrence object: the factory from a stored blob, the blob reader, the
// comparison of two main patterns and the dump of the exception records.
#include "sync/calendar/recurrence/outlook_recurrence_pattern.h"

#include <new>
#include <string>

#include "sync/calendar/recurrence/recurrence_exception_times.h"
#include "utilities/core/byte_reader.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/tracer.h"
#include "utilities/date_time.h"
#include "utilities/wintz.h"

namespace {

// A narrow text of an exception info: two lengths, the first one more than
// the second, then that many bytes, taken up to an embedded zero.
HRESULT ReadNarrowText(ByteReader* reader, const char16_t* mismatch_format, HRESULT mismatch, CoTaskMemStringA* text) {
  // The frame carries the name of the calling method, so a failure in this helper is traced under
  // ParseExceptionInfo.
  FRAME_BEGIN("OutlookRecurrencePattern::ParseExceptionInfo", TRACE_CAT_CALENDAR);
  uint16_t length = 0;
  uint16_t length2 = 0;
  FRAME_CHECK_HR(reader->ReadUInt16(&length));
  FRAME_CHECK_HR(reader->ReadUInt16(&length2));
  // Lengths of 6 and 5 announce five bytes of text, and an empty text is stored as 1 and 0. Any
  // other pair means that the reader is not where a text begins, so nothing more is read.
  if (uint32_t{length} != uint32_t{length2} + 1) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, mismatch_format, static_cast<int>(length), static_cast<int>(length2));
    // The caller supplies the code, which lets a bad subject be told from a bad location.
    FRAME_FAIL(mismatch);
  }
  const BYTE* bytes = nullptr;
  FRAME_CHECK_HR(reader->ReadBytes(length2, &bytes));
  FRAME_CHECK_HR(text->AssignN(reinterpret_cast<const char*>(bytes), length2));
  FRAME_RETURN();
}

// A UTF-16LE text of an extended exception: its length in characters, then
// the characters, taken up to an embedded zero.
HRESULT ReadWideText(ByteReader* reader, CoTaskMemStringW* text) {
  FRAME_BEGIN("OutlookRecurrencePattern::ParseExtendedException", TRACE_CAT_CALENDAR);
  uint16_t length = 0;
  FRAME_CHECK_HR(reader->ReadUInt16(&length));
  const BYTE* bytes = nullptr;
  // The byte count is formed in 32 bits, since a length of 65535 needs 131070 bytes.
  FRAME_CHECK_HR(reader->ReadBytes(uint32_t{length} * 2, &bytes));
  std::u16string characters(length, u'\0');
  for (uint16_t i = 0; i < length; ++i) {
    // The low byte comes first, so 0x41 0x00 becomes 0x0041. Joining single bytes makes the result
    // independent of the alignment of the blob and the byte order of the machine.
    characters[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  FRAME_CHECK_HR(text->AssignN(characters.c_str(), length));
  FRAME_RETURN();
}

// A 16-bit field kept in 32 bits; E_FAIL (field unchanged) outside low to high.
HRESULT ReadUInt16InRange(ByteReader* reader, uint32_t low, uint32_t high, uint32_t* field) {
  uint16_t value = 0;
  const HRESULT hr = reader->ReadUInt16(&value);
  if (FAILED(hr)) return hr;
  // With low and high both 0, as ParseCalendarType passes them, this accepts the value 0 alone.
  if (value < low || value > high) return E_FAIL;
  *field = value;
  return S_OK;
}

// A reserved block: its size, then that many bytes, skipped.
HRESULT SkipReservedBlock(ByteReader* reader, const char16_t* warning_format) {
  FRAME_BEGIN("OutlookRecurrencePattern::ParseExceptions", TRACE_CAT_CALENDAR);
  uint32_t size = 0;
  FRAME_CHECK_HR(reader->ReadUInt32(&size));
  // A block with content is traced and stepped over, not refused, so the fields behind it are
  // still read from the right place.
  if (size != 0) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, warning_format, static_cast<int>(size));
    FRAME_CHECK_HR(reader->Skip(size));
  }
  FRAME_RETURN();
}

}  // namespace

// Scans from the front and returns the first record with this original start. A miss is S_FALSE,
// which is also a success code, so callers must compare with S_OK; a test with SUCCEEDED would
// take a miss for a hit at index 0.
HRESULT TryFindExceptionInstance(const OwnedPtrArray<RecurrenceException>& exceptions, uint32_t original_start,
                                 unsigned* index) {
  if (index == nullptr) return E_INVALIDARG;
  *index = 0;
  for (unsigned i = 0; i < exceptions.GetCount(); ++i) {
    if (exceptions[i]->original_start == original_start) {
      *index = i;
      return S_OK;
    }
  }
  return S_FALSE;
}

// Builds a pattern from the blob and gives it away when everything has succeeded. Until then the
// holder owns it, so a failure on the way frees the half-read object and leaves *out null. The
// caller owns the returned pattern.
HRESULT OutlookRecurrencePattern::CreateInstance(bool all_day, const SBinary* blob, const char16_t* olson_id,
                                                 OutlookRecurrencePattern** out) {
  FRAME_BEGIN("OutlookRecurrencePattern::CreateInstance", TRACE_CAT_CALENDAR);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(blob != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  FRAME_CHECK_ARG(olson_id != nullptr);
  FRAME_CHECK_ARG(blob->lpb != nullptr && blob->cb != 0);
  OwnedPtr<OutlookRecurrencePattern> pattern(new (std::nothrow) OutlookRecurrencePattern());
  if (!pattern) FRAME_FAIL(E_OUTOFMEMORY);
  bool valid = false;
  // The zone is checked before any parsing, because later conversions between local time and UTC
  // go through this identifier.
  FRAME_CHECK_HR(WinTZ::IsValidOlsonId(olson_id, &valid));
  if (!valid) FRAME_FAIL(E_INVALIDARG);
  FRAME_CHECK_HR(pattern->time_zone_id.Assign(olson_id));
  ByteReader reader;
  FRAME_CHECK_HR(reader.Attach(blob->lpb, blob->cb));
  FRAME_CHECK_HR_NO_ASSERT(pattern->Parse(&reader));
  // The caller's wish is not enough: the times must also cover whole days from midnight. End
  // offsets of 1440 and 2880 qualify, 0 and 1500 do not. IsValidOriginalInstanceDateTime uses the
  // outcome to decide whether it expects dates or UTC times.
  pattern->all_day = all_day && pattern->start_time_offset == 0 && pattern->end_time_offset > 0 &&
                     pattern->end_time_offset % 1440 == 0;
  *out = pattern.Detach();
  FRAME_RETURN();
}

// Reads the blob front to back without going back, so the order of the calls is the layout of the
// data and must not change. Some steps need earlier ones: pattern_type decides which fields follow
// the sliding value, and the second writer version decides how the exceptions are read.
HRESULT OutlookRecurrencePattern::Parse(ByteReader* reader) {
  FRAME_BEGIN("OutlookRecurrencePattern::Parse", TRACE_CAT_CALENDAR);
  uint16_t version = 0;
  FRAME_CHECK_HR(reader->ReadUInt16(&version));
  if (version != kRecurReaderVersion) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Unexpected reader version: %d", static_cast<int>(version));
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  FRAME_CHECK_HR(reader->ReadUInt16(&version));
  if (version != kRecurWriterVersion) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Unexpected writer version: %d", static_cast<int>(version));
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  FRAME_CHECK_HR_NO_ASSERT(ParseRecurFrequency(reader));
  FRAME_CHECK_HR_NO_ASSERT(ParsePatternType(reader));
  FRAME_CHECK_HR_NO_ASSERT(ParseCalendarType(reader));
  FRAME_CHECK_HR(reader->ReadUInt32(&first_date_time));
  // Stored as read. Its unit depends on the pattern (minutes, weeks or months), and the searches
  // themselves refuse a period of 0.
  FRAME_CHECK_HR(reader->ReadUInt32(&period));
  uint32_t sliding = 0;
  FRAME_CHECK_HR(reader->ReadUInt32(&sliding));
  // Any sliding value other than 0 is refused, since the searches have no rule for it.
  if (sliding != 0) FRAME_FAIL_NO_ASSERT(E_FAIL);
  // Takes a different number of bytes for each pattern type, so a wrong type would shift
  // everything after it.
  FRAME_CHECK_HR_NO_ASSERT(ParsePatternTypeSpecific(reader));
  FRAME_CHECK_HR_NO_ASSERT(ParseEndType(reader));
  FRAME_CHECK_HR(reader->ReadUInt32(&occurrence_count));
  FRAME_CHECK_HR_NO_ASSERT(ParseFirstDayOfWeek(reader));
  // Two lists of the same layout follow each other, first the deleted dates and then the modified
  // ones; swapping the calls would go unnoticed here.
  FRAME_CHECK_HR_NO_ASSERT(ParseDates(reader, &deleted_instance_dates));
  FRAME_CHECK_HR_NO_ASSERT(ParseDates(reader, &modified_instance_dates));
  // The start and end dates are not range-checked here. The methods that turn them into times
  // refuse counts they cannot represent.
  FRAME_CHECK_HR(reader->ReadUInt32(&start_date));
  FRAME_CHECK_HR(reader->ReadUInt32(&end_date));
  uint32_t version2 = 0;
  FRAME_CHECK_HR(reader->ReadUInt32(&version2));
  if (version2 != kRecurReaderVersion2) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Unexpected reader version2: 0x%.8x", version2);
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  FRAME_CHECK_HR(reader->ReadUInt32(&version2));
  // The reader version must match exactly, but the writer version may be any value in this range.
  // It is kept in version2, because ParseExceptions needs it to know which extended parts are
  // present.
  if (version2 < kRecurReaderVersion2 || version2 > kRecurWriterVersion2ChangeHighlight) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Unexpected writer version2: 0x%.8x", version2);
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  FRAME_CHECK_HR(reader->ReadUInt32(&start_time_offset));
  FRAME_CHECK_HR(reader->ReadUInt32(&end_time_offset));
  FRAME_CHECK_HR_NO_ASSERT(ParseExceptions(reader, version2));
  // Bytes left over are noted and do not fail the parse; a blob that ends too early fails in the
  // reads above.
  if (reader->GetRemaining() != 0) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Still %I64u bytes left after parsing. May not be an error.",
                static_cast<uint64_t>(reader->GetRemaining()));
  }
  FRAME_RETURN();
}

HRESULT OutlookRecurrencePattern::ParseRecurFrequency(ByteReader* reader) {
  FRAME_BEGIN("OutlookRecurrencePattern::ParseRecurFrequency", TRACE_CAT_CALENDAR);
  // Any value between daily and yearly passes. The searches do not use this field; they go by
  // pattern_type.
  FRAME_CHECK_HR_NO_ASSERT(
      ReadUInt16InRange(reader, kRecurFrequencyDaily, kRecurFrequencyYearly, &recurrence_frequency));
  FRAME_RETURN();
}

HRESULT OutlookRecurrencePattern::ParsePatternType(ByteReader* reader) {
  FRAME_BEGIN("OutlookRecurrencePattern::ParsePatternType", TRACE_CAT_CALENDAR);
  // The upper bound lets the month-end type in, so such a blob can be read and compared although
  // the instance searches refuse it.
  FRAME_CHECK_HR_NO_ASSERT(ReadUInt16InRange(reader, kPatternTypeDay, kPatternTypeMonthEnd, &pattern_type));
  FRAME_RETURN();
}

HRESULT OutlookRecurrencePattern::ParseCalendarType(ByteReader* reader) {
  FRAME_BEGIN("OutlookRecurrencePattern::ParseCalendarType", TRACE_CAT_CALENDAR);
  // Only the default Gregorian calendar.
  FRAME_CHECK_HR_NO_ASSERT(ReadUInt16InRange(reader, 0, 0, &calendar_type));
  FRAME_RETURN();
}

// Reads the fields that belong to pattern_type, which must have been read before. A daily pattern
// has none, and the fields of the other types keep their initial values.
HRESULT OutlookRecurrencePattern::ParsePatternTypeSpecific(ByteReader* reader) {
  FRAME_BEGIN("OutlookRecurrencePattern::ParsePatternTypeSpecific", TRACE_CAT_CALENDAR);
  switch (pattern_type) {
    case kPatternTypeDay:
      break;
    case kPatternTypeWeek:
      FRAME_CHECK_HR(reader->ReadUInt32(&weekly_day_mask));
      // One bit for each weekday, with Sunday as bit 0, so 127 is the whole week and 42 (2 + 8 +
      // 32) is Monday, Wednesday and Friday. An empty mask is refused because the weekly search
      // could never find a day.
      if (weekly_day_mask == 0 || weekly_day_mask > 127) FRAME_FAIL_NO_ASSERT(E_FAIL);
      break;
    case kPatternTypeMonth:
    case kPatternTypeMonthEnd:
      FRAME_CHECK_HR_NO_ASSERT(ParseMonthlyRecurrenceDay(reader));
      break;
    case kPatternTypeMonthNth:
      FRAME_CHECK_HR_NO_ASSERT(ParseMonthlyRecurrenceNth(reader));
      break;
    default:
      FRAME_FAIL(E_FAIL);
  }
  FRAME_RETURN();
}

HRESULT OutlookRecurrencePattern::ParseMonthlyRecurrenceDay(ByteReader* reader) {
  FRAME_BEGIN("OutlookRecurrencePattern::ParseMonthlyRecurrenceDay", TRACE_CAT_CALENDAR);
  FRAME_CHECK_HR(reader->ReadUInt32(&day_of_month));
  // Lets 0 to 31 through. Whether a given month has that day is left to the calendar move during
  // the search.
  if (day_of_month >= 32) FRAME_FAIL_NO_ASSERT(E_FAIL);
  FRAME_RETURN();
}

HRESULT OutlookRecurrencePattern::ParseMonthlyRecurrenceNth(ByteReader* reader) {
  FRAME_BEGIN("OutlookRecurrencePattern::ParseMonthlyRecurrenceNth", TRACE_CAT_CALENDAR);
  FRAME_CHECK_HR(reader->ReadUInt32(&nth_weekday_mask));
  // Only these sets of weekdays are accepted, not every mask up to 127. For example, 62 is 2 + 4 +
  // 8 + 16 + 32 and 65 is 1 + 64, while 6 (Monday and Tuesday) is refused.
  switch (nth_weekday_mask) {
    case 1: case 2: case 4: case 8: case 16: case 32: case 64:  // one weekday
    case 62:                                                    // Monday to Friday
    case 65:                                                    // Saturday and Sunday
    case 127:                                                   // every day
      break;
    default:
      FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  FRAME_CHECK_HR(reader->ReadUInt32(&nth));
  // Here 5 stands for the last match in the month; ConvertMonthlyNthToBySetPos turns it into -1.
  if (nth < 1 || nth > 5) FRAME_FAIL_NO_ASSERT(E_FAIL);
  FRAME_RETURN();
}

HRESULT OutlookRecurrencePattern::ParseEndType(ByteReader* reader) {
  FRAME_BEGIN("OutlookRecurrencePattern::ParseEndType", TRACE_CAT_CALENDAR);
  FRAME_CHECK_HR(reader->ReadUInt32(&end_type));
  // The values are compared one by one and not as a range. Two of them mean a series without end,
  // and GetRecurrenceStartEndDate treats both alike.
  if (end_type != kEndTypeEndByDate && end_type != kEndTypeEndAfterCount && end_type != kEndTypeNeverEnd &&
      end_type != kEndTypeNeverEndOld) {
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  FRAME_RETURN();
}

HRESULT OutlookRecurrencePattern::ParseFirstDayOfWeek(ByteReader* reader) {
  FRAME_BEGIN("OutlookRecurrencePattern::ParseFirstDayOfWeek", TRACE_CAT_CALENDAR);
  FRAME_CHECK_HR(reader->ReadUInt32(&first_day_of_week));
  // 0 is Sunday and 6 Saturday, the same numbering the weekly search uses for its weekday counter.
  if (first_day_of_week > 6) FRAME_FAIL_NO_ASSERT(E_FAIL);
  FRAME_RETURN();
}

// Appends the dates in stored order and does not test that they are midnights;
// GetDeletedInstancesDates skips entries that are not.
HRESULT OutlookRecurrencePattern::ParseDates(ByteReader* reader, DynamicArray<uint32_t>* dates) {
  FRAME_BEGIN("OutlookRecurrencePattern::ParseDates", TRACE_CAT_CALENDAR);
  uint32_t count = 0;
  FRAME_CHECK_HR(reader->ReadUInt32(&count));
  // Each date is read before it is stored, so a count larger than the blob
  // fails at its end without reserving room for it.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t date = 0;
    FRAME_CHECK_HR_NO_ASSERT(reader->ReadUInt32(&date));
    FRAME_CHECK_HR(dates->Append(date));
  }
  FRAME_RETURN();
}

// The exceptions are stored in two runs: first the info of every record, then the extended part of
// every record in the same order. A part carries no key that is used for matching, so the order of
// the array is what joins the two.
HRESULT OutlookRecurrencePattern::ParseExceptions(ByteReader* reader, uint32_t writer_version2) {
  FRAME_BEGIN("OutlookRecurrencePattern::ParseExceptions", TRACE_CAT_CALENDAR);
  uint16_t count = 0;
  FRAME_CHECK_HR(reader->ReadUInt16(&count));
  for (uint16_t i = 0; i < count; ++i) {
    OwnedPtr<RecurrenceException> record(new (std::nothrow) RecurrenceException());
    if (!record) FRAME_FAIL(E_OUTOFMEMORY);
    // The record is filled before it joins the array, so the array never holds a half-read one.
    FRAME_CHECK_HR_NO_ASSERT(ParseExceptionInfo(reader, record.get()));
    FRAME_CHECK_HR(exceptions.Append(record));
  }
  if (writer_version2 < kRecurWriterVersion2Extended) {
    // Older blobs carry no extended exceptions: their copies of the times are
    // the times of the exception info, so the record is written back whole.
    for (RecurrenceException* record : exceptions) {
      record->extended_start = record->start;
      record->extended_end = record->end;
      record->extended_original_start = record->original_start;
    }
    FRAME_RETURN();
  }
  // This block lies between the two runs, so it is skipped even when no exception follows.
  FRAME_CHECK_HR_NO_ASSERT(SkipReservedBlock(reader, u"Ignoring unexpected reserved_block1_size %d"));
  for (RecurrenceException* record : exceptions) {
    FRAME_CHECK_HR_NO_ASSERT(ParseExtendedException(reader, writer_version2, record));
  }
  FRAME_CHECK_HR_NO_ASSERT(SkipReservedBlock(reader, u"Ignoring unexpected reserved_block2_size %d"));
  FRAME_RETURN();
}

// The flags say which fields are present, and the fields follow in the order of the reads below. A
// field without its flag takes no bytes and keeps its initial value, so a missing or reordered
// test would misread everything after it.
HRESULT OutlookRecurrencePattern::ParseExceptionInfo(ByteReader* reader, RecurrenceException* record) {
  FRAME_BEGIN("OutlookRecurrencePattern::ParseExceptionInfo", TRACE_CAT_CALENDAR);
  FRAME_CHECK_HR(reader->ReadUInt32(&record->start));
  FRAME_CHECK_HR(reader->ReadUInt32(&record->end));
  FRAME_CHECK_HR(reader->ReadUInt32(&record->original_start));
  FRAME_CHECK_HR(reader->ReadUInt16(&record->override_flags));
  const uint16_t flags = record->override_flags;
  if (flags & kExceptionSubject) {
    FRAME_CHECK_HR_NO_ASSERT(ReadNarrowText(reader, u"subject length mismatch %d vs. %d", kRecurSubjectLengthMismatch,
                                            &record->subject));
  }
  if (flags & kExceptionMeetingType) FRAME_CHECK_HR(reader->ReadUInt32(&record->meeting_type));
  if (flags & kExceptionReminderDelta) FRAME_CHECK_HR(reader->ReadUInt32(&record->reminder_delta));
  if (flags & kExceptionReminderSet) FRAME_CHECK_HR(reader->ReadUInt32(&record->reminder_set));
  if (flags & kExceptionLocation) {
    FRAME_CHECK_HR_NO_ASSERT(ReadNarrowText(reader, u"location length mismatch %d vs. %d",
                                            kRecurLocationLengthMismatch, &record->location));
  }
  if (flags & kExceptionBusyStatus) FRAME_CHECK_HR(reader->ReadUInt32(&record->busy_status));
  if (flags & kExceptionAttachment) FRAME_CHECK_HR(reader->ReadUInt32(&record->attachment));
  if (flags & kExceptionSubtype) FRAME_CHECK_HR(reader->ReadUInt32(&record->subtype));
  if (flags & kExceptionAppointmentColor) FRAME_CHECK_HR(reader->ReadUInt32(&record->appointment_colour));
  FRAME_RETURN();
}

// Reads the second part of a record. It depends on override_flags from ParseExceptionInfo, because
// the times, the wide texts and the last reserved block are stored just for a subject or location
// override.
HRESULT OutlookRecurrencePattern::ParseExtendedException(ByteReader* reader, uint32_t writer_version2,
                                                         RecurrenceException* record) {
  FRAME_BEGIN("OutlookRecurrencePattern::ParseExtendedException", TRACE_CAT_CALENDAR);
  if (writer_version2 == kRecurWriterVersion2ChangeHighlight) {
    // The size counts the value itself; anything smaller cannot hold it.
    uint32_t size = 0;
    FRAME_CHECK_HR(reader->ReadUInt32(&size));
    // Without this test the subtraction below would wrap for a size under 4 and ask for a huge
    // skip. A size of 4 skips nothing, and a size of 8 skips the 4 bytes after the value.
    if (size < 4) FRAME_FAIL_NO_ASSERT(E_FAIL);
    FRAME_CHECK_HR(reader->ReadUInt32(&record->change_highlight));
    FRAME_CHECK_HR_NO_ASSERT(reader->Skip(size - 4));
  }
  FRAME_CHECK_HR_NO_ASSERT(SkipReservedBlock(reader, u"Ignoring unexpected reserved_block_ee1_size %d"));
  // Nothing more is stored for such a record, so reading on would consume the start of the next
  // one.
  if ((record->override_flags & (kExceptionSubject | kExceptionLocation)) == 0) FRAME_RETURN();
  FRAME_CHECK_HR(reader->ReadUInt32(&record->extended_start));
  FRAME_CHECK_HR(reader->ReadUInt32(&record->extended_end));
  FRAME_CHECK_HR(reader->ReadUInt32(&record->extended_original_start));
  // Both sets of times are kept as stored, and a difference between them does not stop the parse.
  TraceExtendedTimesMismatch(frame_.function(), *record);
  // The wide copy is read beside the narrow one and does not replace it. Subject comes before
  // location, as in the info part.
  if (record->override_flags & kExceptionSubject) FRAME_CHECK_HR_NO_ASSERT(ReadWideText(reader, &record->wide_subject));
  if (record->override_flags & kExceptionLocation) {
    FRAME_CHECK_HR_NO_ASSERT(ReadWideText(reader, &record->wide_location));
  }
  FRAME_CHECK_HR_NO_ASSERT(SkipReservedBlock(reader, u"Ignoring unexpected reserved_block_ee2_size %d"));
  FRAME_RETURN();
}

// Compares the rule of the series and nothing that happened to single instances: the deleted and
// modified dates and the exception records are left out. The time zone and all_day are left out
// too, so two equal patterns may still describe different UTC times.
HRESULT OutlookRecurrencePattern::IsMainRecurrencePatternEqualTo(const OutlookRecurrencePattern* other,
                                                                 bool* equal) const {
  FRAME_BEGIN("OutlookRecurrencePattern::IsMainRecurrencePatternEqualTo", TRACE_CAT_CALENDAR);
  if (equal != nullptr) *equal = false;
  FRAME_CHECK_ARG(other != nullptr);
  FRAME_CHECK_ARG(equal != nullptr);
  *equal = recurrence_frequency == other->recurrence_frequency && pattern_type == other->pattern_type &&
           calendar_type == other->calendar_type && first_date_time == other->first_date_time &&
           period == other->period && weekly_day_mask == other->weekly_day_mask &&
           day_of_month == other->day_of_month && nth_weekday_mask == other->nth_weekday_mask &&
           nth == other->nth && end_type == other->end_type && occurrence_count == other->occurrence_count &&
           first_day_of_week == other->first_day_of_week && start_date == other->start_date &&
           end_date == other->end_date && start_time_offset == other->start_time_offset &&
           end_time_offset == other->end_time_offset;
  FRAME_RETURN();
}

HRESULT OutlookRecurrencePattern::LogExceptions() const {
  FRAME_BEGIN("OutlookRecurrencePattern::LogExceptions", TRACE_CAT_CALENDAR);
  // A pattern without a zone prints an empty text, since %s needs a valid string pointer.
  TRACE_FRAME(TRACE_LEVEL_WARNING, u"Olson ID = %s", time_zone_id.IsNull() ? u"" : time_zone_id.get());
  for (unsigned i = 0; i < exceptions.GetCount(); ++i) {
    const RecurrenceException& record = *exceptions[i];
    // Declared inside the loop, so the holders start empty for each record and release their texts
    // after it.
    CoTaskMemStringW texts[3];
    const uint32_t times[3] = {record.original_start, record.start, record.end};
    for (int k = 0; k < 3; ++k) {
      DateTime local;
      // The stored times are minute counts in the zone of the series and are printed as local
      // times. A count beyond the signed 32-bit range fails here and ends the dump, so later
      // records are not printed.
      FRAME_CHECK_HR(LocalFromMinutes(times[k], &local));
      FRAME_CHECK_HR(local.GetRFC2445(&texts[k]));
    }
    Tracer::TraceRaw(GetGlobalTracer(), TRACE_LEVEL_WARNING, TRACE_CAT_CALENDAR,
                     u"E%d Original start/New Start/New End times: %s/%s/%s", static_cast<int>(i), texts[0].get(),
                     texts[1].get(), texts[2].get());
  }
  FRAME_RETURN();
}
