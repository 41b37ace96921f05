// A user whose calendar holds one single event, its run killed with SIGKILL
// at each request of the event's upload: as the request arrives (the
// service never handles it) and once the service handled it (the event may
// be stored, the program never learns it). The next run, the same command,
// adopts whatever the killed one left: the user succeeds, with the one event.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "calsync/calendar_fixture.h"
#include "calupload_e2e/calupload_e2e_fixture.h"

namespace calupload_e2e {
namespace {

constexpr char kEventKey[] = "timed";

// The calendar mailbox fixture with its one single event "timed" only.
std::string SingleEventMailbox() {
  Json::Value document = ParseJson(ExpandedCalendarFixture("mailbox.json"));
  for (Json::Value& top : document["folders"]) {
    for (Json::Value& folder : top["folders"]) {
      if (folder["name"].asString() != "Calendar") continue;
      Json::Value kept(Json::arrayValue);
      for (const Json::Value& message : folder["messages"]) {
        for (const Json::Value& property : message["properties"]) {
          if (property["tag"].asString() == "0x0070001F" && property["value"].asString() == kEventKey) {
            kept.append(message);
          }
        }
      }
      EXPECT_EQ(1u, kept.size());
      folder["messages"] = kept;
      folder.removeMember("folders");
    }
  }
  return Json::writeString(Json::StreamWriterBuilder(), document);
}

bool IsEventRequest(const fake_cloud::Request& request) {
  return request.path.rfind("/calendar/v3/calendars/", 0) == 0 && request.path.find("/events") != std::string::npos;
}

// Whether the process is gone or only waits to be reaped.
bool Dead(pid_t child) {
  std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const size_t close = text.rfind(')');
  return close == std::string::npos || text.compare(close + 1, 3, " Z ") == 0;
}

class SingleEventKillTest : public CalendarRunTest {
 protected:
  // The event requests a whole run of a fresh user makes.
  size_t EventRequestsOfARun(const std::string& user) {
    const size_t before = cloud_.Requests().size();
    const endtoend::ProgramRun run = Mivex(CalendarArgs(user));
    EXPECT_EQ(0, run.exit_code) << run.output;
    const std::vector<fake_cloud::Request> all = cloud_.Requests();
    size_t count = 0;
    for (size_t i = before; i < all.size(); ++i) count += IsEventRequest(all[i]) ? 1 : 0;
    return count;
  }

  // A run of the user killed at its `at`-th event request (from 1), before
  // the service handles it or after; answers whether the kill happened.
  bool RunKilledAt(const std::string& user, size_t at, bool handled) {
    std::atomic<pid_t> child{0};
    std::atomic<size_t> seen{0};
    std::atomic<const fake_cloud::Request*> target{nullptr};
    cloud_.WatchRequests([&](const fake_cloud::Request& request, bool after) {
      if (!IsEventRequest(request)) return false;
      if (!after && ++seen == at) target = &request;
      if (target.load() != &request || after != handled) return false;
      // The program waits for this answer: it is killed while it waits.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (child.load() == 0 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      kill(child.load(), SIGKILL);
      while (!Dead(child.load()) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return true;
    });
    const endtoend::ProgramRun run = Mivex(CalendarArgs(user), [&](pid_t pid) { child = pid; });
    cloud_.WatchRequests(nullptr);
    return run.exit_code == 128 + SIGKILL;
  }
};

TEST_F(SingleEventKillTest, EachKillIsFollowedByARunThatAdoptsTheEvent) {
  const size_t points = 3;
  std::vector<std::string> users = {"probe"};
  for (size_t i = 1; i <= points; ++i) {
    users.push_back("before" + std::to_string(i));
    users.push_back("after" + std::to_string(i));
  }
  WriteOrganization(users, SingleEventMailbox());
  const std::string uid = FixtureUids().at(kEventKey);

  // A whole run: its event requests are the kill points.
  const size_t requests = EventRequestsOfARun("probe");
  ASSERT_GE(requests, 1u);
  ASSERT_LE(requests, points) << "more event requests than users prepared";
  ASSERT_EQ(1u, EventsOf(Address("probe")).size());

  for (size_t at = 1; at <= requests; ++at) {
    for (const bool handled : {false, true}) {
      const std::string user = (handled ? "after" : "before") + std::to_string(at);
      SCOPED_TRACE(user);
      ASSERT_TRUE(RunKilledAt(user, at, handled));
      // The same command again, to the end.
      const endtoend::ProgramRun rerun = Mivex(CalendarArgs(user));
      EXPECT_EQ(0, rerun.exit_code) << rerun.output;
      EXPECT_NE(std::string::npos, rerun.output.find("Success: Migrated user=" + user)) << rerun.output;
      EXPECT_EQ(std::string::npos, rerun.output.find("Failure:")) << rerun.output;
      const auto events = EventsOf(Address(user));
      ASSERT_EQ(1u, events.size());
      ASSERT_EQ(1u, events.count(uid));
      EXPECT_EQ(1u, events.at(uid).size());
      // Completed and stamped: a further run sends nothing that changes anything.
      const size_t writes = CalendarWrites();
      const endtoend::ProgramRun check = Mivex(CalendarArgs(user));
      EXPECT_EQ(0, check.exit_code) << check.output;
      EXPECT_EQ(writes, CalendarWrites());
    }
  }
  EXPECT_EQ(std::vector<std::string>(), InvalidDatabases());
}

}  // namespace
}  // namespace calupload_e2e
