// What reading a page of events costs: parsing and validating a page of
// 1,000 events into a CalendarFeed, against JsonCpp's plain parse of the
// same bytes into a document in the same run. The goal: at most four times
// the plain parse.
#include <benchmark/benchmark.h>
#include <json/reader.h>
#include <json/value.h>

#include <memory>
#include <string>

#include "platform/memory_stream.h"
#include "support/bench_goals.h"
#include "support/stream_bytes.h"
#include "utilities/json_parser.h"
#include "vorlix/calendar/vcalendar_data.h"

namespace {

constexpr int kEvents = 1000;

// Builds valid JSON with a comma before every event but the first. The raw strings keep their
// backslashes, so event 7 has the etag "\"e7\"" in the text, and the parser has escapes to decode
// as well as nested objects and arrays.
std::string PageOfEvents() {
  std::string page =
      R"({"etag":"\"p1\"","summary":"Work","updated":"2020-03-01T07:00:00.000Z","timeZone":"Europe/Paris",)"
      R"("defaultReminders":[{"minutes":10,"method":"popup"}],"items":[)";
  for (int i = 0; i < kEvents; ++i) {
    const std::string n = std::to_string(i);
    if (i > 0) page += ",";
    page += R"({"etag":"\"e)" + n + R"(\"","id":"event)" + n + R"(","status":"confirmed",)"
            R"("updated":"2020-03-01T07:00:00.000Z","summary":"Meeting )" + n +
            R"(","description":"Agenda and notes for the meeting","location":"Room 4",)"
            R"("creator":{"displayName":"Ann","email":"ann@example.test"},)"
            R"("organizer":{"displayName":"Ann","email":"ann@example.test"},)"
            R"("start":{"dateTime":"2020-03-01T08:30:00Z","timeZone":"Europe/Paris"},)"
            R"("end":{"dateTime":"2020-03-01T09:30:00Z","timeZone":"Europe/Paris"},)"
            R"("recurrence":["RRULE:FREQ=WEEKLY;BYDAY=MO"],"iCalUID":"uid)" + n + R"(@example.test","sequence":2,)"
            R"("attendees":[{"email":"ann@example.test","organizer":true,"responseStatus":"accepted"},)"
            R"({"email":"bob@example.test","responseStatus":"needsAction"}],)"
            R"("extendedProperties":{"private":{"MorvA.BusyStatus":"2","MorvA.ResponseRequested":"1"}},)"
            R"("reminders":{"useDefault":false,"overrides":[{"minutes":15,"method":"email"}]}})";
  }
  return page + "]}";
}

// Built on the first call and then shared, so both benchmarks parse the very same bytes.
const std::string& Page() {
  static const std::string page = PageOfEvents();
  return page;
}

void BM_ParseCalendarFeed(benchmark::State& state) {
  // Made before the loop, so that the time taken covers the parse and not the setup.
  RefPtr<MemoryStream> stream = StreamOf(Page());
  for (auto _ : state) {
    CalendarFeed* feed = nullptr;
    if (FAILED(JsonParser::ParseObjectFromJson(stream.get(), &feed))) state.SkipWithError("page refused");
    // Held for this pass only, so every pass parses into a feed of its own, as the reference does
    // with its document.
    OwnedPtr<CalendarFeed> held(feed);
    benchmark::DoNotOptimize(feed);
  }
  // Counts events rather than pages, which makes the reported rate events per second; the
  // reference counts the same way, so the two rates can be divided.
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_ParseCalendarFeed)->Unit(benchmark::kMillisecond);

void BM_JsonCppParseReference(benchmark::State& state) {
  const std::string& page = Page();
  Json::CharReaderBuilder builder;
  // One reader serves all passes, which keeps its construction out of the measured time.
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  for (auto _ : state) {
    // Declared inside the loop, so building the document and freeing it both count towards the
    // reference's time.
    Json::Value document;
    std::string errors;
    if (!reader->parse(page.data(), page.data() + page.size(), &document, &errors)) state.SkipWithError(errors.c_str());
    benchmark::DoNotOptimize(document);
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_JsonCppParseReference)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The goal compares rates, not times: 0.25 is the lowest accepted share of the reference's rate,
  // the same as four times its time per page. If JsonCpp reads 800,000 events a second, the feed
  // parser has to reach 200,000.
  return RunBenchmarksAndReportGoals(
      argc, argv,
      {{"calendar_feed_parse", BenchGoal::Kind::kRate, "BM_ParseCalendarFeed", "BM_JsonCppParseReference", 0, 0.25}});
}
