// Downloaded exception events: a changed or cancelled occurrence is written
// into its series (the recurrence blob and one exception attachment per
// changed occurrence). An exception whose series is not here yet is kept as
// a single item of its own, removed again once the series arrives unless
// it was changed locally meanwhile.
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/property_helpers.h"
#include "mapi/exports/mapi_exports.h"
#include "mapi/objects/mapi_types.h"
#include "sync/calendar/calendar_sync_tasks.h"
#include "sync/calendar/downloaded_event_parts.h"
#include "sync/calendar/exception_attachment_manager.h"
#include "sync/calendar/global_object_id_helper.h"
#include "sync/calendar/recurrence/outlook_recurrence_pattern.h"
#include "sync/calendar/recurrence/vcal_recurrence_pattern.h"
#include "sync/calendar/vcal_event_to_outlook.h"
#include "mapi_utilities/sync/sync_defines.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

using downloaded_event::TimeOf;
using downloaded_event::Uid;
using downloaded_event::Updated;

// Saves made with this flag leave the object open for reading, which matters because the series is
// still read for its time zone after it has been saved.
constexpr ULONG kKeepOpenReadOnly = KEEP_OPEN_READONLY;

bool IsNotCancelled(const CalendarEvent* event) { return !downloaded_event::IsCancelled(event); }

// The RFC 2445 text of a time (empty when it cannot be written).
CoTaskMemStringW Rfc2445Of(const DateTime* value) {
  // A null value and a failed conversion both end as empty text, so a caller can pass get()
  // straight to a %s trace argument.
  CoTaskMemStringW text;
  if (value == nullptr || FAILED(value->GetRFC2445(&text))) text.Assign(u"");
  return text;
}

}  // namespace

// Looks the series up by its clean id and chooses between two routes. A recurring master takes the
// exception through HandleCalendarExceptions as a list of one; with no master, or one that does
// not recur, the event goes to HandleCalendarSingleInstance. The item may be null, and it is used
// only for the warning and for that second route.
HRESULT CalSyncTask::HandleCalendarException(const CalendarEvent* event, IMessage* item, IMAPIFolder* folder,
                                             const char16_t* zone, const GUID* sync_guid) {
  FRAME_BEGIN("CalSyncTask::HandleCalendarException", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(event != nullptr && folder != nullptr && sync_guid != nullptr && zone != nullptr && zone[0] != u'\0');
  if (!event->originalStartTime) FRAME_FAIL(E_FAIL);
  GlobalObjectIdHelper identity;
  // No instance day is given here, so the id stands for the series and not for one occurrence.
  // DeleteOrphans passes the day and so looks for a different message.
  FRAME_CHECK_HR(identity.Initialize(Uid(event), nullptr));
  ByteBuffer clean_id;
  FRAME_CHECK_HR(identity.WriteCleanGlobalId(&clean_id));
  RefPtr<IMessage> master;
  FRAME_CHECK_HR(TryFindMessageWithGlobalObjectId(folder, clean_id.GetData(), clean_id.GetSize(),
                                                  calendar_tags_.get(), master.Receive()));
  if (item != nullptr && master) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Orphan and main recurrence pattern exist for UID: %s", Uid(event));
  }
  if (master) {
    bool present = false;
    bool recurring = false;
    FRAME_CHECK_HR(GetPropertyBool(master.get(), calendar_tags_->PR_APPOINTMENT_RECURRING, &present, &recurring));
    // Both flags are needed: a master without the property counts as not recurring, just like one
    // where it is false.
    if (present && recurring) {
      bool dismissed = false;
      // Read before the exception is applied, because the reminder time is worked out again
      // further down and needs to know the state from before the change.
      FRAME_CHECK_HR(VCalEventToOutlook::IsReminderDismissed(calendar_tags_.get(), master.get(), &dismissed));
      const CalendarEvent* one[] = {event};
      bool changed = false;
      FRAME_CHECK_HR_NO_ASSERT(HandleCalendarExceptions(folder, one, 1, master.get(), sync_guid, &changed));
      // HandleCalendarExceptions only sets properties on the open master, and the save happens
      // here. When nothing changed, the reminder, the master and a possible single item are all
      // left alone.
      if (changed) {
        DateTime now;
        FRAME_CHECK_HR(CurrentUtc(&now));
        FRAME_CHECK_HR(VCalEventToOutlook::SetHasAttachment(calendar_tags_.get(), master.get()));
        FRAME_CHECK_HR(VCalEventToOutlook::TranslateRecurrenceReminderSignalTime(dismissed, master.get(),
                                                                                 calendar_tags_.get(), &now));
        // The series must be saved before the single item is deleted. If the save fails, the
        // function returns here and the single item still holds the exception.
        FRAME_CHECK_HR(helper_->SaveChanges(master.get(), kKeepOpenReadOnly));
        CoTaskMemStringW recurrence_zone;
        FRAME_CHECK_HR(GetRecurrenceTimeZone(calendar_tags_.get(), master.get(), recurrence_zone.Receive()));
        FRAME_CHECK_HR(DeleteOrphans(one, 1, folder, recurrence_zone.get()));
      }
      FRAME_RETURN();
    }
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Event with same clean UID as exception is single instance. AtomID/UID: %s/%s",
                event->id.get(), Uid(event));
  }
  FRAME_CHECK_HR_NO_ASSERT(HandleCalendarSingleInstance(event, item, folder, zone, sync_guid));
  FRAME_RETURN();
}

