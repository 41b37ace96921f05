// The machine's zone: read from TZ or /etc/localtime, and named by Olson id.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "platform/machine_time_zone.h"
#include "utilities/wintz.h"
#include "zone_test_support.h"

namespace {

using zone_test::Take;

class MachineZoneTest : public ::testing::Test {
 protected:
  // Tables are unloaded before and after each test, and the destructor withdraws the zone setting,
  // so one test's zone does not reach the next.
  MachineZoneTest() { WinTZ::UnloadTablesForTesting(); }
  ~MachineZoneTest() override {
    SetMachineTimeZoneForTesting(nullptr);
    WinTZ::UnloadTablesForTesting();
  }

  // A pointer that stays null is reported as "(none)", so the table below can compare results with
  // and without an id in the same way.
  static HRESULT CurrentOlsonId(const char* tz_setting, std::u16string* id) {
    SetMachineTimeZoneForTesting(tz_setting);
    char16_t* found = nullptr;
    const HRESULT hr = WinTZ::TryGetCurrentOlsonId(&found);
    *id = found != nullptr ? Take(found) : u"(none)";
    return hr;
  }
};

TEST_F(MachineZoneTest, NamesTheMachinesZone) {
  struct Case {
    const char* tz;
    HRESULT result;
    const char16_t* id;
  } const cases[] = {
      {"Europe/Vienna", S_OK, u"Europe/Vienna"},
      {":America/New_York", S_OK, u"America/New_York"},
      {":/usr/share/zoneinfo/Asia/Tokyo", S_OK, u"Asia/Tokyo"},
      {"/etc/passwd", E_FAIL, u"(none)"},
      {"", S_OK, u"UTC"},
      // A zone the Olson table lacks: the zone with its rule.
      {"America/Ciudad_Juarez", S_OK, u"America/Denver"},
      // A bare rule: the zone with that rule.
      {"XST5XDT,M3.2.0,M11.1.0", S_OK, u"America/New_York"},
      {"<+0345>-3:45", S_FALSE, u"(none)"},
      {"Nowhere/Atlantis", E_FAIL, u"(none)"},
      {"../../etc/passwd", E_FAIL, u"(none)"},
  };
  // S_FALSE marks a valid rule that no known zone has, here UTC+3:45; E_FAIL marks a setting that
  // gives no rule at all.
  for (const Case& c : cases) {
    std::u16string id;
    EXPECT_EQ(CurrentOlsonId(c.tz, &id), c.result) << c.tz;
    EXPECT_EQ(id, c.id) << c.tz;
  }
}

TEST_F(MachineZoneTest, TheRuleIsThatOfTheCurrentYear) {
  zone_test::ScopedFixedClock clock(zone_test::At(2014, 6, 1, 0, 0, 0));
  SetMachineTimeZoneForTesting("Europe/Moscow");
  MachineTimeZone zone;
  ASSERT_EQ(GetMachineTimeZone(&zone), S_OK);
  EXPECT_EQ(zone.olson_id, "Europe/Moscow");
  // 2014 ended Moscow's year-round +04.
  EXPECT_EQ(zone.rule.Bias, -180);
  EXPECT_EQ(zone.rule.StandardDate.wMonth, 10);
  EXPECT_EQ(WinTZ::TryGetCurrentOlsonId(nullptr), S_OK);
}

TEST_F(MachineZoneTest, WithoutTzTheLocaltimeLinkNamesTheZone) {
  char target[4096];
  // readlink adds no terminator and returns -1 on failure. The length is therefore passed on
  // explicitly, and a failure gives an empty string that leads to the skip.
  const ssize_t length = readlink("/etc/localtime", target, sizeof(target) - 1);
  const std::string link(target, length > 0 ? static_cast<size_t>(length) : 0);
  const size_t marker = link.find("zoneinfo/");
  if (marker == std::string::npos) GTEST_SKIP() << "/etc/localtime is no link into the zone files";
  const char* saved = std::getenv("TZ");
  // Copied first, because the pointer from getenv may not survive the change to the environment.
  const std::string previous = saved != nullptr ? saved : "";
  unsetenv("TZ");
  MachineTimeZone zone;
  const HRESULT hr = GetMachineTimeZone(&zone);
  // Restored before the ASSERT, which would leave the test early.
  if (saved != nullptr) setenv("TZ", previous.c_str(), 1);
  ASSERT_EQ(hr, S_OK);
  // The marker is nine characters long, so "/usr/share/zoneinfo/Asia/Tokyo" leaves "Asia/Tokyo".
  EXPECT_EQ(zone.olson_id, link.substr(marker + 9));
}

}  // namespace
