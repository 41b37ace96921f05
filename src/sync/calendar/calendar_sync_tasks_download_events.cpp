// Downloaded events, one page at a time: each event finds the item that
// stands for it, is routed to the single, recurring or exception handling,
// and is written through the event-to-appointment translator unless the
// item already holds that version or a local change wins. An event that
// fails is reported to the listener and the page goes on.
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/wide_text.h"
#include "sync/calendar/calendar_sync_tasks.h"
#include "sync/calendar/downloaded_event_parts.h"
#include "sync/calendar/global_object_id_helper.h"
#include "sync/calendar/vcal_event_to_outlook.h"
#include "mapi_utilities/sync/sync_defines.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

// Events between two progress updates and between two pauses.
constexpr uint64_t kProgressEvery = 50;

using downloaded_event::IsCancelled;
using downloaded_event::IsException;
using downloaded_event::IsRecurring;
using downloaded_event::kAttendeeDeclined;

}  // namespace

// Uses the system time unless clock_ is set. The Unix seconds from Now() are then shifted to the
// 1601 epoch and turned into the 100-nanosecond ticks of a FILETIME: 0 seconds gives 11644473600 *
// 10000000 = 116444736000000000 ticks, split into two 32-bit halves.
HRESULT CalSyncTask::CurrentUtc(DateTime* now) const {
  if (!clock_) return now->SetUtcNow();
  constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
  const uint64_t ticks = static_cast<uint64_t>(Now() + kSecondsFrom1601To1970) * 10000000ULL;
  FILETIME value{};
  value.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFULL);
  value.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return now->SetFILETIMEUtc(value);
}

// Handles the events of one page in order and does not stop at a bad one. The page fails only when
// HandleCalendarEvent itself returns a failure; a failure that arrives through the flag is counted
// and traced, but leaves the page's result alone.
HRESULT CalSyncTask::HandleEvents(const char16_t* folder_name, IMAPIFolder* folder, CalendarFeed* page,
                                  bool read_only, const GUID* sync_guid) {
  FRAME_BEGIN("CalSyncTask::HandleEvents", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(folder_name != nullptr && folder_name[0] != u'\0' && folder != nullptr && page != nullptr &&
                  sync_guid != nullptr);
  LogCalendarFeedStats(page);
  PerfTracer elapsed(TRACE_CAT_CALENDAR);
  // A feed without a time zone is read as UTC, since HandleCalendarEvent rejects an empty zone
  // name.
  const char16_t* zone = !page->timeZone.IsNull() && page->timeZone.Length() > 0 ? page->timeZone.get() : u"UTC";
  const uint64_t count = page->items.GetCount();
  HRESULT remembered = S_OK;
  int failures = 0;
  for (uint64_t i = 0; i < count; ++i) {
    CalendarEvent* event = page->items[static_cast<unsigned>(i)];
    helper_->AdvanceDownloadProgress(1);
    // Set before the event is handled, so that the code the event is passed to can tell that it
    // comes from a read-only calendar.
    if (event != nullptr) event->read_only_calendar = read_only;
    if (helper_->IsTaskStopped(this)) FRAME_RETURN();
    bool failed = false;
    // A null entry in the feed is counted as a failure with E_INVALIDARG, and the loop goes on to
    // the next event.
    const HRESULT handled = event != nullptr ? HandleCalendarEvent(folder_name, event, folder, zone, sync_guid, &failed)
                                             : E_INVALIDARG;
    if (FAILED(handled) || failed) {
      ++failures;
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Failed to handle calendar event %s with hr=0x%.8x",
                  event != nullptr && !event->id.IsNull() ? event->id.get() : u"", handled);
      // Only the last failing result is kept; TryDownloadChanges needs to know that something
      // failed, not how often.
      if (FAILED(handled)) remembered = handled;
    }
    // Counts from one: a page of 120 events is updated after events 50 and 100, and the call after
    // the loop covers the last 20.
    if ((i + 1) % kProgressEvery == 0) helper_->UpdateDownloadProgress();
    if ((i + 1) % kDownloadPauseEvery == 0) Sleep(kDownloadPauseMs);
  }
  helper_->UpdateDownloadProgress();
  elapsed.TraceTimeTaken(u"Calendar TryHandleEvents %I64u events", count);
  if (count > 0) {
    if (failures == 0) {
      TRACE_FRAME(TRACE_LEVEL_INFO, u"Successfully translated %I64u events (feed total %d)", count,
                  static_cast<int>(count));
    } else {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Failed translating %d of %I64u events (feed total %d)", failures, count,
                  static_cast<int>(count));
    }
  }
  if (FAILED(remembered)) FRAME_FAIL_NO_ASSERT(remembered);
  FRAME_RETURN();
}

