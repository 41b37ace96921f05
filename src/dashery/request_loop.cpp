/*
 * Drives the hooks in turn: looks for a stop request, waits, and sleeps after a failed wait.
 */
#include "dashery/request_loop.h"

#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

HRESULT RunRequestLoop(const RequestLoopHooks& hooks) {
  FRAME_BEGIN("HttpServer::DoReceiveRequests", TRACE_CAT_MIGRATION);
  uint32_t failures = 0;
  while (!hooks.stop_requested()) {
    if (hooks.wait_once()) {
      // One good wait clears the count: 49 failures, a success and 49 more failures keep the loop
      // running.
      failures = 0;
      continue;
    }
    ++failures;
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Receiving requests failed (%u in a row)", failures);
    if (failures >= kMaxFailedWaitsInARow) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"Receiving requests keeps failing; the server stops");
      FRAME_FAIL_NO_ASSERT(E_FAIL);
    }
    hooks.sleep(kFailedWaitPauseMilliseconds);
  }
  FRAME_RETURN();
}
