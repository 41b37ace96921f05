/*
 * Keeps the table of stores behind one lock and finds the syncer that belongs to an entry id. A
 * lookup copies the matching entry out while the lock is held, so the caller goes on with its own
 * copy afterwards. Each syncer guards its task pointer with a separate lock and hands the task out
 * with an added reference.
 */
#include "sync/calendar/store_provider/wrapped_msg_store.h"

#include <list>
#include <new>

#include "mapi_utilities/mapi_object_helpers.h"
#include "sync/calendar/calendar_sync_tasks.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

struct Registry {
  CriticalSection lock;
  std::list<WrappedMsgStore::StoreListData> entries;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

MorvaSyncer::~MorvaSyncer() {
  if (task_ != nullptr) task_->Release();
}

HRESULT MorvaSyncer::TryGetCalendarSyncTask(CalSyncTask** task) {
  FRAME_BEGIN("MorvaSyncer::TryGetCalendarSyncTask", TRACE_CAT_SYNC);
  FRAME_CHECK_ARG(task != nullptr);
  *task = nullptr;
  CriticalSectionLock hold(lock_);
  if (task_ == nullptr) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  // The reference is added under the lock, since SetCalendarSyncTask on another thread could
  // otherwise release the task between the read and the AddRef.
  task_->AddRef();
  *task = task_;
  FRAME_RETURN();
}

void MorvaSyncer::SetCalendarSyncTask(CalSyncTask* task) {
  CriticalSectionLock hold(lock_);
  // Adding before releasing keeps the task alive when the same pointer is set again; null just
  // drops the held task.
  if (task != nullptr) task->AddRef();
  if (task_ != nullptr) task_->Release();
  task_ = task;
}

HRESULT WrappedMsgStore::TryGetMessageStoreData(ULONG entry_id_size, const ENTRYID* entry_id, StoreListData* entry) {
  FRAME_BEGIN("WrappedMsgStore::TryGetMessageStoreData", TRACE_CAT_STORE);
  FRAME_CHECK_ARG(entry_id_size != 0 && entry_id != nullptr && entry != nullptr);
  entry->store_entry_id.clear();
  entry->syncer.Release();
  Registry& registry = TheRegistry();
  CriticalSectionLock hold(registry.lock);
  const StoreListData* taken = nullptr;
  for (const StoreListData& candidate : registry.entries) {
    bool equal = false;
    FRAME_CHECK_HR(CompareMsgStoreEntryId(entry_id_size, entry_id, static_cast<ULONG>(candidate.store_entry_id.size()),
                                          reinterpret_cast<const ENTRYID*>(candidate.store_entry_id.data()), &equal));
    if (!equal) continue;
    // This points into the list, so it holds only under the lock. A match without a syncer is kept
    // while the search goes on: matches A and B without one and C with one give C, and without C
    // they give B.
    taken = &candidate;
    if (candidate.syncer) break;
  }
  if (taken == nullptr) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  entry->store_entry_id = taken->store_entry_id;
  entry->syncer.Assign(taken->syncer.get());
  FRAME_RETURN();
}

void WrappedMsgStore::DeleteList() {
  Registry& registry = TheRegistry();
  CriticalSectionLock hold(registry.lock);
  registry.entries.clear();
}

HRESULT WrappedMsgStore::RegisterForTesting(ULONG entry_id_size, const ENTRYID* entry_id, MorvaSyncer* syncer) {
  if (entry_id_size == 0 || entry_id == nullptr) return E_INVALIDARG;
  StoreListData entry;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(entry_id);
  entry.store_entry_id.assign(bytes, bytes + entry_id_size);
  entry.syncer.Assign(syncer);
  Registry& registry = TheRegistry();
  CriticalSectionLock hold(registry.lock);
  registry.entries.push_back(std::move(entry));
  return S_OK;
}
