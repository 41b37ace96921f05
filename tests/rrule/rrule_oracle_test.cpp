// Instances compared with the libical reference: the RFC 5545 recurrence
// examples Outlook can hold (the others are refused), and seeded Outlook
// patterns of every shape through their rule and back.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "platform/code_page.h"
#include "recurrence_test_support.h"
#include "rrule_test_support.h"

namespace {

// Lists the starts that a recurrence gives as text and compares them with libical's for the same
// rule. The example tests go from rule text to pattern and on to starts, or to a refusal that
// leaves no pattern. The seeded test begins with a pattern instead, writes its rule, and reads
// that text into a second pattern that must give the same starts. A golden file keyed by start and
// rule decides where libical disagrees. Both sides stop after kMaxInstances starts, so that rules
// without an end can be compared.
constexpr size_t kMaxInstances = 100;

// Our starts of a rule text (through rule and pattern) and libical's.
void ExpectSameAsLibical(const std::string& dtstart, const std::string& rrule_value) {
  SCOPED_TRACE(rrule_value);
  OwnedPtr<OutlookRecurrencePattern> pattern;
  // Eight characters are a date alone, so the end is a date as well; otherwise the end is 23:59 on
  // the day of the start. 19970902T090000 gives DTEND:19970902T235900.
  const std::string end_line = dtstart.size() == 8 ? "DTEND;VALUE=DATE:" : "DTEND:";
  ASSERT_EQ(PatternOfText(RuleText((dtstart.size() == 8 ? "DTSTART;VALUE=DATE:" : "DTSTART:") + dtstart,
                                   end_line + dtstart.substr(0, 8) + (dtstart.size() == 8 ? "" : "T235900"),
                                   "RRULE:" + rrule_value),
                          &pattern),
            S_OK);
  EXPECT_FALSE(pattern->lossy);
  EXPECT_EQ(WalkPattern(*pattern, kMaxInstances), LibicalStarts(rrule_value, dtstart, kMaxInstances));
}

// The two rows that start on Tuesday 19970805 differ only in WKST, which moves the starts because
// INTERVAL is 2. With weeks from Monday they are the 5th, 10th, 19th and 24th; with weeks from
// Sunday, the 5th, 17th, 19th and 31st.
TEST(RRuleOracleTest, Rfc5545ExamplesOutlookCanHold) {
  const struct {
    const char* dtstart;
    const char* rrule;
  } cases[] = {
      {"19970902T090000", "FREQ=DAILY;COUNT=10"},
      {"19970902T090000", "FREQ=DAILY;UNTIL=19971224T000000Z"},
      {"19970902T090000", "FREQ=DAILY;INTERVAL=2"},
      {"19970902T090000", "FREQ=DAILY;INTERVAL=10;COUNT=5"},
      {"19970902T090000", "FREQ=WEEKLY;COUNT=10"},
      {"19970902T090000", "FREQ=WEEKLY;UNTIL=19971224T000000Z"},
      {"19970902T090000", "FREQ=WEEKLY;INTERVAL=2;WKST=SU"},
      {"19970902T090000", "FREQ=WEEKLY;UNTIL=19971007T000000Z;WKST=SU;BYDAY=TU,TH"},
      {"19970902T090000", "FREQ=WEEKLY;COUNT=10;WKST=SU;BYDAY=TU,TH"},
      {"19970901T090000", "FREQ=WEEKLY;INTERVAL=2;UNTIL=19971224T000000Z;WKST=SU;BYDAY=MO,WE,FR"},
      {"19970902T090000", "FREQ=WEEKLY;INTERVAL=2;COUNT=8;WKST=SU;BYDAY=TU,TH"},
      {"19970905T090000", "FREQ=MONTHLY;COUNT=10;BYDAY=1FR"},
      {"19970905T090000", "FREQ=MONTHLY;UNTIL=19971224T000000Z;BYDAY=1FR"},
      {"19970805T090000", "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=MO"},
      {"19970805T090000", "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=SU"},
      {"19970930T090000", "FREQ=MONTHLY;COUNT=6;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1"},
      {"19970610T090000", "FREQ=YEARLY;COUNT=10;BYMONTH=6"},
      {"19970902T090000", "FREQ=MONTHLY;INTERVAL=18;COUNT=10;BYMONTHDAY=2"},
  };
  for (const auto& c : cases) ExpectSameAsLibical(c.dtstart, c.rrule);
}

// A pattern has one day_of_month and one nth, so rules such as BYMONTHDAY=2,15 or BYDAY=1SU,-1SU
// have no place in it. They must be refused and not cut down to the part that fits.
TEST(RRuleOracleTest, Rfc5545ExamplesOutlookCannotHold) {
  const struct {
    const char* dtstart;
    const char* rrule;
  } cases[] = {
      {"19980101T090000", "FREQ=YEARLY;UNTIL=20000131T140000Z;BYMONTH=1;BYDAY=SU,MO,TU,WE,TH,FR,SA"},
      {"19980101T090000", "FREQ=DAILY;UNTIL=20000131T140000Z;BYMONTH=1"},
      {"19970907T090000", "FREQ=MONTHLY;INTERVAL=2;COUNT=10;BYDAY=1SU,-1SU"},
      {"19970922T090000", "FREQ=MONTHLY;COUNT=6;BYDAY=-2MO"},
      {"19970928T090000", "FREQ=MONTHLY;BYMONTHDAY=-3"},
      {"19970902T090000", "FREQ=MONTHLY;COUNT=10;BYMONTHDAY=2,15"},
      {"19970930T090000", "FREQ=MONTHLY;COUNT=10;BYMONTHDAY=1,-1"},
      {"19970910T090000", "FREQ=MONTHLY;INTERVAL=18;COUNT=10;BYMONTHDAY=10,11,12,13,14,15"},
      {"19970902T090000", "FREQ=MONTHLY;INTERVAL=2;BYDAY=TU"},
      {"19970610T090000", "FREQ=YEARLY;COUNT=10;BYMONTH=6,7"},
      {"19970310T090000", "FREQ=YEARLY;INTERVAL=2;COUNT=10;BYMONTH=1,2,3"},
      {"19970101T090000", "FREQ=YEARLY;INTERVAL=3;COUNT=10;BYYEARDAY=1,100,200"},
      {"19970519T090000", "FREQ=YEARLY;BYDAY=20MO"},
      {"19970512T090000", "FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO"},
      {"19970313T090000", "FREQ=YEARLY;BYMONTH=3;BYDAY=TH"},
      {"19970605T090000", "FREQ=YEARLY;BYDAY=TH;BYMONTH=6,7,8"},
      {"19970902T090000", "FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13"},
      {"19970913T090000", "FREQ=MONTHLY;BYDAY=SA;BYMONTHDAY=7,8,9,10,11,12,13"},
      {"19961105T090000", "FREQ=YEARLY;INTERVAL=4;BYMONTH=11;BYDAY=TU;BYMONTHDAY=2,3,4,5,6,7,8"},
      {"19970904T090000", "FREQ=MONTHLY;COUNT=3;BYDAY=TU,WE,TH;BYSETPOS=3"},
      {"19970929T090000", "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-2"},
      {"19970902T090000", "FREQ=HOURLY;INTERVAL=3;UNTIL=19970902T170000Z"},
      {"19970902T090000", "FREQ=MINUTELY;INTERVAL=15;COUNT=6"},
      {"19970902T090000", "FREQ=MINUTELY;INTERVAL=90;COUNT=4"},
      {"19970902T090000", "FREQ=DAILY;BYHOUR=9,10,11,12,13,14,15,16;BYMINUTE=0,20,40"},
      {"20070115T090000", "FREQ=MONTHLY;BYMONTHDAY=15,30;COUNT=5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rrule);
    OwnedPtr<OutlookRecurrencePattern> pattern;
    EXPECT_EQ(PatternOfText(RuleText(std::string("DTSTART:") + c.dtstart,
                                     std::string("DTEND:") + std::string(c.dtstart).substr(0, 8) + "T100000",
                                     std::string("RRULE:") + c.rrule),
                            &pattern),
              E_FAIL);
    EXPECT_FALSE(pattern);
  }
}

// The kept lists of golden/libical_departures.txt, by "<DTSTART>|<RRULE>".
std::map<std::string, std::vector<std::string>> LoadDepartures() {
  std::map<std::string, std::vector<std::string>> kept;
  // When the file cannot be opened, the loop below reads nothing and the map stays empty, which
  // the seeded test checks before it uses the lists.
  std::ifstream in(std::string(RRULE_GOLDEN_DIR) + "/libical_departures.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The key holds a bar of its own, so the line is cut at the last one: A|B|x,y gives the key
    // A|B and the starts x and y.
    const size_t list = line.rfind('|');
    std::vector<std::string> starts;
    std::stringstream items(line.substr(list + 1));
    std::string item;
    while (std::getline(items, item, ',')) starts.push_back(item);
    kept[line.substr(0, list)] = starts;
  }
  return kept;
}

// Seeded Outlook patterns of every shape the blob holds.
class SeededPatterns {
 public:
  explicit SeededPatterns(uint32_t seed) : random_(seed) {}

  // Draws the fields with no end, then moves the start onto an instance, and last sets the end,
  // which is found by walking from that start. The order of the Pick calls is part of the test
  // data: adding, dropping or moving one changes the patterns that follow, and the golden file's
  // keys no longer match them.
  OwnedPtr<OutlookRecurrencePattern> Next() {
    const bool all_day = Pick(0, 4) == 0;
    const uint32_t shape = Pick(0, 5);  // day, week, month, month-nth, yearly, yearly nth
    const uint32_t day = Minutes(Pick(1995, 2035), Pick(1, 12), 1) + Pick(0, 27) * 1440;
    const uint32_t start_offset = all_day ? 0 : Pick(0, 95) * 15;
    // Timed items last 15 to 240 minutes and may run past midnight: a start at 95 * 15 = 1425 can
    // end at 1665, beyond the 1440 minutes of a day.
    const uint32_t end_offset = all_day ? 1440 * Pick(1, 3) : start_offset + Pick(1, 16) * 15;
    uint32_t type = kPatternTypeDay;
    // The unit of the period depends on the type: minutes for days, as here, then weeks, then
    // months. A yearly shape is a monthly type with a period of 12, 24 or 36.
    uint32_t period = 1440 * Pick(1, 30);
    if (shape == 1) {
      type = kPatternTypeWeek;
      period = Pick(1, 6);
    } else if (shape >= 2) {
      type = shape % 2 == 0 ? kPatternTypeMonth : kPatternTypeMonthNth;
      period = shape >= 4 ? 12 * Pick(1, 3) : Pick(1, 25);
    }
    OwnedPtr<OutlookRecurrencePattern> pattern =
        MakePattern(type, period, day, kRecurNoEndDate, start_offset, end_offset);
    pattern->all_day = all_day;
    if (all_day) pattern->time_zone_id.Assign(u"Europe/Berlin");
    pattern->first_day_of_week = Pick(0, 6);
    // At least 1, because a mask of 0 would name no day.
    pattern->weekly_day_mask = Pick(1, 127);
    pattern->day_of_month = Pick(1, 31);
    static const uint32_t kNthMasks[] = {1, 2, 4, 8, 16, 32, 64, 62, 65, 127};
    // The index runs to the last of the ten masks, so a new mask needs a new upper bound here.
    pattern->nth_weekday_mask = kNthMasks[Pick(0, 9)];
    pattern->nth = Pick(1, 5);
    MoveStartOntoAnInstance(pattern.get());
    SetEnd(pattern.get());
    return pattern;
  }

 private:
  uint32_t Pick(uint32_t low, uint32_t high) { return std::uniform_int_distribution<uint32_t>(low, high)(random_); }

  static std::vector<std::string> Walk(const OutlookRecurrencePattern& pattern, size_t max) {
    return WalkPattern(pattern, max);
  }

  // The first instance on or after the chosen day becomes the start; the
  // first date-time is set as the writer of the pattern would.
  void MoveStartOntoAnInstance(OutlookRecurrencePattern* pattern) {
    const std::vector<std::string> first = Walk(*pattern, 1);
    ASSERT_EQ(first.size(), 1u);
    const std::string& s = first[0];
    pattern->start_date = Minutes(std::stoi(s.substr(0, 4)), std::stoi(s.substr(4, 2)), std::stoi(s.substr(6, 2)));
    // Day 0 is 1 January 1601, a Monday, so one is added to make Sunday 0: day 0 gives 1 and day 6
    // gives 0.
    const uint32_t weekday = (pattern->start_date / 1440 + 1) % 7;
    switch (pattern->pattern_type) {
      case kPatternTypeDay:
        pattern->first_date_time = pattern->start_date % pattern->period;
        break;
      case kPatternTypeWeek:
        // Goes back to the first day of the week before taking the remainder, with 10080 minutes
        // to a week. Adding 7 keeps the unsigned difference from going below zero: a Sunday, 0,
        // with weeks from Monday, 1, is (0 + 7 - 1) % 7 = 6 days back.
        pattern->first_date_time = (pattern->start_date - ((weekday + 7 - pattern->first_day_of_week) % 7) * 1440) %
                                   (pattern->period * 10080);
        break;
      default: {
        // Months are counted from January 1601, and the remainder is turned back into the first of
        // a month. March 2021 is 420 * 12 + 3 - 1 = 5042; with a period of 25 the remainder is 17,
        // which is 1 June 1602.
        const uint32_t months = (std::stoi(s.substr(0, 4)) - 1601) * 12 + std::stoi(s.substr(4, 2)) - 1;
        const uint32_t k = months % pattern->period;
        pattern->first_date_time = Minutes(1601 + k / 12, k % 12 + 1, 1);
      }
    }
  }

  // No end, an end after a count, or an end by the date of an instance.
  void SetEnd(OutlookRecurrencePattern* pattern) {
    const uint32_t kind = Pick(0, 2);
    if (kind == 0) return;
    const uint32_t count = Pick(1, 40);
    const std::vector<std::string> starts = Walk(*pattern, count);
    const std::string& last = starts.back();
    pattern->end_date =
        Minutes(std::stoi(last.substr(0, 4)), std::stoi(last.substr(4, 2)), std::stoi(last.substr(6, 2)));
    pattern->end_type = kind == 1 ? kEndTypeEndAfterCount : kEndTypeEndByDate;
    // Both kinds of end get the number of starts that were found, so that the count agrees with
    // the end date.
    pattern->occurrence_count = static_cast<uint32_t>(starts.size());
  }

  std::mt19937 random_;
};

TEST(RRuleOracleTest, SeededPatternsAgreeWithLibicalBothWays) {
  const std::map<std::string, std::vector<std::string>> departures = LoadDepartures();
  ASSERT_FALSE(departures.empty());
  size_t departures_seen = 0;
  SeededPatterns patterns(20240521);
  for (int i = 0; i < 2000; ++i) {
    OwnedPtr<OutlookRecurrencePattern> pattern = patterns.Next();
    ASSERT_TRUE(pattern);
    VCalRecurrencePattern* created = nullptr;
    ASSERT_EQ(VCalRecurrencePattern::CreateInstance(pattern.get(), &created), S_OK) << i;
    OwnedPtr<VCalRecurrencePattern> rule(created);
    const std::string rrule = RRuleOf(*rule);
    SCOPED_TRACE(std::to_string(i) + " " + rrule);
    const std::vector<std::string> ours = WalkPattern(*pattern, kMaxInstances);
    ASSERT_FALSE(ours.empty());
    // Cuts off the six characters of "RRULE:". Libical starts from our first instance, so both
    // lists begin at the same place.
    const std::vector<std::string> reference = LibicalStarts(rrule.substr(6), ours[0], kMaxInstances);
    if (reference != ours) {
      // Where libical departs from RFC 5545, the kept list decides.
      const auto kept = departures.find(ours[0] + "|" + rrule.substr(6));
      // A difference without a kept list fails and prints libical's starts; with one, our starts
      // must equal the list.
      ASSERT_NE(kept, departures.end()) << "libical: " << testing::PrintToString(reference);
      EXPECT_EQ(kept->second, ours);
      ++departures_seen;
    }

    CoTaskMemStringW text;
    ASSERT_EQ(rule->GetVDataRecurrenceString(&text), S_OK);
    OwnedPtr<OutlookRecurrencePattern> back;
    ASSERT_EQ(PatternOfText(text.get(), &back), S_OK);
    EXPECT_FALSE(back->lossy);
    // Compared with our first walk and not with libical's, so that the way back is also checked
    // where libical departs.
    EXPECT_EQ(WalkPattern(*back, kMaxInstances), ours);
    // The EXPECT checks above let the run go on, so this ends it at the first pattern that fails.
    if (testing::Test::HasFailure()) break;
  }
  EXPECT_EQ(departures_seen, departures.size());  // every kept list is still used
}

}  // namespace