// Finds the item for one event and passes both on. With valid arguments it returns success and
// reports trouble through *failed, which is how one bad event is kept from failing the whole page.
HRESULT CalSyncTask::HandleCalendarEvent(const char16_t* folder_name, CalendarEvent* event, IMAPIFolder* folder,
                                         const char16_t* zone, const GUID* sync_guid, bool* failed) {
  FRAME_BEGIN("CalSyncTask::HandleCalendarEvent", TRACE_CAT_CALENDAR);
  if (failed != nullptr) *failed = false;
  FRAME_CHECK_ARG(folder_name != nullptr && folder_name[0] != u'\0' && zone != nullptr && zone[0] != u'\0' &&
                  event != nullptr && folder != nullptr && sync_guid != nullptr && failed != nullptr);
  // An event already marked as invalid is reported before any lookup, so none of its fields are
  // used to find or change an item.
  if (FAILED(event->validity)) {
    listener_->LogCalendarDownloadSyncIssue(folder_name, event->validity, event, nullptr, false);
    *failed = true;
    FRAME_RETURN();
  }
  RefPtr<IMessage> item;
  const HRESULT found = FindExistingMessage(event, folder, item.Receive());
  if (FAILED(found)) {
    listener_->LogCalendarDownloadSyncIssue(folder_name, found, event, nullptr, true);
    *failed = true;
    FRAME_RETURN();
  }
  const HRESULT handled =
      HandleCalendarEventWithExistingMessage(folder_name, item.get(), event, folder, zone, sync_guid, failed);
  if (FAILED(handled)) *failed = true;
  FRAME_RETURN();
}

