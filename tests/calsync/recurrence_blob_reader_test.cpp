// The recurrence blob reader: the published sample blobs, the values it
// refuses, truncated and oversized counts, and the factory's arguments.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/code_page.h"
#include "recurrence_test_support.h"
#include "support/temp_folder.h"
#include "support/trace_capture.h"
#include "utilities/core/binary_value.h"

namespace {

// Offsets in the weekly sample without exceptions.
constexpr size_t kCalendarTypeOffset = 8;
constexpr size_t kWeeklyReserved1Offset = 72;
// Offsets in the weekly sample with one exception.
constexpr size_t kExceptionSubjectOffset = 94;
constexpr size_t kExceptionSubjectLength = 4 + 33;
constexpr size_t kExceptionLocationOffset = 94 + kExceptionSubjectLength;
constexpr size_t kWriterVersion2Offset = 66;
constexpr size_t kReserved1Offset = 142;
constexpr size_t kChangeHighlightOffset = 146;
constexpr size_t kReservedEe1Offset = 154;

// Writer-made blobs of the two monthly pattern families.
Bytes MonthNthBlob(uint32_t mask, uint32_t nth) {
  OwnedPtr<OutlookRecurrencePattern> pattern =
      MakePattern(kPatternTypeMonthNth, 1, Minutes(2021, 1, 1), kRecurNoEndDate, 540, 600);
  pattern->nth_weekday_mask = mask;
  pattern->nth = nth;
  return WriteBlob(*pattern);
}

Bytes MonthDayBlob(uint32_t pattern_type, uint32_t day) {
  OwnedPtr<OutlookRecurrencePattern> pattern =
      MakePattern(pattern_type, 1, Minutes(2021, 1, 1), kRecurNoEndDate, 540, 600);
  pattern->day_of_month = day;
  return WriteBlob(*pattern);
}

std::string Narrow(const CoTaskMemStringA& text) { return text.IsNull() ? "" : text.get(); }
std::string Wide(const CoTaskMemStringW& text) { return text.IsNull() ? "" : Utf16ToUtf8(text.get()); }

TEST(RecurrenceBlobReaderTest, ReadsTheWeeklySample) {
  OwnedPtr<OutlookRecurrencePattern> pattern;
  ASSERT_EQ(ParseBlob(LoadFixture("recurrence_weekly"), &pattern), S_OK);
  EXPECT_EQ(pattern->recurrence_frequency, kRecurFrequencyWeekly);
  EXPECT_EQ(pattern->pattern_type, kPatternTypeWeek);
  EXPECT_EQ(pattern->calendar_type, 0u);
  EXPECT_EQ(pattern->period, 1u);
  EXPECT_EQ(pattern->weekly_day_mask, 0x32u);
  EXPECT_EQ(pattern->end_type, kEndTypeEndAfterCount);
  EXPECT_EQ(pattern->occurrence_count, 12u);
  EXPECT_EQ(pattern->first_day_of_week, 0u);
  EXPECT_EQ(pattern->start_date, Minutes(2007, 3, 26));
  EXPECT_EQ(pattern->end_date, Minutes(2007, 4, 20));
  EXPECT_EQ(pattern->start_time_offset, 600u);
  EXPECT_EQ(pattern->end_time_offset, 630u);
  EXPECT_EQ(pattern->deleted_instance_dates.GetCount(), 0u);
  EXPECT_EQ(pattern->modified_instance_dates.GetCount(), 0u);
  EXPECT_EQ(pattern->exceptions.GetCount(), 0u);
  EXPECT_EQ(std::u16string(pattern->time_zone_id.get()), u"Etc/UTC");
  EXPECT_FALSE(pattern->all_day);
  EXPECT_EQ(pattern->recurrence_type, 0u);  // set only by a rule's translation
}

TEST(RecurrenceBlobReaderTest, ReadsTheExceptionOfTheWeeklySample) {
  OwnedPtr<OutlookRecurrencePattern> pattern;
  ASSERT_EQ(ParseBlob(LoadFixture("recurrence_weekly_exception"), &pattern), S_OK);
  ASSERT_EQ(pattern->deleted_instance_dates.GetCount(), 1u);
  EXPECT_EQ(pattern->deleted_instance_dates[0], Minutes(2007, 4, 16));
  ASSERT_EQ(pattern->modified_instance_dates.GetCount(), 1u);
  EXPECT_EQ(pattern->modified_instance_dates[0], Minutes(2007, 4, 16));
  ASSERT_EQ(pattern->exceptions.GetCount(), 1u);
  const RecurrenceException& record = *pattern->exceptions[0];
  EXPECT_EQ(record.original_start, Minutes(2007, 4, 16, 10));
  EXPECT_EQ(record.start, Minutes(2007, 4, 16, 11));
  EXPECT_EQ(record.end, Minutes(2007, 4, 16, 11, 30));
  EXPECT_EQ(record.override_flags, 0x11);
  EXPECT_EQ(Narrow(record.subject), "Simple Recurrence with exceptions");
  EXPECT_EQ(Wide(record.wide_subject), "Simple Recurrence with exceptions");
  EXPECT_EQ(Narrow(record.location), "34/4141");
  EXPECT_EQ(Wide(record.wide_location), "34/4141");
  EXPECT_EQ(record.extended_start, record.start);
  EXPECT_EQ(record.extended_end, record.end);
  EXPECT_EQ(record.extended_original_start, record.original_start);
  EXPECT_EQ(record.change_highlight, 0u);
}

TEST(RecurrenceBlobReaderTest, ReadsTheDailySampleWithDeletedInstances) {
  OwnedPtr<OutlookRecurrencePattern> pattern;
  ASSERT_EQ(ParseBlob(LoadFixture("recurrence_daily_deleted"), &pattern), S_OK);
  EXPECT_EQ(pattern->pattern_type, kPatternTypeDay);
  EXPECT_EQ(pattern->period, 3u * 1440);
  EXPECT_EQ(pattern->end_type, kEndTypeEndByDate);
  EXPECT_EQ(pattern->occurrence_count, 10u);
  EXPECT_EQ(pattern->start_date, Minutes(2011, 4, 7));
  EXPECT_EQ(pattern->end_date, Minutes(2011, 5, 4));
  ASSERT_EQ(pattern->deleted_instance_dates.GetCount(), 2u);
  EXPECT_EQ(pattern->deleted_instance_dates[0], Minutes(2011, 4, 19));
  EXPECT_EQ(pattern->deleted_instance_dates[1], Minutes(2011, 4, 22));
}

TEST(RecurrenceBlobReaderTest, RefusesTheHebrewCalendarAndReadsItsGregorianVariant) {
  Bytes blob = LoadFixture("recurrence_yearly_hebrew");
  OwnedPtr<OutlookRecurrencePattern> pattern;
  EXPECT_EQ(ParseBlob(blob, &pattern), E_FAIL);
  EXPECT_FALSE(pattern);

  blob[kCalendarTypeOffset] = 0;
  ASSERT_EQ(ParseBlob(blob, &pattern), S_OK);
  EXPECT_EQ(pattern->recurrence_frequency, kRecurFrequencyYearly);
  EXPECT_EQ(pattern->pattern_type, kPatternTypeMonth);
  EXPECT_EQ(pattern->period, 12u);
  EXPECT_EQ(pattern->end_type, kEndTypeNeverEnd);
  EXPECT_EQ(pattern->end_date, kRecurNoEndDate);
  ASSERT_EQ(pattern->exceptions.GetCount(), 1u);
  const RecurrenceException& record = *pattern->exceptions[0];
  EXPECT_EQ(record.override_flags, 0x224);  // the exceptional-body bit is kept
  EXPECT_EQ(record.reminder_delta, 60u);
  EXPECT_EQ(record.busy_status, 1u);
  EXPECT_TRUE(record.subject.IsNull());
  EXPECT_TRUE(record.wide_subject.IsNull());
}

// Every refusal leaves the out-parameter empty; ParseBlob checks that too.
TEST(RecurrenceBlobReaderTest, RefusesValuesOutsideTheAcceptedSet) {
  const Bytes weekly = LoadFixture("recurrence_weekly");
  const Bytes with_exception = LoadFixture("recurrence_weekly_exception");
  ASSERT_EQ(weekly.size(), 80u);
  ASSERT_EQ(with_exception.size(), 262u);
  auto u16 = [](const Bytes& base, size_t offset, uint16_t value) {
    Bytes bytes = base;
    PutUInt16(&bytes, offset, value);
    return bytes;
  };
  auto u32 = [](const Bytes& base, size_t offset, uint32_t value) {
    Bytes bytes = base;
    PutUInt32(&bytes, offset, value);
    return bytes;
  };
  // The weekly sample cut after its start date: a deleted count and 8 bytes.
  Bytes huge_count(weekly.begin(), weekly.begin() + 38);
  const Bytes count_and_eight = LittleEndian32({0xFFFFFFFF, 1, 2});
  huge_count.insert(huge_count.end(), count_and_eight.begin(), count_and_eight.end());

  const struct {
    const char* name;
    Bytes blob;
    HRESULT expected;
  } cases[] = {
      {"reader version", u16(weekly, 0, 0x3005), E_FAIL},
      {"writer version", u16(weekly, 2, 0x3003), E_FAIL},
      {"frequency below", u16(weekly, 4, 0x2009), E_FAIL},
      {"frequency above", u16(weekly, 4, 0x200E), E_FAIL},
      {"pattern type 5", u16(weekly, 6, 5), E_FAIL},
      {"calendar type 1", u16(weekly, 8, 1), E_FAIL},
      {"sliding flag 1", u32(weekly, 18, 1), E_FAIL},
      {"day mask 0", u32(weekly, 22, 0), E_FAIL},
      {"day mask 128", u32(weekly, 22, 128), E_FAIL},
      {"end type", u32(weekly, 26, 0x2024), E_FAIL},
      {"first day of week 7", u32(weekly, 34, 7), E_FAIL},
      {"reader version 2", u32(weekly, 54, 0x3005), E_FAIL},
      {"writer version 2 below", u32(weekly, 58, 0x3005), E_FAIL},
      {"writer version 2 above", u32(weekly, 58, 0x300A), E_FAIL},
      {"month-nth mask 3", MonthNthBlob(3, 1), E_FAIL},
      {"month-nth nth 0", MonthNthBlob(62, 0), E_FAIL},
      {"month-nth nth 6", MonthNthBlob(62, 6), E_FAIL},
      {"month day 32", MonthDayBlob(kPatternTypeMonth, 32), E_FAIL},
      {"subject lengths 5 and 5",
       Splice(with_exception, kExceptionSubjectOffset, kExceptionSubjectLength, {5, 0, 5, 0, 'a', 'b', 'c', 'd', 'e'}),
       kRecurSubjectLengthMismatch},
      {"location lengths 7 and 7", u16(with_exception, kExceptionLocationOffset, 7), kRecurLocationLengthMismatch},
      {"one byte", Bytes{0x04}, E_FAIL},
      {"cut inside the header", Bytes(weekly.begin(), weekly.begin() + 21), E_FAIL},
      {"cut before writer version 2", Bytes(weekly.begin(), weekly.begin() + 60), E_FAIL},
      {"cut inside an exception", Bytes(with_exception.begin(), with_exception.begin() + 120), E_FAIL},
      {"cut inside the reserved block", Bytes(weekly.begin(), weekly.end() - 2), E_FAIL},
      // Sizes that would wrap a 32-bit position round to before the block.
      {"reserved block 1 size 0xFFFFFFFF", u32(weekly, kWeeklyReserved1Offset, 0xFFFFFFFF), E_FAIL},
      {"reserved block 1 size 0xFFFFFFFC", u32(weekly, kWeeklyReserved1Offset, 0xFFFFFFFC), E_FAIL},
      {"reserved block 1 size past the end", u32(weekly, kWeeklyReserved1Offset, 5), E_FAIL},
      {"reserved block EE1 size 0xFFFFFFFF", u32(with_exception, kReservedEe1Offset, 0xFFFFFFFF), E_FAIL},
      {"change highlight size 0", u32(with_exception, kChangeHighlightOffset, 0), E_FAIL},
      {"change highlight size 1", u32(with_exception, kChangeHighlightOffset, 1), E_FAIL},
      {"change highlight size 2", u32(with_exception, kChangeHighlightOffset, 2), E_FAIL},
      {"change highlight size 3", u32(with_exception, kChangeHighlightOffset, 3), E_FAIL},
      {"deleted count 0xFFFFFFFF with 8 bytes left", huge_count, E_FAIL},
      {"exception count past the end", u16(weekly, 70, 0xFFFF), E_FAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.blob.empty());
    OwnedPtr<OutlookRecurrencePattern> pattern;
    EXPECT_EQ(ParseBlob(c.blob, &pattern), c.expected);
    EXPECT_FALSE(pattern);
  }
}

TEST(RecurrenceBlobReaderTest, AcceptsTheValuesAtTheEdgesOfTheAcceptedSet) {
  const struct {
    const char* name;
    Bytes blob;
  } cases[] = {
      {"weekdays", MonthNthBlob(62, 1)},      {"weekend", MonthNthBlob(65, 5)},
      {"every day", MonthNthBlob(127, 4)},    {"one weekday", MonthNthBlob(64, 2)},
      {"month day 0", MonthDayBlob(kPatternTypeMonth, 0)},
      {"month day 31", MonthDayBlob(kPatternTypeMonth, 31)},
      {"month end", MonthDayBlob(kPatternTypeMonthEnd, 31)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedPtr<OutlookRecurrencePattern> pattern;
    EXPECT_EQ(ParseBlob(c.blob, &pattern), S_OK);
  }
}

TEST(RecurrenceBlobReaderTest, TakesATextUpToItsSecondLengthOrAnEmbeddedZero) {
  const Bytes with_exception = LoadFixture("recurrence_weekly_exception");
  OwnedPtr<OutlookRecurrencePattern> pattern;
  ASSERT_EQ(ParseBlob(Splice(with_exception, kExceptionSubjectOffset, kExceptionSubjectLength,
                             {5, 0, 4, 0, 'a', 'b', 'c', 'd'}),
                      &pattern),
            S_OK);
  EXPECT_EQ(Narrow(pattern->exceptions[0]->subject), "abcd");
  ASSERT_EQ(ParseBlob(Splice(with_exception, kExceptionSubjectOffset, kExceptionSubjectLength,
                             {5, 0, 4, 0, 'a', 'b', 0, 'd'}),
                      &pattern),
            S_OK);
  EXPECT_EQ(Narrow(pattern->exceptions[0]->subject), "ab");
}

TEST(RecurrenceBlobReaderTest, ReadsTheChangeHighlightAndSkipsWhatFollowsIt) {
  Bytes blob = LoadFixture("recurrence_weekly_exception");
  PutUInt32(&blob, kChangeHighlightOffset, 8);
  PutUInt32(&blob, kChangeHighlightOffset + 4, 0x12345678);
  blob = Splice(blob, kChangeHighlightOffset + 8, 0, {0xEE, 0xEE, 0xEE, 0xEE});
  OwnedPtr<OutlookRecurrencePattern> pattern;
  ASSERT_EQ(ParseBlob(blob, &pattern), S_OK);
  EXPECT_EQ(pattern->exceptions[0]->change_highlight, 0x12345678u);
  EXPECT_EQ(Wide(pattern->exceptions[0]->wide_location), "34/4141");
}

TEST(RecurrenceBlobReaderTest, OlderWritersEndAfterTheExceptionInfos) {
  TempFolder folder;
  TraceCapture trace;
  ASSERT_TRUE(trace.Start(folder.path()));
  Bytes blob = LoadFixture("recurrence_weekly_exception");
  PutUInt32(&blob, kWriterVersion2Offset, 0x3007);
  OwnedPtr<OutlookRecurrencePattern> pattern;
  ASSERT_EQ(ParseBlob(blob, &pattern), S_OK);
  const RecurrenceException& record = *pattern->exceptions[0];
  EXPECT_EQ(Narrow(record.subject), "Simple Recurrence with exceptions");
  EXPECT_TRUE(record.wide_subject.IsNull());
  // Without extended exceptions the record's own times stand for them.
  EXPECT_EQ(record.extended_start, record.start);
  EXPECT_EQ(record.extended_original_start, record.original_start);
  const std::string left = "Still " + std::to_string(blob.size() - kReserved1Offset) + " bytes left after parsing.";
  EXPECT_EQ(trace.LinesWith(left).size(), 1u);
}

TEST(RecurrenceBlobReaderTest, TracesTheVersionItRefuses) {
  TempFolder folder;
  TraceCapture trace;
  ASSERT_TRUE(trace.Start(folder.path()));
  Bytes blob = LoadFixture("recurrence_weekly");
  PutUInt32(&blob, 58, 0x300A);
  OwnedPtr<OutlookRecurrencePattern> pattern;
  EXPECT_EQ(ParseBlob(blob, &pattern), E_FAIL);
  EXPECT_EQ(trace.LinesWith("Unexpected writer version2: 0x0000300a").size(), 1u);
  Bytes mismatch = LoadFixture("recurrence_weekly_exception");
  PutUInt16(&mismatch, kExceptionSubjectOffset + 2, 34);
  EXPECT_EQ(ParseBlob(mismatch, &pattern), kRecurSubjectLengthMismatch);
  EXPECT_EQ(trace.LinesWith("subject length mismatch 34 vs. 34").size(), 1u);
}

TEST(RecurrenceBlobReaderTest, FactoryRefusesBadArguments) {
  const Bytes blob = LoadFixture("recurrence_weekly");
  ScopedArray<BYTE> copy(new BYTE[blob.size()]);
  std::copy(blob.begin(), blob.end(), copy.get());
  const SBinary good{static_cast<uint32_t>(blob.size()), copy.get()};
  const SBinary no_bytes{static_cast<uint32_t>(blob.size()), nullptr};
  const SBinary empty{0, copy.get()};
  const struct {
    const char* name;
    const SBinary* blob;
    const char16_t* zone;
    bool with_out;
  } cases[] = {
      {"null blob", nullptr, u"Etc/UTC", true},   {"null bytes", &no_bytes, u"Etc/UTC", true},
      {"empty blob", &empty, u"Etc/UTC", true},   {"null zone", &good, nullptr, true},
      {"unknown zone", &good, u"Mars/Olympus_Mons", true}, {"null out", &good, u"Etc/UTC", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutlookRecurrencePattern* pattern = nullptr;
    EXPECT_EQ(OutlookRecurrencePattern::CreateInstance(false, c.blob, c.zone, c.with_out ? &pattern : nullptr),
              E_INVALIDARG);
    EXPECT_EQ(pattern, nullptr);
  }
}

TEST(RecurrenceBlobReaderTest, KeepsTheAllDayFlagOnlyForWholeDaysFromMidnight) {
  const struct {
    bool all_day;
    uint32_t start_offset;
    uint32_t end_offset;
    bool expected;
  } cases[] = {
      {true, 0, 1440, true}, {true, 0, 2880, true}, {true, 0, 0, false},
      {true, 60, 1440, false}, {true, 0, 1500, false}, {false, 0, 1440, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start_offset << "/" << c.end_offset);
    Bytes blob = LoadFixture("recurrence_weekly");
    PutUInt32(&blob, 62, c.start_offset);
    PutUInt32(&blob, 66, c.end_offset);
    OwnedPtr<OutlookRecurrencePattern> pattern;
    ASSERT_EQ(ParseBlob(blob, &pattern, c.all_day), S_OK);
    EXPECT_EQ(pattern->all_day, c.expected);
  }
}

TEST(RecurrenceBlobReaderTest, ComparesOnlyTheMainPattern) {
  OwnedPtr<OutlookRecurrencePattern> plain;
  OwnedPtr<OutlookRecurrencePattern> with_exception;
  ASSERT_EQ(ParseBlob(LoadFixture("recurrence_weekly"), &plain), S_OK);
  ASSERT_EQ(ParseBlob(LoadFixture("recurrence_weekly_exception"), &with_exception, false, u"Europe/Berlin"), S_OK);
  bool equal = false;
  ASSERT_EQ(plain->IsMainRecurrencePatternEqualTo(with_exception.get(), &equal), S_OK);
  EXPECT_TRUE(equal);  // exceptions, deleted dates and zone are not compared

  const std::function<void(OutlookRecurrencePattern*)> changes[] = {
      [](OutlookRecurrencePattern* p) { p->recurrence_frequency = kRecurFrequencyDaily; },
      [](OutlookRecurrencePattern* p) { p->period = 2; },
      [](OutlookRecurrencePattern* p) { p->weekly_day_mask = 0x33; },
      [](OutlookRecurrencePattern* p) { p->day_of_month = 4; },
      [](OutlookRecurrencePattern* p) { p->nth_weekday_mask = 2; },
      [](OutlookRecurrencePattern* p) { p->nth = 2; },
      [](OutlookRecurrencePattern* p) { p->end_type = kEndTypeNeverEnd; },
      [](OutlookRecurrencePattern* p) { p->occurrence_count = 13; },
      [](OutlookRecurrencePattern* p) { p->first_day_of_week = 1; },
      [](OutlookRecurrencePattern* p) { p->start_date += 1440; },
      [](OutlookRecurrencePattern* p) { p->end_date += 1440; },
      [](OutlookRecurrencePattern* p) { p->start_time_offset += 1; },
      [](OutlookRecurrencePattern* p) { p->end_time_offset += 1; },
      [](OutlookRecurrencePattern* p) { p->first_date_time += 1; },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(i);
    OwnedPtr<OutlookRecurrencePattern> changed;
    ASSERT_EQ(ParseBlob(LoadFixture("recurrence_weekly"), &changed), S_OK);
    changes[i](changed.get());
    ASSERT_EQ(plain->IsMainRecurrencePatternEqualTo(changed.get(), &equal), S_OK);
    EXPECT_FALSE(equal);
  }
  EXPECT_EQ(plain->IsMainRecurrencePatternEqualTo(nullptr, &equal), E_INVALIDARG);
  EXPECT_EQ(plain->IsMainRecurrencePatternEqualTo(plain.get(), nullptr), E_INVALIDARG);
}

TEST(RecurrenceBlobReaderTest, LogsEachExceptionWithItsLocalTimes) {
  TempFolder folder;
  TraceCapture trace;
  ASSERT_TRUE(trace.Start(folder.path()));
  OwnedPtr<OutlookRecurrencePattern> pattern;
  ASSERT_EQ(ParseBlob(LoadFixture("recurrence_weekly_exception"), &pattern), S_OK);
  ASSERT_EQ(pattern->LogExceptions(), S_OK);
  EXPECT_EQ(trace.LinesWith("Olson ID = Etc/UTC").size(), 1u);
  const auto lines = trace.LinesWith("E0 Original start/New Start/New End times: ");
  ASSERT_EQ(lines.size(), 1u);
  // A raw line: the text alone, without the usual prefix.
  EXPECT_EQ(lines[0].substr(0, lines[0].find_last_not_of("\r") + 1),
            "E0 Original start/New Start/New End times: 20070416T100000/20070416T110000/20070416T113000");
}

}  // namespace
