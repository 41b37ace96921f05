// Runs killed with SIGKILL after a random number of calendar requests, three
// times, then the same command run to the end: every event once, the items
// whose events a kill left on the service adopt them (no conflict is
// reported), and every user succeeds.
#include <gtest/gtest.h>
#include <signal.h>

#include <iostream>
#include <random>

#include "calupload_e2e/calupload_e2e_fixture.h"

namespace calupload_e2e {
namespace {

constexpr char kConflictCode[] = "80041191";

using CalendarKillTest = CalendarRunTest;

TEST_F(CalendarKillTest, KilledRunsLeaveEveryEventOnceAndTheSameCommandCompletesThem) {
  const std::vector<std::string> users = {"k1", "k2", "k3"};
  WriteOrganization(users);
  const std::string names = "k1,k2,k3";
  std::random_device device;
  const unsigned seed = device();
  std::cout << "kill seed " << seed << std::endl;
  std::mt19937 random(seed);
  int kills = 0;
  for (int round = 0; round < 3; ++round) {
    const size_t start = CalendarRequests();
    const size_t limit = start + 1 + random() % 30;
    bool killed = false;
    const endtoend::ProgramRun run = Mivex(CalendarArgs(names), [&](pid_t child) {
      if (!killed && CalendarRequests() >= limit) {
        killed = true;
        kill(child, SIGKILL);
      }
    });
    if (run.exit_code == 128 + SIGKILL) ++kills;
  }
  SCOPED_TRACE("seed " + std::to_string(seed));
  EXPECT_GE(kills, 1);

  // To the end, the same command: an item whose create a kill caught adopts
  // the event the service kept; nothing is stored twice or refused.
  const endtoend::ProgramRun last = Mivex(CalendarArgs(names));
  ASSERT_EQ(0, last.exit_code) << last.output;
  EXPECT_EQ(std::string::npos, last.output.find(kConflictCode)) << last.output;
  EXPECT_EQ(std::string::npos, last.output.find("Failure:")) << last.output;
  for (const std::string& user : users) {
    SCOPED_TRACE(user);
    EXPECT_NE(std::string::npos, last.output.find("Success: Migrated user=" + user)) << last.output;
    const auto events = EventsOf(Address(user));
    for (const auto& [key, uid] : FixtureUids()) {
      const auto found = events.find(uid);
      ASSERT_NE(events.end(), found) << key;
      EXPECT_EQ(1u, found->second.size()) << key;
    }
    // Deleted occurrences of the weekly series are gone, changed ones kept.
    const CloudEvent& weekly = events.at(FixtureUids().at("weekly")).front();
    EXPECT_EQ(4u, Occurrences(weekly).size());
    // Calendars left empty by a kill between their creation and the tie.
    size_t empty = 0;
    for (const std::string& id : calendar_.CalendarIdsOf(Address(user))) {
      if (id != Address(user) && calendar_.EventIds(id).empty()) ++empty;
    }
    EXPECT_LE(empty, static_cast<size_t>(kills));
  }
  // Every item stamped: one more run sends nothing that changes anything.
  const size_t writes = CalendarWrites();
  const endtoend::ProgramRun check = Mivex(CalendarArgs(names));
  ASSERT_EQ(0, check.exit_code) << check.output;
  EXPECT_EQ(writes, CalendarWrites());
  EXPECT_EQ(std::vector<std::string>(), InvalidDatabases());
}

}  // namespace
}  // namespace calupload_e2e
