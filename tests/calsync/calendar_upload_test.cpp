// Appointments uploaded by the calendar sync task through the migration's
// host: the retry plan with its injected waits, the failures that are
// reported and left unmarked, the forbidden notice window, items gone since
// the query, the calendar step, bad input, and the source store left as it
// was apart from the migration's own marks.
#include <map>

#include "calsync/calendar_upload_fixture.h"
#include "sync/calendar/migration/migration_calendar_sync_controller.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/machine_time_zone.h"
#include "utilities/core/task_mem_text.h"
#include "vorlix/http/http_client.h"

namespace synchost {
namespace {

const std::vector<uint32_t> kAllWaits = {500, 1000, 2000, 4000, 8000, 16000, 32000, 64000};

size_t Count(const std::vector<std::string>& calls, const std::string& call) {
  size_t found = 0;
  for (const std::string& each : calls) found += each == call ? 1 : 0;
  return found;
}

TEST_F(CalUploadTest, CreateAnswersFollowTheRetryPlan) {
  struct Case {
    const char* key;
    int status;
    int scripted;
    size_t attempts;
    std::vector<uint32_t> waits;
    bool stamped;
    HRESULT cycle;
    const char* row;  // status and error of the item's database row
  };
  const std::string post = std::string("POST ") + kCreatePath;
  const Case cases[] = {
      {"timed", 503, 8, 9, kAllWaits, true, S_OK, "2:"},
      {"bare", 502, 9, 9, kAllWaits, false, MakeHresult(0x80041196), "3:0x80041196"},
      {"allday", 400, 1, 1, {}, false, S_OK, "4:0x80041197"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    OfferOnly({c.key});
    ClearRequests();
    waits_.clear();
    Answer("POST", kCreatePath, c.status, c.scripted);
    NewRun();
    EXPECT_EQ(c.cycle, RunCycle());
    EXPECT_EQ(c.attempts, Count(CalendarCalls(), post));
    EXPECT_EQ(c.attempts, CalendarCalls().size());
    EXPECT_EQ(c.waits, waits_);
    EXPECT_EQ(c.stamped, Stamped(c.key));
    EXPECT_EQ(c.row, UserDbText("SELECT MigrationStatus || ':' || ifnull(ErrorCode, '') FROM Messages "
                                "ORDER BY rowid DESC LIMIT 1"));
  }
  // Only the item that went through is on the service.
  EXPECT_EQ(1u, SeriesIds().size());
}

// The host's check before each wait between an event's tries (the bound on
// waiting for a service that cannot be reached): it sees the last try's
// result and the wait; the third wait refused ends the event's upload with
// the refusal after three tries, not nine.
TEST_F(CalUploadTest, ARefusedWaitEndsTheEventsTries) {
  constexpr HRESULT kRefused = HR_WINHTTP_CANNOT_CONNECT;
  OfferOnly({"timed"});
  ClearRequests();
  waits_.clear();
  Answer("POST", kCreatePath, 503, 9);
  NewRun();
  std::vector<std::pair<HRESULT, uint32_t>> asked;
  task()->SetRetryWaitCheck([&asked](HRESULT last, uint32_t milliseconds) {
    asked.emplace_back(last, milliseconds);
    return asked.size() < 3 ? S_OK : kRefused;
  });
  EXPECT_EQ(kRefused, RunCycle());
  EXPECT_EQ(3u, Count(CalendarCalls(), std::string("POST ") + kCreatePath));
  EXPECT_EQ((std::vector<uint32_t>{500, 1000}), waits_);
  EXPECT_EQ((std::vector<std::pair<HRESULT, uint32_t>>{{S_OK, 500}, {S_OK, 1000}, {S_OK, 2000}}), asked);
  EXPECT_FALSE(Stamped("timed"));
}

// One notice per hour at most: answers at 0, 10 and 61 minutes give two.
TEST_F(CalUploadTest, ForbiddenAnswersNoticeOncePerWindow) {
  const int64_t start = 1700000000;
  clock_answers_ = {start, start + 10 * 60, start + 61 * 60};
  const char* keys[] = {"timed", "bare", "allday"};
  const int notices[] = {1, 1, 2};
  NewRun();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(keys[i]);
    OfferOnly({keys[i]});
    Answer("POST", kCreatePath, 403);
    EXPECT_EQ(S_OK, RunCycle());
    EXPECT_EQ(notices[i], controller()->forbidden_notices);
    EXPECT_TRUE(Stamped(keys[i]));
  }
  EXPECT_EQ((std::vector<uint32_t>{500, 500, 500}), waits_);
}

// The calendar of each folder: the store's name as its prefix and the
// machine's zone when it has an Olson id. A new calendar is created from its
// summary alone (the service gives it a zone of its own); the zone goes with
// the whole calendar when a changed folder's calendar is sent again. A
// machine zone without an Olson id keeps the summary and leaves the zone out.
TEST_F(CalUploadTest, CalendarsCarryThePrefixedSummaryAndTheMachineZone) {
  struct Case {
    const char* zone_setting;
    const char* time_zone;  // null: sent as null
  };
  const Case cases[] = {
      {"Europe/Berlin", "Europe/Berlin"},
      {"XYZ-3:17", nullptr},  // a rule no zone has
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone_setting);
    SetMachineTimeZoneForTesting(c.zone_setting);
    store_ = ImportStore("archive" + std::to_string(run++),
                         MailboxDoc("Archive 2010", FolderDoc("Team", "IPF.Appointment", "")));
    ASSERT_TRUE(store_);
    calendar_folder_ = FolderNamed(store_.get(), "Team");
    ClearRequests();
    NewRun();
    EXPECT_EQ(S_OK, RunCycle());
    std::vector<std::string> created;
    for (const fake_cloud::Request& request : CalendarRequests()) {
      if (request.verb == "POST" && request.path == "/calendar/v3/calendars") created.push_back(request.body);
    }
    ASSERT_EQ(1u, created.size());
    EXPECT_EQ("Archive 2010/Team", Member(created[0], "summary"));
    EXPECT_EQ(std::string::npos, fake_cloud::CompactJson(created[0]).find("\"timeZone\""));
    bool found = false;
    CoTaskMemStringW tie;
    ASSERT_EQ(S_OK, GetPropertyString(calendar_folder_.get(), PR_CAL_MIGRATION_EMAIL, &found, tie.Receive()));
    ASSERT_TRUE(found);

    // The folder changed since: its calendar is sent again in whole.
    ASSERT_EQ(S_OK, SetPropertyBool(calendar_folder_.get(), PR_CAL_FOLDER_UPDATED, true));
    ASSERT_EQ(S_OK, calendar_folder_->SaveChanges(0));
    ClearRequests();
    NewRun();
    EXPECT_EQ(S_OK, RunCycle());
    std::vector<std::string> updated;
    for (const fake_cloud::Request& request : CalendarRequests()) {
      if (request.verb == "PUT" && request.path.rfind("/calendar/v3/calendars/", 0) == 0 &&
          request.path.find("/events") == std::string::npos) {
        updated.push_back(fake_cloud::CompactJson(request.body));
      }
    }
    ASSERT_EQ(1u, updated.size());
    EXPECT_EQ("Archive 2010/Team", Member(updated[0], "summary"));
    EXPECT_EQ(Utf16ToUtf8(tie.get()), Member(updated[0], "id"));
    if (c.time_zone != nullptr) {
      EXPECT_EQ(c.time_zone, Member(updated[0], "timeZone"));
    } else {
      EXPECT_NE(std::string::npos, updated[0].find("\"timeZone\":null")) << updated[0];
    }
  }
}

TEST_F(CalUploadTest, ACorruptRecurrenceFailsThatItemOnly) {
  OfferOnly({"timed", "weekly"});
  RefPtr<NamedPropCache> cache;
  ASSERT_EQ(S_OK, NamedPropCache::CreateInstance(store_.get(), cache.Receive()));
  RefPtr<CalendarNamedPropTags> tags;
  ASSERT_EQ(S_OK, cache->GetCalendarNamedPropTags(tags.Receive()));
  RefPtr<IMessage> weekly = Item("weekly");
  BYTE garbage[] = {0x04, 0x30, 0x04, 0x30, 0x0B, 0x20, 0xFF, 0xFF, 0x01};
  SBinary blob{sizeof(garbage), garbage};
  ASSERT_EQ(S_OK, SetPropertyBinary(weekly.get(), tags->PR_APPOINTMENT_APPOINTMENT_RECUR, &blob));
  ASSERT_EQ(S_OK, weekly->SaveChanges(0));
  weekly.Release();
  EXPECT_EQ(S_OK, RunCycle());
  EXPECT_TRUE(Stamped("timed"));
  EXPECT_FALSE(Stamped("weekly"));
  EXPECT_EQ(1u, SeriesIds().size());
  EXPECT_EQ(1u, CalendarCalls().size());
}

// Without the service every attempt meets a network error: the cycle
// answers it (the engine's retry count then runs the cycle again) and no
// item is stamped. A token endpoint that cannot be reached either is a
// network error too, not a refused login: the task stays usable.
TEST_F(CalUploadTest, AStoppedServiceLeavesEverythingUnstamped) {
  OfferOnly({"timed", "bare"});
  std::string closed;
  {
    fake_cloud::FakeCloud gone;
    ASSERT_TRUE(gone.Start());
    closed = gone.BaseUrl();
    gone.Stop();
  }
  struct Case {
    const char* name;
    bool token_endpoint_down;
  };
  const Case cases[] = {
      {"calendar API down, tokens granted", false},
      {"token endpoint and calendar API down", true},
  };
  ASSERT_TRUE(SetOtherSetting(kCalendarApiBaseUrlValueName, closed));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.token_endpoint_down) {
      ASSERT_TRUE(SetOtherSetting(kOAuthTokenUrlValueName, closed + "/token"));
    }
    NewRun();
    for (int cycle = 0; cycle < 2; ++cycle) {
      waits_.clear();
      const HRESULT result = RunCycle();
      EXPECT_TRUE(IsNetworkError(result)) << std::hex << result;
      EXPECT_EQ(kAllWaits, waits_);
    }
  }
  EXPECT_FALSE(Stamped("timed"));
  EXPECT_FALSE(Stamped("bare"));
  EXPECT_EQ(0u, Traced("Invalid username/password"));
}

