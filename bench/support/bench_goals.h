// The goals a benchmark program is measured against. After its benchmarks ran
// the program prints, per goal, what was measured and one line
// "ratio <goal> <value>": ours relative to the reference, so that 1 means
// "as fast as the reference" and more is faster.
#pragma once

#include <string>
#include <vector>

struct BenchGoal {
  enum class Kind {
    kRate,        // ours items/s divided by the reference's items/s
    kTimeBudget,  // the budget divided by ours time per iteration
    kCounterBudget,  // the budget divided by ours counter `counter` (e.g. a p99)
    kCounterRatio,   // the reference's counter `counter` divided by ours (e.g.
                     // the p99 of a static file over that of the page)
  };
  std::string name;
  Kind kind;
  std::string ours;       // the benchmark's name, or the start of it
  std::string reference;  // kRate, kCounterRatio: the reference benchmark's name, or its start
  double budget_ns = 0;   // kTimeBudget: what one iteration may cost; kCounterBudget:
                          // the counter's budget, in the counter's own unit
  double wanted = 1;      // the ratio the goal asks for at least
  std::string counter = {};  // kCounterBudget, kCounterRatio: the user counter compared
  // kCounterRatio: the reference's counter, when not `counter` (e.g. the
  // median of a static file against the p99 of the page).
  std::string reference_counter = {};
};

// Runs the benchmarks selected on the command line, prints the usual report,
// then the goals. A benchmark repeated (Repetitions, --benchmark_repetitions)
// is measured by its median. Answers 0, or 1 when a goal's benchmarks did not
// run. `default_flags` are the program's own defaults (e.g.
// "--benchmark_enable_random_interleaving=true"); the command line overrides
// them.
// Whether the program runs as a smoke pass (environment MIVEX_BENCH_SMOKE=1,
// as scripts/test runs every program once in its sanitizer tree): it must run
// through and print its ratio lines, and no figure is judged.
bool BenchSmokePass();

// `full` when measuring, `smoke` in a smoke pass: the amount of work of a
// benchmark that would take minutes in an unoptimised, sanitized build.
template <class T>
T BenchAmount(T full, T smoke) {
  return BenchSmokePass() ? smoke : full;
}

int RunBenchmarksAndReportGoals(int argc, char** argv, const std::vector<BenchGoal>& goals,
                                const std::vector<std::string>& default_flags = {});
