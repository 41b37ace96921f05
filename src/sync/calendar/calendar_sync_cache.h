// The calendar download's memory of the cloud calendars it mirrors: one
// hidden (folder-associated) item of class "IPM.Vorlix.VCalSyncInfo" per
// calendar in the default calendar folder, holding the calendar's id, its
// summary as a folder name and whether it is read-only; and the walker that
// finds the Outlook folder tied to a calendar id.
#pragma once

#include "mapi/objects/mapi_interfaces.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/message_iterators.h"
#include "platform/hresult.h"
#include "mapi_utilities/sync/sync_named_props.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"

class HashTable;
struct Calendar;

inline constexpr char16_t kCalendarSyncCacheClass[] = u"IPM.Vorlix.VCalSyncInfo";

class CalendarSyncCache : public RefCounted {
 public:
  // A cache over the store's default calendar folder.
  static HRESULT CreateInstance(IMsgStore* store, SyncNamedPropTags* tags, CalendarSyncCache** out);

  HRESULT CreateOrUpdateCache(const Calendar* calendar);
  HRESULT UpdateCache(IMessage* item, const Calendar* calendar);
  HRESULT GetCalendarCache(const Calendar* calendar, bool* found, IMessage** item);
  // The first cache item of the id (a warning when there are more).
  HRESULT GetCalendarCacheFromEmail(const char16_t* calendar_id, bool* found, IMessage** item);
  // Every cache item of the default calendar folder, PR_ENTRYID first.
  HRESULT CreateCacheIterator(IMessageIterator** items);
  // Removes the Outlook folders and cache items of calendars not in the set
  // (keys: ids with their terminating zero counted). Only a registered
  // syncer's calendar task may delete folders; without one 0x8007139F.
  HRESULT DeleteOldCalendarsAndCacheEntries(HashTable* live_ids);

 private:
  CalendarSyncCache() = default;
  HRESULT OpenDefaultCalendarFolder(IMAPIFolder** folder);

  RefPtr<IMsgStore> store_;
  RefPtr<SyncNamedPropTags> tags_;
  SizedSPropTagArray<2> columns_{};
};

// Finds the first folder of a walk whose PR_CAL_EMAIL equals the wanted id
// without regard to case.
class CalendarUpdateFolderWalker : public FolderWalker<void*, 0> {
 public:
  CalendarUpdateFolderWalker() = default;
  ~CalendarUpdateFolderWalker() override;

  HRESULT Initialize(const char16_t* calendar_id, SyncNamedPropTags* tags);
  HRESULT DoWork(IMAPIFolder* folder, void* context, void** child_context) override;
  // S_OK and the folder (one reference added), or S_FALSE.
  HRESULT TryGetCalendarFolder(IMAPIFolder** folder);

 private:
  RefPtr<IMAPIFolder> found_folder_;
  CoTaskMemStringW calendar_id_;
  bool found_ = false;
  RefPtr<SyncNamedPropTags> tags_;
};
