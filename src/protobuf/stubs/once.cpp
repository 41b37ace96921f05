#include "protobuf/stubs/once.h"

#include <thread>

namespace vorlix::protobuf {

Closure::~Closure() = default;

namespace internal {
FunctionClosure0::~FunctionClosure0() = default;
}  // namespace internal

void OnceInitImpl(OnceFlag* once, Closure* closure) {
  // The acquire loads pair with the winner's release store of 2, so a
  // caller that sees 2 also sees everything the function wrote.
  while (once->load(std::memory_order_acquire) != ONCE_STATE_DONE) {
    int32_t expected = ONCE_STATE_UNINITIALIZED;
    if (once->compare_exchange_strong(expected, ONCE_STATE_EXECUTING_CLOSURE, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
      try {
        closure->Run();
      } catch (...) {
        // A failed run leaves the flag free again: waiting threads try to run
        // the function themselves instead of spinning for ever.
        once->store(ONCE_STATE_UNINITIALIZED, std::memory_order_release);
        throw;
      }
      once->store(ONCE_STATE_DONE, std::memory_order_release);
      return;
    }
    while (once->load(std::memory_order_acquire) == ONCE_STATE_EXECUTING_CLOSURE) {
      std::this_thread::yield();
    }
  }
}

}  // namespace vorlix::protobuf