// A key the service refuses ends the upload at its first request; the
// items it did not reach are counted all the same, failed with the
// refusal's code (the one it met as an upload failure, the others as not
// attempted), in the user's database, the folder's status and the trace,
// and none is stamped, so the next run offers them. No code is written
// with the name of success.
TEST_F(CalUploadTest, ARefusedKeyCountsEveryItemNotReached) {
  OfferOnly({"timed", "bare", "weekly"});
  cloud_.Script("POST", "/token",
                fake_cloud::Response::Status(400, R"({"error":"invalid_grant","error_description":"Bad"})"), 100);
  EXPECT_EQ(HR_LOGIN_FAILED, RunCycle());
  EXPECT_EQ("3:0x80041001,3:0x80041001,3:0x80041001", MessageRows());
  EXPECT_EQ(2, UserDb("SELECT COUNT(*) FROM FailedMessages WHERE ErrorDesc LIKE 'Not attempted: the upload ended%'"));
  DataMigrationStatus* calendar = store_status_->calendar_status();
  ASSERT_EQ(1u, calendar->folder_count());
  EXPECT_EQ(3, calendar->folder(0)->failed_count());
  EXPECT_EQ(1u, Traced("Fail: Migrating 3 / 3 messages from folder Calendar, Error:80041001"));
  EXPECT_EQ(std::string::npos, StatusXml().find("VDSTATUS_OK"));
  for (const char* key : {"timed", "bare", "weekly"}) EXPECT_FALSE(Stamped(key)) << key;

  cloud_.ClearScripts();
  EndRun();
  EXPECT_EQ(S_OK, RunCycle());
  EXPECT_EQ("2:,2:,2:", MessageRows());
  EXPECT_EQ(3u, SeriesIds().size());
}

