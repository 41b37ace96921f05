// A test's own migration log path with the clock standing still at a known
// time, the output messages recorded, and helpers to read what the status
// files hold.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "migration/engine/migration_output_writer.h"
#include "outputlog/engine_fixture.h"
#include "platform/code_page.h"
#include "support/file_probe.h"

// Keeps every shown output message.
class RecordingOutputWriter : public MigrationOutputWriter {
 public:
  void Write(const char16_t* text) override {
    std::lock_guard<std::mutex> guard(lock_);
    shown_.push_back(Utf16ToUtf8(text));
  }
  std::vector<std::string> shown() {
    std::lock_guard<std::mutex> guard(lock_);
    return shown_;
  }
  // Forgets what was shown so far.
  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    shown_.clear();
  }
  bool Shows(const std::string& line) {
    for (const std::string& text : shown()) {
      if (text == line + "\r\n") return true;
    }
    return false;
  }
  // The messages that start with the text.
  int CountStartingWith(const std::string& start) {
    int count = 0;
    for (const std::string& text : shown()) count += text.rfind(start, 0) == 0 ? 1 : 0;
    return count;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> shown_;
};

class StatusFixture : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    SetGlobalOutputWriter(&output_);
  }
  void TearDown() override {
    SetGlobalOutputWriter(nullptr);
    EngineFixture::TearDown();
  }

  std::string StatusFolder() const { return folder_.path() + "/logs/statusreport_tests/Status"; }
  std::string StatusFile(const std::string& user) const {
    return StatusFolder() + "/Status-" + user + "-" + Stamp() + ".log";
  }
  // Moves the clock to the test's start time plus the seconds.
  void ClockAt(int64_t seconds) {
    clock_.Set(TestNowTicks() + static_cast<uint64_t>(seconds) * kTicksPerSecond);
  }

  RecordingOutputWriter output_;
};
