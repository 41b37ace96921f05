// A count of the changes made to one store file, shared by every connection
// this process holds to it: a store keeps what every read asks about (its
// settings, whether a failure is armed, whether an overlay holds anything)
// in memory, and a change through any connection makes the others read it
// again.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

using ChangeCounter = std::shared_ptr<std::atomic<uint64_t>>;

// The counter of the file at path (known by its device and inode, so two
// names of one file share it); a counter of its own when the file cannot be
// looked at.
ChangeCounter StoreChangeCounter(const std::string& path);
