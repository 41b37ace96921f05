/*
 * Walks the system's interface list and answers true at the first entry that is up, running and
 * not loopback.
 */
#include "platform/network_alive.h"

#include <ifaddrs.h>
#include <net/if.h>

bool IsNetworkAlive() {
  ifaddrs* list = nullptr;
  // A failed listing counts as no network.
  if (getifaddrs(&list) != 0) return false;
  bool alive = false;
  for (const ifaddrs* entry = list; entry != nullptr && !alive; entry = entry->ifa_next) {
    const unsigned flags = entry->ifa_flags;
    alive = (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0 && (flags & IFF_LOOPBACK) == 0;
  }
  freeifaddrs(list);
  return alive;
}
