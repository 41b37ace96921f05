// The estimation pass of a run: each user's counts on the task runner's
// threads, the run's totals and the estimation report.
#include <map>
#include <vector>

#include "migration/engine/estimation_status.h"
#include "migration/engine/migration_estimation_report.h"
#include "migration/engine/migration_event_notifier.h"
#include "migration_db/migration_master_db_i.h"
#include "migration/engine/migration_output_writer.h"
#include "migration/engine/migration_params.h"
#include "migration/engine/migration_provider_i.h"
#include "migration/engine/server_migration_config.h"
#include "migration/engine/task_list_run.h"
#include "platform/code_page.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/threading/task_runner.h"

namespace {

// The data types in the order the walk estimates them.
constexpr int32_t kEstimationOrder[] = {kDataTypeOther, kDataTypeEmail, kDataTypeContacts, kDataTypeCalendar};

// The texts of the data types by bit position plus one.
const char16_t* DataTypeText(int32_t data_type) {
  static constexpr const char16_t* kTexts[] = {u"None", u"Calendar", u"Contact", u"Email",
                                               u"Unknown (Tasks, Notes etc.)"};
  int index = 0;
  for (int bit = 0; bit < 4; ++bit) {
    if (data_type == (1 << bit)) index = bit + 1;
  }
  return kTexts[index];
}

}  // namespace

HRESULT ServerMigrationConfig::ProcessEstimation(ServerMigrationTask* task, UserEstimation** user_estimation) {
  FRAME_BEGIN("ServerMigrationConfig::ProcessEstimation", TRACE_CAT_MIGRATION);
  if (user_estimation != nullptr) *user_estimation = nullptr;
  FRAME_CHECK_ARG(task != nullptr && user_estimation != nullptr);
  if (task->TaskStopped()) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Halting estimation by request.");
    FRAME_RETURN();
  }
  const char16_t* address = task->GetDestinationAddress();
  IMigrationMasterDb* master = master_db();
  OwnedPtr<UserEstimation> user;
  OwnedPtr<StoreEstimation> store_holder;
  StoreEstimation* store = nullptr;
  RefPtr<IMigrationEntity> entity;
  HRESULT hr = S_OK;
  {
    UserEstimation* created_user = nullptr;
    hr = UserEstimation::CreateInstance(task->source_user(), &created_user);
    user.Reset(created_user);
  }
  if (SUCCEEDED(hr)) {
    StoreEstimation* created_store = nullptr;
    hr = StoreEstimation::CreateInstance(task->source_user(), &created_store);
    store = created_store;
    if (SUCCEEDED(hr)) hr = user->AddStoreEstimation(&created_store);
    store_holder.Reset(created_store);  // still ours only when the hand-over failed
    if (FAILED(hr)) store = nullptr;
  }
  if (store != nullptr) store->SetEstimationStart();
  if (SUCCEEDED(hr)) hr = task->CreateMigrationEntity(entity.Receive());
  if (SUCCEEDED(hr) && master != nullptr) {
    hr = master->UpdateMigrationUserStatus(migration_id(), address, kUserStatusEstimationRunning, nullptr);
  }
  std::map<int32_t, uint32_t> counts;
  bool stopped = false;
  if (SUCCEEDED(hr)) {
    for (const int32_t type : kEstimationOrder) {
      if (task->TaskStopped()) {
        // Counts of part of the user would read as a finished estimation.
        TRACE_FRAME(TRACE_LEVEL_INFO, u"Halting estimation by request.");
        stopped = true;
        hr = HR_RUN_HALTED;
        break;
      }
      if ((params()->data_types & type) == 0 || !task->IsDataTypeSupported(type)) continue;
      store->AddDataEstimationType(type);
      store->SetDataEstimationStart(type);
      uint32_t count = 0;
      hr = entity->GetItemCountToMigrate(type, store, &count);
      if (hr != S_OK) {
        store->SetDataEstimationFailure(type);
        break;
      }
      counts[type] = count;
      store->SetDataEstimationSuccess(type);
      store->SetTotalDataItems(type, count);
    }
  }
  if (hr == S_OK && !stopped) {
    for (const auto& [type, count] : counts) AddAggregatedCount(type, count);
  }
  if (store != nullptr) {
    if (hr != S_OK) {
      store->SetEstimationFailure(hr);
    } else {
      store->SetEstimationSuccess();
    }
  }
  if (master != nullptr) {
    if (hr != S_OK) {
      master->UpdateMigrationUserStatus(migration_id(), address, kUserStatusEstimationFailed, hr, nullptr);
    } else {
      master->UpdateMigrationUserStatus(migration_id(), address, kUserStatusEstimationSucceeded, nullptr);
    }
  }
  *user_estimation = user.Detach();
  if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(hr);
  FRAME_SUCCEEDED(hr);
  FRAME_RETURN();
}

