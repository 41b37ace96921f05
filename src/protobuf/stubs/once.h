// Run-once initialisation without a lock object.
//
//   static OnceFlag once;
//   OnceInit(&once, &InitTables);
//
// Only one thread runs the function; every other caller waits until it has
// finished and then sees everything it wrote. When the function throws, the
// flag goes back to "not run", the exception reaches the caller that ran it,
// and the next call runs the function again.
#pragma once

#include <atomic>
#include <cstdint>

#include "protobuf/stubs/closure.h"

namespace vorlix::protobuf {

// 0 = not run, 1 = running, 2 = done. A static flag starts at 0.
using OnceFlag = std::atomic<int32_t>;

enum {
  ONCE_STATE_UNINITIALIZED = 0,
  ONCE_STATE_EXECUTING_CLOSURE = 1,
  ONCE_STATE_DONE = 2,
};

void OnceInitImpl(OnceFlag* once, Closure* closure);

inline void OnceInit(OnceFlag* once, void (*init_function)()) {
  if (once->load(std::memory_order_acquire) != ONCE_STATE_DONE) {
    internal::FunctionClosure0 closure(init_function, false);
    OnceInitImpl(once, &closure);
  }
}

}  // namespace vorlix::protobuf
