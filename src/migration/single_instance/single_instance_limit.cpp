/*
 * Detects a second running copy of a program through a named mutex. CreateInstance gives a guard
 * even when the mutex is held elsewhere, so the caller must still ask IsAnotherInstanceRunning,
 * which waits for ownership. The guard owns the mutex object and has to live as long as the
 * program should count as running.
 */
#include "migration/single_instance/single_instance_limit.h"

#include <new>

#include "platform/named_mutex.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

HRESULT SingleInstanceLimit::CreateInstance(const char16_t* mutex_name, SingleInstanceLimit** out) {
  FRAME_BEGIN("SingleInstanceLimit::CreateInstance", TRACE_CAT_GENERIC);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  FRAME_CHECK_ARG(mutex_name != nullptr && mutex_name[0] != u'\0');
  NamedMutex* mutex = nullptr;
  bool held_elsewhere = false;
  int error = 0;
  const HRESULT hr = NamedMutex::Create(mutex_name, true, &mutex, &held_elsewhere, &error);
  // This failure alone is traced with its system error; others go through the general check below.
  if (hr == E_HANDLE) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Mutex can't be created. Last Error: 0x%08x",
                static_cast<unsigned>(Win32ErrorFromErrno(error)));
    FRAME_FAIL(E_HANDLE);
  }
  FRAME_CHECK_HR(hr);
  if (held_elsewhere) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Mutex handle already exists. A previous instance may still be running.");
  }
  SingleInstanceLimit* guard = new (std::nothrow) SingleInstanceLimit(mutex);
  // No guard took over the mutex object, so it is deleted here.
  if (guard == nullptr) {
    delete mutex;
    FRAME_FAIL(E_OUTOFMEMORY);
  }
  *out = guard;
  FRAME_RETURN();
}

bool SingleInstanceLimit::IsAnotherInstanceRunning(uint32_t wait_ms) {
  FRAME_BEGIN("SingleInstanceLimit::IsAnotherInstanceRunning", TRACE_CAT_GENERIC);
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Checking for existing instance.");
  const DWORD result = mutex_->Wait(wait_ms);
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Wait Result: 0x%08x.", static_cast<unsigned>(result));
  // An abandoned mutex also passes to the waiter: its last owner ended without releasing it, so a
  // crashed instance does not block this one.
  if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) return false;
  if (result == WAIT_TIMEOUT) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Another instance is still holding the ownership of the Mutex.");
  }
  // A failed wait ends here too, so an unknown state counts as another instance running.
  return true;
}

SingleInstanceLimit::~SingleInstanceLimit() { delete mutex_; }