HRESULT ServerMigrationConfig::InitAggregatedCount(int32_t thread_count) {
  FRAME_BEGIN("ServerMigrationConfig::InitAggregatedCount", TRACE_CAT_MIGRATION);
  ClearAggregatedCounts();
  NotifyGlobalOutputWriter(39);
  RefPtr<EventNotifier> notifier;
  GetEstimationEventNotifier(notifier.Receive());
  // Owned by the pass: the report borrows them until it is written.
  OwnedPtrArray<UserEstimation> estimations;
  RefPtr<BaseTaskRunner> runner;
  HRESULT hr = notifier ? S_OK : HR_INVALID_STATE;
  if (SUCCEEDED(hr)) hr = SimpleTaskRunner::CreateInstance(RunnerThreadCount(tasks_.GetCount(), thread_count),
                                                           runner.Receive());
  std::vector<TaskBase*> order;
  for (unsigned i = tasks_.GetCount(); SUCCEEDED(hr) && i-- > 0;) {
    hr = tasks_[i]->MakeEstimationTask(notifier.get());
    order.push_back(tasks_[i]);
  }
  if (SUCCEEDED(hr)) {
    BaseTaskRunner* queue = runner.get();
    hr = QueueTasksAndWait(order, [queue](TaskBase* task) { return queue->TryRunTask(task); });
  }
  if (SUCCEEDED(hr)) {
    for (unsigned i = tasks_.GetCount(); i-- > 0;) {
      ServerMigrationTask* task = tasks_[i];
      task->ResetUnsignalled();
      // A user whose estimation failed stays in the run: its migration
      // meets the same cause and fails with it, so the user is counted and
      // named like any other instead of vanishing from a run that succeeds.
      OwnedPtr<UserEstimation> estimation(task->TakeUserEstimation());
      if (estimation) {
        if (estimation_report_) estimation_report_->AddUserEstimation(estimation.get());
        estimations.Append(estimation);
      }
    }
  }
  if (runner) runner->Shutdown();
  if (SUCCEEDED(hr)) {
    std::map<int32_t, uint32_t> totals;
    {
      CriticalSectionLock lock(counts_lock_);
      totals = aggregated_counts_;
    }
    std::u16string line = u"Aggregated Counts [Item_Type:Count]:";
    for (const auto& [type, count] : totals) {
      line += u" [";
      line += DataTypeText(type);
      line += u":" + Utf8ToUtf16(std::to_string(count)) + u"]";
    }
    TRACE_FRAME(TRACE_LEVEL_ALWAYS, u"%s", line.c_str());
    SetAggregatedCountsReady();
  }
  if (estimation_report_) {
    estimation_report_->DumpEstimationReport();
    // The estimations go with the pass; the report must not keep them.
    estimation_report_->RemoveAllUserEstimations();
  }
  runner.Release();
  notifier.Release();
  estimations.DeleteAll();
  if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(hr);
  FRAME_RETURN();
}
