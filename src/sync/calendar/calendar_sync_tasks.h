// The calendar sync task: one call of DoWork is one sync cycle that asks the
// controller what to do, uploads the changed calendar folders (each folder's
// calendar, its appointments with their exceptions and deleted occurrences,
// then the folder's delete list) and reports every step to the listener.
// The host is reached only through the sync helper. The download half is
// not built here: a controller that enables it gets E_NOTIMPL.
//
// The source is written only where a downloading host reads it back: the
// service's sequence numbers and the tie of a series left for later are
// written when the controller enables the download; otherwise (the
// migration) the only writes are the helper's marks and the folder tie.
//
// Operations are spread over files by step: calendar_sync_tasks.cpp (task,
// cycle, response checks), _calendars (calendar upload), _upload
// (appointments), _conflicts (create conflicts), _exceptions (exceptions
// and deleted occurrences), _deletes (the folder's delete list);
// calendar_sync_garbage_collection.cpp (stale items after a download).
#pragma once

#include <cstdint>
#include <functional>

#include "mapi/mapi_interfaces.h"
#include "mapi_utilities/folder_iterators.h"
#include "platform/guid.h"
#include "platform/hresult.h"
#include "sync/calendar/cal_sync_controller.h"
#include "sync/calendar/cal_sync_listener.h"
#include "sync/calendar/outlook_to_vcal_event.h"
#include "sync/sync_helper.h"
#include "sync/sync_named_props.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"
#include "utilities/threading/task_base.h"
#include "vorlix/vcal_connection.h"
#include "vorlix/vcalendars_connection.h"

// Flag: also clear the calendar ids of previously migrated calendars on a
// re-migration.
bool GetForceClearVorlixCalendarIdsOnRemigration();
void SetForceClearVorlixCalendarIdsOnRemigration(bool value);

// Attempts of one upload, and the first back-off wait (doubled each time).
constexpr int kCalUploadAttempts = 9;
constexpr uint32_t kCalUploadFirstWaitMs = 500;
// Length of the window in which only one forbidden notice is sent.
constexpr uint32_t kForbiddenNoticeWindowSeconds = 3600;

class CalSyncTask : public TaskBase {
 public:
  using Response = VCalConnection::ResponseData;

  // The class of the items garbage collection examines.
  static constexpr char16_t kGarbageCollectMessageClass[] = u"IPM.Appointment";

  static HRESULT CreateInstance(NamedPropCache* cache, SyncHelper* helper, CalSyncController* controller,
                                CalSyncListener* listener, VCalConnection* events, VCalendarsConnection* calendars,
                                const char16_t* user_email, CalSyncTask** out);

  HRESULT DoWork() override;
  HRESULT OnAddNewScheduledTask(uint32_t first, uint32_t second) override;
  HRESULT OnScheduledTaskCancelled() override;
  HRESULT TaskOwner(char16_t** owner) override;

  // The clock of the forbidden-notice window (seconds since 1970) and the
  // back-off wait (answers the wait's failure); both default to the real
  // ones (time() and the task's stop-aware sleep).
  void SetClock(std::function<int64_t()> clock) { clock_ = std::move(clock); }
  void SetSleeper(std::function<HRESULT(uint32_t)> sleeper) { sleeper_ = std::move(sleeper); }

  // A login error and a status as one HRESULT: login error 0 gives S_OK
  // (0x80041193 for DENIED); 7 sets the login-failed flag, tells the helper
  // and gives 0x80041001; 12 tells the helper's login status (1) and gives
  // 0x80041001, as does any other login error.
  HRESULT GetResponseHresult(int32_t login_error, VDSTATUS status);
  HRESULT GetResponseDataHresult(const Response* response);
  bool login_failed() const { return login_failed_; }

  // Cycle (calendar_sync_tasks.cpp).
  HRESULT UploadChanges();
  HRESULT PrepareCalendarFoldersForUpload(IFolderIterator* folders);
  HRESULT DownloadChanges(bool* more_to_do);

