// A test's own migration log path: the settings store and the log folder in
// a temporary folder, the tracer on, the clock standing at a fixed UTC time
// and the local zone UTC, so file names are known in advance.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "platform/system_time.h"
#include "support/temp_folder.h"
#include "support/trace_capture.h"

class FixedClock : public SystemClock {
 public:
  explicit FixedClock(uint64_t ticks) : ticks_(ticks) {}
  uint64_t NowTicks() override { return ticks_; }
  void Set(uint64_t ticks) { ticks_ = ticks; }

 private:
  uint64_t ticks_;
};

// 2024-05-01 09:30:05 UTC.
inline uint64_t TestNowTicks() {
  SYSTEMTIME time{2024, 5, 0, 1, 9, 30, 5, 0};
  FILETIME file_time;
  SystemTimeToFileTime(&time, &file_time);
  return FileTimeToTicks(file_time);
}

class EngineFixture : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    const char* tz = getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) saved_tz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
    SetSystemClock(&clock_);
    ASSERT_TRUE(trace_.Start(folder_.path()));
  }
  void TearDown() override {
    trace_.Stop();
    SetSystemClock(nullptr);
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  // The migration log path of this test program.
  std::string LogPath() const { return folder_.path() + "/logs/outputlog_tests"; }
  std::string Stamp() const { return "2024-05-01-09-30-05-p" + std::to_string(GetCurrentProcessId()); }

  // Every regular file under the test's folder except the trace files and
  // the settings store.
  std::vector<std::string> FilesOutsideTracing() const {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path())) {
      if (!entry.is_regular_file()) continue;
      const std::string path = entry.path().string();
      if (path.find("/Trace-") != std::string::npos || path.rfind(folder_.path() + "/registry", 0) == 0) continue;
      files.push_back(path.substr(folder_.path().size() + 1));
    }
    return files;
  }

  TempFolder folder_;
  FixedClock clock_{TestNowTicks()};
  TraceCapture trace_;

 private:
  bool had_tz_ = false;
  std::string saved_tz_;
};
