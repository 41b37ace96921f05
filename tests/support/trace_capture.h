// Points the settings store and the log folder into a test's own folder and
// runs the process tracer with every category on (every level, or the levels
// the test names), so a test can read back what its code traced.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/registry.h"
#include "platform/task_memory.h"
#include "utilities/core/trace_levels.h"
#include "utilities/core/tracer.h"

// Every level but the frame-by-frame ones (the enter and leave lines, the
// more verbose lines and the timings), for tests that make thousands of
// calls and read only what is traced at the information level or above.
inline constexpr uint32_t kTraceLevelsWithoutFrames =
    0xFF & ~(TRACE_LEVEL_VERBOSE | TRACE_LEVEL_MORE_VERBOSE | TRACE_LEVEL_PERF);

class TraceCapture {
 public:
  TraceCapture() = default;
  ~TraceCapture() { Stop(); }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  // Settings in <folder>/registry, the log folder <folder>/logs.
  bool Start(const std::string& folder, uint32_t levels = 0xFF) {
    SetRegistryFileForTesting(RegistryRoot::kCurrentUser, folder + "/registry");
    started_ = true;
    RegistryKey product;
    if (RegistryKey::Create(RegistryRoot::kCurrentUser, u"Software\\Vorlix\\Vorlix Calvane Migration", &product) !=
            ERROR_SUCCESS ||
        product.SetString(u"LogFolder", Utf8ToUtf16(folder + "/logs")) != ERROR_SUCCESS) {
      return false;
    }
    RegistryKey tracing;
    if (RegistryKey::Create(RegistryRoot::kCurrentUser, u"Software\\Vorlix\\Vorlix Calvane Migration\\Tracing",
                            &tracing) != ERROR_SUCCESS ||
        tracing.SetDword(u"Level", levels) != ERROR_SUCCESS ||
        tracing.SetDword(u"Categories", 0xFFFFFFFF) != ERROR_SUCCESS) {
      return false;
    }
    return SUCCEEDED(CreateGlobalTracer());
  }

  void Stop() {
    if (!started_) return;
    if (GetGlobalTracer() != nullptr) DestroyGlobalTracer();
    SetRegistryFileForTesting(RegistryRoot::kCurrentUser, "");
    started_ = false;
  }

  // The lines of the current trace file that contain the text.
  std::vector<std::string> LinesWith(const std::string& text) const {
    std::vector<std::string> lines;
    char16_t* path = nullptr;
    if (FAILED(GetTraceFilePath(&path))) return lines;
    std::ifstream in(Utf16ToUtf8(path), std::ios::binary);
    CoTaskMemFree(path);
    std::string line;
    while (std::getline(in, line)) {
      if (line.find(text) != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  // The whole trace file (the tracer is stopped first so all is written).
  std::string Text() {
    char16_t* path = nullptr;
    if (FAILED(GetTraceFilePath(&path))) return std::string();
    const std::string file = Utf16ToUtf8(path);
    CoTaskMemFree(path);
    Stop();
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  bool started_ = false;
};
