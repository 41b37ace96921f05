// The recurrence blob writer: the samples written back, and the writer's own
// cases (duplicates, inconsistent lists, long and missing texts).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "recurrence_test_support.h"
#include "support/temp_folder.h"
#include "support/trace_capture.h"
#include "utilities/core/byte_buffer.h"

namespace {

// Builds recurrence patterns, writes them through WriteBlob or ConvertToBinary and compares the
// bytes, the result code or the trace lines with what is expected. Patterns come either from
// ParseBlob on a stored sample or from MakePattern, and are then edited through their public
// fields. Fields in the blob follow lists of varying length, so the tests reach them by offsets
// computed from the list counts. Several tests parse the written blob again, which makes the
// writer and the parser agree with each other. Tests that look for warnings start a TraceCapture
// in a temporary folder before the pattern is written.
constexpr uint32_t kChangeHighlightBytes = 8;

// The samples written back: the same bytes except writer version 2 (now
// 0x3008) and each exception's change highlight, which is not written.
TEST(RecurrenceBlobWriterTest, WritesTheSamplesBack) {
  const struct {
    const char* name;
    size_t writer_version2_offset;
    size_t change_highlight_offset;  // 0: no exception
    bool gregorian_variant;
  } cases[] = {
      {"recurrence_weekly", 58, 0, false},
      {"recurrence_weekly_exception", 66, 146, false},
      {"recurrence_daily_deleted", 62, 0, false},
      {"recurrence_yearly_hebrew", 66, 106, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes input = LoadFixture(c.name);
    // Clearing byte 8 turns the Hebrew sample into its Gregorian variant. It is done before
    // parsing, so that the expected bytes below are copied from the same changed input.
    if (c.gregorian_variant) input[8] = 0;
    OwnedPtr<OutlookRecurrencePattern> pattern;
    ASSERT_EQ(ParseBlob(input, &pattern), S_OK);
    HRESULT hr = E_FAIL;
    const Bytes written = WriteBlob(*pattern, &hr);
    ASSERT_EQ(hr, S_OK);

    Bytes expected = input;
    // Checks that the table's offset really points at the old version. With a wrong offset the
    // next line would overwrite some other field and the final mismatch would be hard to read.
    ASSERT_EQ(GetUInt32(expected, c.writer_version2_offset), kRecurWriterVersion2ChangeHighlight);
    PutUInt32(&expected, c.writer_version2_offset, kRecurWriterVersion2);
    if (c.change_highlight_offset != 0) {
      ASSERT_EQ(GetUInt32(expected, c.change_highlight_offset), 4u);
      // The highlight is a 4-byte size, checked above to be 4, and the 4 bytes it counts. Cutting
      // out those 8 bytes moves the rest of the blob forward.
      expected = Splice(expected, c.change_highlight_offset, kChangeHighlightBytes, {});
    }
    EXPECT_EQ(ToHex(written), ToHex(expected));

    // What the writer made reads back and writes again to the same bytes.
    OwnedPtr<OutlookRecurrencePattern> again;
    ASSERT_EQ(ParseBlob(written, &again), S_OK);
    EXPECT_EQ(ToHex(WriteBlob(*again)), ToHex(written));
  }
}

// ConvertToBinary must add to the buffer and leave earlier content alone. The two bytes put in
// first are stored low byte first, so 0xCD stands at index 0 and the blob's own first byte, 0x04,
// at index 2.
TEST(RecurrenceBlobWriterTest, AppendsToWhatTheBufferHolds) {
  OwnedPtr<OutlookRecurrencePattern> pattern;
  ASSERT_EQ(ParseBlob(LoadFixture("recurrence_weekly"), &pattern), S_OK);
  ByteBuffer buffer;
  ASSERT_EQ(buffer.AppendUInt16(0xABCD), S_OK);
  ASSERT_EQ(pattern->ConvertToBinary(&buffer), S_OK);
  // 80 is the weekly sample's length: with both lists empty the exception infos would start at 38
  // + 8 + 24 + 2 = 72, and two reserved 4-byte lengths follow.
  ASSERT_EQ(buffer.GetSize(), 2u + 80u);
  EXPECT_EQ(buffer.GetData()[0], 0xCD);
  EXPECT_EQ(buffer.GetData()[2], 0x04);
  EXPECT_EQ(pattern->ConvertToBinary(nullptr), E_INVALIDARG);
}

// Offsets of a weekly pattern whose lists hold the given counts of dates.
size_t DatesOffset() { return 38; }
// The 8 is the two 4-byte list counts, each date takes 4 bytes, 24 is the six 4-byte fields after
// the lists, and 2 is the exception count. One deleted and one modified date give 38 + 8 + 8 + 24
// + 2 = 80.
size_t ExceptionInfoOffset(size_t deleted, size_t modified) { return 38 + 8 + 4 * (deleted + modified) + 24 + 2; }

// Gives the extended times the same values as the plain ones, because the writer traces a mismatch
// when they differ. The end is fixed at 30 minutes after the start.
OwnedPtr<RecurrenceException> NewRecord(uint32_t original, uint32_t start, uint16_t flags) {
  OwnedPtr<RecurrenceException> record(new RecurrenceException());
  record->original_start = record->extended_original_start = original;
  record->start = record->extended_start = start;
  record->end = record->extended_end = start + 30;
  record->override_flags = flags;
  return record;
}

TEST(RecurrenceBlobWriterTest, WriterCases) {
  const uint32_t day1 = Minutes(2021, 3, 1);
  const uint32_t day2 = Minutes(2021, 3, 8);
  const uint32_t day3 = Minutes(2021, 3, 15);
  struct Case {
    const char* name;
    std::function<void(OutlookRecurrencePattern*)> setup;
    HRESULT expected;
    std::function<void(const Bytes&)> check;  // on success
    const char* trace;                         // a line the writer must trace, or null
  };
  // The lambdas capture the three days by reference, so the days must be declared before this
  // table and outlive it.
  const Case cases[] = {
      {"duplicate deleted dates are written sorted, traced and dumped",
       [&](OutlookRecurrencePattern* p) {
         p->deleted_instance_dates.Append(day2);
         p->deleted_instance_dates.Append(day1);
         p->deleted_instance_dates.Append(day2);
       },
       S_OK,
       [&](const Bytes& blob) {
         // The count comes first, at 38, so the dates stand at 42, 46 and 50. The repeated day is
         // kept: three dates go in and three come out.
         EXPECT_EQ(GetUInt32(blob, DatesOffset()), 3u);
         EXPECT_EQ(GetUInt32(blob, DatesOffset() + 4), day1);
         EXPECT_EQ(GetUInt32(blob, DatesOffset() + 8), day2);
         EXPECT_EQ(GetUInt32(blob, DatesOffset() + 12), day2);
       },
       "Multiple deleted instnaces on the same day"},
      {"duplicate modified dates are dumped",
       [&](OutlookRecurrencePattern* p) {
         // Two deleted dates, two modified dates and two records agree in number, so the write
         // succeeds and the repeated day3 is the one irregularity left to report.
         for (uint32_t day : {day1, day2}) p->deleted_instance_dates.Append(day);
         for (uint32_t day : {day3, day3}) p->modified_instance_dates.Append(day);
         for (uint32_t day : {day1, day2}) {
           OwnedPtr<RecurrenceException> record = NewRecord(day + 540, day3 + 600, 0);
           p->exceptions.Append(record);
         }
       },
       S_OK, nullptr, "Olson ID = Etc/UTC"},
      {"three modified dates and two records",
       [&](OutlookRecurrencePattern* p) {
         // Three deleted dates keep the deleted list as long as the modified one. What remains
         // wrong is the record count, 2 against 3 modified dates.
         for (uint32_t day : {day1, day2, day3}) {
           p->deleted_instance_dates.Append(day);
           p->modified_instance_dates.Append(day);
         }
         for (uint32_t day : {day1, day2}) {
           OwnedPtr<RecurrenceException> record = NewRecord(day + 540, day + 600, 0);
           p->exceptions.Append(record);
         }
       },
       E_FAIL, nullptr, nullptr},
      {"fewer deleted than modified dates",
       [&](OutlookRecurrencePattern* p) { p->modified_instance_dates.Append(day1); }, E_FAIL, nullptr, nullptr},
      {"pattern type outside 0 to 4", [](OutlookRecurrencePattern* p) { p->pattern_type = 5; }, E_FAIL, nullptr,
       nullptr},
      {"a 300-byte subject is cut to 255 bytes",
       [&](OutlookRecurrencePattern* p) {
         p->deleted_instance_dates.Append(day1);
         p->modified_instance_dates.Append(day1);
         OwnedPtr<RecurrenceException> record = NewRecord(day1 + 540, day1 + 600, kExceptionSubject);
         // Different letters in the narrow and the wide text show which of the two a byte in the
         // blob came from.
         record->subject.Assign(std::string(300, 's').c_str());
         record->wide_subject.Assign(std::u16string(300, u'w').c_str());
         p->exceptions.Append(record);
       },
       S_OK,
       [](const Bytes& blob) {
         const size_t info = ExceptionInfoOffset(1, 1);
         // The 16-bit fields are stored low byte first, and the shift binds tighter than the OR.
         // The first length is the text length plus one, 255 + 1 = 256, which no longer fits in
         // one byte; the second is the length itself.
         EXPECT_EQ(blob[info + 14] | blob[info + 15] << 8, 256);
         EXPECT_EQ(blob[info + 16] | blob[info + 17] << 8, 255);
         EXPECT_EQ(blob[info + 18 + 254], 's');
         // Reserved block 1, reserved EE1, three times, then the wide length.
         const size_t extended = info + 18 + 255 + 4;
         // With info at 80, extended is 80 + 18 + 255 + 4 = 357. The wide length stands 4 + 3 * 4
         // = 16 bytes further, at 373, and counts characters, not bytes.
         EXPECT_EQ(blob[extended + 16] | blob[extended + 17] << 8, 255);
         OwnedPtr<OutlookRecurrencePattern> back;
         ASSERT_EQ(ParseBlob(blob, &back), S_OK);
         EXPECT_EQ(std::string(back->exceptions[0]->subject.get()), std::string(255, 's'));
         EXPECT_EQ(std::u16string(back->exceptions[0]->wide_subject.get()), std::u16string(255, u'w'));
       },
       nullptr},
      {"a flagged subject without wide text has wide length 0",
       [&](OutlookRecurrencePattern* p) {
         p->deleted_instance_dates.Append(day1);
         p->modified_instance_dates.Append(day1);
         OwnedPtr<RecurrenceException> record = NewRecord(day1 + 540, day1 + 600, kExceptionSubject);
         record->subject.Assign("narrow");
         p->exceptions.Append(record);
       },
       S_OK,
       [](const Bytes& blob) {
         // The 6 is the length of "narrow", so extended is 80 + 18 + 6 + 4 = 108.
         const size_t extended = ExceptionInfoOffset(1, 1) + 18 + 6 + 4;
         EXPECT_EQ(GetUInt32(blob, extended), 0u);                    // reserved EE1
         EXPECT_EQ(blob[extended + 16] | blob[extended + 17] << 8, 0);  // wide subject length
         EXPECT_EQ(GetUInt32(blob, extended + 18), 0u);               // reserved EE2
         // After extended come 4 + 12 + 2 + 4 = 22 bytes of this record and a last reserved length
         // of 4, so the blob ends at 134. A wide text written by mistake would make it longer.
         EXPECT_EQ(blob.size(), extended + 22 + 4);
       },
       nullptr},
      {"a flagged location that is absent is written as lengths 1 and 0",
       [&](OutlookRecurrencePattern* p) {
         p->deleted_instance_dates.Append(day1);
         p->modified_instance_dates.Append(day1);
         OwnedPtr<RecurrenceException> record = NewRecord(day1 + 540, day1 + 600, kExceptionLocation);
         p->exceptions.Append(record);
       },
       S_OK,
       [](const Bytes& blob) {
         const size_t info = ExceptionInfoOffset(1, 1);
         // The same pair of lengths as for a subject: an empty text gives 0 + 1 = 1 and then 0,
         // and no characters follow.
         EXPECT_EQ(blob[info + 14] | blob[info + 15] << 8, 1);
         EXPECT_EQ(blob[info + 16] | blob[info + 17] << 8, 0);
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder and capture for each case keep one case's trace lines out of the next. The
    // folder is declared first, so it is destroyed after the capture that uses it.
    TempFolder folder;
    TraceCapture trace;
    ASSERT_TRUE(trace.Start(folder.path()));
    OwnedPtr<OutlookRecurrencePattern> pattern =
        MakePattern(kPatternTypeWeek, 1, day1, Minutes(2021, 6, 28), 540, 600);
    // 0x02 selects Monday, the weekday of day1, day2 and day3. It is set before setup runs, so a
    // case can still change the pattern.
    pattern->weekly_day_mask = 0x02;
    c.setup(pattern.get());
    HRESULT hr = S_OK;
    const Bytes blob = WriteBlob(*pattern, &hr);
    EXPECT_EQ(hr, c.expected);
    // The checks index straight into the blob, so they run only after a successful write.
    if (SUCCEEDED(hr) && c.check) c.check(blob);
    if (c.trace != nullptr) {
      EXPECT_FALSE(trace.LinesWith(c.trace).empty());
    }
  }
}

TEST(RecurrenceBlobWriterTest, WritesTheExtendedTimesAndWarnsWhenTheyDiffer) {
  TempFolder folder;
  TraceCapture trace;
  ASSERT_TRUE(trace.Start(folder.path()));
  OwnedPtr<OutlookRecurrencePattern> pattern;
  ASSERT_EQ(ParseBlob(LoadFixture("recurrence_weekly_exception"), &pattern), S_OK);
  // Moves one of the two start values by 5 minutes. Reading back must give both as they were, so
  // the writer may not derive one from the other, and the difference must be traced exactly once.
  pattern->exceptions[0]->extended_start += 5;
  const Bytes blob = WriteBlob(*pattern);
  ASSERT_FALSE(blob.empty());
  EXPECT_EQ(trace.LinesWith("Recurrence pattern mismatch. Start(").size(), 1u);
  OwnedPtr<OutlookRecurrencePattern> back;
  ASSERT_EQ(ParseBlob(blob, &back), S_OK);
  EXPECT_EQ(back->exceptions[0]->extended_start, pattern->exceptions[0]->start + 5);
  EXPECT_EQ(back->exceptions[0]->start, pattern->exceptions[0]->start);
}

}  // namespace
