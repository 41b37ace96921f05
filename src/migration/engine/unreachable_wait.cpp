/*
 * Measures a streak of failed requests and refuses a wait that would overrun the configured bound.
 * Failed starts the clock, BeforeWait measures from it and Answered resets it, so the callers must
 * report both outcomes for the budget to hold.
 */
#include "migration/engine/unreachable_wait.h"

#include "migration/engine/migration_output_writer.h"
#include "platform/service_results.h"
#include "platform/system_time.h"
#include "utilities/core/tracer.h"
#include "vorlix/http/morva_config.h"

namespace {

uint64_t NowTicks() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return FileTimeToTicks(now);
}

}  // namespace

void UnreachableWait::Failed(HRESULT failure) {
  // A request refused here during the back-off names no cause: the failure
  // that started the back-off stays the one told.
  if (failure != HR_NETWORK_BUSY || SUCCEEDED(failure_)) failure_ = failure;
  told_ = false;
  // Later failures leave the start alone; otherwise each retry would renew the budget.
  if (since_ticks_ == 0) since_ticks_ = NowTicks();
}

void UnreachableWait::Tell(const char16_t* user) {
  if (told_ || SUCCEEDED(failure_)) return;
  told_ = true;
  NotifyServiceUnreachable(user, failure_);
}

// told_ needs no reset: Tell returns at once on S_OK, and the next Failed clears it.
void UnreachableWait::Answered() {
  since_ticks_ = 0;
  failure_ = S_OK;
  passed_ = false;
}

HRESULT UnreachableWait::BeforeWait(uint32_t seconds, const char16_t* user) {
  if (since_ticks_ == 0) return S_OK;
  const uint32_t minutes = MorvaConfig::GetUnreachableWaitMinutes();
  const uint64_t now = NowTicks();
  // A clock set back counts as no time gone.
  const uint64_t waited_ms = now > since_ticks_ ? (now - since_ticks_) / kTicksPerMillisecond : 0;
  const uint64_t bound_ms = uint64_t{minutes} * 60 * 1000;
  // With a bound of 10 minutes and 590 seconds gone, a wait of 10 seconds still begins, one of 11
  // does not.
  if (waited_ms + uint64_t{seconds} * 1000 <= bound_ms) {
    NotifyUnreachableWaitBound(minutes);
    return S_OK;
  }
  if (!passed_) {
    passed_ = true;
    TRACE_LINE("UnreachableWait::BeforeWait", TRACE_LEVEL_ERROR, TRACE_CAT_MIGRATION,
               u"The service has not been reached for %I64u seconds; a wait of %u seconds more would pass the "
               u"bound of %u minutes: the user fails.",
               waited_ms / 1000, seconds, minutes);
  }
  Tell(user);
  return failure_;
}
