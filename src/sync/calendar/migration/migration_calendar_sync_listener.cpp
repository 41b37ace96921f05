/*
 * Turns the callbacks of a calendar upload into records of its progress and outcome, kept by the
 * shared recorder_. Most methods check their pointers and hand the event on, returning the result
 * of the recording and not that of the upload. CreateInstance must have initialized the recorder
 * before any callback arrives. Callbacks nest as run, folder and item, and several recorder calls
 * name no folder or item, so they rely on the start calls that came before. The one decision made
 * here is whether a failed upload is permanent, while fatal service errors go to
 * ReportFatalUploadError instead of the recorder.
 */
#include "sync/calendar/migration/migration_calendar_sync_listener.h"

#include <new>

#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

// The values are matched to the fields of SyncUploadKind by position, so a field added or moved
// there must be added or moved here too; swapped integers would still compile. The placeholders
// also fix the order and type of the arguments: with 3, 10, Work and 0x80004005 the failure text
// reads "Fail: Migrating 3 / 10 messages from folder Work, Error:80004005".
const SyncUploadKind kCalendarUpload = {
    TRACE_CAT_CALENDAR,
    "MigrationCalendarSyncListener::FolderUploadStarting",
    "MigrationCalendarSyncListener::FolderUploadEnding",
    u"Migrating %d events from Folder %s",
    u"Success: Completed Calendar upload of folder %s.",
    u"Fail: Migrating %d / %d messages from folder %s, Error:%08x",
    u"calendar item",
    u"calendar folder",
    1,
    18,
    19,
    8,
    9,
    2,
    3,
};

}  // namespace

// Only the calendar texts and codes are set here; the recorder still lacks its status, database
// listener and notifier until CreateInstance calls Init.
MigrationCalendarSyncListener::MigrationCalendarSyncListener() : recorder_(kCalendarUpload) {}

// db_listener is the one input that may be null: it is passed to Init unchecked. On success the
// caller receives the reference that Detach gives up and must release it.
HRESULT MigrationCalendarSyncListener::CreateInstance(MigrationStoreStatus* store_status,
                                                      MigrationDbListener* db_listener, EventNotifier* notifier,
                                                      MigrationCalendarSyncListener** out) {
  FRAME_BEGIN("MigrationCalendarSyncListener::CreateInstance", TRACE_CAT_CALENDAR);
  // Cleared before the arguments are checked, so a rejected call still leaves null and not a stale
  // pointer. The test is needed because out itself has not been checked yet.
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(store_status != nullptr && notifier != nullptr && out != nullptr);
  // The nothrow form yields null instead of throwing, which the next line turns into
  // E_OUTOFMEMORY; no exception crosses this HRESULT interface.
  RefPtr<MigrationCalendarSyncListener> created(new (std::nothrow) MigrationCalendarSyncListener());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  created->recorder_.Init(store_status, store_status->calendar_status(), db_listener, notifier);
  *out = created.Detach();
  FRAME_RETURN();
}

// Meant for failures only: VDSTATUS_OK with a successful result would fall through to the default
// and count as permanent. False keeps the item open for a later run.
bool MigrationCalendarSyncListener::IsPermanentUploadFailure(VDSTATUS status, HRESULT result) {
  if (status == VDSTATUS_OK && FAILED(result)) {
    // The service accepted the request the response belongs to (a series
    // whose exceptions then failed): the failure's own status decides, and
    // one without a status (a local failure) leaves the item to a later run.
    VDSTATUS named = VDSTATUS_OK;
    if (FAILED(VDataStatusHelper::HresultToVDataStatus(result, &named))) return false;
    // From here both sources share one switch. For example, an accepted series whose exception
    // failed with a result that maps to VDSTATUS_SERVICE_UNAVAIL is not permanent, although the
    // response itself said OK.
    status = named;
  }
  // The listed statuses concern access, timing or the state of the service, which can change while
  // the item stays the same. Any status not listed is permanent, so a new passing condition must
  // be added here or its items will be given up.
  switch (status) {
    case VDSTATUS_NOT_FOUND:
    case VDSTATUS_DENIED:
    case VDSTATUS_FORBIDDEN:
    case VDSTATUS_REQUEST_TIMEOUT:
    case VDSTATUS_SERVER_ERROR:
    case VDSTATUS_INTERNAL_SERVER_ERROR:
    case VDSTATUS_SERVICE_UNAVAIL:
      return false;
    default:
      return true;
  }
}