// A stop request between two items ends the folder with the stop's code:
// a folder short of items is never ended with the code of success. The
// item not reached is neither failed nor stamped: the next run offers it.
TEST_F(CalUploadTest, AStopBetweenItemsEndsTheFolderWithTheStopsCode) {
  OfferOnly({"timed", "bare"});
  NewRun();
  CalSyncTask* running = task();
  cloud_.WatchRequests([running](const fake_cloud::Request& request, bool handled) {
    if (handled && request.verb == "POST" && request.path == kCreatePath) (void)running->SetStopTask(true);
    return false;
  });
  const HRESULT result = RunCycle();
  cloud_.WatchRequests(nullptr);
  EXPECT_EQ(S_OK, result);
  EXPECT_EQ(1u, calendar_.EventIds(kTiedCalendar).size());
  EXPECT_EQ(1u, Traced("Fail: Migrating 1 / 2 messages from folder Calendar, Error:80040113"));
  EXPECT_EQ(0u, Traced("Error:00000000"));
  EXPECT_EQ(0, UserDb("SELECT COUNT(*) FROM Messages WHERE MigrationStatus = 3"));
  EXPECT_NE(Stamped("timed"), Stamped("bare"));
}

// A host that ties items to their events updates a tied item: an update the
// service answers 503 is sent again as it was, and the second answer counts.
class TiedEventController : public ForwardingCalSyncController {
 public:
  TiedEventController(CalSyncController* inner, std::string event_id)
      : ForwardingCalSyncController(inner), event_id_(std::move(event_id)) {}
  HRESULT TryGetEventId(IMessage*, char16_t** id) override {
    return CoTaskMemStrDup(Utf8ToUtf16(event_id_).c_str(), id);
  }
  HRESULT GetEventETag(IMessage*, char16_t** etag) override {
    *etag = nullptr;
    return S_OK;
  }

