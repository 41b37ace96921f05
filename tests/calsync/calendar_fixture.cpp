/*
 * Turns fixture text with placeholder tokens into text holding real base64 blobs, so that binary
 * zone definitions and recurrence patterns need not be stored in the fixtures. The file's text
 * goes to the token expander, which sends each token by its kind to the zone or the recurrence
 * builder and puts the result between the token's quotes. A recurrence is parsed from an iCalendar
 * rule, converted to an Outlook pattern, edited by a small recipe and then serialized. Failures
 * are recorded as non-fatal test failures, so expansion goes on after them.
 */
#include "calendar_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "mailbox_json.h"
#include "platform/code_page.h"
#include "recurrence_test_support.h"
#include "sync/calendar/recurrence/vcal_recurrence_pattern.h"
#include "utilities/wintz.h"

namespace {

// The explicit size keeps zero bytes inside the blob from cutting it short.
std::string Bytes64(const BYTE* bytes, size_t size) {
  return EncodeBase64(std::string(reinterpret_cast<const char*>(bytes), size));
}

std::string ZoneDefinition(bool recurrence, const std::string& zone) {
  BYTE* tzdef = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(S_OK, WinTZ::TryGetOutlookTZDefinition(recurrence, Utf8ToUtf16(zone).c_str(), &tzdef, &size)) << zone;
  const std::string text = Bytes64(tzdef, size);
  // The lookup hands over an array that this function must free, which it does only after the
  // bytes were encoded into the text.
  delete[] tzdef;
  return text;
}

// The blob of a rule, edited by the recipe, from the blob writer.
std::string RuleBlob(const char16_t* rule, const std::function<void(OutlookRecurrencePattern*)>& edit,
                     const char16_t* zone = u"Europe/Berlin") {
  VCalRecurrencePattern* vcal = nullptr;
  EXPECT_EQ(S_OK, VCalRecurrencePattern::CreateInstance(rule, zone, &vcal));
  // The holders release in reverse order, so the Outlook pattern goes before the VCal pattern it
  // was created from.
  OwnedPtr<VCalRecurrencePattern> vcal_holder(vcal);
  OutlookRecurrencePattern* outlook = nullptr;
  EXPECT_EQ(S_OK, OutlookRecurrencePattern::CreateInstance(vcal, &outlook));
  OwnedPtr<OutlookRecurrencePattern> pattern(outlook);
  // The expectations above do not stop the function, so this keeps the recipe from running on a
  // null pattern.
  if (!pattern) return "";
  edit(pattern.get());
  const Bytes blob = WriteBlob(*pattern);
  return Bytes64(blob.data(), blob.size());
}

// Moves the occurrence that began at `original` (UTC year, month, day,
// hour) to the hours given, counted from the start of its day (past 23 on
// the following days).
void Move(OutlookRecurrencePattern* pattern, const int (&original)[4], int start_hour, int end_hour,
          const char16_t* subject, const char16_t* location) {
  DateTime from;
  DateTime start;
  DateTime end;
  SetUtc(&from, original[0], original[1], original[2], original[3]);
  // Hours past 23 carry into the day: 28 on day 18 gives day 19 at 04:00, and 52 gives day 20 at
  // 04:00.
  SetUtc(&start, original[0], original[1], original[2] + start_hour / 24, start_hour % 24);
  SetUtc(&end, original[0], original[1], original[2] + end_hour / 24, end_hour % 24);
  EXPECT_EQ(S_OK, pattern->CreateOrUpdateException(&from, &start, &end, subject, location, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr));
}

// For March 2024 only, with hours in UTC; the changed occurrence always lasts one hour.
void Modify(OutlookRecurrencePattern* pattern, int day, int hour, int new_hour, const char16_t* subject,
            const char16_t* location) {
  Move(pattern, {2024, 3, day, hour}, new_hour, new_hour + 1, subject, location);
}

// The time must be the occurrence's original UTC start; if no instance is deleted, the test fails.
void Delete(OutlookRecurrencePattern* pattern, int year, int month, int day, int hour) {
  DateTime original;
  SetUtc(&original, year, month, day, hour);
  bool deleted = false;
  EXPECT_EQ(S_OK, pattern->DeleteInstance(&original, &deleted));
  EXPECT_TRUE(deleted);
}

void NoEdit(OutlookRecurrencePattern*) {}

std::string RecurrenceBlob(const std::string& name) {
  if (name == "weekly") {
    return RuleBlob(u"DTSTART;TZID=Europe/Berlin:20240305T100000\r\nDTEND;TZID=Europe/Berlin:20240305T110000\r\n"
                    u"RRULE:FREQ=WEEKLY;COUNT=6;BYDAY=TU\r\n",
                    [](OutlookRecurrencePattern* pattern) {
                      Modify(pattern, 12, 9, 13, nullptr, nullptr);
                      // The hour stays at 09:00 UTC, so this exception changes only the subject
                      // and location.
                      Modify(pattern, 19, 9, 9, u"Moved", u"Room 9");
                      Delete(pattern, 2024, 3, 26, 9);
                      // Berlin changes to summer time on 31 March 2024, so 10:00 local is 08:00
                      // UTC here but 09:00 UTC on 26 March.
                      Delete(pattern, 2024, 4, 2, 8);
                    });
  }
  if (name == "daily_count") {
    return RuleBlob(u"DTSTART;TZID=Europe/Berlin:20240401T080000\r\nDTEND;TZID=Europe/Berlin:20240401T083000\r\n"
                    u"RRULE:FREQ=DAILY;COUNT=5\r\n",
                    NoEdit);
  }
  if (name == "monthly_nth") {
    return RuleBlob(u"DTSTART;TZID=Europe/Berlin:20240410T140000\r\nDTEND;TZID=Europe/Berlin:20240410T150000\r\n"
                    u"RRULE:FREQ=MONTHLY;COUNT=4;BYDAY=2WE\r\n",
                    NoEdit);
  }
  if (name == "moscow_weekly") {
    // Mondays at 10:00 in Moscow, UTC+4 in 2012 (06:00 UTC): the second is
    // deleted, the third moved to 14:00.
    return RuleBlob(u"DTSTART;TZID=Europe/Moscow:20121105T100000\r\nDTEND;TZID=Europe/Moscow:20121105T110000\r\n"
                    u"RRULE:FREQ=WEEKLY;UNTIL=20121126T060000Z;BYDAY=MO\r\n",
                    [](OutlookRecurrencePattern* pattern) {
                      Move(pattern, {2012, 11, 19, 6}, 10, 11, u"Moved", u"Room 12");
                      Delete(pattern, 2012, 11, 12, 6);
                    },
                    u"Europe/Moscow");
  }
  if (name == "moscow_allday_weekly") {
    // All-day Mondays in Moscow until 19 November 2012: three of them.
    return RuleBlob(u"DTSTART;VALUE=DATE:20121105\r\nDTEND;VALUE=DATE:20121106\r\n"
                    u"RRULE:FREQ=WEEKLY;UNTIL=20121119;BYDAY=MO\r\n",
                    NoEdit, u"Europe/Moscow");
  }
  // An unknown name records a failure and still yields the all-day Berlin series.
  EXPECT_EQ("allday_weekly", name) << "unknown series of the fixture";
  // All-day Tuesdays in Berlin; the third is moved to New York's day.
  return RuleBlob(u"DTSTART;VALUE=DATE:20240305\r\nDTEND;VALUE=DATE:20240306\r\nRRULE:FREQ=WEEKLY;COUNT=3;BYDAY=TU\r\n",
                  [](OutlookRecurrencePattern* pattern) {
                    // Midnight of 19 March in Berlin is 23:00 UTC on the 18th; New York's day runs
                    // from 04:00 UTC on the 19th to 04:00 UTC on the 20th.
                    Move(pattern, {2024, 3, 18, 23}, 28, 52, nullptr, nullptr);
                  });
}

}  // namespace