// Looks for the item first by the event's own id, then by the global object id built from its UID
// and instance day. Finding nothing is a success with *item null, which the handlers take as a new
// event. An item found by UID is returned only if it is untied or tied to this same event.
HRESULT CalSyncTask::FindExistingMessage(const CalendarEvent* event, IMAPIFolder* folder, IMessage** item) {
  FRAME_BEGIN("CalSyncTask::FindExistingMessage", TRACE_CAT_CALENDAR);
  if (item != nullptr) *item = nullptr;
  FRAME_CHECK_ARG(event != nullptr && folder != nullptr && item != nullptr && !event->id.IsNull());
  RefPtr<IMessage> found;
  const HRESULT by_id = TryFindMessageWithAtomId(sync_tags_.get(), folder, event->id.get(), found.Receive());
  FRAME_CHECK_HR(by_id);
  // S_OK has to be tested for itself, because a search that finds nothing also passes the check
  // above.
  if (by_id == S_OK && found) {
    *item = found.Detach();
    FRAME_RETURN();
  }
  GlobalObjectIdHelper identity;
  FRAME_CHECK_HR(identity.Initialize(downloaded_event::Uid(event), downloaded_event::InstanceDay(event)));
  ByteBuffer global_id;
  FRAME_CHECK_HR(identity.WriteGlobalId(&global_id));
  const HRESULT by_uid = TryFindMessageWithGlobalObjectId(folder, global_id.GetData(), global_id.GetSize(),
                                                          calendar_tags_.get(), found.Receive());
  FRAME_CHECK_HR(by_uid);
  if (by_uid != S_OK || !found) FRAME_RETURN();
  // True for a cancelled event that is neither a series nor an exception to one. Such an event
  // leads to a deletion, so the item found by UID is looked at more closely below.
  const bool plain_cancel = IsCancelled(event) && !IsRecurring(event) && !IsException(event);
  CoTaskMemStringW uid;
  FRAME_CHECK_HR(identity.GetVCalUid(uid.Receive()));
  if (plain_cancel) {
    bool present = false;
    bool recurring = false;
    FRAME_CHECK_HR(GetPropertyBool(found.get(), calendar_tags_->PR_APPOINTMENT_RECURRING, &present, &recurring));
    // The UID led from a cancelled single event to a whole series. Returning without an item
    // leaves the series in place; handing it on would make HandleCalendarSingleInstance delete it.
    if (present && recurring) {
      TRACE_FRAME(TRACE_LEVEL_INFO, u"Duplicate UIDs bug safely worked around.  Global ID %s and atom ID %s.",
                  uid.get(), event->id.get());
      FRAME_RETURN();
    }
  }
  CoTaskMemStringW tied;
  const HRESULT has_tie = controller_->TryGetEventId(found.get(), tied.Receive());
  FRAME_CHECK_HR(has_tie);
  // An item without an event id is adopted, which ties an appointment that is already in the
  // folder instead of creating a second one beside it.
  if (has_tie == S_FALSE || tied.IsNull() || WideCompare(tied.get(), event->id.get()) == 0) {
    *item = found.Detach();
    FRAME_RETURN();
  }
  // The item belongs to another event, so it is not returned. A cancelled event then has nothing
  // to delete, while any other is treated as new; only the latter is worth a warning.
  if (!plain_cancel) {
    TRACE_FRAME(TRACE_LEVEL_WARNING,
                u"Found event with same UID but different atom id. Global ID %s, atom ID vcal %s and atom id local %s.",
                uid.get(), event->id.get(), tied.get());
    event->TraceContents(TRACE_LEVEL_WARNING);
  }
  FRAME_RETURN();
}

// Chooses the handler by the kind of event. Recurrence is asked first, so an event that passes
// both tests is treated as a series. A null item is allowed and means that none was found.
HRESULT CalSyncTask::HandleCalendarEventWithExistingMessage(const char16_t* folder_name, IMessage* item,
                                                            CalendarEvent* event, IMAPIFolder* folder,
                                                            const char16_t* zone, const GUID* sync_guid,
                                                            bool* failed) {
  FRAME_BEGIN("CalSyncTask::HandleCalendarEventWithExistingMessage", TRACE_CAT_CALENDAR);
  if (failed != nullptr) *failed = false;
  FRAME_CHECK_ARG(folder_name != nullptr && folder_name[0] != u'\0' && zone != nullptr && zone[0] != u'\0' &&
                  event != nullptr && folder != nullptr && sync_guid != nullptr && failed != nullptr);
  HRESULT result = S_OK;
  if (IsRecurring(event)) {
    result = HandleCalendarCompositeRecurrence(event, item, folder, zone, sync_guid);
  } else if (IsException(event)) {
    result = HandleCalendarException(event, item, folder, zone, sync_guid);
  } else {
    result = HandleCalendarSingleInstance(event, item, folder, zone, sync_guid);
  }
  // Called for successes as well as failures, with the result passed along, so the listener learns
  // the outcome of each event that gets this far.
  listener_->LogCalendarDownloadSyncIssue(folder_name, result, event, item, true);
  if (FAILED(result)) *failed = true;
  FRAME_RETURN();
}

