// The recurrence of a recurring appointment in its stored binary form: the
// object, its reader and writer, the comparison of two main patterns, the
// dump of its exceptions, and the instance operations on it (next instance,
// deleted and modified instances, reminders).
//
// Every date or time of the object is an unsigned count of minutes since
// 1601-01-01 00:00 in the pattern's own zone (time_zone_id); a date is such a
// count at local midnight, an offset counts minutes after local midnight.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "utilities/core/binary_value.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/dynamic_array.h"

class ByteBuffer;
class ByteReader;
class CalendarNamedPropTags;
class IMessage;
class DateTime;
class VCalRecurrencePattern;

// Blob constants.
// The pattern counts its times in minutes.
constexpr int64_t kMinutesPerDay = 1440;
constexpr int64_t kMinutesPerWeek = 10080;

constexpr uint16_t kRecurReaderVersion = 0x3004;
constexpr uint16_t kRecurWriterVersion = 0x3004;
constexpr uint32_t kRecurReaderVersion2 = 0x3006;
constexpr uint32_t kRecurWriterVersion2 = 0x3008;
// The first writer version 2 whose blob carries the extended exceptions, and
// the one whose extended exceptions also carry a change highlight.
constexpr uint32_t kRecurWriterVersion2Extended = 0x3008;
constexpr uint32_t kRecurWriterVersion2ChangeHighlight = 0x3009;

constexpr uint32_t kRecurFrequencyDaily = 0x200A;
constexpr uint32_t kRecurFrequencyWeekly = 0x200B;
constexpr uint32_t kRecurFrequencyMonthly = 0x200C;
constexpr uint32_t kRecurFrequencyYearly = 0x200D;

constexpr uint32_t kPatternTypeDay = 0;
constexpr uint32_t kPatternTypeWeek = 1;
constexpr uint32_t kPatternTypeMonth = 2;
constexpr uint32_t kPatternTypeMonthNth = 3;
constexpr uint32_t kPatternTypeMonthEnd = 4;

constexpr uint32_t kEndTypeEndByDate = 0x2021;
constexpr uint32_t kEndTypeEndAfterCount = 0x2022;
constexpr uint32_t kEndTypeNeverEnd = 0x2023;
constexpr uint32_t kEndTypeNeverEndOld = 0xFFFFFFFF;

// The end date of a pattern without end: 4500-12-31 23:59.
constexpr uint32_t kRecurNoEndDate = 0x5AE980DF;

// Override flags of an exception record: which of its fields are set.
constexpr uint16_t kExceptionSubject = 0x0001;
constexpr uint16_t kExceptionMeetingType = 0x0002;
constexpr uint16_t kExceptionReminderDelta = 0x0004;
constexpr uint16_t kExceptionReminderSet = 0x0008;
constexpr uint16_t kExceptionLocation = 0x0010;
constexpr uint16_t kExceptionBusyStatus = 0x0020;
constexpr uint16_t kExceptionAttachment = 0x0040;
constexpr uint16_t kExceptionSubtype = 0x0080;
constexpr uint16_t kExceptionAppointmentColor = 0x0100;

// Error codes of a text whose two lengths disagree.
constexpr HRESULT kRecurSubjectLengthMismatch = MakeHresult(0x800410C9);
constexpr HRESULT kRecurLocationLengthMismatch = MakeHresult(0x800410C8);

// One modified instance of a series; all zero and without texts when new.
struct RecurrenceException {
  uint32_t start = 0;           // new start (local)
  uint32_t end = 0;             // new end (local)
  uint32_t original_start = 0;  // start of the original instance; the key
  uint16_t override_flags = 0;
  CoTaskMemStringA subject;  // Windows-1252
  uint32_t meeting_type = 0;
  uint32_t reminder_delta = 0;  // minutes before the start
  uint32_t reminder_set = 0;
  CoTaskMemStringA location;  // Windows-1252
  uint32_t busy_status = 0;
  uint32_t attachment = 0;
  uint32_t subtype = 0;  // the instance is all-day
  uint32_t appointment_colour = 0;
  uint32_t change_highlight = 0;  // read from newer blobs only, never written
  uint32_t extended_start = 0;
  uint32_t extended_end = 0;
  uint32_t extended_original_start = 0;
  CoTaskMemStringW wide_subject;
  CoTaskMemStringW wide_location;
};

