// The order of a user's data-type steps and the retry rule they share.
#include "migration/engine/base_migration_task.h"
#include "migration/engine/migration_common.h"
#include "migration/engine/migration_params.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "vorlix/http/http_client.h"

namespace {

// Hands the worker to the task for the length of a step.
class StepWorkerHold {
 public:
  StepWorkerHold(BaseMigrationTask* task, const RetriedStep& step) : task_(task), slot_(step.slot) {
    if (step.worker == nullptr) slot_ = StepWorkerSlot::kNone;
    if (slot_ == StepWorkerSlot::kCalendar) result_ = task_->SetCalSyncTask(step.worker);
    if (slot_ == StepWorkerSlot::kContacts) result_ = task_->SetContactSyncTask(step.worker);
  }
  ~StepWorkerHold() {
    if (slot_ == StepWorkerSlot::kCalendar) task_->ReleaseCalSyncTask();
    if (slot_ == StepWorkerSlot::kContacts) task_->ReleaseContactSyncTask();
  }
  StepWorkerHold(const StepWorkerHold&) = delete;
  StepWorkerHold& operator=(const StepWorkerHold&) = delete;
  HRESULT result() const { return result_; }

 private:
  BaseMigrationTask* task_;
  StepWorkerSlot slot_;
  HRESULT result_ = S_OK;
};

}  // namespace

bool MigrationCommon::IsRetryableStepResult(HRESULT result) {
  return result == HR_SOURCE_CONNECTION_LOST || IsNetworkError(result);
}

HRESULT MigrationCommon::CheckUnreachableWait(BaseMigrationTask* task, HRESULT result, uint32_t seconds) {
  if (task == nullptr) return E_INVALIDARG;
  UnreachableWait* unreachable = task->unreachable_wait();
  if (!IsNetworkError(result)) {
    if (result != HR_SOURCE_CONNECTION_LOST) unreachable->Answered();
    return S_OK;
  }
  unreachable->Failed(result);
  return unreachable->BeforeWait(seconds, task->GetDestinationAddress());
}

HRESULT MigrationCommon::RunRetriedStep(BaseMigrationTask* task, int32_t retry_count, const RetriedStep& step) {
  FRAME_BEGIN("MigrationCommon::RunRetriedStep", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(task != nullptr && step.retry_trace != nullptr && step.attempt);
  StepWorkerHold hold(task, step);
  FRAME_CHECK_HR(hold.result());
  if (step.check_stop && task->TaskStopped()) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Step stopped by request before its first attempt.");
    FRAME_FAIL_NO_ASSERT(HR_RUN_HALTED);
  }
  int32_t attempts = retry_count;
  if (attempts < 1) {
    // No attempt at all would report the step done with nothing moved.
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Retry count %d is below 1; the step is attempted once.", retry_count);
    attempts = 1;
  }
  HRESULT result = S_OK;
  // The mail step's requests keep the user's streak of waiting for the
  // service themselves; another step's attempts are put on it whole.
  const bool counted = !step.wait_before_retry;
  for (int32_t attempt = 1; attempt <= attempts; ++attempt) {
    TRACE_FRAME(TRACE_LEVEL_INFO, step.retry_trace, attempt);
    result = step.attempt();
    const bool unreachable = IsNetworkError(result);
    if (counted && !unreachable) (void)CheckUnreachableWait(task, result, 0);
    if (result == S_OK) break;
    const bool retryable = step.retryable ? step.retryable(result) : IsRetryableStepResult(result);
    if (!retryable) break;
    if (!unreachable) continue;
    if (attempt == attempts) {
      // The streak goes on into the user's next step.
      if (counted) task->unreachable_wait()->Failed(result);
      break;
    }
    // A refused or reset connection is tried again only once its back-off
    // has passed: at once it would only be refused again. The user waits
    // in all no longer than its budget's bound.
    if (counted) FRAME_CHECK_HR_NO_ASSERT(CheckUnreachableWait(task, result, 0));
    if (step.wait_before_retry) FRAME_CHECK_HR_NO_ASSERT(step.wait_before_retry());
  }
  if (FAILED(result)) FRAME_FAIL_NO_ASSERT(result);
  FRAME_SUCCEEDED(result);
  FRAME_RETURN();
}

HRESULT MigrationCommon::RunUserSteps(BaseMigrationTask* task, int32_t data_types, const UserSteps& steps) {
  FRAME_BEGIN("MigrationCommon::RunUserSteps", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(task != nullptr);
  HRESULT result = S_OK;
  if ((data_types & kDataTypeContacts) != 0 && steps.contacts) result = steps.contacts();
  if ((data_types & kDataTypeCalendar) != 0 && steps.calendar) {
    const HRESULT calendar = steps.calendar();
    if (calendar != S_OK) result = calendar;
  }
  if (task->TaskStopped()) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Halting email upload by request.");
    FRAME_FAIL_NO_ASSERT(HR_RUN_HALTED);
  }
  if ((data_types & kDataTypeEmail) != 0 && steps.email) {
    const HRESULT email = steps.email();
    if (email != S_OK) result = email;
  }
  if (FAILED(result)) FRAME_FAIL_NO_ASSERT(result);
  FRAME_SUCCEEDED(result);
  FRAME_RETURN();
}
