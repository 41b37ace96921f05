/*
 * Hands out counters from one process-wide map by device and inode; its entries are weak, so a
 * counter lives while someone holds it and the next call after that starts at 0.
 */
#include "mapi/local_store/store_change_counter.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <utility>

ChangeCounter StoreChangeCounter(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::make_shared<std::atomic<uint64_t>>(0);
  static std::mutex lock;
  static std::map<std::pair<dev_t, ino_t>, std::weak_ptr<std::atomic<uint64_t>>> counters;
  std::lock_guard<std::mutex> guard(lock);
  std::weak_ptr<std::atomic<uint64_t>>& slot = counters[{info.st_dev, info.st_ino}];
  ChangeCounter counter = slot.lock();
  if (counter == nullptr) {
    // Files closed since leave their entries; drop them as they are found.
    for (auto it = counters.begin(); it != counters.end();) {
      // The slot of this call has expired too, but is spared because the reference to it is
      // assigned below.
      it = it->second.expired() && &it->second != &slot ? counters.erase(it) : std::next(it);
    }
    counter = std::make_shared<std::atomic<uint64_t>>(0);
    slot = counter;
  }
  return counter;
}
