/*
 * Drives the throttling classes with a settable clock and, where exact waits matter, a forced
 * random draw. Answers or requests are fed in as events; enough of them inside a time window
 * switch protection on for a jittered delay, and further events lengthen it. The plain entry needs
 * twenty throttling answers, the exponential one uses the threshold it is given, and request
 * throttling counts a thousand requests of the masked verbs. A normal answer clears the
 * answer-based kinds. The last tests cover the registry switch, the trace lines and the shared
 * random source.
 */
#include "vorlix/http/overload_protection.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backoff_support.h"
#include "platform/registry.h"
#include "support/temp_folder.h"
#include "support/temp_settings.h"
#include "support/trace_capture.h"
#include "vorlix/http/http_verbs.h"

namespace {

constexpr int64_t kStart = 1700000000;

class OverloadProtectionTest : public TempSettingsTest {
 protected:
  // Feeds one status and answers whether it counted as a throttling event.
  static bool Feed(OverloadProtectionEntry* entry, uint32_t status, bool front_end = false) {
    // Starts true so that a status which does not count must actively write false.
    bool event = true;
    EXPECT_EQ(S_OK, entry->RecordHTTP(status, front_end, &event));
    return event;
  }
  // The clock stands still during the loop, so all these events carry the same time.
  static void FeedMany(OverloadProtectionEntry* entry, int count, uint32_t status = 503) {
    for (int i = 0; i < count; ++i) Feed(entry, status);
  }

