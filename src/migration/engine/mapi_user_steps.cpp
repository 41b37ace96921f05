/*
 * Keeps one process-wide table of migration steps, which Get, Update and Replace touch only under
 * one lock.
 */
#include "migration/engine/mapi_user_steps.h"

#include <mutex>

namespace {

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}

MapiUserSteps& Table() {
  // Never deleted, so the table outlives the destructors of other static objects.
  static MapiUserSteps* steps = new MapiUserSteps();
  return *steps;
}

}  // namespace

MapiUserSteps MapiUserStepRegistry::Get() {
  std::lock_guard<std::mutex> guard(RegistryLock());
  return Table();
}

void MapiUserStepRegistry::Update(const std::function<void(MapiUserSteps* steps)>& updater) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  // Runs with the lock held; the mutex is not recursive, so the updater must not call the
  // registry.
  if (updater) updater(&Table());
}

MapiUserSteps MapiUserStepRegistry::Replace(const MapiUserSteps& steps) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  MapiUserSteps previous = Table();
  Table() = steps;
  return previous;
}
