// Opening a PST through the provider, and readpst, the independent reader
// measured against; shared by the tests and the benchmark (no GoogleTest).
#pragma once

#include <string>
#include <vector>

#include "mapi/objects/mapi_interfaces.h"
#include "utilities/core/holders.h"

namespace pst_test {

// Opens the PST through the provider's entry point (password empty: none).
HRESULT OpenPst(const std::string& path, RefPtr<IMsgStore>* store, const std::string& password = std::string());

// Runs readpst (posix_spawn, no shell, no parallel jobs) with the arguments;
// its exit code, or -1 when it could not be started or did not exit
// normally.
int RunReadpst(const std::vector<std::string>& arguments);
// What readpst reads from a PST: its mails (its mbox files' "From "
// lines), calendar events and contact cards; all -1 when readpst fails.
struct ReadpstCounts {
  int mails = 0;
  int events = 0;
  int contacts = 0;
};
// Its output is written below out_folder (made if missing).
ReadpstCounts ReadpstItemCounts(const std::string& path, const std::string& out_folder);
// How many mails readpst reads from the PST (its mbox files' "From "
// lines), its output written below out_folder (made if missing); -1 when
// readpst fails.
int ReadpstMailCount(const std::string& path, const std::string& out_folder);

}  // namespace pst_test