// The iterator is only checked for null and never advanced, so the caller can still walk it from
// the start.
HRESULT MigrationCalendarSyncListener::UploadStarting(IFolderIterator* folders) {
  FRAME_BEGIN("MigrationCalendarSyncListener::UploadStarting", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(folders != nullptr);
  FRAME_CHECK_HR(recorder_.UploadStarting());
  FRAME_RETURN();
}

HRESULT MigrationCalendarSyncListener::UploadEnding(HRESULT result) {
  FRAME_BEGIN("MigrationCalendarSyncListener::UploadEnding", TRACE_CAT_CALENDAR);
  FRAME_CHECK_HR(recorder_.UploadEnding(result));
  FRAME_RETURN();
}

HRESULT MigrationCalendarSyncListener::FolderUploadStarting(IMAPIFolder* folder, IMessageIterator* items) {
  return recorder_.FolderStarting(folder, items);
}

// The recorder is not told which folder ends, so each folder must be ended before the next one
// starts.
HRESULT MigrationCalendarSyncListener::FolderUploadEnding(IMAPIFolder* folder, HRESULT result) {
  if (folder == nullptr) return E_INVALIDARG;
  return recorder_.FolderEnding(result);
}

HRESULT MigrationCalendarSyncListener::MainEventProcessingStarted(IMessage* item) {
  FRAME_BEGIN("MigrationCalendarSyncListener::MainEventProcessingStarted", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(item != nullptr);
  FRAME_CHECK_HR(recorder_.ProcessingStarted(item));
  FRAME_RETURN();
}

HRESULT MigrationCalendarSyncListener::MainEventUploadTranslationError(IMAPIFolder* folder, IMessage* item,
                                                                       HRESULT result) {
  FRAME_BEGIN("MigrationCalendarSyncListener::MainEventUploadTranslationError", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(folder != nullptr && item != nullptr);
  FRAME_CHECK_HR(recorder_.TranslationError(item, result));
  FRAME_RETURN();
}

// Neither argument is used or checked, so null is accepted for both.
HRESULT MigrationCalendarSyncListener::MainEventUploadSkipped(IMAPIFolder*, IMessage*) {
  FRAME_BEGIN("MigrationCalendarSyncListener::MainEventUploadSkipped", TRACE_CAT_CALENDAR);
  FRAME_CHECK_HR(recorder_.Skipped());
  FRAME_RETURN();
}

HRESULT MigrationCalendarSyncListener::MainEventRecordedEarlier(IMessage* item, bool* recorded) {
  FRAME_BEGIN("MigrationCalendarSyncListener::MainEventRecordedEarlier", TRACE_CAT_CALENDAR);
  FRAME_CHECK_HR(recorder_.RecordedEarlier(item, recorded));
  FRAME_RETURN();
}

HRESULT MigrationCalendarSyncListener::MainEventFinishedEarlier(IMessage* item) {
  FRAME_BEGIN("MigrationCalendarSyncListener::MainEventFinishedEarlier", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(item != nullptr);
  FRAME_CHECK_HR(recorder_.LeaveOut());
  FRAME_RETURN();
}

HRESULT MigrationCalendarSyncListener::MainEventUploadSuccess(IMAPIFolder* folder, IMessage* item,
                                                              OutlookToVCalEvent*, const CalResponse*) {
  FRAME_BEGIN("MigrationCalendarSyncListener::MainEventUploadSuccess", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(folder != nullptr && item != nullptr);
  // The recorder gets no item here, so the success belongs to the item last given to
  // ProcessingStarted; reporting items out of order would credit the wrong one.
  FRAME_CHECK_HR(recorder_.UploadSuccess());
  FRAME_RETURN();
}

HRESULT MigrationCalendarSyncListener::MainEventUploadFailure(IMAPIFolder* folder, IMessage* item,
                                                              OutlookToVCalEvent*, HRESULT result,
                                                              const CalResponse* response) {
  FRAME_BEGIN("MigrationCalendarSyncListener::MainEventUploadFailure", TRACE_CAT_CALENDAR);
  // The response is required even for a local failure, because its status and body are read below.
  // The body is lent through get() and stays owned by the response.
  FRAME_CHECK_ARG(folder != nullptr && item != nullptr && response != nullptr);
  const VDSTATUS status = response->request_status;
  FRAME_CHECK_HR(recorder_.UploadFailure(item, result, status, response->response_body.get(),
                                         IsPermanentUploadFailure(status, result)));
  FRAME_RETURN();
}

HRESULT MigrationCalendarSyncListener::MainEventNotReached(IMAPIFolder* folder, IMessage* item, HRESULT ended) {
  FRAME_BEGIN("MigrationCalendarSyncListener::MainEventNotReached", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(folder != nullptr && item != nullptr);
  FRAME_CHECK_HR(recorder_.NotReached(item, ended));
  FRAME_RETURN();
}

HRESULT MigrationCalendarSyncListener::MainEventCopySuccess(IMessage* item) {
  FRAME_BEGIN("MigrationCalendarSyncListener::MainEventCopySuccess", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(item != nullptr);
  FRAME_CHECK_HR(recorder_.CopySuccess());
  FRAME_RETURN();
}

HRESULT MigrationCalendarSyncListener::MainEventCopyFailure(IMessage* item, HRESULT result) {
  FRAME_BEGIN("MigrationCalendarSyncListener::MainEventCopyFailure", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(item != nullptr);
  FRAME_CHECK_HR(recorder_.CopyFailure(item, result));
  FRAME_RETURN();
}

HRESULT MigrationCalendarSyncListener::GetForwardedMeetingRequestFolder(IMAPIFolder** folder) {
  if (folder != nullptr) *folder = nullptr;
  // S_FALSE passes SUCCEEDED(), so a caller must test for S_FALSE or a null folder before using
  // the output.
  return S_FALSE;
}

HRESULT MigrationCalendarSyncListener::FatalUploadError(const CalResponse* response, const char16_t* user) {
  FRAME_BEGIN("MigrationCalendarSyncListener::FatalUploadError", TRACE_CAT_CALENDAR);
  // An empty user name is refused as well as a null one; the order of the tests keeps user[0] from
  // being read through null.
  FRAME_CHECK_ARG(response != nullptr && user != nullptr && user[0] != u'\0');
  FRAME_CHECK_HR(ReportFatalUploadError("MigrationCalendarSyncListener::FatalUploadError", TRACE_CAT_CALENDAR,
                                        response->response_body.get(), response->auth_status,
                                        response->request_status, user, true));
  FRAME_RETURN();
}

// Takes the table row in place of a message, so an item that could not be opened can still be
// recorded from its row.
HRESULT MigrationCalendarSyncListener::MainEventUnreadable(IMAPIFolder* folder, const SRow& row, HRESULT result) {
  FRAME_BEGIN("MigrationCalendarSyncListener::MainEventUnreadable", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_HR(recorder_.Unreadable(row, result));
  FRAME_RETURN();
}

HRESULT MigrationCalendarSyncListener::CalendarRootUnreadable(HRESULT result) {
  FRAME_BEGIN("MigrationCalendarSyncListener::CalendarRootUnreadable", TRACE_CAT_CALENDAR);
  // Stored before the recorder is called, so the failure is remembered even if recording it fails.
  // A success code leaves an earlier failure in place, while a later failure replaces it.
  if (FAILED(result)) root_failure_ = result;
  FRAME_CHECK_HR(recorder_.RootUnreadable(result));
  FRAME_RETURN();
}
