#include "utilities/usage_stats/http_stats.h"

#include <string>
#include <string_view>

#include "platform/code_page.h"
#include "platform/sync.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

// One entry per REST path template of the services the program calls, the
// more specific before the shorter ones it starts with. In a template,
// "(a)" or "(a|b)" is a fixed segment of the path that names the counter
// (service, version, collection, operation), "*" a variable segment (a user,
// calendar or event id: one or more characters other than '/', '?' and '#'),
// "~" the same without ':', and "$" says that the path ends there or its
// query or fragment begins; any other character stands for itself. A
// template is found anywhere in the path, the leftmost place first, and the
// first template found there names the counter. The matching is a plain scan:
// it runs for every response the client reads.
constexpr const char* kTemplates[] = {
    // Mail.
    "/upload/(letro)/(v1)/users/*/(messages)/(import)",
    "/upload/(letro)/(v1)/users/*/(messages)",
    "/(letro)/(v1)/users/*/(labels)",
    "/(letro)/(v1)/users/*/(messages)",
    // Groups and directory.
    "/upload/(groups)/(v1)/groups/*/(archive)",
    "/(admin)/(directory)/(v1)/(users)",
    "/(admin)/(directory)/(v1)/(groups)",
    // Calendar.
    "/(calendar)/(v3)/(calendars)/*/(events)/(import)",
    "/(calendar)/(v3)/(calendars)/*/(events)/*/(instances)",
    "/(calendar)/(v3)/(calendars)/*/(events)",
    "/(calendar)/(v3)/(calendars)/*/(acl)",
    "/(calendar)/(v3)/(users)/*/(calendarList)",
    "/(calendar)/(v3)/(calendars)",
    // People.
    "/(v1)/(people):(createContact)",
    "/(v1)/(people)/~:(updateContact|deleteContact)",
    "/(v1)/(people)/(me)/(connections)",
    "/(v1)/(contactGroups)",
    "/(v1)/(people)",
    // Contacts feed.
    "/(feeds)/(contacts)",
    "/(feeds)/(groups)",
    "/(feeds)/(photos)",
    // Service-account login.
    "/(oauth2)/(v4)/(token)",
    "/(token)$",
};

bool EndsVariableSegment(char c, bool colon_too) {
  return c == '/' || c == '?' || c == '#' || (colon_too && c == ':');
}

// Matches `pattern` (a template's rest) against `text` from its start,
// adding the fixed segments to `segments`, each followed by '_'. A variable
// segment takes every character it can: what follows it in each template
// begins with a character it cannot hold, so a shorter one never matches.
bool MatchTemplate(std::string_view pattern, std::string_view text, std::string* segments) {
  size_t t = 0;
  for (size_t p = 0; p < pattern.size();) {
    const char c = pattern[p];
    if (c == '*' || c == '~') {
      const size_t begin = t;
      while (t < text.size() && !EndsVariableSegment(text[t], c == '~')) ++t;
      if (t == begin) return false;
      ++p;
    } else if (c == '$') {
      if (t < text.size() && text[t] != '?' && text[t] != '#') return false;
      ++p;
    } else if (c == '(') {
      const size_t close = pattern.find(')', p);
      std::string_view choices = pattern.substr(p + 1, close - p - 1);
      bool matched = false;
      while (!matched) {
        const size_t bar = choices.find('|');
        const std::string_view choice = choices.substr(0, bar);
        if (text.substr(t).substr(0, choice.size()) == choice) {
          matched = true;
          segments->append(choice);
          segments->push_back('_');
          t += choice.size();
        } else if (bar == std::string_view::npos) {
          return false;
        } else {
          choices.remove_prefix(bar + 1);
        }
      }
      p = close + 1;
    } else {
      if (t >= text.size() || text[t] != c) return false;
      ++t;
      ++p;
    }
  }
  return true;
}

// The fixed segments of the first template found, leftmost place first.
bool FindApiSegments(std::string_view path, std::string* segments) {
  for (size_t start = path.find('/'); start != std::string_view::npos; start = path.find('/', start + 1)) {
    for (const char* path_template : kTemplates) {
      segments->clear();
      if (MatchTemplate(path_template, path.substr(start), segments)) return true;
    }
  }
  segments->clear();
  return false;
}

}  // namespace

HRESULT ExtractApiInfo(const char16_t* url_path, const char16_t* verb, uint32_t status, char** counter_name) {
  FRAME_BEGIN("ExtractApiInfo", TRACE_CAT_USAGE_STATS);
  if (counter_name != nullptr) *counter_name = nullptr;
  FRAME_CHECK_ARG(url_path != nullptr);
  FRAME_CHECK_ARG(verb != nullptr);
  FRAME_CHECK_ARG(counter_name != nullptr);
  const bool timing = Tracer::IsEnabled(GetGlobalTracer(), TRACE_LEVEL_PERF, TRACE_CAT_USAGE_STATS);
  const int64_t start = timing ? QueryPerformanceCounter() : 0;

  const std::string path = Utf16ToUtf8(url_path);
  const std::string verb_text = Utf16ToUtf8(verb);
  CoTaskMemStringA name;
  std::string segments;
  if (FindApiSegments(path, &segments)) {
    FRAME_CHECK_HR(name.Format("winhttp_%s_%sresponse_%d", verb_text.c_str(), segments.c_str(),
                               static_cast<int>(status)));
  } else {
    FRAME_CHECK_HR(name.Format("winhttp_%s_unknown_url_response_%d", verb_text.c_str(), static_cast<int>(status)));
  }

  if (timing) {
    const int64_t elapsed_us = (QueryPerformanceCounter() - start) * 1000000 / QueryPerformanceFrequency();
    TRACE_FRAME(TRACE_LEVEL_PERF, u"ExtractApiInfo Performance: %lld [us]", static_cast<long long>(elapsed_us));
  }
  TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Path Input: %s - Telemetry String Out: %S", url_path, name.get());
  *counter_name = name.Detach();
  FRAME_RETURN();
}