std::string CalendarFixtureFolder() { return std::string(MIVEX_SOURCE_DIR) + "/tests/fixtures/calendar/"; }

std::string ExpandCalendarTokens(std::string text) {
  for (size_t at = text.find("\"@"); at != std::string::npos; at = text.find("\"@", at + 1)) {
    const size_t colon = text.find(':', at);
    const size_t close = text.find("@\"", at + 2);
    // Without a colon before the closing mark the text is no token, as in "@home@", and stays as
    // it is.
    if (colon == std::string::npos || close == std::string::npos || colon > close) continue;
    const std::string kind = text.substr(at + 2, colon - at - 2);
    const std::string argument = text.substr(colon + 1, close - colon - 1);
    std::string value;
    if (kind == "TZDEF" || kind == "TZDEFR") {
      value = ZoneDefinition(kind == "TZDEFR", argument);
    } else if (kind == "RECUR") {
      value = RecurrenceBlob(argument);
    } else {
      ADD_FAILURE() << "unknown token kind " << kind;
    }
    // Replaces both @ marks and what lies between them but keeps the quotes: for "@RECUR:weekly@"
    // at 0, close is 14 and characters 1 to 14 go. Base64 holds neither quotes nor @, so the next
    // search cannot match inside the value.
    text.replace(at + 1, close - at, value);
  }
  return text;
}

std::string ExpandedCalendarFixture(const std::string& file_name) {
  // Binary mode keeps the line endings as stored; a file that cannot be opened gives empty text,
  // which the expectation below reports.
  std::ifstream in(CalendarFixtureFolder() + file_name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << file_name;
  return ExpandCalendarTokens(text.str());
}
