/*
 * Turns the path, verb and status of an HTTP response into the name of a usage counter. One large
 * regular expression, built from a table of path templates and shared by all calls, finds the REST
 * call in the path. ExtractApiInfo joins the fixed segments it captured, so ids in the path stay
 * out of the name. A path that fits no template gets a common "unknown_url" name.
 */
#include "usage_stats/http_stats.h"

#include <regex>
#include <string>

#include "platform/code_page.h"
#include "platform/sync.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

// One alternative per REST path template of the services the program calls,
// the more specific before the shorter ones it starts with; each capture is a
// fixed segment of the path (service, version, collection, operation), and a
// variable segment (a user, calendar or event id) is not captured.
constexpr char kSegment[] = "[^/?#]+";

std::string BuildApiPathPattern() {
  const std::string id = kSegment;
  // The search is not anchored: the leftmost match wins, and at one position the earlier template.
  // The upload prefix is not captured, so an uploaded message and a plain one count under the same
  // name. The lookahead in the last entry accepts "/token" and "/token?x=1" but not "/tokens".
  const std::string templates[] = {
      // Mail.
      "/upload/(letro)/(v1)/users/" + id + "/(messages)/(import)",
      "/upload/(letro)/(v1)/users/" + id + "/(messages)",
      "/(letro)/(v1)/users/" + id + "/(labels)",
      "/(letro)/(v1)/users/" + id + "/(messages)",
      // Groups and directory.
      "/upload/(groups)/(v1)/groups/" + id + "/(archive)",
      "/(admin)/(directory)/(v1)/(users)",
      "/(admin)/(directory)/(v1)/(groups)",
      // Calendar.
      "/(calendar)/(v3)/(calendars)/" + id + "/(events)/(import)",
      "/(calendar)/(v3)/(calendars)/" + id + "/(events)/" + id + "/(instances)",
      "/(calendar)/(v3)/(calendars)/" + id + "/(events)",
      "/(calendar)/(v3)/(calendars)/" + id + "/(acl)",
      "/(calendar)/(v3)/(users)/" + id + "/(calendarList)",
      "/(calendar)/(v3)/(calendars)",
      // People.
      "/(v1)/(people):(createContact)",
      "/(v1)/(people)/[^/?#:]+:(updateContact|deleteContact)",
      "/(v1)/(people)/(me)/(connections)",
      "/(v1)/(contactGroups)",
      "/(v1)/(people)",
      // Contacts feed.
      "/(feeds)/(contacts)",
      "/(feeds)/(groups)",
      "/(feeds)/(photos)",
      // Service-account login.
      "/(oauth2)/(v4)/(token)",
      "/(token)(?=$|[?#])",
  };
  // The non-capturing group keeps each template whole within the alternation without adding a
  // capture number, so every numbered group is a segment for the name.
  std::string pattern;
  for (const std::string& path_template : templates) {
    if (!pattern.empty()) pattern.push_back('|');
    pattern += "(?:" + path_template + ")";
  }
  return pattern;
}

const std::regex& ApiPathExpression() {
  static const std::regex expression(BuildApiPathPattern(), std::regex::ECMAScript | std::regex::optimize);
  return expression;
}

// Built with the program's static objects, so the first response pays nothing.
[[maybe_unused]] const std::regex& g_api_path_expression = ApiPathExpression();

}  // namespace

HRESULT ExtractApiInfo(const char16_t* url_path, const char16_t* verb, uint32_t status, char** counter_name) {
  FRAME_BEGIN("ExtractApiInfo", TRACE_CAT_USAGE_STATS);
  // Cleared before the checks, so the caller finds null after any failure.
  if (counter_name != nullptr) *counter_name = nullptr;
  FRAME_CHECK_ARG(url_path != nullptr);
  FRAME_CHECK_ARG(verb != nullptr);
  FRAME_CHECK_ARG(counter_name != nullptr);
  const bool timing = Tracer::IsEnabled(GetGlobalTracer(), TRACE_LEVEL_PERF, TRACE_CAT_USAGE_STATS);
  const int64_t start = timing ? QueryPerformanceCounter() : 0;

  const std::string path = Utf16ToUtf8(url_path);
  const std::string verb_text = Utf16ToUtf8(verb);
  std::smatch match;
  CoTaskMemStringA name;
  if (std::regex_search(path, match, ApiPathExpression())) {
    std::string segments;
    // Groups are numbered across all templates, and those of the templates that did not match are
    // unmatched and skipped. For example, GET on /calendar/v3/calendars/abc/events/xyz with status
    // 200 gives winhttp_GET_calendar_v3_calendars_events_response_200.
    for (size_t group = 1; group < match.size(); ++group) {
      if (match[group].matched && match[group].length() > 0) {
        segments += match[group].str();
        segments.push_back('_');
      }
    }
    FRAME_CHECK_HR(name.Format("winhttp_%s_%sresponse_%d", verb_text.c_str(), segments.c_str(),
                               static_cast<int>(status)));
  } else {
    FRAME_CHECK_HR(name.Format("winhttp_%s_unknown_url_response_%d", verb_text.c_str(), static_cast<int>(status)));
  }

  if (timing) {
    // Multiplying before dividing keeps the microseconds: 50 ticks at 10,000,000 per second give
    // 5.
    const int64_t elapsed_us = (QueryPerformanceCounter() - start) * 1000000 / QueryPerformanceFrequency();
    TRACE_FRAME(TRACE_LEVEL_PERF, u"ExtractApiInfo Performance: %lld [us]", static_cast<long long>(elapsed_us));
  }
  // Traced before Detach, while the name is still held here.
  TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Path Input: %s - Telemetry String Out: %S", url_path, name.get());
  *counter_name = name.Detach();
  FRAME_RETURN();
}