// Reads the recurrence blob into a pattern, applies each event to the pattern and to the exception
// attachments, then writes the blob back once after the loop. The master is not saved, which is
// the caller's part. Because *changed becomes true only as the last step, it stays false on every
// failure, even if some events had already been applied.
HRESULT CalSyncTask::HandleCalendarExceptions(IMAPIFolder* folder, const CalendarEvent* const* exceptions,
                                              uint32_t count, IMessage* master, const GUID* sync_guid,
                                              bool* changed) {
  FRAME_BEGIN("CalSyncTask::HandleCalendarExceptions", TRACE_CAT_CALENDAR);
  if (changed != nullptr) *changed = false;
  FRAME_CHECK_ARG(folder != nullptr && (exceptions != nullptr || count == 0) && master != nullptr &&
                  sync_guid != nullptr && changed != nullptr);
  if (count == 0) FRAME_RETURN();
  // The blob first: a master that is no recurrence has no recurrence zone
  // either, and its exceptions are answered below.
  bool has_blob = false;
  SBinaryPtr blob;
  FRAME_CHECK_HR(GetPropertyBinary(master, calendar_tags_->PR_APPOINTMENT_APPOINTMENT_RECUR, &has_blob, &blob));
  // Without a blob there is nothing to cancel, so a list of cancelled events alone succeeds. One
  // live event is enough for MAPI_E_NOT_FOUND, but the loop runs to its end first so that each
  // live event is traced.
  if (!has_blob) {
    bool any_live = false;
    for (uint32_t i = 0; i < count; ++i) {
      if (!IsNotCancelled(exceptions[i])) continue;
      any_live = true;
      TRACE_FRAME(TRACE_LEVEL_WARNING,
                  u"Existing message in OL is not a recurrence. But VCal has exceptions for a recurrence! Atom ID: %s",
                  exceptions[i]->id.get());
    }
    if (any_live) FRAME_FAIL_NO_ASSERT(MAPI_E_NOT_FOUND);
    FRAME_RETURN();
  }
  CoTaskMemStringW zone;
  FRAME_CHECK_HR(GetRecurrenceTimeZone(calendar_tags_.get(), master, zone.Receive()));
  bool has_subtype = false;
  bool all_day = false;
  FRAME_CHECK_HR(GetPropertyBool(master, calendar_tags_->PR_APPOINTMENT_APPOINTMENT_SUBTYPE, &has_subtype, &all_day));
  OutlookRecurrencePattern* pattern_raw = nullptr;
  // This is a view of the memory blob owns, not a copy, so blob has to stay alive while the
  // pattern is created from it.
  SBinary bytes{blob.cb, blob.lpb};
  // A missing subtype property counts as not all-day.
  FRAME_CHECK_HR(OutlookRecurrencePattern::CreateInstance(has_subtype && all_day, &bytes, zone.get(), &pattern_raw));
  OwnedPtr<OutlookRecurrencePattern> pattern(pattern_raw);
  ExceptionAttachmentManager* manager_raw = nullptr;
  FRAME_CHECK_HR(ExceptionAttachmentManager::CreateInstance(master, calendar_tags_.get(), &manager_raw));
  OwnedPtr<ExceptionAttachmentManager> manager(manager_raw);
  CoTaskMemStringW calendar_id;
  FRAME_CHECK_HR_NO_ASSERT(CalendarIdOf(folder, &calendar_id));
  bool any_change = false;
  for (uint32_t i = 0; i < count; ++i) {
    const CalendarEvent* event = exceptions[i];
    const DateTime* original = TimeOf(event->originalStartTime.get());
    // The original start is the only key to the occurrence. An event without one ends the whole
    // batch before the blob is written.
    if (original == nullptr) FRAME_FAIL(E_FAIL);
    bool valid = false;
    FRAME_CHECK_HR(pattern->IsValidOriginalInstanceDateTime(original, &valid));
    // An original start the rule does not produce is skipped without failing the batch. A
    // cancelled event is skipped silently, since there is no occurrence to remove; a live one is
    // traced because a meeting may be missing.
    if (!valid) {
      if (IsNotCancelled(event)) TraceMissedOccurrence(pattern.get(), event);
      continue;
    }
    bool removed = false;
    FRAME_CHECK_HR(IsCalendarEventCanceledOrDeclined(calendar_id.get(), event, &removed));
    if (removed) {
      listener_->DownloadExceptionOverwriting(true, zone.get(), event);
      bool deleted = false;
      // A changed occurrence lives in two places, so removal has to clear both the pattern and the
      // attachment. Either one counts as a change. For an occurrence already deleted that has no
      // attachment, deleted stays false, the attachment result is not S_OK, and the event alone
      // causes no rewrite of the blob.
      FRAME_CHECK_HR(pattern->DeleteInstance(original, &deleted));
      if (deleted) any_change = true;
      const HRESULT attachment = manager->TryDeleteException(zone.get(), original);
      FRAME_CHECK_HR(attachment);
      if (attachment == S_OK) any_change = true;
      continue;
    }
    bool one_changed = false;
    // The pattern and the manager are shared by all events of the batch, so each event sees what
    // the earlier ones did.
    FRAME_CHECK_HR_NO_ASSERT(CreateOrUpdateCalendarException(folder, pattern.get(), event, master, manager.get(),
                                                             zone.get(), sync_guid, &one_changed));
    if (one_changed) any_change = true;
  }
  if (!any_change) FRAME_RETURN();
  ByteBuffer written;
  FRAME_CHECK_HR(pattern->ConvertToBinary(&written));
  SBinary value{};
  value.cb = written.GetSize();
  // SBinary has no const pointer, hence the cast. The bytes belong to written, which must outlive
  // the property call.
  value.lpb = const_cast<BYTE*>(written.GetData());
  FRAME_CHECK_HR(SetPropertyBinary(master, calendar_tags_->PR_APPOINTMENT_APPOINTMENT_RECUR, &value));
  *changed = true;
  FRAME_RETURN();
}

