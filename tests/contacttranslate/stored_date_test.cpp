// Dates without a time (birthday, anniversary) as Outlook stores them: the
// owner's local midnight turned into UTC by the rule the owner's zone has
// today, whatever the zone's rules were in the date's year. The date read
// back is the one Outlook shows, for every year from 1950 to 2030 in zones
// whose history differs from today's rule east and west of UTC (Berlin
// without daylight time before 1980, Moscow at +2 to +4, Kiritimati a day
// away before 1995, Sao Paulo with daylight time until 2019).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "contacttranslate/contact_translate_support.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/machine_time_zone.h"
#include "platform/time_zone_information.h"
#include "sync/contacts/contact_prop_tags.h"
#include "sync/people/translator_helpers.h"
#include "utilities/core/holders.h"
#include "vorlix/contacts_feed/vcontact_data.h"

namespace contacttranslate {
namespace {

using namespace contact_tags;
using people::translator_helpers::GetPropertyTagDate;

SYSTEMTIME RuleDate(uint16_t month, uint16_t week, uint16_t hour) {
  SYSTEMTIME date{};
  date.wMonth = month;
  date.wDayOfWeek = 0;  // Sunday
  date.wDay = week;     // 5: the month's last
  date.wHour = hour;
  return date;
}

// Today's rule of each zone, written out here as Windows keeps it.
TIME_ZONE_INFORMATION Fixed(int bias) {
  TIME_ZONE_INFORMATION zone{};
  zone.Bias = bias;
  return zone;
}

TIME_ZONE_INFORMATION WithDaylight(int bias, SYSTEMTIME standard, SYSTEMTIME daylight) {
  TIME_ZONE_INFORMATION zone = Fixed(bias);
  zone.StandardDate = standard;
  zone.DaylightDate = daylight;
  zone.DaylightBias = -60;
  return zone;
}

struct WriterZone {
  const char* id;
  TIME_ZONE_INFORMATION today;
};

const WriterZone kZones[] = {
    {"Europe/Berlin", WithDaylight(-60, RuleDate(10, 5, 3), RuleDate(3, 5, 2))},
    {"Europe/Moscow", Fixed(-180)},
    {"Pacific/Kiritimati", Fixed(-840)},
    {"America/Sao_Paulo", Fixed(180)},
    {"America/New_York", WithDaylight(300, RuleDate(11, 1, 2), RuleDate(3, 2, 2))},
};

std::string DateText(int year, int month, int day) {
  char text[16];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d", year, month, day);
  return text;
}

class StoredDateTest : public peoplesync::ContactStoreTest {
 protected:
  void TearDown() override {
    SetMachineTimeZoneForTesting(nullptr);
    ContactStoreTest::TearDown();
  }

