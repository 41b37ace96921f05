// The estimation page's listener: counts the users estimated (event 25) on
// the task-runner threads under its lock, and posts the bar's percentage and
// the count text to the page.
#pragma once

#include <cstdint>

#include "migration/engine/migration_event_notifier.h"
#include "migration/engine/server_migration_config.h"
#include "utilities/core/critical_section.h"
#include "utilities/core/holders.h"

class EstimationDialog;

class EstimationEventListener : public IMigrationEventListener {
 public:
  // E_INVALIDARG when an argument is null; one reference. The number of
  // users is the configuration's task count now.
  static HRESULT CreateInstance(EstimationDialog* page, ServerMigrationConfig* config,
                                EstimationEventListener** out);
  HRESULT Notify(unsigned event_id, const void* data) override;

 private:
  EstimationEventListener() = default;

  EstimationDialog* page_ = nullptr;  // not counted: the page outlives the run
  RefPtr<ServerMigrationConfig> config_;
  uint64_t total_ = 0;
  uint64_t estimated_ = 0;
  uint8_t last_percent_ = 0;
  CriticalSection lock_;
};

// The share of `done` in `total` as a percentage, held at 100 (also for a
// total of 0); 64-bit, so no count overflows it.
uint8_t PercentOf(uint64_t done, uint64_t total);
