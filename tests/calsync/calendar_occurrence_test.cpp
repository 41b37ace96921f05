// The occurrences of an uploaded series through the migration's host: the
// fixture's weekly series (six Tuesdays at 10:00 in Berlin from 5 March
// 2024; 26 March and 2 April deleted; 12 and 19 March changed) has its two
// deleted dates deleted on the service's instances and its two exceptions
// written onto theirs. The series is stamped only when all of them went
// through; otherwise it is reported with the first failure and a later run
// adopts the series it made (no translation of conflicting events needed)
// and sends what is missing.
#include "calsync/calendar_upload_fixture.h"

namespace synchost {
namespace {

// The first event the fake makes.
constexpr char kSeries[] = "00000001";

std::string InstancePath(const char* when) { return std::string(kTiedEventsPath) + "/" + kSeries + "_" + when; }

const std::string kDeleted1 = InstancePath("20240326T090000Z");
const std::string kDeleted2 = InstancePath("20240402T080000Z");  // after the change to summer time
const std::string kChanged1 = InstancePath("20240312T090000Z");
const std::string kChanged2 = InstancePath("20240319T090000Z");

struct OccurrenceCase {
  const char* name;
  std::string verb;  // scripted answer: verb, path, status, count
  std::string path;
  int status;
  int count;
  bool stamped;
  const char* error;  // of the series' row when it failed
  bool duplicate_on_rerun;  // the service lists the first exception's instance twice on the rerun
  HRESULT cycle;  // the first run's cycle (a transient folder failure ends it)
};

class CalOccurrenceTest : public CalUploadTest, public testing::WithParamInterface<OccurrenceCase> {
 protected:
  size_t Sent(const std::string& verb, const std::string& path) const {
    size_t sent = 0;
    for (const fake_cloud::Request& request : CalendarRequests()) {
      sent += request.verb == verb && request.path == path ? 1 : 0;
    }
    return sent;
  }
  std::string LastRow() {
    return UserDbText("SELECT MigrationStatus || ':' || ifnull(ErrorCode, '') FROM Messages ORDER BY rowid DESC "
                      "LIMIT 1");
  }
};

TEST_P(CalOccurrenceTest, SeriesIsStampedOnlyAfterAllItsOccurrences) {
  const OccurrenceCase& c = GetParam();
  OfferOnly({"weekly"});
  if (c.count > 0) Answer(c.verb, c.path, c.status, c.count);
  EXPECT_EQ(c.cycle, RunCycle());
  ASSERT_EQ((std::vector<std::string>{kSeries}), SeriesIds());
  // Every deleted date and every exception was sent, whatever one of them met.
  EXPECT_EQ(1u, Sent("DELETE", kDeleted1));
  EXPECT_EQ(1u, Sent("DELETE", kDeleted2));
  EXPECT_EQ(c.verb == "PUT" ? 9u : 1u, Sent("PUT", kChanged1));
  EXPECT_EQ(1u, Sent("PUT", kChanged2));
  // Each attempt of an exception looks its instance up first.
  EXPECT_EQ(7u + (c.verb == "PUT" ? 16u : 0u), CalendarRequests().size());
  EXPECT_EQ(c.stamped, Stamped("weekly"));
  if (c.stamped) {
    // Six Tuesdays less the cancelled ones (a scripted 404 cancelled none).
    EXPECT_EQ(c.count > 0 ? 5u : 4u, calendar_.Instances(kTiedCalendar, kSeries).size());
    // A delete answered 404 is traced with the instance id it was sent to.
    EXPECT_EQ(c.status == 404 ? 1u : 0u,
              Traced("Deleted occurrence 00000001_20240326T090000Z was not found on the service"));
    EXPECT_EQ("2:", LastRow());
    return;
  }
  EXPECT_EQ(std::string("3:") + c.error, LastRow());

  // The next run adopts the series and sends only what is missing.
  if (c.duplicate_on_rerun) {
    const std::string twice = R"({"id":")" + kChanged1.substr(kChanged1.rfind('/') + 1) +
                              R"(","recurringEventId":"00000001","originalStartTime":{"dateTime":"2024-03-12T09:00:00Z"},)"
                              R"("start":{"dateTime":"2024-03-12T09:00:00Z"},"end":{"dateTime":"2024-03-12T10:00:00Z"}})";
    Answer("GET", std::string(kTiedEventsPath) + "/" + kSeries + "/instances", 200, 1,
           R"({"kind":"calendar#events","items":[)" + twice + "," + twice + "]}");
  }
  // Without translation of conflicting events: the series is this item's
  // own, made by the first run.
  ClearRequests();
  NewRun();
  EXPECT_EQ(S_OK, RunCycle());
  EXPECT_EQ(1u, Sent("POST", kCreatePath));
  EXPECT_EQ((std::vector<std::string>{kSeries}), SeriesIds());
  EXPECT_EQ(0u, Sent("PUT", kChanged2));  // done in the first run
  // The refused delete is sent again and takes the occurrence away.
  EXPECT_EQ(c.verb == "DELETE" ? 1u : 0u, Sent("DELETE", kDeleted1));
  EXPECT_EQ(0u, Sent("DELETE", kDeleted2));  // deleted in the first run
  if (c.duplicate_on_rerun) {
    // The walk fails on its own (no service answer names it): the series'
    // row carries that failure, left to a later run.
    EXPECT_EQ(0u, Sent("PUT", kChanged1));
    EXPECT_FALSE(Stamped("weekly"));
    EXPECT_EQ("3:0x80004005", LastRow());
    return;
  }
  EXPECT_EQ(c.verb == "PUT" ? 1u : 0u, Sent("PUT", kChanged1));
  EXPECT_TRUE(Stamped("weekly"));
  EXPECT_EQ("2:", LastRow());
  // Six Tuesdays less the two deleted ones.
  EXPECT_EQ(4u, calendar_.Instances(kTiedCalendar, kSeries).size());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CalOccurrenceTest,
    testing::Values(OccurrenceCase{"all_answered", "", "", 0, 0, true, "", false, S_OK},
                    OccurrenceCase{"deleted_date_already_gone", "DELETE", kDeleted1, 404, 1, true, "", false, S_OK},
                    OccurrenceCase{"delete_refused", "DELETE", kDeleted1, 403, 1, false, "0x80041194", false,
                                   MakeHresult(0x80041194)},
                    OccurrenceCase{"exception_unavailable", "PUT", kChanged1, 503, 9, false, "0x8004119c", false,
                                   MakeHresult(0x8004119C)},
                    OccurrenceCase{"instance_listed_twice", "PUT", kChanged1, 503, 9, false, "0x8004119c", true,
                                   MakeHresult(0x8004119C)}),
    [](const testing::TestParamInfo<OccurrenceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace synchost