  // Built before the test body runs, so entries created in a test already use this clock. Time
  // moves only through Advance.
  ScopedUnixClock clock_{kStart};
};

// The jitter factor is 0.5 + draw / 200. With the first delay of 600 seconds, draw 0 gives 600 x
// 0.5 = 300 and draw 99 gives 600 x 0.995 = 597.
struct JitterCase {
  uint32_t draw;
  uint32_t seconds;
};

class OverloadJitterTest : public OverloadProtectionTest, public testing::WithParamInterface<JitterCase> {};

TEST_P(OverloadJitterTest, TwentiethThrottlingAnswerWithinTheWindowSwitchesProtectionOn) {
  ScopedForcedDraw draw(GetParam().draw);
  OverloadProtectionEntry entry;
  for (int i = 0; i < 19; ++i) {
    EXPECT_TRUE(Feed(&entry, 503));
    clock_.Advance(30);  // 19 answers over 570 seconds, all within the window
  }
  // Nineteen events are one short of the threshold, so the delay is still at its starting value.
  EXPECT_FALSE(entry.ProtectionIsOn());
  EXPECT_EQ(0u, entry.GetSecondsRemaining());
  EXPECT_EQ(600, entry.current_delay());

  // The oldest event is now 570 seconds old, still inside the 600-second window, so this one makes
  // twenty.
  EXPECT_TRUE(Feed(&entry, 503));
  EXPECT_TRUE(entry.ProtectionIsOn());
  EXPECT_EQ(GetParam().seconds, entry.GetSecondsRemaining());
  // current_delay is the delay for the next back-off, before jitter: it has already grown fourfold
  // from 600, while the running wait was taken from the 600.
  EXPECT_EQ(2400, entry.current_delay());
  // Protection still holds one second before its end and is over at the end itself.
  clock_.Advance(GetParam().seconds - 1);
  EXPECT_TRUE(entry.ProtectionIsOn());
  clock_.Advance(1);
  EXPECT_FALSE(entry.ProtectionIsOn());
}

// GoogleTest wants unique names of letters, digits and underscores for the instances; this gives
// "Draw0" and "Draw99".
std::string DrawName(const testing::TestParamInfo<JitterCase>& info) {
  return "Draw" + std::to_string(info.param.draw);
}

INSTANTIATE_TEST_SUITE_P(Draws, OverloadJitterTest, testing::Values(JitterCase{0, 300}, JitterCase{99, 597}),
                         DrawName);

TEST_F(OverloadProtectionTest, NormalAnswerAmongThrottlingAnswersEmptiesTheRing) {
  OverloadProtectionEntry entry;
  FeedMany(&entry, 10);
  EXPECT_FALSE(Feed(&entry, 200));
  EXPECT_EQ(0u, entry.event_count());
  // Without the reset there would be 10 + 19 = 29 events at the same instant, and protection would
  // be on already.
  FeedMany(&entry, 19);
  EXPECT_FALSE(entry.ProtectionIsOn());
  Feed(&entry, 429);
  EXPECT_TRUE(entry.ProtectionIsOn());
}

TEST_F(OverloadProtectionTest, NormalAnswerWhileOnEndsProtectionAndRestoresTheDelay) {
  OverloadProtectionEntry entry;
  // The twentieth answer switches protection on and raises the delay from 600 to 2400; the
  // twenty-first extends it and reaches the cap of 3600.
  FeedMany(&entry, 21);
  ASSERT_TRUE(entry.ProtectionIsOn());
  ASSERT_EQ(3600, entry.current_delay());
  EXPECT_FALSE(Feed(&entry, 200));
  EXPECT_FALSE(entry.ProtectionIsOn());
  EXPECT_EQ(0u, entry.GetSecondsRemaining());
  EXPECT_EQ(600, entry.current_delay());
  // Zero stands for "no protection set", so the end time is cleared too and not just left to pass.
  EXPECT_EQ(0, entry.protected_until());
}

TEST_F(OverloadProtectionTest, StatusesThatCountResetOrDoNothing) {
  struct Case {
    uint32_t status;
    bool front_end;
    bool counts;
    uint32_t events_after;  // after 19 throttling answers and this one
  };
  // 429, 500 and 503 count here, but 502 counts only when it comes from the front end. Other
  // statuses from 100 up empty the ring, while 0 and 99 are below the range and change nothing.
  const Case cases[] = {
      {429, false, true, 20}, {500, false, true, 20}, {503, true, true, 20}, {502, true, true, 20},
      {502, false, false, 0}, {200, false, false, 0}, {404, true, false, 0}, {100, false, false, 0},
      {99, false, false, 19}, {0, true, false, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "status " << c.status << " front end " << c.front_end);
    OverloadProtectionEntry entry;
    // One event short of the threshold, so the status under test shows its effect directly: 20 if
    // it counts, 0 if it resets, 19 if it is ignored.
    FeedMany(&entry, 19);
    EXPECT_EQ(c.counts, Feed(&entry, c.status, c.front_end));
    EXPECT_EQ(c.events_after == 20, entry.ProtectionIsOn());
    // After a back-off the ring still holds the events; a reset empties it.
    EXPECT_EQ(c.events_after, entry.event_count());
  }
}

TEST_F(OverloadProtectionTest, EventsOlderThanTheWindowDoNotCount) {
  OverloadProtectionEntry entry;
  FeedMany(&entry, 19);
  // One second past the window: all nineteen events drop out and only the new one remains.
  clock_.Advance(601);
  Feed(&entry, 503);
  EXPECT_FALSE(entry.ProtectionIsOn());
  EXPECT_EQ(1u, entry.event_count());
}

TEST_F(OverloadProtectionTest, EventAtExactlyTheWindowEdgeHasAgedOut) {
  OverloadProtectionEntry entry;
  Feed(&entry, 503);
  clock_.Advance(1);
  // These eighteen are one second younger than the first event. At the next check they are 599
  // seconds old and still count, so 18 + 1 = 19 stays below the threshold.
  FeedMany(&entry, 18);
  clock_.Advance(599);  // the first event is now exactly 600 seconds old
  Feed(&entry, 503);
  EXPECT_FALSE(entry.ProtectionIsOn());
  EXPECT_EQ(19u, entry.event_count());
}

TEST_F(OverloadProtectionTest, EveryEventDuringProtectionExtendsItWithGrowingCappedDelays) {
  ScopedForcedDraw draw(0);  // jitter factor 0.5
  OverloadProtectionEntry entry;
  FeedMany(&entry, 20);
  EXPECT_EQ(300u, entry.GetSecondsRemaining());
  // Each extension is added to the previous end, not to the current time. Half of 2400 adds 1200
  // to the first 300, then half of the capped 3600 adds 1800 each time: 1500, 3300, 5100.
  const struct {
    uint32_t remaining;
    int64_t next_delay;
  } steps[] = {{300 + 1200, 3600}, {300 + 1200 + 1800, 3600}, {300 + 1200 + 1800 + 1800, 3600}};
  for (const auto& step : steps) {
    Feed(&entry, 503);
    EXPECT_EQ(step.remaining, entry.GetSecondsRemaining());
    EXPECT_EQ(step.next_delay, entry.current_delay());
  }
}

TEST_F(OverloadProtectionTest, NewProtectionStartsNowAfterAnEarlierOneRanOut) {
  ScopedForcedDraw draw(99);
  OverloadProtectionEntry entry;
  FeedMany(&entry, 20);
  // The first wait was 597 seconds, so nothing of it is left to add to, but the raised delay of
  // 2400 is still in place.
  clock_.Advance(10000);  // protection ran out; the 20 events aged out
  FeedMany(&entry, 20);
  // The delay kept growing (no normal answer came), the end counts from now.
  EXPECT_EQ(2388u, entry.GetSecondsRemaining());  // 2400 x 0.995
}

TEST_F(OverloadProtectionTest, NullOutIsInvalid) {
  OverloadProtectionEntry entry;
  EXPECT_EQ(E_INVALIDARG, entry.RecordHTTP(503, false, nullptr));
  // The null check comes before any recording, so the refused call leaves no event behind.
  EXPECT_EQ(0u, entry.event_count());
}

TEST_F(OverloadProtectionTest, PlainProtectionIgnoresNetworkFailures) {
  OverloadProtectionEntry entry;
  // With nineteen events already held, a failure counted by mistake would switch protection on.
  FeedMany(&entry, 19);
  EXPECT_EQ(E_NOTIMPL, entry.RecordNetworkFailure());
  EXPECT_EQ(19u, entry.event_count());
  EXPECT_FALSE(entry.ProtectionIsOn());
}

TEST_F(OverloadProtectionTest, RingKeepsAtMostThresholdEvents) {
  OverloadProtectionEntry entry;
  // The ring has one slot more than the threshold: 21 for twenty events and, below, 2 for a
  // threshold of 1. A threshold of 0 gets kRingSlots instead.
  EXPECT_EQ(21u, entry.ring_capacity());
  FeedMany(&entry, 50);
  EXPECT_EQ(20u, entry.event_count());
  EXPECT_EQ(NetworkThrottling::kRingSlots, NetworkRequestThrottling(kThrottleVerbGet).ring_capacity());
  EXPECT_EQ(2u, ExponentialOverloadProtectionEntry(1).ring_capacity());
  EXPECT_EQ(NetworkThrottling::kRingSlots, ExponentialOverloadProtectionEntry(0).ring_capacity());
}

// Exponential variant.

struct ExponentialCase {
  uint32_t draw;
  uint32_t first;
  uint32_t second;
};

class ExponentialJitterTest : public OverloadProtectionTest, public testing::WithParamInterface<ExponentialCase> {};

TEST_P(ExponentialJitterTest, DelayDoublesFromTwoSecondsUpToTenMinutes) {
  ScopedForcedDraw draw(GetParam().draw);
  // With a threshold of 1 the first throttling answer already switches protection on.
  ExponentialOverloadProtectionEntry entry(1);
  Feed(&entry, 429);
  EXPECT_TRUE(entry.ProtectionIsOn());
  EXPECT_EQ(GetParam().first, entry.GetSecondsRemaining());
  Feed(&entry, 429);
  EXPECT_EQ(GetParam().second, entry.GetSecondsRemaining());
  // Each back-off counts from now, not from the end of the previous one.
  const int64_t expected[] = {8, 16, 32, 64, 128, 256, 512, 600, 600, 600};
  for (int64_t delay : expected) {
    // If the waits were added up, the remaining time would exceed the new delay; that it equals
    // delay plus draw shows that the count starts afresh.
    clock_.Advance(1);
    Feed(&entry, 503);
    EXPECT_EQ(delay, entry.current_delay());
    // The draw is added after the cap, so with draw 1 the longest wait is 601 seconds, not 600.
    EXPECT_EQ(static_cast<uint32_t>(delay) + GetParam().draw, entry.GetSecondsRemaining());
  }
  // Twelve throttling answers were fed, but the count stops at 9. The ninth delay is 512, the last
  // doubling below the cap of 600; the next would be 1024.
  EXPECT_EQ(9, entry.back_off_count());
  Feed(&entry, 200);
  EXPECT_FALSE(entry.ProtectionIsOn());
  EXPECT_EQ(0, entry.back_off_count());
  Feed(&entry, 503);
  // A normal answer has reset the series, so the wait is the first one again and not the capped
  // one.
  EXPECT_EQ(GetParam().first, entry.GetSecondsRemaining());
}

INSTANTIATE_TEST_SUITE_P(Draws, ExponentialJitterTest,
                         testing::Values(ExponentialCase{0, 2, 4}, ExponentialCase{1, 3, 5}),
                         [](const testing::TestParamInfo<ExponentialCase>& info) {
                           return "Draw" + std::to_string(info.param.draw);
                         });

TEST_F(OverloadProtectionTest, ExponentialVariantBacksOffOnNetworkFailure) {
  ScopedForcedDraw draw(0);
  ExponentialOverloadProtectionEntry entry(1);
  // Unlike the plain entry, this variant treats a failed connection as an event and doubles the
  // delay in the same way, 2 and then 4.
  EXPECT_EQ(S_OK, entry.RecordNetworkFailure());
  EXPECT_TRUE(entry.ProtectionIsOn());
  EXPECT_EQ(2u, entry.GetSecondsRemaining());
  EXPECT_EQ(S_OK, entry.RecordNetworkFailure());
  EXPECT_EQ(4u, entry.GetSecondsRemaining());
}

// Request throttling.

// What the HTTP client does before a request: refuse it when protection is
// on, else count it when its verb is throttled. Answers whether it was sent.
bool SendRequest(NetworkRequestThrottling* throttling, const char16_t* verb) {
  // The check has to come before the recording. A refused request is not counted, so repeated
  // attempts during protection do not prolong it.
  if (throttling->ProtectionIsOn(verb)) return false;
  if (throttling->IsThrottledVerb(verb)) {
    EXPECT_EQ(S_OK, throttling->RecordEvent());
  }
  return true;
}

class RequestThrottlingTest : public OverloadProtectionTest, public testing::WithParamInterface<JitterCase> {};

TEST_P(RequestThrottlingTest, RequestAfterAThousandGetsWithinTheHourIsRefused) {
  ScopedForcedDraw draw(GetParam().draw);
  NetworkRequestThrottling throttling(kThrottleVerbGet);
  for (int i = 0; i < 1000; ++i) {
    if (i > 0 && i % 100 == 0) clock_.Advance(300);  // 1000 requests over 45 minutes
    // The thousandth request still goes out, because it is checked before it is recorded;
    // recording it is what switches protection on.
    ASSERT_TRUE(SendRequest(&throttling, kHttpVerbGet)) << i;
  }
  EXPECT_FALSE(SendRequest(&throttling, kHttpVerbGet));
  // The verb is recognised by its text, not by the constant's address.
  const std::u16string built = std::u16string(u"G") + u"ET";
  EXPECT_FALSE(SendRequest(&throttling, built.c_str()));
  // Two refusals have passed since protection began and the wait is still the first jittered
  // delay, so they added nothing.
  EXPECT_EQ(GetParam().seconds, throttling.GetSecondsRemaining());
  // Protection is on, yet verbs outside the mask still go through; only GET was given to the
  // constructor.
  for (const char16_t* verb : {kHttpVerbPut, kHttpVerbPost, kHttpVerbDelete, kHttpVerbPatch}) {
    EXPECT_TRUE(SendRequest(&throttling, verb));
  }
  // Advancing by exactly the remaining time is enough, since the end moment itself is no longer
  // protected.
  clock_.Advance(GetParam().seconds);
  EXPECT_TRUE(SendRequest(&throttling, kHttpVerbGet));
}

INSTANTIATE_TEST_SUITE_P(Draws, RequestThrottlingTest, testing::Values(JitterCase{0, 300}, JitterCase{99, 597}),
                         DrawName);

TEST_F(OverloadProtectionTest, ThrottledVerbsFollowTheMask) {
  // Each verb is tried twice: with a mask of just its own bit, and with a mask of every bit but
  // its own. The second would catch a verb tied to the wrong bit.
  const struct {
    const char16_t* verb;
    uint32_t bit;
  } verbs[] = {{kHttpVerbPut, 1}, {kHttpVerbPost, 4}, {kHttpVerbGet, 8}, {kHttpVerbDelete, 16}};
  for (const auto& v : verbs) {
    EXPECT_TRUE(NetworkRequestThrottling(v.bit).IsThrottledVerb(v.verb));
    EXPECT_FALSE(NetworkRequestThrottling(0xFFFFFFFFu & ~v.bit).IsThrottledVerb(v.verb));
  }
  // Even a full mask does not cover PATCH, which has no bit. Verbs are compared with case, so
  // "get" is not GET, and null is answered with false.
  NetworkRequestThrottling all(0xFFFFFFFFu);
  EXPECT_FALSE(all.IsThrottledVerb(kHttpVerbPatch));
  EXPECT_FALSE(all.IsThrottledVerb(u"get"));
  EXPECT_FALSE(all.IsThrottledVerb(nullptr));
}

TEST_F(OverloadProtectionTest, RequestThrottlingDelaysDoubleUpToTwoHours) {
  ScopedForcedDraw draw(99);
  NetworkRequestThrottling throttling(kThrottleVerbGet);
  // One event short of the threshold, so the first pass of the loop below is the thousandth and
  // starts the first back-off.
  for (int i = 0; i < 999; ++i) throttling.RecordEvent();
  // The delay doubles here, where the plain entry multiplies by four: 600 becomes 1200, 2400,
  // 4800, and then 7200 because 9600 is over the cap.
  const int64_t delays[] = {1200, 2400, 4800, 7200, 7200};
  for (int64_t delay : delays) {
    throttling.RecordEvent();
    EXPECT_EQ(delay, throttling.current_delay());
  }
}

TEST_F(OverloadProtectionTest, RequestsOlderThanAnHourAgeOut) {
  NetworkRequestThrottling throttling(kThrottleVerbGet);
  for (int i = 0; i < 999; ++i) SendRequest(&throttling, kHttpVerbGet);
  // A second more than the hour, so the 999 old requests no longer count and only the two sent
  // afterwards remain.
  clock_.Advance(3601);
  EXPECT_TRUE(SendRequest(&throttling, kHttpVerbGet));
  EXPECT_TRUE(SendRequest(&throttling, kHttpVerbGet));
  EXPECT_EQ(2u, throttling.event_count());
}

// The registry switch.

class DisableSwitchTest : public OverloadProtectionTest {
 protected:
  // Must run before the entry is created, because the switch is read during construction.
  void Store(const std::function<DWORD(RegistryKey&)>& write) {
    RegistryKey key;
    ASSERT_EQ(ERROR_SUCCESS,
              RegistryKey::Create(RegistryRoot::kCurrentUser, u"Software\\Vorlix\\Vorlix Calvane Migration", &key));
    ASSERT_EQ(ERROR_SUCCESS, write(key));
  }
};

TEST_F(DisableSwitchTest, NonZeroDwordOrBinaryValueStopsEveryRefusal) {
  // The last row has a one only in its highest byte, so all four bytes must be looked at, not just
  // the first.
  const std::vector<std::function<DWORD(RegistryKey&)>> writes = {
      [](RegistryKey& key) { return key.SetDword(u"DisableOverloadProtection", 1); },
      [](RegistryKey& key) { return key.SetBinary(u"DisableOverloadProtection", {1, 0, 0, 0}); },
      [](RegistryKey& key) { return key.SetBinary(u"DisableOverloadProtection", {0, 0, 0, 1}); },
  };
  for (size_t i = 0; i < writes.size(); ++i) {
    SCOPED_TRACE(i);
    Store(writes[i]);
    OverloadProtectionEntry entry;
    EXPECT_TRUE(entry.disabled());
    FeedMany(&entry, 25);
    EXPECT_FALSE(entry.ProtectionIsOn());
    // No draw is forced in this test, so only a lower limit can be checked: the shortest first
    // wait is 600 x 0.5 = 300.
    EXPECT_GE(entry.GetSecondsRemaining(), 300u);  // still computed and reported
    NetworkRequestThrottling throttling(kThrottleVerbGet);
    // A hundred more than the threshold; with the switch set, even these are sent.
    for (int n = 0; n < 1100; ++n) ASSERT_TRUE(SendRequest(&throttling, kHttpVerbGet));
    EXPECT_GT(throttling.GetSecondsRemaining(), 0u);
  }
}

TEST_F(DisableSwitchTest, ZeroAbsentOrUnreadableValueKeepsProtection) {
  // Anything that cannot be read as a four-byte number, such as text or two bytes, leaves
  // protection in force, the same as zero or a missing value.
  const std::vector<std::function<DWORD(RegistryKey&)>> writes = {
      [](RegistryKey& key) { return key.SetDword(u"DisableOverloadProtection", 0); },
      [](RegistryKey& key) { return key.SetBinary(u"DisableOverloadProtection", {0, 0, 0, 0}); },
      [](RegistryKey& key) { return key.SetString(u"DisableOverloadProtection", u"1"); },
      [](RegistryKey& key) { return key.SetBinary(u"DisableOverloadProtection", {1, 0}); },
      [](RegistryKey& key) {
        key.DeleteValue(u"DisableOverloadProtection");  // absent
        return ERROR_SUCCESS;
      },
  };
  for (size_t i = 0; i < writes.size(); ++i) {
    SCOPED_TRACE(i);
    Store(writes[i]);
    OverloadProtectionEntry entry;
    EXPECT_FALSE(entry.disabled());
    FeedMany(&entry, 20);
    EXPECT_TRUE(entry.ProtectionIsOn());
  }
}

TEST(OverloadProtectionTraceTest, StateChangesAndThrottlingEventsAreTraced) {
  TempFolder folder;
  ASSERT_TRUE(folder.ok());
  TraceCapture trace;
  ASSERT_TRUE(trace.Start(folder.path()));
  {
    RegistryKey key;
    ASSERT_EQ(ERROR_SUCCESS,
              RegistryKey::Create(RegistryRoot::kCurrentUser, u"Software\\Vorlix\\Vorlix Calvane Migration", &key));
    ASSERT_EQ(ERROR_SUCCESS, key.SetString(u"DisableOverloadProtection", u"yes"));
  }
  // This test does not use the fixture, so it installs its own clock before it creates the entry.
  ScopedUnixClock clock(kStart);
  OverloadProtectionEntry entry;
  // Constructing the entry is enough to read the switch and trace the failure; nothing has been
  // recorded yet.
  EXPECT_EQ(1u, trace.LinesWith("Failed to read the registry value 'DisableOverloadProtection' with error "
                                "0x8007065e").size());
  bool event = false;
  for (int i = 0; i < 19; ++i) entry.RecordHTTP(503, false, &event);
  // This front-end answer is the twentieth event, so it both switches protection on and shows the
  // different wording of the message.
  entry.RecordHTTP(502, true, &event);
  EXPECT_EQ(19u, trace.LinesWith("Recording throttling event for HTTP response: 503").size());
  EXPECT_EQ(1u, trace.LinesWith("Recording throttling event for HTTP response: 502 from Tavik").size());
  EXPECT_TRUE(entry.ProtectionIsOn());
  // The second question finds the same state and must not write another line, which the counts of
  // one below confirm.
  EXPECT_TRUE(entry.ProtectionIsOn());
  entry.RecordHTTP(200, false, &event);
  EXPECT_FALSE(entry.ProtectionIsOn());
  EXPECT_EQ(1u, trace.LinesWith("Throttled state changed from not throttled to throttled").size());
  EXPECT_EQ(1u, trace.LinesWith("Throttled state changed from throttled to not throttled").size());
}

// One random source for the process: objects created in the same second do
// not all draw the same jitter (as they would if each construction seeded a
// generator with the current time).
TEST_F(OverloadProtectionTest, ObjectsCreatedInTheSameSecondDrawDifferentJitter) {
  // A set drops equal values. Some of the twenty waits may coincide, so the test asks only for
  // more than one distinct value.
  std::set<uint32_t> remaining;
  for (int i = 0; i < 20; ++i) {
    OverloadProtectionEntry entry;
    FeedMany(&entry, 20);
    remaining.insert(entry.GetSecondsRemaining());
  }
  EXPECT_GT(remaining.size(), 1u);
}

TEST(RandomSourceTest, DrawsStayBelowTheBoundFromManyThreads) {
  TaskWatchdog watchdog(std::chrono::seconds(60));
  // A bound of 0 leaves no valid draw and is answered with 0; a bound of 1 allows nothing else.
  EXPECT_EQ(0u, RandomBelow(0));
  EXPECT_EQ(0u, RandomBelow(1));
  std::vector<std::thread> threads;
  // Created at full size before the threads start, and each thread fills only its own set, so the
  // sets need no lock; only the random source is shared.
  std::vector<std::set<uint32_t>> seen(4);
  for (size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < 5000; ++i) seen[t].insert(RandomBelow(100));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::set<uint32_t>& values : seen) {
    // A set is ordered, so its last element is the largest draw and checking it covers all the
    // others.
    EXPECT_LT(*values.rbegin(), 100u);
    EXPECT_GT(values.size(), 90u);  // 5000 draws cover nearly every value
  }
}

}  // namespace
