// A tracer writing into a temporary folder, with settings from a temporary
// settings file and a clock the test moves.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "utilities/core/tracer.h"

class FakeTraceClock : public TraceClock {
 public:
  TraceTime now{2026, 3, 4, 5, 6, 7, 89, 60};
  TraceTime Now() override { return now; }
};

class TraceTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Tracing settings to write before StartTracer.
  void SetSetting(const char16_t* name, DWORD value);
  void StartTracer();
  void StopTracer();

  std::string TraceFolder() const;
  // Trace files of the folder, sorted by name.
  std::vector<std::string> TraceFiles() const;
  static std::string ReadFile(const std::string& path);
  // The lines of a trace file after its byte order mark, without "\r\n".
  static std::vector<std::string> Lines(const std::string& path);
  std::vector<std::string> AllLines() const;

  std::string root_;
  std::optional<std::string> saved_data_home_;
  FakeTraceClock clock_;
};
