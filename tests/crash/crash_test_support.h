// Helpers of the crash tests: a private folder with a dump folder (its name
// holds a space) and a stub crash-report sender that records its arguments.
#pragma once

#include <string>
#include <vector>

#include "support/temp_folder.h"

class CrashTestFolder {
 public:
  // Makes the folders, installs the stub sender as the Faultpost path and
  // points TMPDIR at the dump folder; the destructor undoes all of it.
  CrashTestFolder();
  ~CrashTestFolder();
  CrashTestFolder(const CrashTestFolder&) = delete;
  CrashTestFolder& operator=(const CrashTestFolder&) = delete;

  const std::string& root() const { return root_.path(); }
  const std::string& dump_folder() const { return dump_folder_; }
  // Names of the files in the dump folder that end in ".dmp", sorted.
  std::vector<std::string> DumpNames() const;
  // Waits (up to a minute) until the sender was started `count` times and
  // answers each start's arguments, without the program's own name.
  std::vector<std::vector<std::string>> WaitForSenderCalls(size_t count) const;
  // The sender starts recorded so far.
  size_t SenderCalls() const;

 private:
  TempFolder root_;
  std::string dump_folder_;
  std::string sender_calls_;
  std::string previous_tmpdir_;
  bool had_tmpdir_ = false;
};

// "<lower-case version-4 GUID>.dmp", not the all-zero GUID.
bool IsGuidDumpName(const std::string& name);
