/*
 * Turns each user-estimated event into a progress update for the estimation page. CreateInstance
 * fixes the total from the task list, and Notify counts events against it under a lock, so
 * notifications may come from several threads.
 */
#include "mivex_ui/estimation_event_listener.h"

#include <new>

#include "mivex_ui/estimation_dialog.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

// Rounds down, so 2 of 3 gives 66. A total of 0 gives 100, which also avoids dividing by zero.
uint8_t PercentOf(uint64_t done, uint64_t total) {
  if (total == 0 || done >= total) return 100;
  return static_cast<uint8_t>(done * 100 / total);
}

HRESULT EstimationEventListener::CreateInstance(EstimationDialog* page, ServerMigrationConfig* config,
                                                EstimationEventListener** out) {
  if (out != nullptr) *out = nullptr;
  if (page == nullptr || config == nullptr || out == nullptr) return E_INVALIDARG;
  EstimationEventListener* listener = new (std::nothrow) EstimationEventListener();
  if (listener == nullptr) return E_OUTOFMEMORY;
  listener->page_ = page;
  listener->config_.Assign(config);
  listener->total_ = config->task_list()->GetCount();
  *out = listener;
  return S_OK;
}

HRESULT EstimationEventListener::Notify(unsigned event_id, const void* /*data*/) {
  FRAME_BEGIN("EstimationEventListener::Notify", TRACE_CAT_MIGRATION);
  CriticalSectionLock guard(lock_);
  if (event_id != kEventUserEstimated) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Invalid estimation event code.");
    FRAME_RETURN();
  }
  ++estimated_;
  const uint8_t percent = PercentOf(estimated_, total_);
  int shown = -1;
  // The bar value is sent only when the whole percent rises: with 1000 users the 10th event sends
  // 1, and the 11th sends -1 with just the new count.
  if (percent > last_percent_) {
    last_percent_ = percent;
    shown = percent;
  }
  // Posted under the lock, so the page sees the counts in order.
  page_->PostEstimated(estimated_, total_, shown);
  FRAME_RETURN();
}
