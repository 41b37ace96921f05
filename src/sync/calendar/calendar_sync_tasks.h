// The calendar sync task: one call of DoWork is one sync cycle that asks the
// controller what to do, uploads the changed calendar folders (each folder's
// calendar, its appointments with their exceptions and deleted occurrences,
// then the folder's delete list) and reports every step to the listener.
// The host is reached only through the sync helper. A controller that
// enables the download gets the download half after the upload: the
// calendar list, then each download folder's changed events page by page.
//
// The source is written only where a downloading host reads it back: the
// service's sequence numbers and the tie of a series left for later are
// written when the controller enables the download; otherwise (the
// migration) the only writes are the helper's marks and the folder tie.
//
// Operations are spread over files by step: calendar_sync_tasks.cpp (task,
// cycle, response checks), _calendars (calendar upload and local calendar
// folders), _upload (appointments), _conflicts (create and update
// conflicts), _exceptions (exceptions and deleted occurrences), _deletes
// (the folder's delete list), _download (folder deletion, purge, paging
// check), _download_cycle (calendar list, folders, pages),
// _download_events and _download_exceptions (downloaded events);
// calendar_sync_garbage_collection.cpp (stale items after a download).
#pragma once

#include <string>

#include <cstdint>
#include <functional>

#include "mapi/objects/mapi_interfaces.h"
#include "mapi_utilities/folder_iterators.h"
#include "platform/guid.h"
#include "platform/hresult.h"
#include "sync/calendar/cal_sync_controller.h"
#include "sync/calendar/cal_sync_listener.h"
#include "sync/calendar/outlook_to_vcal_event.h"
#include "mapi_utilities/sync/sync_helper.h"
#include "mapi_utilities/sync/sync_named_props.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"
#include "utilities/threading/task_base.h"
#include "utilities/core/function_frame.h"
#include "vorlix/calendar/vcal_connection.h"
#include "vorlix/calendar/vcalendars_connection.h"

// Flag: also clear the calendar ids of previously migrated calendars on a
// re-migration.
bool GetForceClearVorlixCalendarIdsOnRemigration();
void SetForceClearVorlixCalendarIdsOnRemigration(bool value);

// Attempts of one upload, and the first back-off wait (doubled each time).
constexpr int kCalUploadAttempts = 9;
constexpr uint32_t kCalUploadFirstWaitMs = 500;
// Length of the window in which only one forbidden notice is sent.
constexpr uint32_t kForbiddenNoticeWindowSeconds = 3600;

class ExceptionAttachmentManager;
class OutlookRecurrencePattern;