// Treats an event as gone when it is cancelled or when the calendar's owner declined it. The owner
// is the attendee whose email equals the calendar id, ignoring case.
HRESULT CalSyncTask::IsCalendarEventCanceledOrDeclined(const char16_t* calendar_id, const CalendarEvent* event,
                                                       bool* removed) {
  FRAME_BEGIN("CalSyncTask::IsCalendarEventCanceledOrDeclined", TRACE_CAT_CALENDAR);
  if (removed != nullptr) *removed = false;
  FRAME_CHECK_ARG(calendar_id != nullptr && event != nullptr && removed != nullptr);
  if (IsCancelled(event)) {
    *removed = true;
    FRAME_RETURN();
  }
  for (unsigned i = 0; i < event->attendees.GetCount(); ++i) {
    const VCalAttendee* attendee = event->attendees[i];
    if (attendee == nullptr || attendee->email.IsNull() || WideCompareNoCase(attendee->email.get(), calendar_id) != 0) {
      continue;
    }
    *removed = attendee->responseStatus && attendee->responseStatus->value == kAttendeeDeclined;
    // The first matching attendee decides. If the calendar id is listed as accepted and another
    // guest has declined, the event stays; a matching attendee without a response status also
    // keeps it.
    break;
  }
  FRAME_RETURN();
}

// Adds the controller's prune rule to the cancelled and declined cases. The controller is asked
// only when those have not already settled the matter.
HRESULT CalSyncTask::IsEventRemoved(const char16_t* calendar_id, const CalendarEvent* event, const char16_t* zone,
                                    bool* removed) {
  FRAME_BEGIN("CalSyncTask::IsEventRemoved", TRACE_CAT_CALENDAR);
  FRAME_CHECK_HR(IsCalendarEventCanceledOrDeclined(calendar_id, event, removed));
  if (*removed) FRAME_RETURN();
  // A failing or undecided prune question keeps the event.
  bool prune = false;
  // Only S_OK counts as an answer, so S_FALSE leaves the event in place even if prune was set.
  if (controller_->ShouldPruneVCalEvent(event, zone, &prune) == S_OK) *removed = prune;
  FRAME_RETURN();
}

