/*
 * Checks the usage statistics' counters and timers: which arguments they refuse, the counter name
 * built from a request's path, verb and status, and the trace lines they leave. The name cases go
 * through one helper that calls ExtractApiInfo and hands back a std::string, so the table only has
 * to compare text. The timer cases build a PerfTracer and, where needed, change its timer to reach
 * states a fresh one does not have: a start in the future, or no start. The trace test starts its
 * capture on a temporary folder before making the calls whose lines it counts.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/sync.h"
#include "platform/task_memory.h"
#include "support/temp_folder.h"
#include "support/trace_capture.h"
#include "utilities/usage_stats/http_stats.h"
#include "utilities/usage_stats/usage_stats.h"
#include "utilities/core/function_frame.h"

namespace {

// ExtractApiInfo hands over an allocated name that the caller frees with CoTaskMemFree, so the
// text is copied out first. EXPECT_EQ does not stop the helper: after a failed call it goes on,
// turns a null name into an empty string, and CoTaskMemFree accepts null.
std::string CounterName(const char16_t* path, const char16_t* verb, uint32_t status) {
  char* name = nullptr;
  const HRESULT hr = ExtractApiInfo(path, verb, status, &name);
  EXPECT_EQ(S_OK, hr);
  std::string text = name != nullptr ? name : "";
  CoTaskMemFree(name);
  return text;
}

TEST(UsageStatsTest, CountersAndTimersNeedAName) {
  EXPECT_EQ(E_INVALIDARG, AddToCounterStat(""));
  EXPECT_EQ(E_INVALIDARG, AddToCounterStat(nullptr));
  EXPECT_EQ(S_OK, AddToCounterStat("winhttp_requests"));
  EXPECT_EQ(E_INVALIDARG, RecordTimerStat("", 5));
  EXPECT_EQ(E_INVALIDARG, RecordTimerStat(nullptr, 5));
  EXPECT_EQ(S_OK, RecordTimerStat("net_request_calendar_update_entry", 5));
  PerfTracer perf(TRACE_CAT_USAGE_STATS);
  EXPECT_EQ(E_INVALIDARG, RecordPerfTracerTimerStat("", &perf));
  EXPECT_EQ(E_INVALIDARG, RecordPerfTracerTimerStat("timer", nullptr));
  EXPECT_EQ(S_OK, RecordPerfTracerTimerStat("timer", &perf));
}

// Ids and the query are dropped and the remaining segments are joined with '_': GET
// /calendar/v3/calendars/a%40b.example/events/abc123/instances?maxResults=5 with status 200 loses
// a%40b.example, abc123 and maxResults=5. What stays depends on the template: "users" is kept in
// the calendarList and directory names but not in the letro ones. A path that fits no template is
// counted under unknown_url, so it adds no name of its own.
TEST(UsageStatsTest, CounterNamesOfResponses) {
  const struct {
    const char16_t* path;
    const char16_t* verb;
    uint32_t status;
    const char* name;
  } cases[] = {
      {u"/calendar/v3/calendars/primary/events/import", u"POST", 200,
       "winhttp_POST_calendar_v3_calendars_events_import_response_200"},
      {u"/calendar/v3/calendars/a%40b.example/events/abc123/instances?maxResults=5", u"GET", 200,
       "winhttp_GET_calendar_v3_calendars_events_instances_response_200"},
      {u"/calendar/v3/calendars/primary/events?pageToken=x", u"GET", 503,
       "winhttp_GET_calendar_v3_calendars_events_response_503"},
      {u"/calendar/v3/users/me/calendarList", u"GET", 200, "winhttp_GET_calendar_v3_users_calendarList_response_200"},
      {u"/calendar/v3/calendars", u"POST", 409, "winhttp_POST_calendar_v3_calendars_response_409"},
      {u"/upload/letro/v1/users/a%40b.example/messages/import?uploadType=multipart", u"POST", 200,
       "winhttp_POST_letro_v1_messages_import_response_200"},
      {u"/upload/letro/v1/users/a%40b.example/messages", u"POST", 429, "winhttp_POST_letro_v1_messages_response_429"},
      {u"/letro/v1/users/me/labels", u"GET", 200, "winhttp_GET_letro_v1_labels_response_200"},
      {u"/upload/groups/v1/groups/g%40b.example/archive", u"POST", 200, "winhttp_POST_groups_v1_archive_response_200"},
      {u"/admin/directory/v1/users/a%40b.example", u"GET", 404, "winhttp_GET_admin_directory_v1_users_response_404"},
      {u"/admin/directory/v1/groups?domain=b.example", u"GET", 200,
       "winhttp_GET_admin_directory_v1_groups_response_200"},
      {u"/v1/people:createContact", u"POST", 200, "winhttp_POST_v1_people_createContact_response_200"},
      {u"/v1/people/c123:updateContact", u"PATCH", 200, "winhttp_PATCH_v1_people_updateContact_response_200"},
      {u"/v1/people/me/connections", u"GET", 200, "winhttp_GET_v1_people_me_connections_response_200"},
      {u"/v1/contactGroups", u"GET", 200, "winhttp_GET_v1_contactGroups_response_200"},
      {u"/feeds/contacts/a%40b.example/full", u"GET", 200, "winhttp_GET_feeds_contacts_response_200"},
      {u"/token", u"POST", 400, "winhttp_POST_token_response_400"},
      {u"/tokens/list", u"GET", 404, "winhttp_GET_unknown_url_response_404"},
      {u"/no/such/service", u"GET", 404, "winhttp_GET_unknown_url_response_404"},
      {u"", u"DELETE", 0, "winhttp_DELETE_unknown_url_response_0"},
      // A template is found anywhere in the path, the leftmost place first.
      {u"/base/upload/letro/v1/users/x/messages/import", u"POST", 200,
       "winhttp_POST_letro_v1_messages_import_response_200"},
      {u"/v1/people/c1:deleteContact", u"DELETE", 200, "winhttp_DELETE_v1_people_deleteContact_response_200"},
      // An id holds no '/' (nor ':' before the people's operation), and
      // none is empty: the shorter template names it, or none does.
      {u"/v1/people/c1/x:updateContact", u"PATCH", 200, "winhttp_PATCH_v1_people_response_200"},
      {u"/letro/v1/users//labels", u"GET", 200, "winhttp_GET_unknown_url_response_200"},
      {u"/calendar/v3/calendars/a/b/events", u"GET", 200, "winhttp_GET_calendar_v3_calendars_response_200"},
      // The token route ends the path, or its query or fragment follows.
      {u"/token?x=1", u"POST", 200, "winhttp_POST_token_response_200"},
      {u"/token#f", u"POST", 200, "winhttp_POST_token_response_200"},
      {u"/tokenx", u"POST", 200, "winhttp_POST_unknown_url_response_200"},
  };
  // The right side is a std::string, so this compares characters and not pointers.
  for (const auto& c : cases) EXPECT_EQ(c.name, CounterName(c.path, c.verb, c.status));
}

TEST(UsageStatsTest, ExtractApiInfoChecksItsArguments) {
  // A non-null start value proves that the failing call itself sets the output to null. The
  // pointer is never dereferenced.
  char* name = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(E_INVALIDARG, ExtractApiInfo(nullptr, u"GET", 200, &name));
  EXPECT_EQ(nullptr, name);
  EXPECT_EQ(E_INVALIDARG, ExtractApiInfo(u"/token", nullptr, 200, &name));
  EXPECT_EQ(E_INVALIDARG, ExtractApiInfo(u"/token", u"GET", 200, nullptr));
}

TEST(UsageStatsTraceTest, NegativeTimerWarnsOnceThenTracesVerbose) {
  TempFolder folder;
  ASSERT_TRUE(folder.ok());
  TraceCapture trace;
  ASSERT_TRUE(trace.Start(folder.path()));
  PerfTracer perf(TRACE_CAT_USAGE_STATS);
  // The start lies 60 seconds ahead, so the elapsed time stays negative as long as the three calls
  // below come within a minute.
  perf.timer().StartAt(QueryPerformanceCounter() + 60 * QueryPerformanceFrequency());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(S_OK, RecordPerfTracerTimerStat("negative", &perf));
  // The "-" at the end is the sign of the traced time, so only negative readings match.
  const auto lines = trace.LinesWith("Perf tracer timer returned time < 0: -");
  ASSERT_EQ(3u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find(" W:UsageStats "));
  EXPECT_NE(std::string::npos, lines[1].find(" V:UsageStats "));
  EXPECT_NE(std::string::npos, lines[2].find(" V:UsageStats "));

  // Called for its trace lines, so the returned name is dropped. The capture is still running, and
  // this one call must leave exactly one line of each kind checked below.
  CounterName(u"/calendar/v3/calendars/primary/events/import", u"POST", 200);
  EXPECT_EQ(1u, trace.LinesWith("Path Input: /calendar/v3/calendars/primary/events/import - Telemetry String Out: "
                                "winhttp_POST_calendar_v3_calendars_events_import_response_200")
                    .size());
  EXPECT_EQ(1u, trace.LinesWith("ExtractApiInfo Performance: ").size());
}

TEST(UsageStatsTest, UnstartedTimerFailsTheCall) {
  PerfTracer perf(TRACE_CAT_USAGE_STATS);
  PerfTimer never_initialised;
  // A new PerfTracer can be recorded straight away, as the S_OK in the first test shows, so a
  // default-constructed timer has to replace its own to get the unstarted state.
  perf.timer() = never_initialised;
  EXPECT_EQ(HR_INVALID_STATE, RecordPerfTracerTimerStat("timer", &perf));
}

}  // namespace
