/*
 * Keeps a process-wide table with one set of source factories per slot and creates run
 * configurations and user-file connectors through it. Register and Get copy whole sets in and out
 * under one mutex. The two Create methods take such a copy through Get and call the factory from
 * it once the lock is released. Replacing a slot therefore affects later lookups, while a creation
 * under way goes on with the set it copied.
 */
#include "migration/engine/migration_source_registry.h"

#include <mutex>

#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

// Held for each read or write of registry_slots. Both objects are constant-initialized, so a
// source that registers from a static initializer finds them ready.
std::mutex registry_lock;
MigrationSourceFactories registry_slots[kMigrationSourceSlotCount];

// Guards the array index: 0 and 1 pass, while -1 and kMigrationSourceSlotCount (2), itself a value
// of the enum, do not.
bool IsKnownSlot(MigrationSourceSlot slot) { return slot >= 0 && slot < kMigrationSourceSlotCount; }

// Any slot but the first reads as IMAP; both callers have passed Get's range check by then.
const char16_t* SlotName(MigrationSourceSlot slot) {
  return slot == kMigrationSourceExchangePst ? u"Exchange/PST" : u"IMAP";
}

}  // namespace

HRESULT MigrationSourceRegistry::Register(MigrationSourceSlot slot, const MigrationSourceFactories& factories,
                                          MigrationSourceFactories* previous) {
  // Cleared before the slot check, so a refused slot leaves empty factories here and no stale
  // pointers.
  if (previous != nullptr) *previous = MigrationSourceFactories{};
  if (!IsKnownSlot(slot)) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(registry_lock);
  if (previous != nullptr) *previous = registry_slots[slot];
  registry_slots[slot] = factories;
  return S_OK;
}

HRESULT MigrationSourceRegistry::Get(MigrationSourceSlot slot, MigrationSourceFactories* factories) {
  if (factories == nullptr) return E_INVALIDARG;
  *factories = MigrationSourceFactories{};
  if (!IsKnownSlot(slot)) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(registry_lock);
  *factories = registry_slots[slot];
  return S_OK;
}

HRESULT MigrationSourceRegistry::CreateConfig(MigrationSourceSlot slot, ServerMigrationParams* params,
                                              ServerMigrationConfig** config) {
  FRAME_BEGIN("MigrationSourceRegistry::CreateConfig", TRACE_CAT_MIGRATION);
  if (config != nullptr) *config = nullptr;
  FRAME_CHECK_ARG(config != nullptr);
  MigrationSourceFactories factories;
  FRAME_CHECK_HR(Get(slot, &factories));
  if (factories.create_config == nullptr) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"No %s source is built into this program: no configuration for its runs.",
                SlotName(slot));
    FRAME_FAIL_NO_ASSERT(E_NOTIMPL);
  }
  // The lock is free again here, so a factory may use the registry itself without deadlocking on
  // the non-recursive mutex.
  FRAME_CHECK_HR(factories.create_config(params, config));
  FRAME_RETURN();
}

HRESULT MigrationSourceRegistry::CreateUserFileConnector(MigrationSourceSlot slot, ServerMigrationConfig* config,
                                                         IValidationConnector** connector) {
  FRAME_BEGIN("MigrationSourceRegistry::CreateUserFileConnector", TRACE_CAT_MIGRATION);
  if (connector != nullptr) *connector = nullptr;
  FRAME_CHECK_ARG(connector != nullptr);
  MigrationSourceFactories factories;
  FRAME_CHECK_HR(Get(slot, &factories));
  if (factories.create_user_file_connector == nullptr) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"No %s source is built into this program: no reader for its user-list file.",
                SlotName(slot));
    FRAME_FAIL_NO_ASSERT(E_NOTIMPL);
  }
  FRAME_CHECK_HR(factories.create_user_file_connector(config, connector));
  FRAME_RETURN();
}