// Events handled between two pauses of a downloaded page, and the pause.
constexpr uint32_t kDownloadPauseEvery = 8;
constexpr uint32_t kDownloadPauseMs = 100;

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
  // Asked before each wait between two tries of an event's upload, with the
  // last try's result and the wait's milliseconds: a failure ends the
  // upload with it instead of the wait (the host's bound on waiting for a
  // service that cannot be reached). Unset: every wait is taken.
  void SetRetryWaitCheck(std::function<HRESULT(HRESULT, uint32_t)> check) { retry_wait_check_ = std::move(check); }
  // A monotonic reading in milliseconds that times a calendar's first
  // page request (the task's high-resolution timer by default).
  void SetStopwatch(std::function<int64_t()> stopwatch) { stopwatch_ = std::move(stopwatch); }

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

  // The download (calendar_sync_tasks_download_cycle.cpp). again: a
  // calendar folder was deleted and the folders must be walked afresh.
  HRESULT DownloadChanges(bool* again);
  HRESULT DownloadCalendars();
  HRESULT DownloadCalendar(IMAPIFolder* folder, bool* deleted);
  HRESULT TryDownloadChanges(IMAPIFolder* folder, bool* resync, bool* deleted);
  void LogCalendarFeedStats(const CalendarFeed* feed);

  // Downloaded events (calendar_sync_tasks_download_events.cpp).
  HRESULT HandleEvents(const char16_t* folder_name, IMAPIFolder* folder, CalendarFeed* page, bool read_only,
                       const GUID* sync_guid);
  HRESULT HandleCalendarEvent(const char16_t* folder_name, CalendarEvent* event, IMAPIFolder* folder,
                              const char16_t* zone, const GUID* sync_guid, bool* failed);
  HRESULT FindExistingMessage(const CalendarEvent* event, IMAPIFolder* folder, IMessage** item);
  HRESULT HandleCalendarEventWithExistingMessage(const char16_t* folder_name, IMessage* item, CalendarEvent* event,
                                                 IMAPIFolder* folder, const char16_t* zone, const GUID* sync_guid,
                                                 bool* failed);
  HRESULT HandleCalendarSingleInstance(const CalendarEvent* event, IMessage* item, IMAPIFolder* folder,
                                       const char16_t* zone, const GUID* sync_guid);
  HRESULT IsCalendarEventCanceledOrDeclined(const char16_t* calendar_id, const CalendarEvent* event, bool* removed);
  HRESULT CreateNewCalendarMessage(const CalendarEvent* event, IMAPIFolder* folder, const char16_t* zone,
                                   const GUID* sync_guid);
  HRESULT UpdateExistingCalendarMessage(IMAPIFolder* folder, const CalendarEvent* event, IMessage* item,
                                        const char16_t* zone, const GUID* sync_guid);
  HRESULT HandleCalendarRecurrence(const CalendarEvent* event, IMessage* item, IMAPIFolder* folder,
                                   const char16_t* zone, const GUID* sync_guid, IMessage** master, bool* changed);
  HRESULT HandleCalendarCompositeRecurrence(const CalendarEvent* event, IMessage* item, IMAPIFolder* folder,
                                            const char16_t* zone, const GUID* sync_guid);

  // Downloaded exceptions (calendar_sync_tasks_download_exceptions.cpp).
  HRESULT HandleCalendarException(const CalendarEvent* event, IMessage* item, IMAPIFolder* folder,
                                  const char16_t* zone, const GUID* sync_guid);
  // Does not save the master.
  HRESULT HandleCalendarExceptions(IMAPIFolder* folder, const CalendarEvent* const* exceptions, uint32_t count,
                                   IMessage* master, const GUID* sync_guid, bool* changed);
  HRESULT CreateOrUpdateCalendarException(IMAPIFolder* folder, OutlookRecurrencePattern* pattern,
                                          const CalendarEvent* event, IMessage* master,
                                          ExceptionAttachmentManager* manager, const char16_t* zone,
                                          const GUID* sync_guid, bool* changed);
  HRESULT DeleteOrphans(const CalendarEvent* const* exceptions, uint32_t count, IMAPIFolder* folder,
                        const char16_t* zone);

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
  // The local folder of a service calendar: found and updated (or deleted
  // when not to be synced), else created when to be synced.
  HRESULT UpdateCalendarFolder(bool to_sync, const Calendar* calendar);
  HRESULT CreateCalendarFolder(IMAPIFolder* parent, const char16_t* title, const char16_t* calendar_id,
                               IMAPIFolder** folder);

  // Appointments (calendar_sync_tasks_upload.cpp).
  HRESULT UploadAllChangesInFolder(IMAPIFolder* folder);
  HRESULT UploadChangesInFolder(IMAPIFolder* folder, const GUID* sync_guid);
  // A folder none of whose appointments could be tried (its calendar was
  // not made): each is reported failed with the calendar's error, inside the
  // folder's own start and end; none is marked, so a later run tries them.
  HRESULT ReportFolderNotUploaded(IMAPIFolder* folder, HRESULT result);
  // A folder the upload did not reach because a refused account or the
  // network ended it (`ended`): each of its appointments to upload is
  // reported not reached, inside the folder's own start and end. Read-only
  // calendars and copy mode upload nothing and report nothing.
  HRESULT ReportFolderNotReached(IMAPIFolder* folder, HRESULT ended);
  // Every item the iterator has after its current one, each told to the
  // listener as not reached by the end `ended`.
  HRESULT ReportItemsNotReached(IMAPIFolder* folder, IMessageIterator* items, HRESULT ended);
  HRESULT CopyMessage(IMAPIFolder* target, IMessage* item);
  // The item of the contents row (entry id first); an item that cannot be
  // opened or read before its upload starts is told to the listener as
  // unreadable, with its row.
  HRESULT UploadAndResolveEvent(const char16_t* display_name, IMAPIFolder* folder, const SRow& row,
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
  // Whether an earlier attempt sent this item's create, or created its series
  // and left some of its occurrences undone, without completing the item: an
  // event of the item's iCalUID on the service is then the item's own to
  // adopt. The item keeps such marks in named properties of its own.
  bool CreatedByAnEarlierAttempt(IMessage* item);
  // A migration run killed after it recorded an item migrated and before it
  // stamped the item leaves the item unstamped with its create noted: the
  // next run would send it again, meet its own event and record it a second
  // time. When the host holds such a record, the item is stamped from the
  // service's series instead and leaves this run's counts; finished says so.
  // Nothing is done (finished false) for any other item or when the service
  // lists no series of the item's iCalUID.
  HRESULT FinishEventRecordedEarlier(IMAPIFolder* folder, IMessage* item, const GUID* sync_guid, bool* finished);
  // Writes (and saves) on the item, before its create is sent, the calendar
  // it goes to: a run stopped between the service's create and the item's
  // stamp leaves the event there, and the next run's create conflicts with it.
  HRESULT NoteCreateSent(IMessage* item, const char16_t* calendar_id);
  // Writes (and saves) the unfinished series' id and its done deletes on the
  // item.
  HRESULT KeepUnfinishedSeries(IMessage* item, const char16_t* series_id, const std::u16string& deleted);
  // Takes every mark of earlier attempts off the item, unsaved: the save of
  // the item's stamp removes them with it, so that no stop in between leaves
  // the item neither marked nor stamped.
  HRESULT ForgetEarlierAttempts(IMessage* item);

  // Exceptions and deleted occurrences (calendar_sync_tasks_exceptions.cpp).
  // later: an exception or deleted occurrence is left for a later run;
  // first_result and first_response: the first such failure's.
  struct ExceptionOutcome {
    bool conflict = false;
    bool later = false;
    HRESULT first_result = S_OK;
    OwnedPtr<Response> first_response;
    // The instance ids (each followed by a tab) of the deleted occurrences
    // deleted on the service, by this attempt or an earlier one.
    std::u16string deleted;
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

  // The folders in turn; a refused account or the network ends the walk,
  // and the folders after the one it ended in are reported not reached.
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
  // Now as a UTC time, from the injected clock when there is one.
  HRESULT CurrentUtc(DateTime* now) const;
  int64_t StopwatchMilliseconds();

  // Download steps.
  HRESULT DownloadAllFolders(bool* again);
  HRESULT FetchPage(bool first, const char16_t* calendar_id, const char16_t* updated_min,
                    VCalConnection::IterationData* paging, OwnedPtr<Response>* response, bool* more);
  // The response checked (the session id kept) and parsed into a page.
  HRESULT ReadPage(IMAPIFolder* folder, const Response* response, OwnedPtr<CalendarFeed>* page);
  // Removed: cancelled, declined by the calendar's owner, or pruned by the
  // controller (a failing question keeps the event).
  HRESULT IsEventRemoved(const char16_t* calendar_id, const CalendarEvent* event, const char16_t* zone,
                         bool* removed);
  // How a downloaded version compares with an item: nothing to do when the
  // item is unchanged with the event's etag from this pass, or when the
  // event is older than what the item holds.
  struct VersionCheck {
    bool changed_locally = false;
    bool server_wins = false;  // the helper's second answer: no winner question
    int comparison = 0;        // 0 same etag, 1 event older, 2 newer
    bool same_pass = false;
    bool nothing_to_do = false;
  };
  HRESULT CheckDownloadedVersion(IMessage* item, const CalendarEvent* event, const GUID* sync_guid,
                                 VersionCheck* check);
  HRESULT SettleWinner(const char16_t* calendar_id, IMessage* master, IMessage* item, const CalendarEvent* event,
                       const VersionCheck& check, int32_t* winner);
  // A written series' attachment flag and reminder signal time, then its
  // tie to the event (saved).
  HRESULT StampMaster(IMessage* master, bool dismissed, bool master_changed, const CalendarEvent* event,
                      const GUID* sync_guid);
  void TraceMissedOccurrence(const OutlookRecurrencePattern* pattern, const CalendarEvent* event);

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
  std::function<HRESULT(HRESULT, uint32_t)> retry_wait_check_;
  std::function<int64_t()> stopwatch_;
  PerfTimer perf_timer_;
};

// The item's properties (in the system's own set) of a series an earlier
// attempt created and left unfinished: the series' id, and the instance ids
// of its deleted occurrences already deleted on the service, each followed
// by a tab; and of a create an earlier attempt sent: the calendar's id.
inline constexpr char16_t kMigratedSeriesIdName[] = u"PR_MIGRATED_SERIES_ID";
inline constexpr char16_t kMigratedSeriesDeletesName[] = u"PR_MIGRATED_SERIES_DELETES";
inline constexpr char16_t kMigratedCreateSentName[] = u"PR_MIGRATED_CREATE_SENT";
HRESULT MigratedSeriesTag(IMessage* item, const char16_t* name, ULONG* tag);
