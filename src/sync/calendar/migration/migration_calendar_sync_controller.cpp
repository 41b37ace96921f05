/*
 * Steers a one-way upload of a store's calendars: it chooses the folders and events to send, turns
 * upload results into action flags and keeps the migration's marks on the folders. Events are
 * picked by this migration's GUID and the date range, so a repeated run can pass over items
 * already stamped. Event results and failed cycles are judged with the same table of retryable
 * statuses. The download side of the interface answers with E_NOTIMPL. When an id mapping table is
 * set, it replaces the addresses of recipients and attendees.
 */
#include "sync/calendar/migration/migration_calendar_sync_controller.h"

#include <new>
#include <string_view>
#include <vector>

#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "sync/calendar/migration/folder_kind_filter.h"
#include "sync/calendar/migration/unhandled_items.h"
#include "sync/calendar/migration_sync_helper.h"
#include "sync/calendar/exception_attachment_manager.h"
#include "mapi_utilities/sync/sync_defines.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/tracer.h"
#include "vorlix/http/http_client.h"
#include "vorlix/calendar/vcalendar_data.h"

namespace {

constexpr char16_t kAppointmentClass[] = u"IPM.Appointment";
// The last second of a day after its midnight.
constexpr uint32_t kEndOfDaySeconds = 86399;

HRESULT SetDate(DateTime* value, uint16_t year, uint16_t month, uint16_t day) {
  SYSTEMTIME fields{};
  fields.wYear = year;
  fields.wMonth = month;
  fields.wDay = day;
  return value->SetSYSTEMTIME(fields);
}

// The bound, or the default date when it is unset, cut to its midnight.
HRESULT RangeBound(const DateTime* bound, uint16_t year, uint16_t month, uint16_t day, DateTime* out) {
  HRESULT hr = bound != nullptr && !bound->unset() ? out->SetDateTime(bound) : SetDate(out, year, month, day);
  if (SUCCEEDED(hr)) hr = out->ResetToMidnight();
  return hr;
}

// Status of a response, or a value no table holds without a response.
VDSTATUS StatusOf(const CalResponse* response) { return response != nullptr ? response->request_status : 15; }

// A text member of the event given a new value.
HRESULT ReplaceText(CountedStringW* member, const char16_t* text) {
  // The old text is freed first, so text must not point into member itself.
  member->Free();
  return SetStringMember(member, text);
}

// The outputs are cleared before the arguments are checked, so a null folder still leaves them
// false and null. A null found or text is refused, which lets GetCalendarId read *found after a
// success.
HRESULT OptionalText(IMAPIFolder* folder, ULONG tag, bool* found, char16_t** text) {
  if (found != nullptr) *found = false;
  if (text != nullptr) *text = nullptr;
  if (folder == nullptr || found == nullptr || text == nullptr) return E_INVALIDARG;
  return GetPropertyString(folder, tag, found, text);
}

}  // namespace