// Four outcomes: a live event updates its item or creates one, and a removed event deletes its
// item or, when there is none, does nothing.
HRESULT CalSyncTask::HandleCalendarSingleInstance(const CalendarEvent* event, IMessage* item, IMAPIFolder* folder,
                                                  const char16_t* zone, const GUID* sync_guid) {
  FRAME_BEGIN("CalSyncTask::HandleCalendarSingleInstance", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(event != nullptr && folder != nullptr && sync_guid != nullptr && zone != nullptr && zone[0] != u'\0');
  CoTaskMemStringW calendar_id;
  FRAME_CHECK_HR_NO_ASSERT(CalendarIdOf(folder, &calendar_id));
  bool removed = false;
  FRAME_CHECK_HR(IsEventRemoved(calendar_id.get(), event, zone, &removed));
  if (!removed) {
    if (item != nullptr) {
      FRAME_CHECK_HR_NO_ASSERT(UpdateExistingCalendarMessage(folder, event, item, zone, sync_guid));
    } else {
      FRAME_CHECK_HR_NO_ASSERT(CreateNewCalendarMessage(event, folder, zone, sync_guid));
    }
    FRAME_RETURN();
  }
  if (item == nullptr) FRAME_RETURN();
  // The listener is told before the deletion, while the item can still be read.
  listener_->DownloadItemOverwriting(false, true, item);
  FRAME_CHECK_HR(DeleteMessage(event->id.get(), item, folder));
  FRAME_RETURN();
}

// Creates the appointment for an event that has no item, unless the user deleted it here.
HRESULT CalSyncTask::CreateNewCalendarMessage(const CalendarEvent* event, IMAPIFolder* folder, const char16_t* zone,
                                              const GUID* sync_guid) {
  FRAME_BEGIN("CalSyncTask::CreateNewCalendarMessage", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(event != nullptr && folder != nullptr && zone != nullptr && sync_guid != nullptr);
  bool deleted_locally = false;
  FRAME_CHECK_HR(IsEventInDeleteList(event, folder, &deleted_locally));
  // The event is in the local delete list. Creating it again would bring back an appointment that
  // was deleted on this side.
  if (deleted_locally) FRAME_RETURN();
  CoTaskMemStringW calendar_id;
  FRAME_CHECK_HR_NO_ASSERT(CalendarIdOf(folder, &calendar_id));
  DateTime now;
  FRAME_CHECK_HR(CurrentUtc(&now));
  VCalEventToOutlook* translated = nullptr;
  FRAME_CHECK_HR_NO_ASSERT(
      VCalEventToOutlook::TranslateCreate(event, folder, zone, calendar_id.get(), cache_.get(), &now, &translated));
  // Takes ownership of the translator, so it is released on every later return, including the
  // failing ones.
  OwnedPtr<VCalEventToOutlook> translator(translated);
  RefPtr<IMessage> created;
  FRAME_CHECK_HR(translator->GetIMessage(created.Receive()));
  // Records the event's id, etag, update time and pass guid on the new item. The next download
  // finds the item by that id and compares the other values in CheckDownloadedVersion.
  FRAME_CHECK_HR(SetSyncDoneMessageProps(false, sync_tags_.get(), created.get(), event->id.get(), event->etag.get(),
                                         nullptr, downloaded_event::Updated(event), sync_guid));
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Download Created: %s", event->id.get());
  FRAME_RETURN();
}

// Gathers what the update paths need to decide: whether the item was changed locally, whether the
// service wins regardless, how the downloaded version compares with the stored one, and whether
// the item already carries this pass's guid.
HRESULT CalSyncTask::CheckDownloadedVersion(IMessage* item, const CalendarEvent* event, const GUID* sync_guid,
                                            VersionCheck* check) {
  FRAME_BEGIN("CalSyncTask::CheckDownloadedVersion", TRACE_CAT_CALENDAR);
  *check = VersionCheck();
  FRAME_CHECK_HR(helper_->IsUpdatedSinceLastSync(sync_tags_.get(), item, &check->changed_locally,
                                                 &check->server_wins));
  FRAME_CHECK_HR(DownloadedIsEarlierOrSameVersionAsLocal(sync_tags_.get(), item, event->etag.get(), downloaded_event::Updated(event),
                                                         sync_guid, &check->comparison, &check->same_pass));
  // Work is skipped in two cases. An unchanged item with the same version (0) and this pass's guid
  // is complete, and a comparison of 1 is skipped even when the item was changed locally. The same
  // version with another guid is not skipped, since the item still needs this pass's stamp.
  check->nothing_to_do = (!check->changed_locally && check->comparison == 0 && check->same_pass) ||
                         check->comparison == 1;
  FRAME_RETURN();
}

// Decides whose version stays. The service wins unless the item has local changes and the helper
// did not already give it the win; only then is the conflict examined. For example,
// changed_locally true with server_wins true gives CONFLICT_WINNER_SERVER without a look at the
// item.
HRESULT CalSyncTask::SettleWinner(const char16_t* calendar_id, IMessage* master, IMessage* item,
                                  const CalendarEvent* event, const VersionCheck& check, int32_t* winner) {
  FRAME_BEGIN("CalSyncTask::SettleWinner", TRACE_CAT_CALENDAR);
  *winner = CONFLICT_WINNER_SERVER;
  if (check.changed_locally && !check.server_wins) {
    FRAME_CHECK_HR(VCalEventToOutlook::GetConflictWinner(calendar_id, calendar_tags_.get(), sync_tags_.get(), master,
                                                         item, event, winner));
  }
  FRAME_RETURN();
}

// Brings an existing single item up to date in one of three ways: the service's version replaces
// it, the two are merged, or the local version stays and takes over only a few values.
HRESULT CalSyncTask::UpdateExistingCalendarMessage(IMAPIFolder* folder, const CalendarEvent* event, IMessage* item,
                                                   const char16_t* zone, const GUID* sync_guid) {
  FRAME_BEGIN("CalSyncTask::UpdateExistingCalendarMessage", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(folder != nullptr && event != nullptr && item != nullptr && zone != nullptr && sync_guid != nullptr);
  VersionCheck check;
  FRAME_CHECK_HR(CheckDownloadedVersion(item, event, sync_guid, &check));
  if (check.nothing_to_do) FRAME_RETURN();
  CoTaskMemStringW calendar_id;
  FRAME_CHECK_HR_NO_ASSERT(CalendarIdOf(folder, &calendar_id));
  int32_t winner = CONFLICT_WINNER_SERVER;
  FRAME_CHECK_HR(SettleWinner(calendar_id.get(), nullptr, item, event, check, &winner));
  // Told only when local changes are about to be lost, so not for a merge and not for an unchanged
  // item. It must come before Translate, which writes the event into the item.
  if (check.changed_locally && winner == CONFLICT_WINNER_SERVER) listener_->DownloadItemOverwriting(false, false, item);
  if (winner == CONFLICT_WINNER_SERVER || winner == CONFLICT_WINNER_SERVER_MERGE) {
    DateTime now;
    FRAME_CHECK_HR(CurrentUtc(&now));
    VCalEventToOutlook* translated = nullptr;
    FRAME_CHECK_HR_NO_ASSERT(VCalEventToOutlook::Translate(winner, event, item, zone, calendar_id.get(), cache_.get(),
                                                           &now, &translated));
    OwnedPtr<VCalEventToOutlook> translator(translated);
    FRAME_CHECK_HR(VCalEventToOutlook::SetHasAttachment(calendar_tags_.get(), item));
    // The stamp depends on the winner: a full win of the service marks the item as done, while a
    // merged item is only correlated with the event, as in the branch where the local version
    // stays.
    if (winner == CONFLICT_WINNER_SERVER_MERGE) {
      FRAME_CHECK_HR(SetCorrelatedMessageProps(false, sync_tags_.get(), item, event->id.get(), event->etag.get(),
                                               nullptr, downloaded_event::Updated(event), sync_guid));
    } else {
      FRAME_CHECK_HR(SetSyncDoneMessageProps(false, sync_tags_.get(), item, event->id.get(), event->etag.get(),
                                             nullptr, downloaded_event::Updated(event), sync_guid));
    }
  } else {
    // The local version stays (it is still uploaded later); only the
    // service's sequence and attendees are taken.
    LONG own_status = 0;
    FRAME_CHECK_HR(VCalEventToOutlook::MergeAttendeesAndSequence(nullptr, calendar_id.get(), winner,
                                                                 calendar_tags_.get(), event, item, &own_status));
    FRAME_CHECK_HR(SetCorrelatedMessageProps(true, sync_tags_.get(), item, event->id.get(), event->etag.get(), nullptr,
                                             downloaded_event::Updated(event), sync_guid));
  }
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Download Update: %s", event->id.get());
  FRAME_RETURN();
}

// Creates, updates or deletes the master item of a series but leaves the final stamp to
// StampMaster. *master comes back null when there is no series to go on with, and *changed tells
// the caller whether the master still has to be stamped.
HRESULT CalSyncTask::HandleCalendarRecurrence(const CalendarEvent* event, IMessage* item, IMAPIFolder* folder,
                                              const char16_t* zone, const GUID* sync_guid, IMessage** master,
                                              bool* changed) {
  FRAME_BEGIN("CalSyncTask::HandleCalendarRecurrence", TRACE_CAT_CALENDAR);
  if (master != nullptr) *master = nullptr;
  if (changed != nullptr) *changed = false;
  FRAME_CHECK_ARG(event != nullptr && folder != nullptr && zone != nullptr && sync_guid != nullptr &&
                  master != nullptr && changed != nullptr && IsRecurring(event));
  CoTaskMemStringW calendar_id;
  FRAME_CHECK_HR_NO_ASSERT(CalendarIdOf(folder, &calendar_id));
  bool removed = false;
  FRAME_CHECK_HR(IsEventRemoved(calendar_id.get(), event, zone, &removed));
  DateTime now;
  FRAME_CHECK_HR(CurrentUtc(&now));
  if (item == nullptr) {
    if (removed) FRAME_RETURN();
    bool deleted_locally = false;
    FRAME_CHECK_HR(IsEventInDeleteList(event, folder, &deleted_locally));
    // The same rule as for single events: a series deleted locally is not created again, and the
    // null master ends the work in the caller.
    if (deleted_locally) FRAME_RETURN();
    VCalEventToOutlook* translated = nullptr;
    FRAME_CHECK_HR_NO_ASSERT(
        VCalEventToOutlook::TranslateCreate(event, folder, zone, calendar_id.get(), cache_.get(), &now, &translated));
    OwnedPtr<VCalEventToOutlook> translator(translated);
    FRAME_CHECK_HR(translator->GetIMessage(master));
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Download create recurrence: %s", event->id.get());
    *changed = true;
    FRAME_RETURN();
  }
  if (removed) {
    // The item is deleted and *master stays null, so the caller does not try to stamp an item that
    // is gone.
    listener_->DownloadItemOverwriting(true, true, item);
    FRAME_CHECK_HR(DeleteMessage(event->id.get(), item, folder));
    FRAME_RETURN();
  }
  VersionCheck check;
  FRAME_CHECK_HR(CheckDownloadedVersion(item, event, sync_guid, &check));
  // The caller holds the master in a RefPtr that releases it, while this item is borrowed from its
  // own caller, so it needs a reference of its own.
  item->AddRef();
  *master = item;
  // Returns the master with *changed still false, which makes HandleCalendarCompositeRecurrence
  // stop without writing to it.
  if (check.nothing_to_do) FRAME_RETURN();
  // The same version seen in a new pass: the content is right and only the pass guid is old.
  // Stamping without translating saves rebuilding the series and still marks it as seen, so that
  // GarbageCollect, which is given the same guid, does not take it for a leftover.
  if (!check.changed_locally && check.comparison == 0 && !check.same_pass) {
    // The form without a save is enough here, because *changed makes the caller run StampMaster,
    // which sets the properties again through the plain call.
    FRAME_CHECK_HR(SetCorrelatedMessagePropsWithoutSave(false, sync_tags_.get(), item, event->id.get(),
                                                        event->etag.get(), nullptr, downloaded_event::Updated(event), sync_guid));
    *changed = true;
    FRAME_RETURN();
  }
  int32_t winner = CONFLICT_WINNER_SERVER;
  FRAME_CHECK_HR(SettleWinner(calendar_id.get(), nullptr, item, event, check, &winner));
  if (winner == CONFLICT_WINNER_SERVER || winner == CONFLICT_WINNER_SERVER_MERGE) {
    VCalEventToOutlook* translated = nullptr;
    FRAME_CHECK_HR_NO_ASSERT(VCalEventToOutlook::Translate(winner, event, item, zone, calendar_id.get(), cache_.get(),
                                                           &now, &translated));
    OwnedPtr<VCalEventToOutlook> translator(translated);
    // Unlike the single-event path, the listener is told after Translate, because only the
    // translator can say whether the recurrence pattern changed.
    if (check.changed_locally && winner == CONFLICT_WINNER_SERVER) {
      bool pattern_changed = false;
      FRAME_CHECK_HR(translator->WasRecurrencePatternUpdated(&pattern_changed));
      listener_->DownloadItemOverwriting(pattern_changed, false, item);
    }
  } else {
    LONG own_status = 0;
    // The local series stays; just the attendees and the sequence are taken from the service.
    FRAME_CHECK_HR(VCalEventToOutlook::MergeAttendeesAndSequence(nullptr, calendar_id.get(), winner,
                                                                 calendar_tags_.get(), event, item, &own_status));
    FRAME_CHECK_HR(SetCorrelatedMessagePropsWithoutSave(true, sync_tags_.get(), item, event->id.get(),
                                                        event->etag.get(), nullptr, downloaded_event::Updated(event), sync_guid));
  }
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Download update recurrence: %s", event->id.get());
  *changed = true;
  FRAME_RETURN();
}

// Runs the whole download of a series: read the old state, let HandleCalendarRecurrence do the
// change, then stamp the master if it was changed.
HRESULT CalSyncTask::HandleCalendarCompositeRecurrence(const CalendarEvent* event, IMessage* item,
                                                       IMAPIFolder* folder, const char16_t* zone,
                                                       const GUID* sync_guid) {
  FRAME_BEGIN("CalSyncTask::HandleCalendarCompositeRecurrence", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(event != nullptr && folder != nullptr && zone != nullptr && sync_guid != nullptr &&
                  IsRecurring(event));
  bool master_changed = false;
  // A series without an item enters StampMaster as dismissed and not changed locally. An existing
  // item replaces both values below.
  bool dismissed = true;
  if (item != nullptr) {
    bool second = false;
    // Both questions must be asked before HandleCalendarRecurrence, which writes to the item and
    // its sync properties; asked afterwards, they would describe the downloaded state instead of
    // the user's.
    FRAME_CHECK_HR(helper_->IsUpdatedSinceLastSync(sync_tags_.get(), item, &master_changed, &second));
    FRAME_CHECK_HR(VCalEventToOutlook::IsReminderDismissed(calendar_tags_.get(), item, &dismissed));
  }
  RefPtr<IMessage> master;
  bool changed = false;
  FRAME_CHECK_HR_NO_ASSERT(HandleCalendarRecurrence(event, item, folder, zone, sync_guid, master.Receive(), &changed));
  // Nothing is left to do when the series was removed, never created, or already up to date.
  if (!master || !changed) FRAME_RETURN();
  FRAME_CHECK_HR(StampMaster(master.get(), dismissed, master_changed, event, sync_guid));
  FRAME_RETURN();
}

// Finishes a created or changed master. The attachment flag and the reminder time are set first
// and the sync properties last, so the stamp is not written if one of the earlier steps fails.
HRESULT CalSyncTask::StampMaster(IMessage* master, bool dismissed, bool master_changed, const CalendarEvent* event,
                                 const GUID* sync_guid) {
  FRAME_BEGIN("CalSyncTask::StampMaster", TRACE_CAT_CALENDAR);
  DateTime now;
  FRAME_CHECK_HR(CurrentUtc(&now));
  FRAME_CHECK_HR(VCalEventToOutlook::SetHasAttachment(calendar_tags_.get(), master));
  // Takes the dismissed state read before the translation, since the item itself may no longer
  // show it.
  FRAME_CHECK_HR(VCalEventToOutlook::TranslateRecurrenceReminderSignalTime(dismissed, master, calendar_tags_.get(),
                                                                           &now));
  if (master_changed) {
    FRAME_CHECK_HR(SetCorrelatedMessageProps(false, sync_tags_.get(), master, event->id.get(), event->etag.get(),
                                             nullptr, downloaded_event::Updated(event), sync_guid));
  } else {
    FRAME_CHECK_HR(SetSyncDoneMessageProps(false, sync_tags_.get(), master, event->id.get(), event->etag.get(),
                                           nullptr, downloaded_event::Updated(event), sync_guid));
  }
  FRAME_RETURN();
}