  // Download folder operations (calendar_sync_tasks_download.cpp).
  HRESULT DeleteClientCalendar(IMAPIFolder* folder);
  HRESULT PurgeAndCancelSchedule();
  // Remembers the id of the page's last event (a page without events keeps
  // the one before); invalid when the next page holds it again (case
  // ignored).
  HRESULT UpdatePagingValidationCheck(const CalendarFeed* feed);
  HRESULT CheckPagingValidation(const CalendarFeed* feed, bool* invalid);

  // Calendars (calendar_sync_tasks_calendars.cpp).
  HRESULT UploadNewCalendar(IMAPIFolder* folder, char16_t** calendar_id);
  HRESULT UploadExistingCalendar(IMAPIFolder* folder);
  HRESULT UpdateCalendar(IMAPIFolder* folder, const Calendar* calendar);

  // Appointments (calendar_sync_tasks_upload.cpp).
  HRESULT UploadAllChangesInFolder(IMAPIFolder* folder);
  HRESULT UploadChangesInFolder(IMAPIFolder* folder, const GUID* sync_guid);
  HRESULT CopyMessage(IMAPIFolder* target, IMessage* item);
  HRESULT UploadAndResolveEvent(const char16_t* display_name, IMAPIFolder* folder, const SBinary* entry_id,
                                const GUID* sync_guid);
  HRESULT UploadCalendarEventWithExceptions(IMAPIFolder* folder, IMessage* item, const GUID* sync_guid,
                                            bool* conflict, OwnedPtr<Response>* response);
  HRESULT UploadCalendarEventRetrying(IMAPIFolder* folder, IMessage* master, IMessage* item, CalendarEvent* event,
                                      OwnedPtr<Response>* response);
  HRESULT ShouldRetryUpload(HRESULT result, const Response* response, bool* retry);
  HRESULT TryUploadCalendarEvent(IMAPIFolder* folder, IMessage* master, IMessage* item, CalendarEvent* event,
                                 OwnedPtr<Response>* response);
  HRESULT CreateCalendarEvent(IMAPIFolder* folder, const CalendarEvent* event, OwnedPtr<Response>* response);
  HRESULT UpdateCalendarEvent(IMAPIFolder* folder, IMessage* item, CalendarEvent* event, bool take_from_item,
                              OwnedPtr<Response>* response);

  // Conflicts (calendar_sync_tasks_conflicts.cpp).
  HRESULT GetEventIdFromICalUid(IMAPIFolder* folder, const char16_t* ical_uid, char16_t** event_id);
  HRESULT UpdateEventOnCreateConflict(IMAPIFolder* folder, IMessage* item, const CalendarEvent* event,
                                      OwnedPtr<Response>* response);
  HRESULT ResolveUploadConflict(const char16_t* display_name, IMessage* item, IMAPIFolder* folder,
                                const GUID* sync_guid);

  // Exceptions and deleted occurrences (calendar_sync_tasks_exceptions.cpp).
  // later: an exception or deleted occurrence is left for a later run;
  // first_result and first_response: the first such failure's.
  struct ExceptionOutcome {
    bool conflict = false;
    bool later = false;
    HRESULT first_result = S_OK;
    OwnedPtr<Response> first_response;
    // Keeps the first failure only.
    void Note(HRESULT result, OwnedPtr<Response>* response);
  };
  HRESULT UploadRecurrenceExceptions(IMAPIFolder* folder, IMessage* master, const CalendarEvent* series,
                                     OutlookToVCalEvent* translator, const GUID* sync_guid,
                                     ExceptionOutcome* outcome);
  HRESULT UploadDeletesInRecurringCalendarEvent(IMessage* master, IMAPIFolder* folder, const CalendarEvent* series,
                                                OutlookToVCalEvent* translator, const char16_t* zone,
                                                ExceptionOutcome* outcome);
  HRESULT CreateNewException(IMAPIFolder* folder, IMessage* master, IMessage* item, CalendarEvent* event,
                             OwnedPtr<Response>* response);
  HRESULT TryGetExceptionDetailsFromEvent(IMAPIFolder* folder, IMessage* master, const CalendarEvent* event,
                                          char16_t** instance_id, char16_t** etag, uint32_t* sequence);
  HRESULT HandleInvalidSequenceError(IMessage* item, const CalendarEvent* event, IMAPIFolder* folder);

