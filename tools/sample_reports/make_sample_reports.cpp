// Writes the sample report data into the migration database folder of the
// environment (the log folder's "mivex/migration_db_v2").
#include <cstdio>

#include "platform/code_page.h"
#include "sample_reports.h"
#include "utilities/core/co_task_mem_string.h"
#include "migration_db/migration_db.h"

int main() {
  CoTaskMemStringW folder;
  if (FAILED(MigrationDb::GetMigrationDbPath(folder.Receive()))) {
    std::fprintf(stderr, "The migration database folder cannot be made.\n");
    return 1;
  }
  SampleReportRuns runs;
  const HRESULT hr = WriteSampleReports(&runs);
  if (FAILED(hr)) {
    std::fprintf(stderr, "Writing the sample failed: 0x%08x\n", static_cast<unsigned>(hr));
    return 1;
  }
  std::printf("Sample runs %d and %d written to %s\n", runs.first_run, runs.second_run,
              Utf16ToUtf8(folder.get()).c_str());
  return 0;
}
