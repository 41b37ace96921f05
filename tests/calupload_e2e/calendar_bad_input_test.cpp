// Bad input to the calendar step: missing arguments refused before anything
// is sent, and a corrupt recurrence blob that fails its item only.
#include <gtest/gtest.h>

#include "calsync/calendar_fixture.h"
#include "calupload_e2e/calupload_e2e_fixture.h"
#include "sync/calendar/migration/calendar_migration_step.h"
#include "migration/engine/mapi_user_steps.h"
#include "migration/engine/migration_common.h"

namespace calupload_e2e {
namespace {

using CalendarBadInputTest = CalendarRunTest;

TEST_F(CalendarBadInputTest, MissingArgumentsAreRefusedAndNothingIsSent) {
  EXPECT_EQ(E_INVALIDARG, MigrationCommon::MigrateCalendars(nullptr, 3, nullptr, nullptr));
  const MapiUserContext empty;
  EXPECT_EQ(E_INVALIDARG, RunMapiCalendarStep(empty));
  EXPECT_EQ(E_INVALIDARG, RunMapiResourceCalendarStep(empty));
  EXPECT_EQ(0u, cloud_.RequestCount());
}

TEST_F(CalendarBadInputTest, ACorruptRecurrenceBlobFailsThatItemOnly) {
  std::string text = ExpandedCalendarFixture("mailbox.json");
  // The daily series' blob becomes four bytes of nothing.
  const std::string daily = ExpandCalendarTokens("\"@RECUR:daily_count@\"");
  const size_t at = text.find(daily);
  ASSERT_NE(std::string::npos, at);
  text.replace(at, daily.size(), "\"AAAAAA==\"");
  WriteOrganization({"u1"}, text);
  const endtoend::ProgramRun run = Mivex(CalendarArgs("u1"));
  const auto events = EventsOf(Address("u1"));
  for (const auto& [key, uid] : FixtureUids()) {
    EXPECT_EQ(key == "daily_count" ? 0u : 1u, events.count(uid)) << key;
  }
  // The item is reported failed and the others of its folder go on; the
  // user ends failed for its failed item (exit 3: the run completed).
  EXPECT_NE(std::string::npos, run.output.find("Failure: Migrating 1 / 12 messages from folder Calendar")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("Failure: While migrating user=u1 to Vorlix user=u1@e2e.example Error: 80040120"))
      << run.output;
  EXPECT_EQ(3, run.exit_code) << run.output;
}

}  // namespace
}  // namespace calupload_e2e