 private:
  std::string event_id_;
};

TEST_F(CalUploadTest, ARetriedUpdateSendsTheSameRequestAgain) {
  OfferOnly({"bare"});
  ASSERT_EQ(S_OK, RunCycle());
  const std::vector<std::string> ids = SeriesIds();
  ASSERT_EQ(1u, ids.size());
  Unstamp("bare");
  wrap_ = [&ids](CalSyncController* inner) {
    return RefPtr<ForwardingCalSyncController>(new TiedEventController(inner, ids[0]));
  };
  NewRun();
  ClearRequests();
  const std::string path = std::string(kTiedEventsPath) + "/" + ids[0];
  Answer("PUT", path, 503, 1);
  EXPECT_EQ(S_OK, RunCycle());
  std::vector<std::string> bodies;
  for (const fake_cloud::Request& request : CalendarRequests()) {
    if (request.verb == "PUT" && request.path == path) bodies.push_back(request.body);
  }
  ASSERT_EQ(2u, bodies.size());
  EXPECT_EQ(bodies[0], bodies[1]);
  EXPECT_NE(std::string::npos, bodies[1].find(ids[0]));
  EXPECT_EQ((std::vector<uint32_t>{500}), waits_);
  EXPECT_TRUE(Stamped("bare"));
  EXPECT_EQ(ids, SeriesIds());
}

}  // namespace
}  // namespace synchost
