/*
 * Gives a crash test its own dump folder and a shell script in place of the sender, and reads back
 * what reached both. The constructor redirects two process-wide settings, TMPDIR and the Faultpost
 * path, so the folder must exist before a reporter is installed, and one test can't use two at
 * once. Each finished script run leaves one file in the calls folder; counting and waiting look at
 * those files alone, so starts made by a forked child are seen too.
 */
#include "crash_test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/sync.h"
#include "utilities/core/faultpost.h"

namespace fs = std::filesystem;

namespace {

// Records "$#" and every argument on a line of its own, then renames the
// record into place so that a reader never sees half of it.
constexpr char kStubSender[] =
    "#!/bin/sh\n"
    "out=\"$(dirname \"$0\")/calls\"\n"
    "{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out/.$$\"\n"
    "mv \"$out/.$$\" \"$out/$$\"\n";

std::vector<std::string> FileNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    // The stub writes under a dot name until its record is whole, so these are unfinished.
    if (name[0] != '.') names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

CrashTestFolder::CrashTestFolder() {
  EXPECT_TRUE(root_.ok());
  const char* tmpdir = getenv("TMPDIR");
  had_tmpdir_ = tmpdir != nullptr;
  if (had_tmpdir_) previous_tmpdir_ = tmpdir;
  dump_folder_ = root_.File("dump folder");
  const std::string sender_folder = root_.File("sender");
  sender_calls_ = sender_folder + "/calls";
  fs::create_directories(dump_folder_);
  fs::create_directories(sender_calls_);
  const std::string sender = sender_folder + "/faultpost-stub";
  // The unnamed stream is closed at the end of this statement, so the script is complete before it
  // can be run.
  std::ofstream(sender) << kStubSender;
  chmod(sender.c_str(), 0700);
  EXPECT_EQ(SetFaultpostPath(sender.c_str()), S_OK);
  setenv("TMPDIR", dump_folder_.c_str(), 1);
}

CrashTestFolder::~CrashTestFolder() {
  if (had_tmpdir_) {
    setenv("TMPDIR", previous_tmpdir_.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  // This is a fixed path, not a saved one: a path set before the constructor ran is lost.
  SetFaultpostPath("/opt/Vorlix/Vorlix Calvane Migration/Faultpost.exe");
}

std::vector<std::string> CrashTestFolder::DumpNames() const {
  std::vector<std::string> dumps;
  for (const std::string& name : FileNames(dump_folder_)) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dmp") == 0) dumps.push_back(name);
  }
  return dumps;
}

size_t CrashTestFolder::SenderCalls() const { return FileNames(sender_calls_).size(); }

std::vector<std::vector<std::string>> CrashTestFolder::WaitForSenderCalls(size_t count) const {
  for (int i = 0; i < 60000 && SenderCalls() < count; ++i) SleepMilliseconds(1);
  std::vector<std::vector<std::string>> calls;
  // Records are named after process ids and sorted as text, so 1000 comes before 999 and the order
  // need not be that of the starts.
  for (const std::string& name : FileNames(sender_calls_)) {
    std::ifstream record(sender_calls_ + "/" + name);
    std::string line;
    std::getline(record, line);
    const size_t argument_count = std::stoul(line);
    std::vector<std::string> arguments;
    while (std::getline(record, line)) arguments.push_back(line);
    // An argument with a line break in it would be read as two and fail here.
    EXPECT_EQ(arguments.size(), argument_count);
    calls.push_back(arguments);
  }
  return calls;
}

bool IsGuidDumpName(const std::string& name) {
  static const std::regex kPattern("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.dmp");
  return std::regex_match(name, kPattern);
}