// Serves the trace alone and returns nothing: a rule or time that cannot be written becomes empty
// text, so the sync goes on whatever happens here.
void CalSyncTask::TraceMissedOccurrence(const OutlookRecurrencePattern* pattern, const CalendarEvent* event) {
  FRAME_BEGIN("CalSyncTask::TraceMissedOccurrence", TRACE_CAT_CALENDAR);
  CoTaskMemStringW rule;
  VCalRecurrencePattern* vcal_raw = nullptr;
  if (SUCCEEDED(VCalRecurrencePattern::CreateInstance(pattern, &vcal_raw))) {
    OwnedPtr<VCalRecurrencePattern> vcal(vcal_raw);
    // Frees whatever a failed call may have left, so that the null test below replaces it with
    // empty text.
    if (FAILED(vcal->GetVDataRecurrenceString(&rule))) rule.Free();
  }
  if (rule.IsNull()) rule.Assign(u"");
  const CoTaskMemStringW start = Rfc2445Of(TimeOf(event->start.get()));
  const CoTaskMemStringW end = Rfc2445Of(TimeOf(event->end.get()));
  const CoTaskMemStringW original = Rfc2445Of(TimeOf(event->originalStartTime.get()));
  TRACE_FRAME(TRACE_LEVEL_WARNING,
              u"Potential missing meeting from %s to %s, originally at %s due to original instance not valid for RRULE "
              u"%s. Atom ID: %s.",
              start.get(), end.get(), original.get(), rule.get(), event->id.get());
}

