/*
 * Keeps one process-wide pointer, not owned, that selects the conversions in use; null selects the
 * default. The release store pairs with the acquire load.
 */
#include "utilities/olson_zone_conversions.h"

#include <atomic>

namespace {
std::atomic<OlsonZoneConversions*> g_installed{nullptr};
}  // namespace

OlsonZoneConversions* GetOlsonZoneConversions() {
  OlsonZoneConversions* installed = g_installed.load(std::memory_order_acquire);
  return installed != nullptr ? installed : DefaultOlsonZoneConversions();
}

void SetOlsonZoneConversions(OlsonZoneConversions* conversions) {
  g_installed.store(conversions, std::memory_order_release);
}
