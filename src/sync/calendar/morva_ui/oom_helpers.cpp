#include "sync/calendar/morva_ui/oom_helpers.h"

#include "mapi_utilities/process_utils.h"
#include "utilities/core/critical_section.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

constexpr int kProcessKindOutlook = 1;

CriticalSection& HelpersLock() {
  static CriticalSection lock;
  return lock;
}

// Whether a kept Outlook window exists and is still a window: no window is
// ever kept in this system.
bool HasLiveOutlookWindow() { return false; }

}  // namespace

HRESULT OOMHelpers::FindIsOOMAvailable(bool* available) {
  FRAME_BEGIN("OOMHelpers::FindIsOOMAvailable", TRACE_CAT_GENERIC);
  if (available != nullptr) *available = false;
  FRAME_CHECK_ARG(available != nullptr);
  CriticalSectionLock hold(HelpersLock());
  int kind = 0;
  FRAME_CHECK_HR(GetProcessKind(&kind));
  *available = kind == kProcessKindOutlook && HasLiveOutlookWindow();
  FRAME_RETURN();
}

HRESULT OOMHelpers::RefreshCalendarList() {
  FRAME_BEGIN("OOMHelpers::RefreshCalendarList", TRACE_CAT_GENERIC);
  CriticalSectionLock hold(HelpersLock());
  bool available = false;
  FRAME_CHECK_HR(FindIsOOMAvailable(&available));
  // With a kept window the refresh would post message 1025 to it; without
  // one the object model is not available.
  FRAME_FAIL_NO_ASSERT(HR_INVALID_STATE);
}
