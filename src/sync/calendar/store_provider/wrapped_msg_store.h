// The process-wide registry of wrapped message stores and the Outlook-sync
// syncer that runs over each. Nothing in this system wraps a store or runs
// a syncer inside Outlook, so in a normal run the registry stays empty and
// every lookup answers "not found"; a test registers an entry through the
// seam below.
#pragma once

#include <cstdint>
#include <vector>

#include "mapi/objects/mapi_types.h"
#include "platform/hresult.h"
#include "utilities/core/critical_section.h"
#include "utilities/core/holders.h"
#include "platform/ref_counted.h"

class CalSyncTask;

// The Outlook-sync syncer of one store; only its calendar task is asked for.
class MorvaSyncer : public RefCounted {
 public:
  MorvaSyncer() = default;
  // S_OK and the task (one reference added) when the syncer has one;
  // S_FALSE otherwise.
  HRESULT TryGetCalendarSyncTask(CalSyncTask** task);
  void SetCalendarSyncTask(CalSyncTask* task);

 private:
  ~MorvaSyncer() override;
  CriticalSection lock_;
  CalSyncTask* task_ = nullptr;  // one reference held
};

class WrappedMsgStore {
 public:
  // One registry entry: the wrapped store's entry id and its syncer (may be
  // missing). Copies share the syncer.
  struct StoreListData {
    std::vector<BYTE> store_entry_id;
    RefPtr<MorvaSyncer> syncer;
  };

  // The entry whose store entry id equals the given one (also when one is
  // the wrapped form of the other): the first such entry with a syncer, else
  // the last one without. S_FALSE (entry cleared) when none is registered.
  static HRESULT TryGetMessageStoreData(ULONG entry_id_size, const ENTRYID* entry_id, StoreListData* entry);

  // Removes every entry.
  static void DeleteList();

  // The registration seam of the tests.
  static HRESULT RegisterForTesting(ULONG entry_id_size, const ENTRYID* entry_id, MorvaSyncer* syncer);
};