// Index of the first record whose original start is the key: S_OK, or
// S_FALSE (index 0) when there is none.
HRESULT TryFindExceptionInstance(const OwnedPtrArray<RecurrenceException>& exceptions, uint32_t original_start,
                                 unsigned* index);

// The position of the monthly nth in a month: 1 to 4 stay, 5 (the last) is -1.
int32_t ConvertMonthlyNthToBySetPos(uint32_t nth);

class OutlookRecurrencePattern {
 public:
  OutlookRecurrencePattern() = default;
  ~OutlookRecurrencePattern() = default;
  OutlookRecurrencePattern(const OutlookRecurrencePattern&) = delete;
  OutlookRecurrencePattern& operator=(const OutlookRecurrencePattern&) = delete;

  // From a stored blob: E_INVALIDARG for a null blob, bytes, zone id or out
  // and for an empty blob or a zone id that is no known Olson id; the reader's
  // failure otherwise. The all-day flag is kept only for a pattern that runs
  // from midnight for whole days.
  static HRESULT CreateInstance(bool all_day, const SBinary* blob, const char16_t* olson_id,
                                OutlookRecurrencePattern** out);

  // From an appointment: its all-day flag (missing: false), its recurrence
  // blob (missing: E_FAIL) and its recurrence zone, handed to the blob
  // factory. E_INVALIDARG for a null argument.
  static HRESULT CreateInstance(IMessage* message, CalendarNamedPropTags* tags, OutlookRecurrencePattern** out);

  // From an RFC 2445 rule: E_INVALIDARG for a null rule or out; E_FAIL for
  // DTSTART and DTEND zone ids that differ and for every rule shape Outlook
  // cannot hold. A lossy translation traces the rule's text.
  static HRESULT CreateInstance(const VCalRecurrencePattern* rule, OutlookRecurrencePattern** out);
  HRESULT TranslateFrom(const VCalRecurrencePattern* rule);

  // Appends the blob (writer version 2 0x3008, dates sorted); what was
  // appended before a failure stays in the buffer.
  HRESULT ConvertToBinary(ByteBuffer* out) const;
  // Whether the rule and times agree; zone, flags, date lists and exceptions
  // are not compared.
  HRESULT IsMainRecurrencePatternEqualTo(const OutlookRecurrencePattern* other, bool* equal) const;
  // One raw warning line per exception record with its three times.
  HRESULT LogExceptions() const;

  // Instances. Times come as DateTime values of the kinds each operation
  // names; out values must be unset.
  HRESULT GetNextRecurrenceInstanceAfter(const DateTime* after, DateTime* next, bool* no_more) const;
  HRESULT GetNextLocalRecurrenceInstanceAfter(const DateTime* after, DateTime* next, bool* no_more) const;
  HRESULT GetNextDailyRecurrenceInstanceAfter(const DateTime* after, DateTime* next, bool* no_more) const;
  HRESULT GetNextWeeklyRecurrenceInstanceAfter(const DateTime* after, DateTime* next, bool* no_more) const;
  HRESULT GetNextMonthlyRecurrenceInstanceAfter(const DateTime* after, DateTime* next, bool* no_more) const;
  HRESULT ResetToMonthlyInstanceDate(DateTime* date_time) const;
  HRESULT IsValidOriginalInstanceDateTime(const DateTime* value, bool* valid) const;
  HRESULT DeleteInstance(const DateTime* original_start, bool* deleted);
  HRESULT IsDeletedInstance(const DateTime* instance_start, bool* deleted) const;
  HRESULT GetDeletedInstancesDates(DynamicArray<uint32_t>* dates) const;
  HRESULT IsValidException(uint32_t original_start, bool* valid) const;
  // Null texts and values are left unset on the new record.
  HRESULT CreateOrUpdateException(const DateTime* original_start, const DateTime* new_start, const DateTime* new_end,
                                  const char16_t* subject, const char16_t* location, const uint32_t* meeting_type,
                                  const uint32_t* reminder_delta, const uint32_t* reminder_set,
                                  const uint32_t* busy_status, const uint32_t* attachment, const uint32_t* subtype);
  HRESULT GetNextRemindingInstanceAfter(uint32_t default_reminder_delta, const DateTime* after, DateTime* start,
                                        uint32_t* reminder_delta, bool* no_more) const;
  HRESULT GetRecurrenceStartEndDate(DateTime* start, DateTime* end) const;