  // The folder's delete list (calendar_sync_tasks_deletes.cpp).
  HRESULT UploadDeletesInFolder(IMAPIFolder* folder, const GUID* sync_guid);
  HRESULT DeleteCalendarEvent(VCalConnection* events, IMAPIFolder* folder, const char16_t* event_id,
                              const char16_t* value, const GUID* sync_guid);
  HRESULT DeleteMessage(const char16_t* event_id, IMessage* item, IMAPIFolder* folder);
  // Whether the user deleted the downloaded event in Outlook: its id is in
  // the folder's id list, or its global id in the UID list (that deletion
  // then moves to the id list as "id<TAB>global id").
  HRESULT IsEventInDeleteList(const CalendarEvent* event, IMAPIFolder* folder, bool* in_list);
  // The event's Outlook global object id in hex.
  HRESULT GetGlobalIdFromVCalEvent(const CalendarEvent* event, char16_t** global_id);

  // Garbage collection's action on one stale item
  // (calendar_sync_garbage_collection.cpp): deleted when the service no
  // longer has its event (or it was never tied to one), stamped with the
  // pass when it still has, else marked failed unless the helper says leave.
  HRESULT DeleteMessageIfNotInServer(IMessage* item, IMAPIFolder* folder, const GUID* sync_guid, bool* deleted);

 private:
  CalSyncTask();
  ~CalSyncTask() override;

  HRESULT UploadAllFolders(IFolderIterator* folders);
  // The folder's calendar created (or updated) on the service, checked.
  HRESULT SendFolderCalendar(IMAPIFolder* folder, bool update, OwnedPtr<Calendar>* answer);
  // The forbidden notice, at most once per window.
  void NoticeForbidden();
  // The service's sequence into the item, only for a downloading host.
  HRESULT WriteBackSequence(const CalendarEvent* event, IMessage* item);
  HRESULT ReportSeriesFailure(IMAPIFolder* folder, IMessage* item, OutlookToVCalEvent* translator,
                              const GUID* sync_guid, HRESULT result, const Response* response);
  HRESULT FinishUploadedSeries(IMAPIFolder* folder, IMessage* item, OutlookToVCalEvent* translator,
                               const GUID* sync_guid, bool* conflict, OwnedPtr<Response>* response);
  HRESULT CalendarIdOf(IMAPIFolder* folder, CoTaskMemStringW* id);
  HRESULT Sleep(uint32_t milliseconds);
  int64_t Now() const;

  int32_t failed_calendar_list_downloads_ = 0;
  uint32_t forbidden_window_length_ = kForbiddenNoticeWindowSeconds;
  int64_t forbidden_window_start_ = 0;
  CoTaskMemStringW user_email_;
  CoTaskMemStringW last_page_event_id_;
  RefPtr<VCalConnection> events_;
  RefPtr<VCalendarsConnection> calendars_;
  RefPtr<SyncHelper> helper_;
  RefPtr<NamedPropCache> cache_;
  RefPtr<CalendarNamedPropTags> calendar_tags_;
  RefPtr<SyncNamedPropTags> sync_tags_;
  RefPtr<CalSyncController> controller_;
  RefPtr<CalSyncListener> listener_;
  int64_t last_calendar_list_download_ = 0;
  bool calendar_list_must_be_refreshed_ = false;
  bool login_failed_ = false;
  std::function<int64_t()> clock_;
  std::function<HRESULT(uint32_t)> sleeper_;
};
