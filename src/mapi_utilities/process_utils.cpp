/*
 * Classifies the running program by its executable's file name. GetProcessKind is the cached entry
 * point; on first use it calls DetectProcessKind, which fetches the name and looks it up through
 * ProcessKindOfName.
 */
#include "mapi_utilities/process_utils.h"

#include <atomic>

#include "platform/wide_text.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/system_helpers.h"

namespace {

struct KnownProcess {
  const char16_t* name;
  int kind;
};
// First match wins, in this order.
constexpr KnownProcess kKnownProcesses[] = {
    {u"Outlook.exe", 1},   {u"BlackBerryAgent.exe", 3}, {u"bbmgrw32.exe", 2}, {u"SMBbbmgrw32.exe", 2},
    {u"calhelper.exe", 4}, {u"DesktopMgr.exe", 5},      {u"msiexec.exe", 6}, {u"BlackBerryMailStoreSrvr.exe", 7},
};

// -1 means not detected yet; 0 is a real answer, "some other program", and is cached too.
std::atomic<int> g_process_kind{-1};

}  // namespace

// The whole name must match, so "Outlook" without its extension gives 0, as does a null name.
int ProcessKindOfName(const char16_t* file_name) {
  if (file_name == nullptr) return 0;
  for (const KnownProcess& known : kKnownProcesses) {
    if (WideCompareNoCase(file_name, known.name) == 0) return known.kind;
  }
  return 0;
}

HRESULT DetectProcessKind(int* kind) {
  FRAME_BEGIN("DetectProcessKind", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(kind != nullptr);
  *kind = 0;
  char16_t name[260] = {};
  FRAME_CHECK_HR(GetModuleFileNameOnly(nullptr, name));
  *kind = ProcessKindOfName(name);
  FRAME_RETURN();
}

HRESULT GetProcessKind(int* kind) {
  FRAME_BEGIN("GetProcessKind", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(kind != nullptr);
  *kind = g_process_kind.load();
  if (*kind == -1) {
    int detected = 0;
    FRAME_CHECK_HR(DetectProcessKind(&detected));
    // Threads racing here derive the same kind from the same executable name, so the order of
    // their stores does not matter.
    g_process_kind.exchange(detected);
    *kind = detected;
  }
  FRAME_RETURN();
}
