// What naming a response's usage counter costs. The name is made for every
// response the HTTP client reads, so it must stay small next to a request:
// goal at most 20 us a name for a long import URL.
#include <benchmark/benchmark.h>

#include "platform/task_memory.h"
#include "support/bench_goals.h"
#include "utilities/usage_stats/http_stats.h"

namespace {

void BM_ExtractApiInfo(benchmark::State& state) {
  for (auto _ : state) {
    char* name = nullptr;
    const HRESULT hr = ExtractApiInfo(u"/upload/letro/v1/users/someone%40example.example/messages/import"
                                      u"?uploadType=multipart&internalDateSource=dateHeader",
                                      u"POST", 200, &name);
    if (FAILED(hr)) {
      state.SkipWithError("ExtractApiInfo failed");
      break;
    }
    benchmark::DoNotOptimize(name);
    CoTaskMemFree(name);
  }
}
BENCHMARK(BM_ExtractApiInfo);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksAndReportGoals(argc, argv,
                                     {{"extract_api_info", BenchGoal::Kind::kTimeBudget, "BM_ExtractApiInfo", "",
                                       20000, 1}});
}
