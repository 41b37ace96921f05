/*
 * Gathers facts about the program, the system and the time zone into one text and traces it.
 * GetConfiguration builds the text under the lock on first use and hands out a pointer into the
 * shared string, which holds good because only the test reset changes that string later.
 * LogConfiguration takes the same lock twice, before and after that call, but never during it.
 */
#include "migration/engine/configuration_report.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "migration/engine/zanto_morva_integration.h"
#include "platform/code_page.h"
#include "platform/known_folders.h"
#include "platform/sync.h"
#include "platform/system_info.h"
#include "platform/task_memory.h"
#include "platform/win_format.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/wintz.h"

#ifndef MIVEX_VERSION_TEXT
#error "the build gives the program version"
#endif

namespace {

// Counted in UTF-16 units; a longer path loses its end.
constexpr size_t kMaxProgramPath = 260;
// The u prefix of the first literal makes the joined version literal UTF-16 as well.
constexpr char16_t kProductVersion[] = u"" MIVEX_VERSION_TEXT;

// The processor architecture numbers of the Windows system information.
constexpr int kArchitectureAmd64 = 9;
constexpr int kArchitectureArm64 = 12;

// Guards both the text and the logged mark.
std::mutex g_lock;
std::u16string g_text;
bool g_logged = false;

// The leading "major.minor.patch" numbers of a kernel release; missing ones are 0.
void ParseRelease(const std::string& release, int numbers[3]) {
  numbers[0] = numbers[1] = numbers[2] = 0;
  const char* p = release.c_str();
  // Stops at the first part that is not a number or is not followed by a dot: "6.8.0-45" gives 6,
  // 8, 0 and "6.1-rc2" gives 6, 1, 0.
  for (int i = 0; i < 3; ++i) {
    if (*p < '0' || *p > '9') break;
    char* end = nullptr;
    numbers[i] = static_cast<int>(std::strtol(p, &end, 10));
    p = end;
    if (*p != '.') break;
    ++p;
  }
}

// A machine not listed here gives 0; its own name still appears in the report's "Process
// architecture" line.
int ArchitectureCode(const std::string& machine) {
  if (machine == "x86_64") return kArchitectureAmd64;
  if (machine == "aarch64") return kArchitectureArm64;
  return 0;
}

HRESULT BuildConfiguration(std::u16string* text) {
  FRAME_BEGIN("BuildConfiguration", TRACE_CAT_GENERIC);
  std::string program;
  // An unknown path only leaves its line empty, whereas a failure of GetSystemInfo below ends the
  // build.
  if (FAILED(GetProgramPath(&program))) program.clear();
  std::u16string program_path = Utf8ToUtf16(program);
  if (program_path.size() > kMaxProgramPath) program_path.resize(kMaxProgramPath);
  // The program's file version is the product version of the build.
  const int version[4] = {MIVEX_VERSION_MAJOR, MIVEX_VERSION_MINOR, MIVEX_VERSION_BUILD, MIVEX_VERSION_REVISION};

  SystemInfo system;
  FRAME_CHECK_HR(GetSystemInfo(&system));
  int os[3];
  ParseRelease(system.release, os);

  char16_t* olson_id = nullptr;
  const HRESULT zone_hr = WinTZ::TryGetCurrentOlsonId(&olson_id);
  // Only S_OK with an id counts; any other result, even another success code, reports "Unknown".
  // The id is copied here, so it can be freed right after.
  const std::u16string zone = zone_hr == S_OK && olson_id != nullptr ? olson_id : u"Unknown";
  CoTaskMemFree(olson_id);

  // No message-store layer has reported a mail client yet: no version text
  // (printed "(null)") and language 0.
  const char16_t* outlook_version = nullptr;
  const int outlook_language = 0;
  const int default_language = 0;

  text->clear();
  // The arguments must match the format in order and type: %s takes UTF-16 text, %S the narrow
  // machine name.
  const int written = FormatWide(
      text,
      u"Exe name: %s\r\nExe version: %d.%d.%d.%d\r\nProduct version: %s\r\nOS Version: %d.%d.%d\r\nOS Service "
      u"Pack: %d.%d\r\nOS Suite/Product: %d/%d\r\nProcessor arch: %d/%d/%d\r\nProcess Id: %d\r\nProcess "
      u"architecture: %S\r\nOutlook version: %s\r\nDefault language: %d\r\nOutlook language: %d\r\nDefault "
      u"language in this dll: %d\r\nTimezone: %s",
      program_path.c_str(), version[0], version[1], version[2], version[3], kProductVersion, os[0], os[1], os[2], 0, 0,
      0, 0, ArchitectureCode(system.machine), 0, 0, static_cast<int>(GetCurrentProcessId()), system.machine.c_str(),
      outlook_version, default_language, outlook_language & 0xFFFF, 0, zone.c_str());
  if (written < 0) FRAME_FAIL(E_FAIL);

  bool present = false;
  uint16_t zanto[4] = {};
  // A failed query drops both Zanto lines but not the report; a successful one with nothing
  // present still prints "no" and the version.
  if (SUCCEEDED(ZantoMorvaIntegration::GetZantoVersion(&present, zanto))) {
    FormatWide(text, u"\r\nZanto present: %s\r\nZanto version: %d.%d.%d.%d\r\n", present ? u"yes" : u"no", zanto[0],
               zanto[1], zanto[2], zanto[3]);
  }
  FRAME_RETURN();
}

}  // namespace

HRESULT GetConfiguration(const char16_t** text) {
  FRAME_BEGIN("GetConfiguration", TRACE_CAT_GENERIC);
  if (text != nullptr) *text = nullptr;
  FRAME_CHECK_ARG(text != nullptr);
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_text.empty()) {
    // Built in a local and moved over only on success, because an empty g_text is the mark for
    // "not built yet".
    std::u16string built;
    FRAME_CHECK_HR(BuildConfiguration(&built));
    g_text = std::move(built);
  }
  *text = g_text.c_str();
  FRAME_RETURN();
}

HRESULT LogConfiguration() {
  FRAME_BEGIN("LogConfiguration", TRACE_CAT_GENERIC);
  {
    // This lock must end before GetConfiguration, which locks the same non-recursive mutex.
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_logged) FRAME_RETURN();
  }
  const char16_t* text = nullptr;
  FRAME_CHECK_HR(GetConfiguration(&text));
  std::lock_guard<std::mutex> guard(g_lock);
  // Asked again because another thread may have traced the text while the lock was free. Tracing
  // and marking under one lock keeps it to a single line.
  if (g_logged) FRAME_RETURN();
  Tracer::TraceRaw(GetGlobalTracer(), TRACE_LEVEL_ALWAYS, TRACE_CAT_GENERIC, u"Configuration: %s", text);
  g_logged = true;
  FRAME_RETURN();
}

// The shared string changes here, so no text borrowed earlier may be used afterwards.
void ResetConfigurationForTesting() {
  std::lock_guard<std::mutex> guard(g_lock);
  g_text.clear();
  g_logged = false;
}
