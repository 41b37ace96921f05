// What tracing costs. Eight threads each trace 100,000 formatted lines at the
// default levels, against the same bytes written with write(2), a line a
// call, by one thread in the same run; and a function frame whose entry and
// exit lines are filtered out, against a budget of 20 ns.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/code_page.h"
#include "platform/registry.h"
#include "platform/task_memory.h"
#include "support/bench_goals.h"
#include "support/temp_folder.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

constexpr int kThreads = 8;
const int kLinesPerThread = BenchAmount(100000, 2000);

std::string g_folder;

// The bytes of the current trace file after its byte order mark.
std::string TraceFileContent() {
  char16_t* path = nullptr;
  if (FAILED(GetTraceFilePath(&path))) return {};
  std::ifstream in(Utf16ToUtf8(path), std::ios::binary);
  CoTaskMemFree(path);
  std::ostringstream content;
  content << in.rdbuf();
  const std::string text = content.str();
  return text.size() >= 3 ? text.substr(3) : std::string();
}

// The threads start together; the time is the wall time until the last one
// finished, so an unfair lock that lets one thread run alone is not hidden.
void BM_TraceLines(benchmark::State& state) {
  for (auto _ : state) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&ready, &go, t] {
        ready.fetch_add(1);
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kLinesPerThread; ++i) {
          TRACE_LINE("Bench::TraceLines", TRACE_LEVEL_WARNING, TRACE_CAT_GENERIC, u"line %d of thread %d: %s", i, t,
                     u"a message of ordinary length");
        }
      });
    }
    while (ready.load() < kThreads) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    go.store(true);
    for (auto& thread : threads) thread.join();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kThreads * kLinesPerThread);
}
BENCHMARK(BM_TraceLines)->Iterations(1)->UseManualTime();

// Writes the lines the traced run produced, one write(2) each.
void BM_WriteReference(benchmark::State& state) {
  const std::string content = TraceFileContent();
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < content.size();) {
    size_t end = content.find("\r\n", start);
    end = end == std::string::npos ? content.size() : end + 2;
    lines.emplace_back(content.data() + start, end - start);
    start = end;
  }
  if (lines.size() != static_cast<size_t>(kThreads) * kLinesPerThread) {
    state.SkipWithError("the traced lines are missing: run BM_TraceLines first");
    return;
  }
  const std::string path = g_folder + "/reference.log";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    state.SkipWithError("cannot create the reference file");
    return;
  }
  for (auto _ : state) {
    for (const std::string_view line : lines) {
      if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        state.SkipWithError("write failed");
        break;
      }
    }
  }
  close(fd);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
}
BENCHMARK(BM_WriteReference)->Iterations(1)->UseRealTime();

__attribute__((noinline)) HRESULT FilteredFrame(int value) {
  FRAME_BEGIN("Bench::FilteredFrame", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(value >= 0);
  FRAME_RETURN();
}

void BM_FilteredFrame(benchmark::State& state) {
  int value = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(value);
    benchmark::DoNotOptimize(FilteredFrame(value));
  }
}
BENCHMARK(BM_FilteredFrame);

// Settings and log folder in a temporary folder; the default levels, and a
// size limit no run reaches, so no line is lost to a roll-over within one
// second (a new file of the same second cannot be created).
bool StartTracer(const std::string& folder) {
  SetRegistryFileForTesting(RegistryRoot::kCurrentUser, folder + "/registry");
  RegistryKey product;
  RegistryKey tracing;
  return RegistryKey::Create(RegistryRoot::kCurrentUser, u"Software\\Vorlix\\Vorlix Calvane Migration", &product) ==
             ERROR_SUCCESS &&
         product.SetString(u"LogFolder", Utf8ToUtf16(folder + "/logs")) == ERROR_SUCCESS &&
         RegistryKey::Create(RegistryRoot::kCurrentUser, u"Software\\Vorlix\\Vorlix Calvane Migration\\Tracing",
                             &tracing) == ERROR_SUCCESS &&
         tracing.SetDword(u"MaxLogFileSize", 0xFFFFFFFF) == ERROR_SUCCESS && SUCCEEDED(CreateGlobalTracer());
}

}  // namespace

int main(int argc, char** argv) {
  TempFolder folder;
  if (!folder.ok() || !StartTracer(folder.path())) {
    std::fprintf(stderr, "cannot start the tracer in a temporary folder\n");
    return 1;
  }
  g_folder = folder.path();
  const int result = RunBenchmarksAndReportGoals(
      argc, argv,
      {
          {"trace_lines", BenchGoal::Kind::kRate, "BM_TraceLines", "BM_WriteReference", 0, 0.5},
          {"filtered_frame", BenchGoal::Kind::kTimeBudget, "BM_FilteredFrame", "", 20, 1},
      });
  DestroyGlobalTracer();
  SetRegistryFileForTesting(RegistryRoot::kCurrentUser, "");
  return result;
}
