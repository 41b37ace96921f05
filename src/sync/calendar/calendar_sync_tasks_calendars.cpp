// The calendar of each uploaded folder: a new calendar for a folder not yet
// tied to one, an update of the tied calendar when the folder changed; and
// the reverse for the download: the local folder of a service calendar is
// found, created, renamed or deleted.
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "sync/calendar/calendar_sync_cache.h"
#include "sync/calendar/calendar_sync_tasks.h"
#include "sync/calendar/outlook_to_vcal_calendar.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

// Carries a folder's calendar properties to the service and a service calendar back into a local
// folder. Both uploads send the translated folder through SendFolderCalendar and use the calendar
// the service answers with: a new one ties the folder to the returned id, an updated one is
// written back into the folder. The download enters at UpdateCalendarFolder, which looks for the
// folder by calendar id and then updates, creates or deletes it. UpdateCalendar is the shared last
// step that sets name, comment and access level, and it accepts only calendar folders.
constexpr int kCalendarFolderKind = 1;
constexpr ULONG kCommentTag = PROP_TAG(PT_UNICODE, 0x3004);  // PR_COMMENT_W
// Access roles of a calendar and the local access levels.
constexpr uint32_t kRoleNone = 0;
constexpr uint32_t kRoleReader = 1;
constexpr uint32_t kRoleFreeBusyReader = 2;
// Roles that UpdateCalendar does not test for get this level.
constexpr uint32_t kAccessLevelFull = 1;
constexpr uint32_t kAccessLevelReadOnly = 2;

}  // namespace

// On success the answer holds the service's calendar, owned by the caller. It is filled before the
// login error and the status are checked, so it says nothing about success by itself.
HRESULT CalSyncTask::SendFolderCalendar(IMAPIFolder* folder, bool update, OwnedPtr<Calendar>* answer) {
  FRAME_BEGIN("CalSyncTask::SendFolderCalendar", TRACE_CAT_CALENDAR);
  OutlookToVCalCalendar* translated = nullptr;
  FRAME_CHECK_HR(OutlookToVCalCalendar::Translate(folder, helper_->GetUserText(), cache_.get(), &translated));
  OwnedPtr<OutlookToVCalCalendar> translator(translated);
  // Only calendar folders are handed out for upload.
  if (!translator) FRAME_FAIL(MAPI_E_BAD_VALUE);
  int32_t login_error = 0;
  VDSTATUS status = VDSTATUS_OK;
  Calendar* raw = nullptr;
  if (update) {
    // A host may tie the folder through its own property rather than the
    // synced calendar address the translator reads: the controller's tie
    // names the calendar then.
    Calendar* calendar = translator->mutable_calendar();
    // Only an empty id is filled from the tie, so an address the translator has read wins over the
    // controller's.
    if (calendar->id.IsNull() || calendar->id.Length() == 0) {
      bool found = false;
      CoTaskMemStringW tie;
      FRAME_CHECK_HR(controller_->GetCalendarId(folder, &found, tie.Receive()));
      if (found) FRAME_CHECK_HR(SetStringMember(&calendar->id, tie.get()));
    }
    FRAME_CHECK_HR(calendars_->UpdateCalendar(calendar, &login_error, &status, &raw));
  } else {
    FRAME_CHECK_HR(calendars_->CreateCalendar(&translator->calendar(), &login_error, &status, &raw));
  }
  // Ownership is taken before the checks, so a calendar that comes with an error status is still
  // released.
  answer->Reset(raw);
  FRAME_CHECK_HR_NO_ASSERT(GetResponseHresult(login_error, status));
  // A status that the mapping above lets pass without an error still fails here, as the base value
  // plus the status.
  if (status != VDSTATUS_OK) FRAME_FAIL_NO_ASSERT(HR_VDSTATUS_BASE + static_cast<HRESULT>(status));
  // UploadNewCalendar reads the answer without a null check, so a success without a calendar has
  // to end here.
  if (!*answer) FRAME_FAIL(E_FAIL);
  FRAME_RETURN();
}

// The caller owns the returned id. It is handed out last, after the folder was tied to it, and
// stays null on every failure.
HRESULT CalSyncTask::UploadNewCalendar(IMAPIFolder* folder, char16_t** calendar_id) {
  FRAME_BEGIN("CalSyncTask::UploadNewCalendar", TRACE_CAT_CALENDAR);
  if (calendar_id != nullptr) *calendar_id = nullptr;
  FRAME_CHECK_ARG(folder != nullptr && calendar_id != nullptr);
  OwnedPtr<Calendar> created;
  FRAME_CHECK_HR_NO_ASSERT(SendFolderCalendar(folder, false, &created));
  if (created->id.IsNull()) FRAME_FAIL(E_FAIL);
  CoTaskMemStringW id;
  FRAME_CHECK_HR(id.Assign(created->id.get()));
  FRAME_CHECK_HR(controller_->InitializeCalendarFolder(folder, id.get()));
  *calendar_id = id.Detach();
  FRAME_RETURN();
}

