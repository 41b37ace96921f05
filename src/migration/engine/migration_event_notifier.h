// Progress events of a run and the listeners that want them (the wizard's
// progress bars). Event ids: 0/1 e-mail item migrated/failed, 2/3 calendar
// item, 4/5 contact, 6/7 e-mail folder start/end, 8/9 calendar folder, 10/11
// contacts folder (data: the folder's name), 16/17 e-mail upload start/end,
// 18/19 calendar upload, 20/21 contacts upload, 24 run ended, 25 one user
// estimated. Other ids reach the listeners unchanged.
#pragma once

#include "platform/hresult.h"
#include "utilities/core/dynamic_array.h"
#include "platform/ref_counted.h"

// The event ids the engine and the e-mail upload raise.
constexpr unsigned kEventEmailItemMigrated = 0;
constexpr unsigned kEventEmailItemFailed = 1;
constexpr unsigned kEventEmailFolderStarting = 6;
constexpr unsigned kEventEmailFolderEnding = 7;
constexpr unsigned kEventEmailUploadStarting = 16;
constexpr unsigned kEventEmailUploadEnding = 17;
constexpr unsigned kEventRunEnded = 24;
constexpr unsigned kEventUserEstimated = 25;

class IMigrationEventListener : public RefCounted {
 public:
  // Called on the thread that raised the event, often a task-runner thread;
  // must not block for long and does its own locking. The result is ignored.
  virtual HRESULT Notify(unsigned event_id, const void* data) = 0;
};

class EventNotifier : public RefCounted {
 public:
  static HRESULT CreateInstance(EventNotifier** out);

  // Appends the listener, without a counted reference and without checking
  // for duplicates: the listener must outlive the notifier's use. Listeners
  // are registered before a run starts, never while events are raised.
  HRESULT Register(IMigrationEventListener* listener);

  // Calls every listener in registration order on the calling thread.
  HRESULT NotifyAll(unsigned event_id, const void* data);
  HRESULT NotifyAll(unsigned event_id) { return NotifyAll(event_id, nullptr); }

 private:
  EventNotifier() = default;
  ~EventNotifier() override = default;

  DynamicArray<IMigrationEventListener*> listeners_;
};