  // The date the translation reads from the item's property.
  std::string ReadBack(IMessage* item, ULONG tag, const FILETIME& stored) {
    EXPECT_EQ(S_OK, SetPropertyTime(item, tag, &stored));
    bool found = false;
    people::Date* raw = nullptr;
    const HRESULT hr = GetPropertyTagDate(item, tag, &found, &raw);
    OwnedPtr<people::Date> date(raw);
    if (hr != S_OK || !found || !date) return "(none)";
    return DateText(date->year, date->month, date->day);
  }
};

// The day the contacts feed is sent for a stored value: the birthday's
// "when" text, or the anniversary event's start date ("(failed)" when the
// element cannot be made).
std::string FeedBirthday(const FILETIME& stored) {
  VContactBirthday* raw = nullptr;
  const HRESULT hr = VContactBirthday::CreateInstance(&stored, &raw);
  OwnedPtr<VContactBirthday> birthday(raw);
  if (hr != S_OK || !birthday || birthday->when.IsNull()) return "(failed)";
  return Utf16ToUtf8(birthday->when.get());
}
std::string FeedAnniversary(const FILETIME& stored) {
  VContactEvent* raw = nullptr;
  const HRESULT hr = VContactEvent::CreateInstance(&stored, &raw);
  OwnedPtr<VContactEvent> event(raw);
  if (hr != S_OK || !event || !event->when || event->when->startTime.IsNull()) return "(failed)";
  return Utf16ToUtf8(event->when->startTime.get());
}

// One day of every month of 1950 to 2030 (a different day each month),
// both properties: Outlook's value reads back as the day it was written for,
// on the people path and on the older contacts feed alike.
TEST_F(StoredDateTest, EveryDateReadsBackAsWrittenByTodaysRule) {
  RefPtr<IMessage> item = NewContact(folder_.get(), {{PR_GIVEN_NAME_W, std::u16string(u"Ann")}});
  ASSERT_TRUE(item);
  for (const WriterZone& zone : kZones) {
    SCOPED_TRACE(zone.id);
    SetMachineTimeZoneForTesting(zone.id);
    std::string wrong;
    int checked = 0;
    for (uint16_t year = 1950; year <= 2030; ++year) {
      for (uint16_t month = 1; month <= 12; ++month) {
        const uint16_t day = static_cast<uint16_t>(1 + (month * 7 + year) % 28);
        const SYSTEMTIME midnight{year, month, 0, day, 0, 0, 0, 0};
        SYSTEMTIME utc{};
        ASSERT_EQ(S_OK, TzSpecificLocalTimeToSystemTime(&zone.today, &midnight, &utc));
        FILETIME stored{};
        ASSERT_EQ(S_OK, SystemTimeToFileTime(&utc, &stored));
        const ULONG tag = checked % 2 == 0 ? PR_BIRTHDAY : PR_WEDDING_ANNIVERSARY;
        const std::string expected = DateText(year, month, day);
        const std::string read = ReadBack(item.get(), tag, stored);
        if (read != expected && wrong.size() < 400) wrong += " " + expected + " read as " + read + ";";
        const std::string feed = tag == PR_BIRTHDAY ? FeedBirthday(stored) : FeedAnniversary(stored);
        if (feed != expected && wrong.size() < 400) wrong += " " + expected + " sent to the feed as " + feed + ";";
        // The feed's day comes back as the value Outlook stores.
        FILETIME downloaded{};
        const std::u16string text = Utf8ToUtf16(expected);
        if (tag == PR_BIRTHDAY) {
          EXPECT_EQ(S_OK, VContactTimeToFiletime(text.c_str(), &downloaded));
        } else {
          VContactEvent* raw = nullptr;
          EXPECT_EQ(S_OK, VContactEvent::CreateInstance(&stored, &raw));
          OwnedPtr<VContactEvent> event(raw);
          if (event) {
            event->date = FILETIME{};
            EXPECT_EQ(S_OK, event->ParseAll());
            downloaded = event->date;
          }
        }
        if (FileTimeToTicks(downloaded) != FileTimeToTicks(stored) && wrong.size() < 400) {
          wrong += " " + expected + " downloaded to another value;";
        }
        ++checked;
      }
    }
    EXPECT_EQ("", wrong);
    EXPECT_EQ(81 * 12, checked);
  }
}

// The values of the report, values written by the rules of their own year
// (an hour or two off today's), and a machine whose zone cannot be read.
TEST_F(StoredDateTest, ValuesOfOtherRulesKeepTheirDay) {
  struct Case {
    const char* zone;
    const char* stored;
    const char* date;
  };
  const Case cases[] = {
      // Today's rule: two hours east in July, though 1975 had no daylight time.
      {"Europe/Berlin", "1975-07-14T22:00:00Z", "1975-07-15"},
      // The rule of 1975 itself.
      {"Europe/Berlin", "1975-07-14T23:00:00Z", "1975-07-15"},
      {"Europe/Berlin", "1990-05-03T22:00:00Z", "1990-05-04"},
      // Moscow kept +4 from 2011 to 2014, +3 today.
      {"Europe/Moscow", "2012-03-01T20:00:00Z", "2012-03-02"},
      {"Europe/Moscow", "2012-03-01T21:00:00Z", "2012-03-02"},
      {"Europe/Moscow", "1975-07-14T21:00:00Z", "1975-07-15"},
      // Kiritimati was UTC-10:40 in 1975, a day behind today's +14.
      {"Pacific/Kiritimati", "1975-07-14T10:00:00Z", "1975-07-15"},
      {"Pacific/Kiritimati", "2030-12-31T10:00:00Z", "2031-01-01"},
      // Sao Paulo's daylight time of January 1990 (-2), and today's -3.
      {"America/Sao_Paulo", "1990-01-15T02:00:00Z", "1990-01-15"},
      {"America/Sao_Paulo", "1990-01-15T03:00:00Z", "1990-01-15"},
      {"America/New_York", "2006-03-20T05:00:00Z", "2006-03-20"},
      {"America/New_York", "1950-01-01T05:00:00Z", "1950-01-01"},
      {"Asia/Tokyo", "1985-01-09T15:00:00Z", "1985-01-10"},
      // Without a zone the nearest UTC midnight.
      {"Nowhere/Atlantis", "1990-05-03T22:00:00Z", "1990-05-04"},
      {"Nowhere/Atlantis", "1990-05-04T05:00:00Z", "1990-05-04"},
  };
  RefPtr<IMessage> item = NewContact(folder_.get(), {{PR_GIVEN_NAME_W, std::u16string(u"Ann")}});
  ASSERT_TRUE(item);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.stored);
    SetMachineTimeZoneForTesting(c.zone);
    EXPECT_EQ(c.date, ReadBack(item.get(), PR_BIRTHDAY, peoplesync::UtcTime(c.stored)));
    EXPECT_EQ(c.date, ReadBack(item.get(), PR_WEDDING_ANNIVERSARY, peoplesync::UtcTime(c.stored)));
    EXPECT_EQ(c.date, FeedBirthday(peoplesync::UtcTime(c.stored)));
    EXPECT_EQ(c.date, FeedAnniversary(peoplesync::UtcTime(c.stored)));
  }
}

// Values the feed cannot write: after the year 9999, or no date at all.
TEST_F(StoredDateTest, DatesTheFeedCannotWriteFailTheirElement) {
  SetMachineTimeZoneForTesting("Europe/Berlin");
  const FILETIME cases[] = {peoplesync::UtcTime("9999-12-31T23:00:00Z"), FILETIME{0xFFFFFFFF, 0x7FFFFFFF},
                            FILETIME{0xFFFFFFFF, 0xFFFFFFFF}};
  for (const FILETIME& stored : cases) {
    SYSTEMTIME day{};
    EXPECT_TRUE(FAILED(VContactDate(&stored, u"birthday", &day)));
    EXPECT_EQ(0, day.wYear);
    EXPECT_EQ("(failed)", FeedBirthday(stored));
    EXPECT_EQ("(failed)", FeedAnniversary(stored));
  }
  // The last day the feed writes.
  EXPECT_EQ("9999-12-31", FeedBirthday(peoplesync::UtcTime("9999-12-30T23:00:00Z")));
}

}  // namespace
}  // namespace contacttranslate
