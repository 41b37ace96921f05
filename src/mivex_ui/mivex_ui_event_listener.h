// The output page's progress listener: counts migrated and failed items per
// data type (events 0-5) on the task-runner threads, each type under its
// own lock, against the estimation's totals, and posts a new percentage to
// the page when it grew; at the end of the run (event 24) a selected type
// whose total was 0 shows 100. More items than estimated hold the bar at 100.
#pragma once

#include <cstdint>

#include "migration/engine/migration_event_notifier.h"
#include "migration/engine/server_migration_config.h"
#include "utilities/core/critical_section.h"
#include "utilities/core/holders.h"

class MigrationOutputDialog;

class MivexUIEventListener : public IMigrationEventListener {
 public:
  // E_INVALIDARG when an argument is null; one reference.
  static HRESULT CreateInstance(MigrationOutputDialog* page, ServerMigrationConfig* config,
                                MivexUIEventListener** out);
  HRESULT Notify(unsigned event_id, const void* data) override;

 private:
  // One data type's counter.
  struct Counter {
    CriticalSection lock;
    uint64_t done = 0;
    uint8_t last_percent = 0;
  };
  enum Slot { kEmail = 0, kCalendar = 1, kContacts = 2 };

  MivexUIEventListener() = default;
  HRESULT CountItem(Slot slot, int32_t data_type);
  void Show(Slot slot, uint8_t percent);

  MigrationOutputDialog* page_ = nullptr;  // not counted: the page outlives the run
  RefPtr<ServerMigrationConfig> config_;
  Counter counters_[3];
};
