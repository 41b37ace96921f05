// A calendar of past years through the migration's host into the fake
// cloud's calendar: its zones kept other rules then than now, and the
// service places every instance by the rules of its own year. The UTC
// figures are Python's zoneinfo's (tzdata).
#include <algorithm>

#include "calsync/calendar_upload_fixture.h"
#include "fakes/cloud/fake_cloud_route_support.h"

namespace synchost {
namespace {

class CalHistoryTest : public CalUploadTest {
 protected:
  void SetUp() override {
    CalUploadTest::SetUp();
    LoadFixture("history_mailbox.json", "history");
  }
  // The member "date" or "dateTime" of the event's start or end.
  static std::string When(const std::string& json, const std::string& which) {
    const std::string compact = fake_cloud::CompactJson(json);
    const size_t at = compact.find("\"" + which + "\":{");
    if (at == std::string::npos) return "";
    const std::string part = compact.substr(at, compact.find('}', at) - at);
    for (const char* name : {"\"dateTime\":\"", "\"date\":\""}) {
      const size_t value = part.find(name);
      if (value == std::string::npos) continue;
      const size_t start = value + std::char_traits<char>::length(name);
      return part.substr(start, part.find('"', start) - start);
    }
    return "";
  }
  // The event with the summary, as the service keeps it.
  std::string EventWithSummary(const std::string& summary) const {
    for (const std::string& id : calendar_.EventIds(kTiedCalendar)) {
      const std::string json = calendar_.EventJson(kTiedCalendar, id);
      if (Member(json, "summary") == summary) return json;
    }
    return "";
  }
};

TEST_F(CalHistoryTest, EveryInstanceLandsWhereItsYearPutIt) {
  const std::set<std::string> keys = {"moscow_weekly", "allday_newyork_2006", "allday_saopaulo_2018",
                                      "timed_istanbul_2015", "moscow_allday_weekly"};
  OfferOnly(keys);
  ASSERT_EQ(S_OK, RunCycle());
  for (const std::string& key : keys) EXPECT_TRUE(Stamped(key)) << key;
  EXPECT_EQ("2:,2:,2:,2:,2:", MessageRows());

  // Mondays at 10:00 in Moscow, UTC+4 in 2012: 12 November deleted, 19
  // November moved to 14:00 (10:00 UTC), 26 November (the rule's UNTIL) kept.
  const std::string series = Member(EventWithSummary("Moscow weekly"), "id");
  ASSERT_FALSE(series.empty());
  std::vector<std::string> instances;
  for (const std::string& instance : calendar_.Instances(kTiedCalendar, series)) {
    instances.push_back(Member(instance, "id").substr(series.size()) + " " + When(instance, "start"));
  }
  EXPECT_EQ((std::vector<std::string>{"_20121105T060000Z 2012-11-05T06:00:00.000Z",
                                      "_20121119T060000Z 2012-11-19T10:00:00.000Z",
                                      "_20121126T060000Z 2012-11-26T06:00:00.000Z"}),
            instances);
  // The delete went to the instance the service has, and nothing was
  // sent to an instance it does not have.
  const std::vector<std::string> calls = CalendarCalls();
  EXPECT_EQ(1, std::count(calls.begin(), calls.end(),
                          "DELETE " + std::string(kTiedEventsPath) + "/" + series + "_20121112T060000Z"));

  // An all-day series that went up timed keeps its three Mondays.
  const std::string all_day_series = Member(EventWithSummary("Moscow all-day Mondays"), "id");
  ASSERT_FALSE(all_day_series.empty());
  EXPECT_EQ(3u, calendar_.Instances(kTiedCalendar, all_day_series).size());

  // All-day events of their local dates; a timed one at its UTC instant.
  const std::string new_york = EventWithSummary("Spring meeting");
  EXPECT_EQ("2006-03-20", When(new_york, "start")) << new_york;
  EXPECT_EQ("2006-03-21", When(new_york, "end")) << new_york;
  const std::string sao_paulo = EventWithSummary("Feriado");
  EXPECT_EQ("2018-11-05", When(sao_paulo, "start")) << sao_paulo;
  EXPECT_EQ("2018-11-06", When(sao_paulo, "end")) << sao_paulo;
  const std::string istanbul = EventWithSummary("Istanbul review");
  EXPECT_EQ("2015-01-15T08:00:00.000Z", When(istanbul, "start")) << istanbul;
}

}  // namespace
}  // namespace synchost
