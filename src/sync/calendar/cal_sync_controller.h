// What the calendar sync task asks its host: whether to sync, upload and
// download at all, which calendar folders and appointments to upload, what
// to do after each upload result, where the tie between a calendar folder
// and its cloud calendar is kept, and how attendees, the organizer and
// locations are resolved. The unnamed operation nobody calls is left out.
#pragma once

#include <cstdint>

#include "mapi/objects/mapi_interfaces.h"
#include "mapi_utilities/folder_iterators.h"
#include "mapi_utilities/message_iterators.h"
#include "platform/guid.h"
#include "platform/hresult.h"
#include "platform/ref_counted.h"
#include "vorlix/calendar/vcal_connection.h"

// Only pointers to these six types appear below, so forward declarations are enough and users of
// this header need not include their definitions. CalResponse is different: it names a type nested
// in VCalConnection, which cannot be declared ahead, so that header has to be included.
class CalendarSyncCache;
class DateTime;
class OutlookToVCalEvent;
class TaskBase;
struct Calendar;
struct CalendarEvent;

// Action bits after an upload (read by the upload of events and exceptions).
constexpr uint32_t kCalActionMarkUnhandled = 0x08;
// Each action is a single bit, so one uint32_t can ask for several: 0x10 | 0x08 = 0x18 is a report
// together with the unhandled mark. Test with & rather than comparing the whole word.
constexpr uint32_t kCalActionReport = 0x10;
constexpr uint32_t kCalActionReportConflict = 0x20;
constexpr uint32_t kCalActionConflictNoReport = 0x40;

// Download action bits (GetCalendarDownloadAction).
constexpr uint32_t kCalDownloadDeleteFolder = 0x1;
constexpr uint32_t kCalDownloadPurge = 0x2;
constexpr uint32_t kCalDownloadClearSyncInfo = 0x4;
// The two sets of bits share numbers: 0x8 here is also kCalActionMarkUnhandled. An action is only
// meaningful with the constants of the method that filled it, so do not pass one set where the
// other is expected.
constexpr uint32_t kCalDownloadAgain = 0x8;

using CalResponse = VCalConnection::ResponseData;