  bool lossy = false;
  CoTaskMemStringW time_zone_id;
  uint32_t recurrence_frequency = 0;
  uint32_t recurrence_type = 0;
  uint32_t pattern_type = 0xFFFF;
  uint32_t calendar_type = 0xFFFF;
  uint32_t first_date_time = 0;
  uint32_t period = 0;
  uint32_t weekly_day_mask = 0;
  uint32_t day_of_month = 0;
  uint32_t nth_weekday_mask = 0xFFFFFFFF;
  uint32_t nth = 0;
  uint32_t end_type = 0;
  uint32_t occurrence_count = 0;
  uint32_t first_day_of_week = 255;
  DynamicArray<uint32_t> deleted_instance_dates;
  DynamicArray<uint32_t> modified_instance_dates;
  uint32_t start_date = 0;
  uint32_t end_date = 0;
  uint32_t start_time_offset = 0;
  uint32_t end_time_offset = 0;
  bool all_day = false;
  OwnedPtrArray<RecurrenceException> exceptions;

 private:
  // Reader steps.
  HRESULT Parse(ByteReader* reader);
  HRESULT ParseRecurFrequency(ByteReader* reader);
  HRESULT ParsePatternType(ByteReader* reader);
  HRESULT ParseCalendarType(ByteReader* reader);
  HRESULT ParsePatternTypeSpecific(ByteReader* reader);
  HRESULT ParseMonthlyRecurrenceDay(ByteReader* reader);
  HRESULT ParseMonthlyRecurrenceNth(ByteReader* reader);
  HRESULT ParseEndType(ByteReader* reader);
  HRESULT ParseFirstDayOfWeek(ByteReader* reader);
  HRESULT ParseDates(ByteReader* reader, DynamicArray<uint32_t>* dates);
  HRESULT ParseExceptions(ByteReader* reader, uint32_t writer_version2);
  HRESULT ParseExceptionInfo(ByteReader* reader, RecurrenceException* record);
  HRESULT ParseExtendedException(ByteReader* reader, uint32_t writer_version2, RecurrenceException* record);

  // Writer steps.
  HRESULT WritePatternSpecific(ByteBuffer* out) const;
  HRESULT WriteDates(ByteBuffer* out, const DynamicArray<uint32_t>& dates, bool* duplicate) const;
  HRESULT WriteExceptions(ByteBuffer* out) const;
  HRESULT WriteExceptionInfo(ByteBuffer* out, const RecurrenceException& record) const;
  HRESULT WriteExtendedException(ByteBuffer* out, const RecurrenceException& record) const;

  // Rule translation steps.
  HRESULT TranslateFirstDayOfWeek(const VCalRecurrencePattern* rule);
  HRESULT TranslateStartDatesAndTimeOffsets(const VCalRecurrencePattern* rule);
  HRESULT TranslateRecurrenceEnd(const VCalRecurrencePattern* rule);
  HRESULT TranslateFromDaily(const VCalRecurrencePattern* rule);
  HRESULT TranslateFromWeekly(const VCalRecurrencePattern* rule);
  HRESULT TranslateFromMonthly(const VCalRecurrencePattern* rule);
  HRESULT TranslateFromYearly(const VCalRecurrencePattern* rule);
  HRESULT TranslateFromMonthlyOrYearlyAll(const VCalRecurrencePattern* rule);
  HRESULT TranslateFromMonthlyOrYearly(const VCalRecurrencePattern* rule);
  HRESULT TranslateFromMonthlyOrYearlyNth(const VCalRecurrencePattern* rule);
  HRESULT TranslateFromDailySetEndDateAndCount();
  HRESULT TranslateFromWeeklySetEndDateAndCount();
  HRESULT TranslateFromMonthlyOrYearlySetEndDateAndCount();
  HRESULT TranslateFromMonthlyOrYearlyNthSetEndDateAndCount(int32_t position);
  HRESULT TranslateExDates(const VCalRecurrencePattern* rule);
  HRESULT LogIfInvalidFirstInstance(const VCalRecurrencePattern* rule);

  // Instance helpers: a value of the accepted kinds made local; a minute
  // count as a local value of the pattern's zone.
  HRESULT MakeLocal(const DateTime* value, DateTime* local) const;
  HRESULT LocalFromMinutes(uint64_t minutes, DateTime* local) const;
  // Adds the period in months; past_end when that passes every minute count.
  HRESULT AddPeriodMonths(DateTime* date_time, bool* past_end) const;
};

// The sort order of the date lists: unsigned, ascending (qsort form).
int CompareUint32(const void* first, const void* second);
