// Writes the sample report data into the migration database folder of the
// environment (the log folder's "mivex/migration_db_v2"). With "--crowd=N" a
// run of N users follows the sample's runs; with "--retried" the runs of a
// user tried again over several runs, two of them killed.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/code_page.h"
#include "sample_reports.h"
#include "utilities/core/co_task_mem_string.h"
#include "migration_db/migration_db.h"

namespace {

constexpr char kCrowdFlag[] = "--crowd=";
constexpr char kRetriedFlag[] = "--retried";
constexpr long kMaxCrowd = 100000;

// The number of "--crowd=N" (1 to kMaxCrowd); 0 without the argument, -1
// for anything else on the command line.
long CrowdSize(int argc, char** argv) {
  if (argc == 1) return 0;
  if (argc != 2 || std::strncmp(argv[1], kCrowdFlag, sizeof(kCrowdFlag) - 1) != 0) return -1;
  const char* number = argv[1] + sizeof(kCrowdFlag) - 1;
  char* end = nullptr;
  const long users = std::strtol(number, &end, 10);
  return end != number && *end == '\0' && users >= 1 && users <= kMaxCrowd ? users : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool retried = argc == 2 && std::strcmp(argv[1], kRetriedFlag) == 0;
  const long crowd = retried ? 0 : CrowdSize(argc, argv);
  if (crowd < 0) {
    std::fprintf(stderr, "Usage: make_sample_reports [--crowd=<users, 1 to %ld> | %s]\n", kMaxCrowd, kRetriedFlag);
    return 2;
  }
  CoTaskMemStringW folder;
  if (FAILED(MigrationDb::GetMigrationDbPath(folder.Receive()))) {
    std::fprintf(stderr, "The migration database folder cannot be made.\n");
    return 1;
  }
  SampleReportRuns runs;
  HRESULT hr = WriteSampleReports(&runs);
  if (FAILED(hr)) {
    std::fprintf(stderr, "Writing the sample failed: 0x%08x\n", static_cast<unsigned>(hr));
    return 1;
  }
  std::printf("Sample runs %d and %d written to %s\n", runs.first_run, runs.second_run,
              Utf16ToUtf8(folder.get()).c_str());
  if (crowd > 0) {
    int32_t run = 0;
    hr = WriteSampleCrowdRun(static_cast<int>(crowd), &run);
    if (FAILED(hr)) {
      std::fprintf(stderr, "Writing the crowd run failed: 0x%08x\n", static_cast<unsigned>(hr));
      return 1;
    }
    std::printf("Crowd run %d of %ld users written\n", run, crowd);
  }
  if (retried) {
    SampleRetriedRuns retried_runs;
    hr = WriteSampleRetriedRuns(&retried_runs);
    if (FAILED(hr)) {
      std::fprintf(stderr, "Writing the retried runs failed: 0x%08x\n", static_cast<unsigned>(hr));
      return 1;
    }
    std::printf("Retried runs %d to %d written\n", retried_runs.first, retried_runs.last);
  }
  return 0;
}