// The folder is updated from the service's answer, not from what was sent, so both sides agree on
// what the service stored.
HRESULT CalSyncTask::UploadExistingCalendar(IMAPIFolder* folder) {
  FRAME_BEGIN("CalSyncTask::UploadExistingCalendar", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(folder != nullptr);
  OwnedPtr<Calendar> updated;
  FRAME_CHECK_HR_NO_ASSERT(SendFolderCalendar(folder, true, &updated));
  FRAME_CHECK_HR(UpdateCalendar(folder, updated.get()));
  FRAME_RETURN();
}

HRESULT CalSyncTask::UpdateCalendar(IMAPIFolder* folder, const Calendar* calendar) {
  FRAME_BEGIN("CalSyncTask::UpdateCalendar", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(folder != nullptr && calendar != nullptr);
  int kind = 0;
  FRAME_CHECK_HR(GetFolderKind(folder, &kind));
  if (kind != kCalendarFolderKind) FRAME_FAIL(MAPI_E_BAD_VALUE);
  bool updated = false;
  bool second = false;
  FRAME_CHECK_HR(controller_->IsFolderUpdatedSinceLastSync(folder, &updated, &second));
  CoTaskMemStringW name;
  // The service's title is used when the folder has not changed since the last sync, or when the
  // controller also sets its second flag. Otherwise the folder's own display name is kept, so a
  // download does not overwrite a local change.
  if (!updated || second) {
    FRAME_CHECK_HR(MakeValidOxaFolderName(calendar->summary.get() != nullptr ? calendar->summary.get() : u"",
                                          name.Receive()));
  } else {
    bool found = false;
    FRAME_CHECK_HR(GetPropertyString(folder, PR_DISPLAY_NAME_W, &found, name.Receive()));
    if (!found) FRAME_CHECK_HR(name.Assign(u""));
  }
  uint32_t level = kAccessLevelFull;
  const uint32_t role = calendar->accessRole ? calendar->accessRole->value : VCalAccessLevelHelper::kUnknown;
  // The suffix shows the limited access in the folder list. A service title "Team" with role 1
  // becomes "Team (Read Only)", and with role 2 "Team (Free-Busy)"; both get access level 2.
  if (role == kRoleNone || role == kRoleReader) {
    FRAME_CHECK_HR(name.Append(u" (Read Only)"));
    level = kAccessLevelReadOnly;
  } else if (role == kRoleFreeBusyReader) {
    FRAME_CHECK_HR(name.Append(u" (Free-Busy)"));
    level = kAccessLevelReadOnly;
  }
  // A calendar without a description leaves the folder's comment as it is rather than clearing it.
  if (!calendar->description.IsNull()) FRAME_CHECK_HR(SetPropertyString(folder, kCommentTag, calendar->description.get()));
  FRAME_CHECK_HR(controller_->UpdateCalendarProperties(folder, name.get(), level));
  FRAME_RETURN();
}

HRESULT CalSyncTask::UpdateCalendarFolder(bool to_sync, const Calendar* calendar) {
  FRAME_BEGIN("CalSyncTask::UpdateCalendarFolder", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(calendar != nullptr && !calendar->id.IsNull());
  // Comes before the folder lookup, so a failure here leaves the local folders untouched.
  FRAME_CHECK_HR(controller_->CheckAccessChange(calendar, this));
  RefPtr<IMAPIFolder> root;
  FRAME_CHECK_HR(controller_->GetRootCalendarFolder(root.Receive()));
  CalendarUpdateFolderWalker walker;
  FRAME_CHECK_HR(walker.Initialize(calendar->id.get(), sync_tags_.get()));
  FRAME_CHECK_HR(walker.Walk(root.get(), nullptr));
  RefPtr<IMAPIFolder> folder;
  const HRESULT found = walker.TryGetCalendarFolder(folder.Receive());
  FRAME_CHECK_HR(found);
  // A success code other than S_OK means that no folder carries this id. It leads on to the
  // creation below, or to nothing when the calendar is not to be synced.
  if (found == S_OK) {
    if (!folder) FRAME_FAIL(E_UNEXPECTED);
    if (to_sync) {
      FRAME_CHECK_HR(UpdateCalendar(folder.get(), calendar));
    } else {
      FRAME_CHECK_HR(DeleteClientCalendar(folder.get()));
    }
    FRAME_RETURN();
  }
  if (!to_sync) FRAME_RETURN();
  // Creation sets only the name, the folder class and the tie; the comment, the name suffix and
  // the access level come from the UpdateCalendar after it.
  FRAME_CHECK_HR(CreateCalendarFolder(root.get(), calendar->summary.IsNull() ? u"" : calendar->summary.get(),
                                      calendar->id.get(), folder.Receive()));
  FRAME_CHECK_HR(UpdateCalendar(folder.get(), calendar));
  FRAME_RETURN();
}

HRESULT CalSyncTask::CreateCalendarFolder(IMAPIFolder* parent, const char16_t* title, const char16_t* calendar_id,
                                          IMAPIFolder** folder) {
  FRAME_BEGIN("CalSyncTask::CreateCalendarFolder", TRACE_CAT_CALENDAR);
  if (folder != nullptr) *folder = nullptr;
  FRAME_CHECK_ARG(parent != nullptr && title != nullptr && calendar_id != nullptr && calendar_id[0] != u'\0' &&
                  folder != nullptr);
  CoTaskMemStringW name;
  FRAME_CHECK_HR(MakeValidOxaFolderName(title, name.Receive()));
  TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Creating Calendar: title(%s) id(%s)", name.get(), calendar_id);
  RefPtr<IMAPIFolder> created;
  FRAME_CHECK_HR(CreateFolderWithUniqueName(parent, name.get(), created.Receive()));
  // Outlook shows a folder as a calendar only with this container class.
  FRAME_CHECK_HR(SetPropertyString(created.get(), PR_CONTAINER_CLASS_W, u"IPF.Appointment"));
  // Set before the folder is tied to its id, so the refresh is still asked for when the tie fails.
  calendar_list_must_be_refreshed_ = true;
  FRAME_CHECK_HR(controller_->InitializeCalendarFolder(created.get(), calendar_id));
  *folder = created.Detach();
  FRAME_RETURN();
}