// Finds the attachment for the original start or creates one, settles a conflict with local edits,
// then fills the item from the event and updates the pattern. The attachment is saved here, but in
// MAPI that becomes permanent only when the master is saved too. *changed is therefore what makes
// the caller finish the work.
HRESULT CalSyncTask::CreateOrUpdateCalendarException(IMAPIFolder* folder, OutlookRecurrencePattern* pattern,
                                                     const CalendarEvent* event, IMessage* master,
                                                     ExceptionAttachmentManager* manager, const char16_t* zone,
                                                     const GUID* sync_guid, bool* changed) {
  FRAME_BEGIN("CalSyncTask::CreateOrUpdateCalendarException", TRACE_CAT_CALENDAR);
  if (changed != nullptr) *changed = false;
  FRAME_CHECK_ARG(folder != nullptr && pattern != nullptr && event != nullptr && master != nullptr &&
                  manager != nullptr && zone != nullptr && zone[0] != u'\0' && sync_guid != nullptr &&
                  changed != nullptr);
  CoTaskMemStringW calendar_id;
  FRAME_CHECK_HR_NO_ASSERT(CalendarIdOf(folder, &calendar_id));
  const DateTime* original = TimeOf(event->originalStartTime.get());
  if (original == nullptr) FRAME_FAIL(E_FAIL);
  RefPtr<IAttach> attachment;
  RefPtr<IMessage> exception_item;
  const HRESULT lookup = manager->TryFindException(zone, original, attachment.Receive(), exception_item.Receive());
  FRAME_CHECK_HR(lookup);
  // The server is the default because a newly created exception has no local version to compete
  // with. Only the branch for an existing one can change this.
  int32_t winner = CONFLICT_WINNER_SERVER;
  // S_FALSE is a success code meaning no attachment was found, so it passes the check above and
  // has to be told apart here.
  if (lookup == S_FALSE) {
    bool master_changed = false;
    bool server_wins = false;
    FRAME_CHECK_HR(helper_->IsUpdatedSinceLastSync(sync_tags_.get(), master, &master_changed, &server_wins));
    // The local deletion counts only if the series was changed locally and the server does not
    // win. Otherwise the service's exception is created even where the pattern marks the
    // occurrence as deleted. The early return leaves *changed false.
    if (master_changed && !server_wins) {
      bool deleted_locally = false;
      FRAME_CHECK_HR(pattern->IsDeletedInstance(original, &deleted_locally));
      // An occurrence the user deleted is not brought back.
      if (deleted_locally) FRAME_RETURN();
    }
    FRAME_CHECK_HR(manager->CreateExceptionMessage(zone, original, TimeOf(event->start.get()),
                                                   TimeOf(event->end.get()), attachment.Receive(),
                                                   exception_item.Receive()));
  } else {
    VersionCheck check;
    FRAME_CHECK_HR(CheckDownloadedVersion(exception_item.get(), event, sync_guid, &check));
    if (check.nothing_to_do) FRAME_RETURN();
    if (!check.changed_locally && check.comparison == 0 && !check.same_pass) {
      FRAME_CHECK_HR(SetCorrelatedMessageProps(false, sync_tags_.get(), exception_item.get(), event->id.get(),
                                               event->etag.get(), nullptr, Updated(event), sync_guid));
      *changed = true;
      FRAME_RETURN();
    }
    FRAME_CHECK_HR(SettleWinner(calendar_id.get(), master, exception_item.get(), event, check, &winner));
    // Reported only when local edits are replaced outright. A server merge is not announced, and
    // neither is an item without local changes.
    if (check.changed_locally && winner == CONFLICT_WINNER_SERVER) {
      listener_->DownloadExceptionOverwriting(false, zone, event);
    }
    // When the client wins, the local content stays: attendees and sequence are merged in and the
    // service's id and etag are recorded, but translation and the pattern update are skipped.
    // *changed is still set, because the saved attachment depends on the master being saved.
    if (winner == CONFLICT_WINNER_CLIENT || winner == CONFLICT_WINNER_CLIENT_MERGE) {
      LONG own_status = 0;
      FRAME_CHECK_HR(VCalEventToOutlook::MergeAttendeesAndSequence(master, calendar_id.get(), winner,
                                                                   calendar_tags_.get(), event, exception_item.get(),
                                                                   &own_status));
      FRAME_CHECK_HR(SetCorrelatedMessageProps(true, sync_tags_.get(), exception_item.get(), event->id.get(),
                                               event->etag.get(), nullptr, Updated(event), sync_guid));
      FRAME_CHECK_HR(helper_->SaveChanges(attachment.get(), kKeepOpenReadOnly));
      *changed = true;
      FRAME_RETURN();
    }
    // An existing attachment still carries its earlier start and end. A new one received them in
    // CreateExceptionMessage, so only this branch updates them.
    FRAME_CHECK_HR(manager->UpdateAttachmentProperties(zone, TimeOf(event->start.get()), TimeOf(event->end.get()),
                                                       attachment.get()));
  }
  DateTime now;
  FRAME_CHECK_HR(CurrentUtc(&now));
  VCalEventToOutlook* translated = nullptr;
  FRAME_CHECK_HR_NO_ASSERT(VCalEventToOutlook::TranslateException(winner, event, exception_item.get(), master, zone,
                                                                  calendar_id.get(), cache_.get(), &now, &translated));
  OwnedPtr<VCalEventToOutlook> translator(translated);
  FRAME_CHECK_HR(VCalEventToOutlook::SetHasAttachment(calendar_tags_.get(), exception_item.get()));
  // Comes after the translation, so the item already holds the event's data. The pattern belongs
  // to HandleCalendarExceptions, which turns it into the blob once all events are done.
  FRAME_CHECK_HR(VCalEventToOutlook::UpdateExceptionInfo(calendar_tags_.get(), pattern, master, exception_item.get()));
  // After a server merge the item is only tied to the service's id and etag. It is marked as
  // synced only when the service's version was taken whole.
  if (winner == CONFLICT_WINNER_SERVER_MERGE) {
    FRAME_CHECK_HR(SetCorrelatedMessageProps(false, sync_tags_.get(), exception_item.get(), event->id.get(),
                                             event->etag.get(), nullptr, Updated(event), sync_guid));
  } else {
    FRAME_CHECK_HR(SetSyncDoneMessageProps(false, sync_tags_.get(), exception_item.get(), event->id.get(),
                                           event->etag.get(), nullptr, Updated(event), sync_guid));
  }
  FRAME_CHECK_HR(helper_->SaveChanges(attachment.get(), kKeepOpenReadOnly));
  *changed = true;
  FRAME_RETURN();
}