// The host derives from this and must supply each method marked "= 0"; the rest have defaults that
// a host overrides only to change the answer. Lifetime is by reference count, through RefCounted.
class CalSyncController : public RefCounted {
 public:
  virtual HRESULT LoadConfiguration() = 0;
  virtual HRESULT ResetConfiguration() = 0;
  // With the defaults a host has sync and upload off but download on, so overriding IsSyncEnabled
  // alone gives a host that downloads and never offers an upload.
  virtual bool IsSyncEnabled() { return false; }
  virtual bool IsDownloadEnabled() { return true; }
  virtual bool IsUploadEnabled() { return false; }
  virtual bool IsMultipleCalendarSyncEnabled() { return false; }
  virtual HRESULT GetRootCalendarFolder(IMAPIFolder** folder) = 0;
  virtual HRESULT GetDownloadFolders(IFolderIterator** folders) = 0;
  virtual HRESULT ConfigureCalendarForDownload(IMAPIFolder* folder, GUID* guid) = 0;
  // The action is a mask of kCalDownload bits, for example 0x2 | 0x4 = 0x6 for a purge that also
  // clears the sync information.
  virtual HRESULT GetCalendarDownloadAction(IMAPIFolder* folder, const CalResponse* first_page,
                                            uint32_t* action) = 0;
  virtual void NotifyUploadForbidden() = 0;
  virtual bool SkipCalendarListDownload() { return false; }
  virtual void CalendarListDownloaded() = 0;
  // Here the answer is in the out parameter and the HRESULT tells only whether it could be found
  // out. The methods that return a plain bool have no way to report a failure.
  virtual HRESULT IsReadOnlyCalendar(IMAPIFolder* folder, bool* read_only) = 0;
  virtual HRESULT GetUploadFolders(IFolderIterator** folders) = 0;
  // The list property of deleted calendars, bound to the caller's pointer.
  virtual HRESULT GetCalendarsDeleteList(SPropValue** list) = 0;
  virtual HRESULT GetEventIdDeleteList(IMAPIFolder* folder, SPropValue** list) = 0;
  virtual HRESULT ConfigureCalendarForUpload(IMAPIFolder* folder, GUID* guid) = 0;
  virtual HRESULT GetEventsForUpload(IMAPIFolder* folder, IMessageIterator** events) = 0;
  virtual HRESULT DeferUploadingEvent(IMAPIFolder* folder, IMessage* item, bool* defer) = 0;
  virtual HRESULT ConflictResolutionAllowed(bool* allowed) = 0;
  // The result parameter is an input, the outcome of the upload; the method's own return value is
  // separate. The answer is a mask of kCalAction bits.
  virtual HRESULT GetMainEventUploadAction(HRESULT result, const CalResponse* response, uint32_t* action) = 0;
  virtual bool IsRetryableSyncError(HRESULT hr) = 0;
  virtual HRESULT GetExceptionEventDeleteAction(IMAPIFolder* folder, IMessage* master, const CalendarEvent* series,
                                                OutlookToVCalEvent* translator, uint32_t index, HRESULT result,
                                                const CalResponse* response, uint32_t* action) = 0;
  virtual HRESULT GetExceptionEventUploadAction(HRESULT result, const CalResponse* response, uint32_t* action) = 0;
  virtual HRESULT PruneCalendarFolder(IMAPIFolder* folder) = 0;
  virtual HRESULT ShouldPruneVCalEvent(const CalendarEvent* event, const char16_t* calendar_zone, bool* prune) = 0;
  virtual HRESULT GetFolderSyncInfo(IMAPIFolder* folder, bool* found, char16_t** updated_min) = 0;
  virtual HRESULT SetFolderSyncInfo(IMAPIFolder* folder, const DateTime* time) = 0;
  virtual HRESULT ClearFolderSyncInfo(IMAPIFolder* folder) = 0;
  virtual HRESULT IsFolderUpdatedSinceLastSync(IMAPIFolder* folder, bool* updated, bool* second) = 0;
  virtual HRESULT ClearFolderUpdatedSinceLastSync(IMAPIFolder* folder) = 0;
  virtual HRESULT IsEventUpdatedSinceLastSync(IMessage* item, bool* updated, bool* second, bool* third) = 0;
  // S_FALSE, a null id and an empty id all mean that the item was never tied to the service, and
  // DeleteMessageIfNotInServer then deletes the item without asking. A failure to read the id must
  // therefore come back as a failing HRESULT, never as S_FALSE.
  virtual HRESULT TryGetEventId(IMessage* item, char16_t** id) = 0;
  virtual HRESULT GetEventETag(IMessage* item, char16_t** etag) = 0;
  virtual HRESULT UpdateCalendarProperties(IMAPIFolder* folder, const char16_t* name, uint32_t access_level) = 0;
  virtual HRESULT CheckAccessChange(const Calendar* calendar, TaskBase* task) = 0;
  virtual HRESULT TryGetCalendarSyncCache(CalendarSyncCache** cache) = 0;
  virtual HRESULT InitializeCalendarFolder(IMAPIFolder* folder, const char16_t* calendar_id) = 0;
  virtual HRESULT DeleteCalendarIds(IFolderIterator* folders) = 0;
  // A folder without an id is reported through found, with a success code. The string is received
  // into a CoTaskMemStringW, so it has to come from the COM task allocator.
  virtual HRESULT GetCalendarId(IMAPIFolder* folder, bool* found, char16_t** id) = 0;
  virtual HRESULT GetVCalSessionId(IMAPIFolder* folder, bool* found, char16_t** id) = 0;
  virtual HRESULT SetVCalSessionId(IMAPIFolder* folder, const char16_t* id) = 0;
  virtual HRESULT ShouldSyncCalendar(const Calendar* calendar, bool cache_has_entry, bool* update_flag,
                                     bool* skip) = 0;
  // S_FALSE: the recipient is left out of the event.
  virtual HRESULT TryGetRecipientEmailAndDisplayName(const SRow* row, char16_t** email, char16_t** display_name) = 0;
  virtual HRESULT GetSentRepresentingInfo(IMessage* item, const SPropTagArray* tags, char16_t** email,
                                          char16_t** display_name) = 0;
  virtual bool IsCopyModeEnabled() = 0;
  virtual bool IsCalendarFanOutEnabled() = 0;
  virtual bool IsRemigration() = 0;
  virtual bool IsPrivateCopyImportDisabled() = 0;
  virtual bool IsTranslateConflictingEventsEnabled() = 0;
  // S_OK when the event changed, S_FALSE when not.
  virtual HRESULT TryTranslateEventAttendees(const char16_t* /*owner*/, CalendarEvent* /*event*/) { return S_FALSE; }
  // S_FALSE is a success code, so FAILED() does not catch it; a caller that needs to know whether
  // anything was done must compare with S_OK.
  virtual HRESULT TryUpdateLocationFromResources(CalendarEvent* /*event*/) { return S_FALSE; }
  virtual bool ShouldSkipMismatchedOrganizer() { return false; }
};
