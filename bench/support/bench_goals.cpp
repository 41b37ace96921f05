#include "support/bench_goals.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include "platform/process_heap.h"

namespace {

// The console report, keeping each benchmark's figures for the goals: the
// median over its repetitions when it ran more than once, else its run.
class GoalReporter : public benchmark::ConsoleReporter {
 public:
  struct Figures {
    double items_per_second = 0;
    double ns_per_iteration = 0;
    int64_t iterations = 0;  // of the run, or of one repetition
    std::map<std::string, double> counters;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !median) continue;
      Figures figures;
      const auto items = run.counters.find("items_per_second");
      if (items != run.counters.end()) figures.items_per_second = items->second.value;
      for (const auto& [name, counter] : run.counters) figures.counters[name] = counter.value;
      figures.iterations = static_cast<int64_t>(run.iterations);
      if (run.iterations > 0) {
        figures.ns_per_iteration = run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
      }
      // An aggregate's name carries its kind as a suffix; both kinds are
      // kept under the benchmark's own name.
      (median ? medians_ : figures_)[run.run_name.str()] = figures;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The figures of the first benchmark whose name starts with `name`.
  const Figures* Find(const std::string& name) const {
    if (const Figures* median = FindIn(medians_, name)) return median;
    return FindIn(figures_, name);
  }

  static const Figures* FindIn(const std::map<std::string, Figures>& figures, const std::string& name) {
    for (const auto& [benchmark_name, found] : figures) {
      if (benchmark_name.compare(0, name.size(), name) == 0) return &found;
    }
    return nullptr;
  }

 private:
  // Of single runs (the last repetition when there were more).
  std::map<std::string, Figures> figures_;
  std::map<std::string, Figures> medians_;
};

// A benchmark's user counter, 0 when the benchmark or the counter is missing.
double CounterOf(const GoalReporter::Figures* figures, const std::string& name) {
  if (figures == nullptr) return 0;
  const auto found = figures->counters.find(name);
  return found == figures->counters.end() ? 0 : found->second;
}

}  // namespace

bool BenchSmokePass() {
  static const bool smoke = [] {
    const char* value = std::getenv("MIVEX_BENCH_SMOKE");
    return value != nullptr && std::string(value) == "1";
  }();
  return smoke;
}

int RunBenchmarksAndReportGoals(int argc, char** argv, const std::vector<BenchGoal>& goals,
                                const std::vector<std::string>& default_flags) {
  // What is measured runs on a heap set up as the system's programs set theirs.
  KeepFreedBuffersForReuse();
  // The defaults go first: a flag given on the command line comes later and wins.
  std::vector<std::string> defaults = default_flags;
  std::vector<char*> arguments;
  if (argc > 0) arguments.push_back(argv[0]);
  for (std::string& flag : defaults) arguments.push_back(flag.data());
  for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
  argc = static_cast<int>(arguments.size());
  arguments.push_back(nullptr);
  argv = arguments.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  GoalReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // The console report goes through std::cout; the goals follow it on lines
  // of their own.
  std::cout << std::endl;
  int result = 0;
  for (const BenchGoal& goal : goals) {
    const GoalReporter::Figures* ours = reporter.Find(goal.ours);
    if (ours == nullptr) {
      std::printf("goal %s: %s did not run\n", goal.name.c_str(), goal.ours.c_str());
      result = 1;
      continue;
    }
    double ratio = 0;
    if (goal.kind == BenchGoal::Kind::kRate) {
      const GoalReporter::Figures* reference = reporter.Find(goal.reference);
      if (reference == nullptr || reference->items_per_second <= 0) {
        std::printf("goal %s: reference %s did not run\n", goal.name.c_str(), goal.reference.c_str());
        result = 1;
        continue;
      }
      ratio = ours->items_per_second / reference->items_per_second;
      // The iterations tell how far a figure can be trusted: a handful of
      // them swings with every other process of the machine.
      std::printf(
          "goal %s: ours %.0f items/s (%lld iterations), reference %.0f items/s (%lld iterations), wanted ratio "
          ">= %.2f\n",
          goal.name.c_str(), ours->items_per_second, static_cast<long long>(ours->iterations),
          reference->items_per_second, static_cast<long long>(reference->iterations), goal.wanted);
    } else if (goal.kind == BenchGoal::Kind::kCounterRatio) {
      const GoalReporter::Figures* reference = reporter.Find(goal.reference);
      const double our_counter = CounterOf(ours, goal.counter);
      const std::string& reference_name = goal.reference_counter.empty() ? goal.counter : goal.reference_counter;
      const double reference_counter = CounterOf(reference, reference_name);
      if (our_counter <= 0 || reference_counter <= 0) {
        std::printf("goal %s: %s has no counter %s or %s no counter %s\n", goal.name.c_str(), goal.ours.c_str(),
                    goal.counter.c_str(), goal.reference.c_str(), reference_name.c_str());
        result = 1;
        continue;
      }
      ratio = reference_counter / our_counter;
      std::printf("goal %s: ours %s %.3f, reference %s %.3f, wanted ratio >= %.3f\n", goal.name.c_str(),
                  goal.counter.c_str(), our_counter, reference_name.c_str(), reference_counter, goal.wanted);
    } else if (goal.kind == BenchGoal::Kind::kCounterBudget) {
      const auto counter = ours->counters.find(goal.counter);
      if (counter == ours->counters.end() || counter->second <= 0) {
        std::printf("goal %s: %s has no counter %s\n", goal.name.c_str(), goal.ours.c_str(), goal.counter.c_str());
        result = 1;
        continue;
      }
      ratio = goal.budget_ns / counter->second;
      std::printf("goal %s: ours %s %.2f, budget %.2f, wanted ratio >= %.2f\n", goal.name.c_str(),
                  goal.counter.c_str(), counter->second, goal.budget_ns, goal.wanted);
    } else {
      ratio = ours->ns_per_iteration > 0 ? goal.budget_ns / ours->ns_per_iteration : 0;
      std::printf("goal %s: ours %.2f ns an iteration, budget %.2f ns, wanted ratio >= %.2f\n", goal.name.c_str(),
                  ours->ns_per_iteration, goal.budget_ns, goal.wanted);
    }
    std::printf("ratio %s %.3f\n", goal.name.c_str(), ratio);
  }
  std::fflush(stdout);
  return result;
}