// Looks for a single item for each exception now held by its series and deletes it. Run it only
// after the series is saved, as the item may be the only local copy until then. Finding no such
// item is normal and not an error.
HRESULT CalSyncTask::DeleteOrphans(const CalendarEvent* const* exceptions, uint32_t count, IMAPIFolder* folder,
                                   const char16_t* zone) {
  FRAME_BEGIN("CalSyncTask::DeleteOrphans", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(exceptions != nullptr && folder != nullptr && zone != nullptr && zone[0] != u'\0');
  for (uint32_t i = 0; i < count; ++i) {
    const CalendarEvent* event = exceptions[i];
    const DateTime* original = TimeOf(event->originalStartTime.get());
    if (original == nullptr) FRAME_FAIL(E_FAIL);
    GlobalObjectIdHelper identity;
    // With the instance day the id names one occurrence, so the search does not ask for the series
    // itself.
    FRAME_CHECK_HR(identity.Initialize(Uid(event), downloaded_event::InstanceDay(event)));
    ByteBuffer global_id;
    FRAME_CHECK_HR(identity.WriteGlobalId(&global_id));
    RefPtr<IMessage> orphan;
    FRAME_CHECK_HR(TryFindMessageWithGlobalObjectId(folder, global_id.GetData(), global_id.GetSize(),
                                                    calendar_tags_.get(), orphan.Receive()));
    if (!orphan) continue;
    bool changed_locally = false;
    bool server_wins = false;
    FRAME_CHECK_HR(helper_->IsUpdatedSinceLastSync(sync_tags_.get(), orphan.get(), &changed_locally, &server_wins));
    // An item is kept only if it was changed locally and the server does not win. With
    // changed_locally true and server_wins true it is deleted, as is an item without local
    // changes.
    if (!changed_locally || server_wins) {
      FRAME_CHECK_HR(DeleteMessage(event->id.get(), orphan.get(), folder));
    } else {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Orphan updated in OL and recurrence came after.Atom ID = %s", event->id.get());
    }
  }
  FRAME_RETURN();
}
