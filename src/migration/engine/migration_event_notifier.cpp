/*
 * Keeps a plain list of listener pointers and passes each event's id and data straight to them,
 * with no queue or lock in between.
 */
#include "migration/engine/migration_event_notifier.h"

#include <new>

#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

HRESULT EventNotifier::CreateInstance(EventNotifier** out) {
  FRAME_BEGIN("EventNotifier::CreateInstance", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  EventNotifier* notifier = new (std::nothrow) EventNotifier();
  if (notifier == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
  *out = notifier;
  FRAME_RETURN();
}

HRESULT EventNotifier::Register(IMigrationEventListener* listener) {
  FRAME_BEGIN("EventNotifier::Register", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(listener != nullptr);
  FRAME_CHECK_HR(listeners_.Append(listener));
  FRAME_RETURN();
}

HRESULT EventNotifier::NotifyAll(unsigned event_id, const void* data) {
  // The results are dropped, so a listener that fails does not keep the later ones from being
  // called.
  for (IMigrationEventListener* listener : listeners_) listener->Notify(event_id, data);
  return S_OK;
}
