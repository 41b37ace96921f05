/*
 * Keeps a list of shutdown callbacks and the lock that guards additions to it. Both public
 * functions first go through OnceInit, so whichever is called first creates the pair. The once
 * flag stays done after the shutdown, so the pair is not created again and its null pointers mark
 * the registry as closed.
 */
#include "protobuf/stubs/shutdown.h"

#include <vector>

#include "protobuf/stubs/mutex.h"
#include "protobuf/stubs/once.h"

namespace vorlix::protobuf {

namespace {

std::vector<void (*)()>* shutdown_functions = nullptr;
Mutex* shutdown_functions_mutex = nullptr;
OnceFlag shutdown_functions_init;

void InitShutdownFunctions() {
  shutdown_functions = new std::vector<void (*)()>;
  shutdown_functions_mutex = new Mutex;
}

}  // namespace

void OnShutdown(void (*function)()) {
  OnceInit(&shutdown_functions_init, &InitShutdownFunctions);
  if (shutdown_functions_mutex == nullptr) return;  // after ShutdownLibrary
  MutexLock lock(shutdown_functions_mutex);
  shutdown_functions->push_back(function);
}

void ShutdownLibrary() {
  OnceInit(&shutdown_functions_init, &InitShutdownFunctions);
  if (shutdown_functions == nullptr) return;
  // Indexed afresh on each step: a function may register another one.
  for (size_t i = 0; i < shutdown_functions->size(); ++i) {
    (*shutdown_functions)[i]();
  }
  delete shutdown_functions;
  shutdown_functions = nullptr;
  delete shutdown_functions_mutex;
  shutdown_functions_mutex = nullptr;
}

}  // namespace vorlix::protobuf
