// Helpers shared by the protobuf runtime tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "protobuf/io/zero_copy_stream.h"
#include "protobuf/stubs/common.h"

namespace pbtest {

// Runs body on its own thread; a body that does not finish in time fails
// the test program instead of hanging it.
inline void RunWithWatchdog(std::chrono::seconds limit, const std::function<void()>& body) {
  std::packaged_task<void()> task(body);
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  if (done.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "watchdog: test body still running after %lld s\n", static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(3);
  }
  runner.join();
  done.get();  // rethrows what the body threw
}

// Runs body with stderr captured; returns what was written there, and the
// FatalException text in *fatal (empty when none was thrown).
inline std::string CaptureLog(const std::function<void()>& body, std::string* fatal = nullptr) {
  testing::internal::CaptureStderr();
  std::string what;
  try {
    body();
  } catch (const vorlix::protobuf::FatalException& e) {
    what = e.what();
  }
  std::string log = testing::internal::GetCapturedStderr();
  if (fatal != nullptr) *fatal = what;
  return log;
}

// The multiplier of randomised case counts (PB_DIFF_SCALE, default 1).
inline int DiffScale() {
  const char* text = std::getenv("PB_DIFF_SCALE");
  int scale = text == nullptr ? 1 : std::atoi(text);
  return scale > 0 ? scale : 1;
}

// Bytes from a list of values 0-255.
inline std::string Bytes(std::initializer_list<int> values) {
  std::string result;
  for (int v : values) result.push_back(static_cast<char>(v));
  return result;
}

// Hands out the given buffers in turn (empty ones included).
class ChunkedInput : public vorlix::protobuf::io::ZeroCopyInputStream {
 public:
  explicit ChunkedInput(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {}
  bool Next(const void** data, int* size) override {
    if (index_ == chunks_.size()) return false;
    const std::string& chunk = chunks_[index_++];
    *data = chunk.data();
    *size = static_cast<int>(chunk.size());
    count_ += *size;
    return true;
  }
  void BackUp(int count) override { count_ -= count; }
  bool Skip(int) override { return false; }
  int64_t ByteCount() const override { return count_; }

 private:
  std::vector<std::string> chunks_;
  size_t index_ = 0;
  int64_t count_ = 0;
};

}  // namespace pbtest
