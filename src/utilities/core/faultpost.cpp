/*
 * Starts a separate program after a crash, passing it the dump's path and the product's name and
 * version. The program path sits in a static buffer without a lock, so it must be set before
 * another thread or a crash can read it. The launcher is built on first use, which the prepare
 * call moves ahead of the crash.
 */
#include "utilities/core/faultpost.h"

#include <limits.h>

#include <cstring>

#include "platform/crash_dump_handler.h"
#include "platform/detached_process_launcher.h"

namespace {

constexpr char kProductName[] = "Mivex";
constexpr char kProductVersion[] = "1.0.0.0";

char g_faultpost_path[PATH_MAX] = "/opt/Vorlix/Vorlix Calvane Migration/Faultpost.exe";

const DetachedProcessLauncher& Launcher() {
  static const DetachedProcessLauncher launcher;
  return launcher;
}

}  // namespace

HRESULT SetFaultpostPath(const char* path) {
  if (path == nullptr || path[0] == '\0') return E_INVALIDARG;
  const size_t length = strlen(path);
  // The terminator needs a place too, so the longest accepted path is one byte shorter than the
  // buffer.
  if (length >= sizeof(g_faultpost_path)) return HR_INSUFFICIENT_BUFFER;
  memcpy(g_faultpost_path, path, length + 1);
  return S_OK;
}

const char* GetFaultpostPath() { return g_faultpost_path; }

void PrepareFaultpostLaunch() { Launcher(); }

HRESULT LaunchFaultpost(const char* dump_folder, const char* dump_id) {
  if (dump_folder == nullptr || dump_id == nullptr || dump_folder[0] == '\0' || dump_id[0] == '\0') {
    return E_INVALIDARG;
  }
  char dump_path[PATH_MAX];
  if (!ComposeDumpPath(dump_folder, dump_id, dump_path, sizeof(dump_path))) return HR_INSUFFICIENT_BUFFER;
  // Each item is one argument of its own: no shell splits or interprets it.
  const char* const arguments[] = {g_faultpost_path, dump_path, kProductName, kProductVersion, nullptr};
  Launcher().Launch(g_faultpost_path, arguments);
  return S_OK;
}