// Takes the store's display name, or the fallback when that name is missing or empty. With
// neither, the call still succeeds but *found is false, and ConfigureCalendarForUpload then writes
// no prefix.
HRESULT GetCalPrefix(IMsgStore* store, const char16_t* fallback, bool* found, char16_t** prefix) {
  FRAME_BEGIN("GetCalPrefix", TRACE_CAT_CALENDAR);
  if (found != nullptr) *found = false;
  if (prefix != nullptr) *prefix = nullptr;
  FRAME_CHECK_ARG(store != nullptr && found != nullptr && prefix != nullptr);
  bool named = false;
  CoTaskMemStringW name;
  FRAME_CHECK_HR(GetPropertyString(store, PR_DISPLAY_NAME_W, &named, name.Receive()));
  if (!named || IsEmpty(name.get())) FRAME_CHECK_HR(name.Assign(fallback != nullptr ? fallback : u""));
  *found = !IsEmpty(name.get());
  *prefix = name.Detach();
  // The frame holds the code of the last check, so this keeps a helper's other success codes out
  // of the result.
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// The domain and GUID are copied, but range_start and range_end are kept as bare pointers and must
// outlive the controller. The session and the fallback prefix are optional; without a session
// TryGetRecipientEmailAndDisplayName fails. Until the last step has succeeded the object belongs
// to created, so a failure releases it and leaves *out null.
HRESULT MigrationCalendarSyncController::CreateInstance(const char16_t* fallback_prefix, IMsgStore* store,
                                                        NamedPropCache* cache, const char16_t* domain,
                                                        const GUID* migration_guid, IAddrBook* session,
                                                        bool copy_mode, bool calendar_fan_out, bool remigration,
                                                        const DateTime* range_start, const DateTime* range_end,
                                                        MigrationCalendarSyncController** out) {
  FRAME_BEGIN("MigrationCalendarSyncController::CreateInstance", TRACE_CAT_CALENDAR);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(store != nullptr && cache != nullptr && !IsEmpty(domain) && migration_guid != nullptr &&
                  out != nullptr);
  RefPtr<MigrationCalendarSyncController> created(new (std::nothrow) MigrationCalendarSyncController());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  created->store_.Assign(store);
  created->cache_.Assign(cache);
  created->session_.Assign(session);
  FRAME_CHECK_HR(cache->GetSyncNamedPropTags(created->tags_.Receive()));
  FRAME_CHECK_HR(created->domain_.Assign(domain));
  created->migration_guid_ = *migration_guid;
  FRAME_CHECK_HR(ExchangeAddressCache::CreateInstance(created->address_cache_.Receive()));
  created->copy_mode_ = copy_mode;
  created->calendar_fan_out_ = calendar_fan_out;
  created->remigration_ = remigration;
  created->range_start_ = range_start;
  created->range_end_ = range_end;
  if (!IsEmpty(fallback_prefix)) FRAME_CHECK_HR(created->fallback_prefix_.Assign(fallback_prefix));
  FRAME_CHECK_HR(MapiMigrationStore::CreateInstance(store, created->migration_store_.Receive()));
  *out = created.Detach();
  FRAME_RETURN();
}

// Adds the id mapping table to the controller that the other overload makes. The table is kept by
// pointer and must outlive the controller; null turns mapping off for recipients and attendees. It
// is set only after the inner call has succeeded, because *out is null otherwise.
HRESULT MigrationCalendarSyncController::CreateInstance(const char16_t* fallback_prefix, IMsgStore* store,
                                                        NamedPropCache* cache, const char16_t* domain,
                                                        const GUID* migration_guid, IAddrBook* session,
                                                        bool copy_mode, bool calendar_fan_out, bool remigration,
                                                        const IdMappingTable* id_mapping,
                                                        const DateTime* range_start, const DateTime* range_end,
                                                        MigrationCalendarSyncController** out) {
  FRAME_BEGIN("MigrationCalendarSyncController::CreateInstance", TRACE_CAT_CALENDAR);
  FRAME_CHECK_HR(CreateInstance(fallback_prefix, store, cache, domain, migration_guid, session, copy_mode,
                                calendar_fan_out, remigration, range_start, range_end, out));
  (*out)->id_mapping_ = id_mapping;
  FRAME_RETURN();
}

HRESULT MigrationCalendarSyncController::GetRootCalendarFolder(IMAPIFolder** folder) {
  FRAME_BEGIN("MigrationCalendarSyncController::GetRootCalendarFolder", TRACE_CAT_CALENDAR);
  if (folder != nullptr) *folder = nullptr;
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_HR(GetRootFolderForType(store_.get(), PR_IPM_APPOINTMENT_ENTRYID, folder));
  FRAME_RETURN();
}

// Nothing is downloaded in a migration, so the output is cleared and the call refused; the other
// download methods below do the same.
HRESULT MigrationCalendarSyncController::GetDownloadFolders(IFolderIterator** folders) {
  if (folders != nullptr) *folders = nullptr;
  return E_NOTIMPL;
}

HRESULT MigrationCalendarSyncController::ConfigureCalendarForDownload(IMAPIFolder*, GUID* guid) {
  if (guid != nullptr) *guid = GUID{};
  return E_NOTIMPL;
}

HRESULT MigrationCalendarSyncController::GetCalendarDownloadAction(IMAPIFolder*, const CalResponse*,
                                                                   uint32_t* action) {
  if (action == nullptr) return E_INVALIDARG;
  *action = 0;
  return E_NOTIMPL;
}

HRESULT MigrationCalendarSyncController::IsReadOnlyCalendar(IMAPIFolder* folder, bool* read_only) {
  if (read_only != nullptr) *read_only = false;
  return folder != nullptr && read_only != nullptr ? S_OK : E_INVALIDARG;
}

HRESULT MigrationCalendarSyncController::GetUploadFolders(IFolderIterator** folders) {
  FRAME_BEGIN("MigrationCalendarSyncController::GetUploadFolders", TRACE_CAT_CALENDAR);
  if (folders != nullptr) *folders = nullptr;
  FRAME_CHECK_ARG(folders != nullptr);
  RefPtr<CalendarFolderFilter> filter;
  FRAME_CHECK_HR(CalendarFolderFilter::CreateInstance(filter.Receive()));
  FRAME_CHECK_HR(CreateFilteredSubtreeIterator(store_.get(), filter.get(), folders));
  FRAME_RETURN();
}

HRESULT MigrationCalendarSyncController::GetCalendarsDeleteList(SPropValue** list) {
  return list != nullptr ? S_OK : E_INVALIDARG;
}

HRESULT MigrationCalendarSyncController::GetEventIdDeleteList(IMAPIFolder* folder, SPropValue** list) {
  return folder != nullptr && list != nullptr ? S_OK : E_INVALIDARG;
}

// Marks the folder for this migration once: a folder that already carries the migration's GUID is
// left as it is, while one with no GUID or a different one gets the prefix and the GUID anew.
HRESULT MigrationCalendarSyncController::ConfigureCalendarForUpload(IMAPIFolder* folder, GUID* guid) {
  FRAME_BEGIN("MigrationCalendarSyncController::ConfigureCalendarForUpload", TRACE_CAT_CALENDAR);
  if (guid != nullptr) *guid = GUID{};
  FRAME_CHECK_ARG(folder != nullptr && guid != nullptr);
  bool found = false;
  GUID current{};
  FRAME_CHECK_HR(GetPropertyGuid(folder, PR_CAL_MIGRATION_GUID, &found, &current));
  if (!found || !(current == migration_guid_)) {
    bool has_prefix = false;
    CoTaskMemStringW prefix;
    FRAME_CHECK_HR(GetCalPrefix(store_.get(), fallback_prefix_.get(), &has_prefix, prefix.Receive()));
    if (has_prefix) FRAME_CHECK_HR(SetPropertyString(folder, PR_CAL_MIGRATION_PREFIX, prefix.get()));
    // Written last because the test above relies on it: if the prefix cannot be written, the
    // folder does not get this GUID and the next call tries again.
    FRAME_CHECK_HR(SetPropertyGuid(folder, PR_CAL_MIGRATION_GUID, &migration_guid_));
  }
  *guid = migration_guid_;
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Builds an overlap test, not containment: an item qualifies when it starts by the end of the last
// day and ends at or after midnight of the first. For a range of 1 to 31 March, first is 1 March
// 00:00:00 and last is 31 March 23:59:59, so an event from 28 February 22:00 to 1 March 01:00 is
// taken. When neither bound is set, *condition stays null and no date filter applies.
HRESULT MigrationCalendarSyncController::DateRangeCondition(RestrictionTree* tree, SRestriction** condition) {
  *condition = nullptr;
  const bool start_set = range_start_ != nullptr && !range_start_->unset();
  const bool end_set = range_end_ != nullptr && !range_end_->unset();
  if (!start_set && !end_set) return S_OK;
  RefPtr<CalendarNamedPropTags> calendar;
  DateTime start;
  DateTime end;
  FILETIME first{};
  FILETIME last{};
  HRESULT hr = cache_->GetCalendarNamedPropTags(calendar.Receive());
  // A range open on one side gets a far default there: 1 January 1970 as the start or 21 December
  // 3012 as the end.
  if (SUCCEEDED(hr)) hr = RangeBound(range_start_, 1970, 1, 1, &start);
  if (SUCCEEDED(hr)) hr = RangeBound(range_end_, 3012, 12, 21, &end);
  // RangeBound cut the end to midnight; 24 * 3600 - 1 = 86399 more seconds reach 23:59:59, so the
  // whole last day counts.
  if (SUCCEEDED(hr)) hr = end.AddSeconds(kEndOfDaySeconds);
  if (SUCCEEDED(hr)) hr = start.GetFILETIME(&first);
  if (SUCCEEDED(hr)) hr = end.GetFILETIME(&last);
  SRestriction* clip_start = nullptr;
  SRestriction* clip_end = nullptr;
  SRestriction* item_start = nullptr;
  SRestriction* item_end = nullptr;
  // An item may match by either of two date pairs: the named clip properties or its start and end
  // dates. Each pair is joined by AND before the OR, so a start from one pair is never combined
  // with an end from the other.
  if (SUCCEEDED(hr)) hr = tree->Time(calendar->PR_APPOINTMENT_CLIP_START, RELOP_LE, &last, &clip_start);
  if (SUCCEEDED(hr)) hr = tree->Time(calendar->PR_APPOINTMENT_CLIP_END, RELOP_GE, &first, &clip_end);
  if (SUCCEEDED(hr)) hr = tree->Time(PR_START_DATE, RELOP_LE, &last, &item_start);
  if (SUCCEEDED(hr)) hr = tree->Time(PR_END_DATE, RELOP_GE, &first, &item_end);
  if (FAILED(hr)) return hr;
  *condition =
      tree->Join(RES_OR, {tree->Join(RES_AND, {clip_start, clip_end}), tree->Join(RES_AND, {item_start, item_end})});
  return S_OK;
}

HRESULT MigrationCalendarSyncController::GetEventsForUpload(IMAPIFolder* folder, IMessageIterator** events) {
  FRAME_BEGIN("MigrationCalendarSyncController::GetEventsForUpload", TRACE_CAT_CALENDAR);
  if (events != nullptr) *events = nullptr;
  FRAME_CHECK_ARG(folder != nullptr && events != nullptr);
  // The search is keyed by the same migration GUID that IsEventUpdatedSinceLastSync tests. The
  // callback captures this, so the controller must be alive whenever it is called.
  FRAME_CHECK_HR(CreateUnhandledItemIterator(
      folder, tags_->PR_MIGRATED_TO, &migration_guid_, {kAppointmentClass},
      [this](RestrictionTree* tree, SRestriction** condition) { return DateRangeCondition(tree, condition); },
      events));
  FRAME_RETURN();
}

HRESULT MigrationCalendarSyncController::DeferUploadingEvent(IMAPIFolder*, IMessage*, bool* defer) {
  if (defer != nullptr) *defer = false;
  return defer != nullptr ? S_OK : E_INVALIDARG;
}

HRESULT MigrationCalendarSyncController::ConflictResolutionAllowed(bool* allowed) {
  if (allowed != nullptr) *allowed = false;
  return allowed != nullptr ? S_OK : E_INVALIDARG;
}

// Serves two decisions: whether GetMainEventUploadAction marks an event unhandled, and whether
// IsRetryableSyncError lets a failed cycle run again. A status added here changes both. Not found,
// denied and forbidden count as retryable, and a caller for whom they are final must test them
// first, as MigrateCalendars does for a resource.
bool MigrationCalendarSyncController::IsRetryableVDataStatus(VDSTATUS status) {
  switch (status) {
    case VDSTATUS_NOT_FOUND:
    case VDSTATUS_DENIED:
    case VDSTATUS_FORBIDDEN:
    case VDSTATUS_REQUEST_TIMEOUT:
    case VDSTATUS_SERVER_ERROR:
    case VDSTATUS_INTERNAL_SERVER_ERROR:
    case VDSTATUS_SERVICE_UNAVAIL:
      return true;
    default:
      return false;
  }
}

// A conflict is not a success: the item is reported and left unmarked (with
// translation of conflicting events on, the upload has already replaced
// that answer by the update's).
HRESULT MigrationCalendarSyncController::GetMainEventUploadAction(HRESULT result, const CalResponse* response,
                                                                  uint32_t* action) {
  FRAME_BEGIN("MigrationCalendarSyncController::GetMainEventUploadAction", TRACE_CAT_CALENDAR);
  if (action != nullptr) *action = 0;
  FRAME_CHECK_ARG(response != nullptr && action != nullptr);
  // The call's own failure is judged first, and the response status only after a success. A
  // network failure is reported without the unhandled mark; any other failure gets both flags.
  // Among answered requests, service unavailable gives both flags, while a conflict or a status
  // outside the retryable table is only reported.
  if (FAILED(result)) {
    *action = IsNetworkError(result) ? kCalActionReport : kCalActionReport | kCalActionMarkUnhandled;
  } else if (response->request_status == VDSTATUS_OK) {
    *action = 0;
  } else if (response->request_status == VDSTATUS_CONFLICT) {
    *action = kCalActionReport;
  } else {
    *action = IsRetryableVDataStatus(response->request_status) ? kCalActionReport | kCalActionMarkUnhandled
                                                                : kCalActionReport;
  }
  FRAME_RETURN();
}

// The login failure and the denied status mean the account is gone: the
// cycle ends for good and is not run again.
bool MigrationCalendarSyncController::IsRetryableSyncError(HRESULT hr) {
  if (IsAuthorizationError(hr)) return false;
  VDSTATUS status = VDSTATUS_OK;
  // A failure with no service status behind it is not retryable by this rule; MigrateCalendars
  // asks IsRetryableStepResult about such results as well.
  if (FAILED(VDataStatusHelper::HresultToVDataStatus(hr, &status))) return false;
  return IsRetryableVDataStatus(status);
}

// A deleted occurrence is done when the delete succeeded or the occurrence
// is already gone; anything else is reported and the series stays for later.
HRESULT MigrationCalendarSyncController::GetExceptionEventDeleteAction(IMAPIFolder* folder, IMessage* master,
                                                                       const CalendarEvent* series,
                                                                       OutlookToVCalEvent* translator, uint32_t,
                                                                       HRESULT result, const CalResponse* response,
                                                                       uint32_t* action) {
  FRAME_BEGIN("MigrationCalendarSyncController::GetExceptionEventDeleteAction", TRACE_CAT_CALENDAR);
  if (action != nullptr) *action = 0;
  FRAME_CHECK_ARG(folder != nullptr && master != nullptr && series != nullptr && translator != nullptr &&
                  action != nullptr);
  // The response may be null here, unlike for a main event. StatusOf then gives 15, which does not
  // count as gone, so the delete is reported.
  const VDSTATUS status = StatusOf(response);
  const bool gone = status == VDSTATUS_OK || status == VDSTATUS_NOT_FOUND || status == VDSTATUS_RESYNC_ALL;
  *action = SUCCEEDED(result) && gone ? 0 : kCalActionReport;
  FRAME_RETURN();
}

// An exception is done only when its upload succeeded with OK.
HRESULT MigrationCalendarSyncController::GetExceptionEventUploadAction(HRESULT result, const CalResponse* response,
                                                                       uint32_t* action) {
  FRAME_BEGIN("MigrationCalendarSyncController::GetExceptionEventUploadAction", TRACE_CAT_CALENDAR);
  if (action != nullptr) *action = 0;
  // Only action is required: a null response counts as not OK and sets both flags. Unlike for a
  // main event, conflicts and network failures are marked unhandled too.
  FRAME_CHECK_ARG(action != nullptr);
  *action = SUCCEEDED(result) && StatusOf(response) == VDSTATUS_OK ? 0 : kCalActionReport | kCalActionMarkUnhandled;
  FRAME_RETURN();
}

HRESULT MigrationCalendarSyncController::ShouldPruneVCalEvent(const CalendarEvent*, const char16_t*, bool* prune) {
  if (prune != nullptr) *prune = false;
  return prune != nullptr ? S_OK : E_INVALIDARG;
}

HRESULT MigrationCalendarSyncController::GetFolderSyncInfo(IMAPIFolder*, bool* found, char16_t** updated_min) {
  if (found != nullptr) *found = false;
  if (updated_min != nullptr) *updated_min = nullptr;
  return E_NOTIMPL;
}

HRESULT MigrationCalendarSyncController::IsFolderUpdatedSinceLastSync(IMAPIFolder* folder, bool* updated,
                                                                      bool* second) {
  FRAME_BEGIN("MigrationCalendarSyncController::IsFolderUpdatedSinceLastSync", TRACE_CAT_CALENDAR);
  if (updated != nullptr) *updated = false;
  if (second != nullptr) *second = false;
  FRAME_CHECK_ARG(folder != nullptr && updated != nullptr && second != nullptr);
  bool found = false;
  bool value = false;
  // A missing property counts as updated, so a folder that InitializeCalendarFolder has not yet
  // set to false is taken up; once the property exists, only a stored true does that.
  FRAME_CHECK_HR(GetPropertyBool(folder, PR_CAL_FOLDER_UPDATED, &found, &value));
  *updated = !found || value;
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT MigrationCalendarSyncController::IsEventUpdatedSinceLastSync(IMessage* item, bool* updated, bool* second,
                                                                     bool* third) {
  FRAME_BEGIN("MigrationCalendarSyncController::IsEventUpdatedSinceLastSync", TRACE_CAT_CALENDAR);
  if (updated != nullptr) *updated = false;
  if (second != nullptr) *second = false;
  if (third != nullptr) *third = false;
  FRAME_CHECK_ARG(item != nullptr && updated != nullptr && second != nullptr && third != nullptr);
  bool stamped = false;
  // The stamp decides, not a time of change: an item counts as updated until it bears this
  // migration's GUID, and editing it after that makes no difference here.
  FRAME_CHECK_HR(IsStampedWith(tags_.get(), item, &migration_guid_, &stamped));
  *updated = !stamped;
  FRAME_RETURN();
}

// S_FALSE is a success code, so a caller must test for it, or for the null id, and not only for
// failure.
HRESULT MigrationCalendarSyncController::TryGetEventId(IMessage*, char16_t** id) {
  if (id != nullptr) *id = nullptr;
  return S_FALSE;
}

HRESULT MigrationCalendarSyncController::GetEventETag(IMessage*, char16_t** etag) {
  if (etag != nullptr) *etag = nullptr;
  return E_NOTIMPL;
}

HRESULT MigrationCalendarSyncController::CheckAccessChange(const Calendar* calendar, TaskBase* task) {
  return calendar != nullptr && task != nullptr ? S_OK : E_INVALIDARG;
}

HRESULT MigrationCalendarSyncController::TryGetCalendarSyncCache(CalendarSyncCache** cache) {
  if (cache != nullptr) *cache = nullptr;
  return S_FALSE;
}

HRESULT MigrationCalendarSyncController::InitializeCalendarFolder(IMAPIFolder* folder, const char16_t* calendar_id) {
  FRAME_BEGIN("MigrationCalendarSyncController::InitializeCalendarFolder", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(folder != nullptr && !IsEmpty(calendar_id));
  // GetCalendarId later finds the address written here, and IsFolderUpdatedSinceLastSync answers
  // false from the flag.
  const SPropValue values[] = {TextPropValue(PR_CAL_MIGRATION_EMAIL, calendar_id),
                               BoolPropValue(PR_CAL_FOLDER_UPDATED, false)};
  FRAME_CHECK_HR(folder->SetProps(2, values, nullptr));
  FRAME_RETURN();
}

// Removes the stored calendar address from each folder of the walk, so that GetCalendarId no
// longer finds one. The iterator must stand before its first folder, since MoveNext comes before
// GetCurrent. The first failure ends the walk, and folders already visited stay without their
// address.
HRESULT MigrationCalendarSyncController::DeleteCalendarIds(IFolderIterator* folders) {
  FRAME_BEGIN("MigrationCalendarSyncController::DeleteCalendarIds", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(folders != nullptr);
  bool has_current = false;
  FRAME_CHECK_HR(folders->MoveNext(&has_current));
  while (has_current) {
    RefPtr<IMAPIFolder> folder;
    FRAME_CHECK_HR(folders->GetCurrent(folder.Receive()));
    FRAME_CHECK_HR(DeleteOneProperty(folder.get(), PR_CAL_MIGRATION_EMAIL));
    FRAME_CHECK_HR(folders->MoveNext(&has_current));
  }
  // Rewound so that the caller can walk the same folders again; after a failure above, the
  // iterator stays where it stopped.
  FRAME_CHECK_HR(folders->Reset());
  FRAME_RETURN();
}

HRESULT MigrationCalendarSyncController::GetCalendarId(IMAPIFolder* folder, bool* found, char16_t** id) {
  FRAME_BEGIN("MigrationCalendarSyncController::GetCalendarId", TRACE_CAT_CALENDAR);
  FRAME_CHECK_HR(OptionalText(folder, PR_CAL_MIGRATION_EMAIL, found, id));
  if (*found) {
    TRACE_FRAME(TRACE_LEVEL_ALWAYS, u"Found calendar address %s in property PR_CAL_MIGRATION_EMAIL (prop ID %08x)",
                *id, static_cast<uint32_t>(PR_CAL_MIGRATION_EMAIL));
  }
  FRAME_RETURN();
}

HRESULT MigrationCalendarSyncController::GetVCalSessionId(IMAPIFolder* folder, bool* found, char16_t** id) {
  return OptionalText(folder, PR_CAL_VSESSION_ID, found, id);
}

HRESULT MigrationCalendarSyncController::SetVCalSessionId(IMAPIFolder* folder, const char16_t* id) {
  FRAME_BEGIN("MigrationCalendarSyncController::SetVCalSessionId", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(folder != nullptr && !IsEmpty(id));
  FRAME_CHECK_HR(SetPropertyString(folder, PR_CAL_VSESSION_ID, id));
  FRAME_RETURN();
}

HRESULT MigrationCalendarSyncController::ShouldSyncCalendar(const Calendar*, bool, bool* update_flag, bool* skip) {
  if (update_flag != nullptr) *update_flag = false;
  if (skip != nullptr) *skip = false;
  return E_NOTIMPL;
}

// Works in two stages: RecipientHelper resolves the row to an address and a name, then the id
// mapping table may replace both with one mapped value. An output stays null when its text is
// empty, so the caller must test each. The session is optional at creation, but this lookup fails
// without it.
HRESULT MigrationCalendarSyncController::TryGetRecipientEmailAndDisplayName(const SRow* row, char16_t** email,
                                                                            char16_t** display_name) {
  FRAME_BEGIN("MigrationCalendarSyncController::TryGetRecipientEmailAndDisplayName", TRACE_CAT_CALENDAR);
  if (email != nullptr) *email = nullptr;
  if (display_name != nullptr) *display_name = nullptr;
  FRAME_CHECK_ARG(row != nullptr && email != nullptr && display_name != nullptr);
  if (!session_) FRAME_FAIL(HR_INVALID_STATE);
  CoTaskMemStringW address;
  CoTaskMemStringW name;
  FRAME_CHECK_HR(RecipientHelper::TryGetEmailAndDisplayForRecipient(true, domain_.get(), address_cache_.get(),
                                                                    session_.get(), row, address.Receive(),
                                                                    name.Receive()));
  // Saved because the checks below overwrite the frame's result. It is put back at the end, so
  // that the lookup's own success code reaches the caller.
  const HRESULT found = frame_.result();
  if (!IsEmpty(address.get()) && id_mapping_ != nullptr) {
    // A key is a whole address or the part before the '@'; exact case.
    const std::u16string_view text(address.get());
    // The first matching entry in the table's order wins. With the key ann, a text of ann followed
    // by '@' matches because its character at index 3 is '@'; anna followed by '@' has an 'a'
    // there and does not. The length test comes first and keeps that index inside the text.
    for (const auto& [key, mapped] : *id_mapping_) {
      const bool whole = text == key;
      const bool local_part = text.size() > key.size() && text.substr(0, key.size()) == key &&
                              text[key.size()] == u'@';
      if (!whole && !local_part) continue;
      FRAME_CHECK_HR(address.Assign(mapped.c_str()));
      FRAME_CHECK_HR(name.Assign(mapped.c_str()));
      break;
    }
  }
  if (!IsEmpty(address.get())) *email = address.Detach();
  if (!IsEmpty(name.get())) *display_name = name.Detach();
  FRAME_SUCCEEDED(found);
  FRAME_RETURN();
}

HRESULT MigrationCalendarSyncController::GetSentRepresentingInfo(IMessage* item, const SPropTagArray* tags,
                                                                 char16_t** email, char16_t** display_name) {
  FRAME_BEGIN("MigrationCalendarSyncController::GetSentRepresentingInfo", TRACE_CAT_CALENDAR);
  if (email != nullptr) *email = nullptr;
  if (display_name != nullptr) *display_name = nullptr;
  FRAME_CHECK_ARG(item != nullptr && tags != nullptr && email != nullptr && display_name != nullptr);
  // The helper takes the name output before the address output, the reverse of this method's
  // order; both have the same type, so the compiler would not notice a swap. The id mapping is not
  // applied here.
  FRAME_CHECK_HR(RecipientHelper::FetchSpecifiedRecipientProps(domain_.get(), address_cache_.get(), item,
                                                               session_.get(), tags, display_name, email));
  FRAME_RETURN();
}

// Attendees mapped to the owner are removed (each of them, highest index
// first, since a removal moves the last attendee into the freed place);
// others get the mapped address as address and name.
HRESULT MigrationCalendarSyncController::TryTranslateEventAttendees(const char16_t* owner, CalendarEvent* event) {
  FRAME_BEGIN("MigrationCalendarSyncController::TryTranslateEventAttendees", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(event != nullptr);
  // Without a table nothing can be translated; S_FALSE tells the caller that the event is
  // unchanged.
  if (id_mapping_ == nullptr) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  std::vector<uint32_t> removed;
  bool replaced = false;
  for (uint32_t i = 0; i < event->attendees.GetCount(); ++i) {
    VCalAttendee* attendee = event->attendees[i];
    if (attendee == nullptr || attendee->email.IsNull() || event->IsOrganizer(attendee)) continue;
    // Only the whole address is looked up: a key holding just the part before the '@' matches a
    // full address in TryGetRecipientEmailAndDisplayName but not here.
    const auto mapped = id_mapping_->find(std::u16string(attendee->email.get()));
    if (mapped == id_mapping_->end()) continue;
    // The owner is compared with the mapped address, not the one in the event, and a null owner
    // removes nobody. Deletion waits until the loop is over, since it would move the last attendee
    // into a place already visited and the loop would miss it.
    if (owner != nullptr && mapped->second == owner) {
      removed.push_back(i);
      continue;
    }
    FRAME_CHECK_HR(ReplaceText(&attendee->email, mapped->second.c_str()));
    FRAME_CHECK_HR(ReplaceText(&attendee->displayName, mapped->second.c_str()));
    replaced = true;
  }
  // The indexes were collected in ascending order, so the walk runs backwards. With five attendees
  // and 1 and 4 to remove, deleting 1 first would move attendee 4 into place 1 and leave index 4
  // past the end; deleting 4 first keeps index 1 valid.
  for (auto index = removed.rbegin(); index != removed.rend(); ++index) {
    FRAME_CHECK_HR(event->DeleteAttendee(*index));
  }
  FRAME_SUCCEEDED(removed.empty() && !replaced ? S_FALSE : S_OK);
  FRAME_RETURN();
}

// Appends the display name of each resource attendee to the location. The location Room A with the
// resources Screen and Phone becomes "Room A; Screen; Phone", while an empty location starts with
// the first name and no separator. Names already in the location are not looked for, so call this
// once per event.
HRESULT MigrationCalendarSyncController::TryUpdateLocationFromResources(CalendarEvent* event) {
  FRAME_BEGIN("MigrationCalendarSyncController::TryUpdateLocationFromResources", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(event != nullptr);
  CoTaskMemStringW location;
  // Works on a copy, so a failure in the loop leaves the event as it was, and ReplaceText can free
  // the member while the new text lives elsewhere.
  FRAME_CHECK_HR(location.Assign(event->location.IsNull() ? u"" : event->location.get()));
  bool added = false;
  for (uint32_t i = 0; i < event->attendees.GetCount(); ++i) {
    const VCalAttendee* attendee = event->attendees[i];
    if (attendee == nullptr || !attendee->resource) continue;
    const char16_t* name = attendee->displayName.IsNull() ? u"" : attendee->displayName.get();
    if (IsEmpty(location.get())) {
      FRAME_CHECK_HR(location.Assign(name));
    } else {
      CoTaskMemStringW more;
      FRAME_CHECK_HR(more.Format(u"; %s", name));
      FRAME_CHECK_HR(location.Append(more.get()));
    }
    added = true;
  }
  if (added) FRAME_CHECK_HR(ReplaceText(&event->location, location.get()));
  FRAME_SUCCEEDED(added ? S_OK : S_FALSE);
  FRAME_RETURN();
}

HRESULT MigrationCalendarSyncController::GetMigrationStore(MapiMigrationStore** store) {
  FRAME_BEGIN("MigrationCalendarSyncController::GetMigrationStore", TRACE_CAT_CALENDAR);
  if (store != nullptr) *store = nullptr;
  FRAME_CHECK_ARG(store != nullptr);
  // The caller gets a reference of its own and must release it. The member needs no null test,
  // because CreateInstance fails when the store object cannot be made.
  migration_store_->AddRef();
  *store = migration_store_.get();
  FRAME_RETURN();
}
