// The folder's delete list: events deleted in Outlook are deleted on the
// service (declined when the user's item lies in Deleted Items). A host that
// hands out no list (the migration) sends nothing.
#include <string_view>

#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "sync/calendar/calendar_sync_tasks.h"
#include "sync/calendar/downloaded_event_parts.h"
#include "sync/calendar/global_object_id_helper.h"
#include "mapi_utilities/sync/sync_defines.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

// Sends the deletions listed on a calendar folder to the service, and answers whether an event of
// the service was deleted locally. UploadDeletesInFolder reads the list once and hands each entry,
// an id and a value parted by this TAB, to DeleteCalendarEvent. That method binds the list again
// and takes the entry off once it is settled, so an entry that is to be kept is tried again by a
// later run. IsEventInDeleteList works on two lists, by event id and by global id, and moves a
// match from the second to the first.
constexpr char16_t kDeleteListSeparator[] = u"\t";

// The controller's delete list of the folder bound to its property; S_FALSE
// when the controller hands out none.
HRESULT BindDeleteList(CalSyncController* controller, IMAPIFolder* folder, StringListHandler* handler,
                       ULONG* tag = nullptr) {
  SPropValue* list_raw = nullptr;
  const HRESULT hr = controller->GetEventIdDeleteList(folder, &list_raw);
  if (FAILED(hr)) return hr;
  // Frees the list on return. The handler needs only the tag, as it works on the folder's property
  // and not on this buffer.
  MAPIBufferPtr list(list_raw);
  if (list_raw == nullptr) return S_FALSE;
  if (tag != nullptr) *tag = list_raw->ulPropTag;
  const HRESULT bound = handler->Initialize(list_raw->ulPropTag, folder, kDeleteListSeparator);
  // A success code of the handler other than S_OK becomes S_OK, because callers read S_FALSE as
  // "no list".
  return FAILED(bound) ? bound : S_OK;
}

// An entry's service id and value: the text before the first TAB and the
// text after it. An entry without TAB (as a host adds an id alone) is the id
// with an empty value; it must not stop the walk of the entries after it.
HRESULT SplitDeleteEntry(StringListHandler* handler, const char16_t* entry, CoTaskMemStringW* key,
                         CoTaskMemStringW* value) {
  if (entry == nullptr) return E_INVALIDARG;
  const std::u16string_view text(entry);
  const size_t at = text.find(kDeleteListSeparator);
  // The handler gets only entries with text after the TAB: "abc", TAB, "def" gives the id "abc"
  // and the value "def". Both "abc" alone and "abc" with a trailing TAB are split below and give
  // "abc" with an empty value.
  if (at != std::u16string_view::npos && at + 1 < text.size()) {
    return handler->GetKeyAndValue(entry, key->Receive(), value->Receive());
  }
  HRESULT hr = key->AssignN(entry, static_cast<unsigned>(at == std::u16string_view::npos ? text.size() : at));
  if (SUCCEEDED(hr)) hr = value->Assign(u"");
  return hr;
}

// Takes the id's entry off the list, also one holding the id alone (the
// handler matches only entries with a value).
HRESULT RemoveDeleteEntry(StringListHandler* handler, IMAPIFolder* folder, ULONG tag, const char16_t* event_id) {
  HRESULT hr = handler->RemoveFromList(event_id);
  if (SUCCEEDED(hr)) hr = RemoveFromMultiValuePropertyString(folder, tag, event_id, false);
  return hr;
}

}  // namespace

// Tries each entry even when an earlier one failed, and returns the last failure. A stopped task
// ends the walk with success and leaves the remaining entries listed for a later run.
HRESULT CalSyncTask::UploadDeletesInFolder(IMAPIFolder* folder, const GUID* sync_guid) {
  FRAME_BEGIN("CalSyncTask::UploadDeletesInFolder", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(folder != nullptr && sync_guid != nullptr);
  if (helper_->IsTaskStopped(this)) FRAME_RETURN();
  StringListHandler handler;
  const HRESULT bound = BindDeleteList(controller_.get(), folder, &handler);
  FRAME_CHECK_HR(bound);
  // No list is a normal case, so the caller gets S_OK and not S_FALSE.
  if (bound == S_FALSE) {
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  MAPIBufferPtr values;
  const HRESULT listed = handler.TryGetListProp(reinterpret_cast<SPropValue**>(values.Receive()));
  FRAME_CHECK_HR(listed);
  if (listed == S_FALSE || values.get() == nullptr) {
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  bool found = false;
  CoTaskMemStringW session_id;
  // The session id kept on the folder goes to the connection before the first request. It is
  // optional: when it cannot be read, the deletes are sent all the same.
  if (SUCCEEDED(controller_->GetVCalSessionId(folder, &found, session_id.Receive())) && found) {
    events_->UpdateSessionId(session_id.get());
  }
  // This is the list as it was read before the loop. DeleteCalendarEvent removes entries from the
  // folder's property meanwhile, which does not shift the indexes used here.
  const SPropValue* list = static_cast<const SPropValue*>(values.get());
  const ULONG count = list->Value.MVszW.cValues;
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Attempting to delete %u events", static_cast<unsigned>(count));
  HRESULT remembered = S_OK;
  for (ULONG i = 0; i < count; ++i) {
    if (helper_->IsTaskStopped(this)) FRAME_RETURN();
    CoTaskMemStringW key;
    CoTaskMemStringW value;
    FRAME_CHECK_HR(SplitDeleteEntry(&handler, list->Value.MVszW.lppszW[i], &key, &value));
    const HRESULT hr = DeleteCalendarEvent(events_.get(), folder, key.get(), value.get() != nullptr ? value.get() : u"",
                                           sync_guid);
    if (FAILED(hr)) {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Failed to delete calendar event %s with hr=0x%.8x", key.get(),
                  static_cast<unsigned>(hr));
      // When the second of five entries fails, the third to fifth are still sent and the failure
      // is returned after the loop.
      remembered = hr;
    } else {
      helper_->NotifyServerReached();
    }
  }
  // Returning here skips the session id below, so after a failed entry the folder keeps the one it
  // had.
  if (FAILED(remembered)) FRAME_FAIL_NO_ASSERT(remembered);
  CoTaskMemStringW kept;
  if (SUCCEEDED(events_->TryGetSessionId(kept.Receive())) && !kept.IsNull() && kept.get()[0] != u'\0') {
    controller_->SetVCalSessionId(folder, kept.get());
  }
  FRAME_RETURN();
}

// Settles one entry of the delete list. Success means that the entry was dealt with, not that the
// event is gone: the service's answer may also lead to the entry being kept.
HRESULT CalSyncTask::DeleteCalendarEvent(VCalConnection* events, IMAPIFolder* folder, const char16_t* event_id,
                                         const char16_t* value, const GUID* sync_guid) {
  FRAME_BEGIN("CalSyncTask::DeleteCalendarEvent", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(events != nullptr && folder != nullptr && event_id != nullptr && event_id[0] != u'\0');
  FRAME_CHECK_ARG(value != nullptr && sync_guid != nullptr);
  RefPtr<SyncNamedPropTags> tags;
  FRAME_CHECK_HR(cache_->GetSyncNamedPropTags(tags.Receive()));
  StringListHandler handler;
  ULONG list_tag = PR_NULL;
  const HRESULT bound = BindDeleteList(controller_.get(), folder, &handler, &list_tag);
  FRAME_CHECK_HR(bound);
  // The caller took the entry from this list, so the list must exist.
  if (bound == S_FALSE) FRAME_FAIL(E_UNEXPECTED);
  RefPtr<IMessage> existing;
  const HRESULT in_folder = TryFindMessageWithAtomId(tags.get(), folder, event_id, existing.Receive());
  FRAME_CHECK_HR(in_folder);
  // An event that is still in the calendar folder contradicts its entry. It is not deleted on the
  // service: the listener is told and the entry dropped without a request.
  if (in_folder == S_OK) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Event %s is in the delete list but exists in calendar?", event_id);
    FRAME_CHECK_HR(listener_->EventDeleteNotice(kEventDeleteNoticeDeleteList, nullptr, value));
    FRAME_CHECK_HR(RemoveDeleteEntry(&handler, folder, list_tag, event_id));
    FRAME_RETURN();
  }
  RefPtr<IMsgStore> store;
  FRAME_CHECK_HR(helper_->GetUnderlyingMessageStore(store.Receive()));
  RefPtr<IMAPIFolder> deleted_items;
  FRAME_CHECK_HR(GetRootFolderForTypeFromStore(store.get(), PR_IPM_WASTEBASKET_ENTRYID, deleted_items.Receive()));
  RefPtr<IMessage> in_wastebasket;
  // Searches Deleted Items for the same event id. S_FALSE means that the item is not there, and
  // the event is then deleted outright and not declined.
  const HRESULT declined = TryFindMessageWithAtomId(tags.get(), deleted_items.get(), event_id,
                                                    in_wastebasket.Receive());
  FRAME_CHECK_HR(declined);
  CoTaskMemStringW calendar_id;
  FRAME_CHECK_HR(CalendarIdOf(folder, &calendar_id));
  OwnedPtr<Response> response;
  if (declined == S_OK) {
    FRAME_CHECK_HR(events->DeclineEntry(calendar_id.get(), event_id, &response));
  } else {
    FRAME_CHECK_HR(events->DeleteEntry(calendar_id.get(), event_id, &response));
  }
  FRAME_CHECK_HR_NO_ASSERT(GetResponseDataHresult(response.get()));
  bool keep = false;
  bool report = false;
  // The action depends on the status and the body of the answer, so a refused delete can also
  // settle the entry.
  if (FAILED(helper_->GetServerDeleteAction(response->request_status, event_id, response->response_body.get(), &keep,
                                            &report))) {
    // When no action can be worked out the entry stays, so the deletion is not lost.
    keep = true;
    report = false;
  }
  // A reported entry is removed even if it was also to be kept; keep counts only when there is
  // nothing to report. The listener is told first, so when that fails the entry is still listed.
  if (report) {
    FRAME_CHECK_HR(listener_->EventDeleteNotice(kEventDeleteNoticeDeleteList, nullptr, value));
    FRAME_CHECK_HR(RemoveDeleteEntry(&handler, folder, list_tag, event_id));
  } else if (!keep) {
    FRAME_CHECK_HR(RemoveDeleteEntry(&handler, folder, list_tag, event_id));
  }
  FRAME_RETURN();
}

// The id serves only the trace and may be null, as when ResolveUploadConflict deletes an item.
HRESULT CalSyncTask::DeleteMessage(const char16_t* event_id, IMessage* item, IMAPIFolder* folder) {
  FRAME_BEGIN("CalSyncTask::DeleteMessage", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(item != nullptr && folder != nullptr);
  if (event_id != nullptr) TRACE_FRAME(TRACE_LEVEL_INFO, u"DeleteMessage: %s", event_id);
  FRAME_CHECK_HR(DeleteMessageFromFolder(false, item, folder));
  FRAME_RETURN();
}

// Builds the global id from the event's UID and its instance day, so an occurrence gets another id
// than its series. The caller owns the returned hex text.
HRESULT CalSyncTask::GetGlobalIdFromVCalEvent(const CalendarEvent* event, char16_t** global_id) {
  FRAME_BEGIN("CalSyncTask::GetGlobalIdFromVCalEvent", TRACE_CAT_CALENDAR);
  if (global_id != nullptr) *global_id = nullptr;
  FRAME_CHECK_ARG(event != nullptr && global_id != nullptr);
  GlobalObjectIdHelper identity;
  FRAME_CHECK_HR(identity.Initialize(downloaded_event::Uid(event),
                                     downloaded_event::InstanceDay(event)));
  FRAME_CHECK_HR(identity.WriteGlobalIdHex(global_id));
  FRAME_RETURN();
}

// A true answer can also change the folder: a deletion known only by its global id is moved to the
// id list, so the next call for the same event matches by id at once.
HRESULT CalSyncTask::IsEventInDeleteList(const CalendarEvent* event, IMAPIFolder* folder, bool* in_list) {
  FRAME_BEGIN("CalSyncTask::IsEventInDeleteList", TRACE_CAT_CALENDAR);
  if (in_list != nullptr) *in_list = false;
  FRAME_CHECK_ARG(event != nullptr && folder != nullptr && in_list != nullptr);
  FRAME_CHECK_ARG(!event->id.IsNull());
  StringListHandler ids;
  FRAME_CHECK_HR(ids.Initialize(sync_tags_->PR_DELETE_VD_ATOMID_LIST, folder, kDeleteListSeparator));
  bool found = false;
  FRAME_CHECK_HR(ids.IsInList(event->id.get(), &found));
  // A match by id ends the search, and neither list is changed.
  if (found) {
    *in_list = true;
    FRAME_RETURN();
  }
  StringListHandler uids;
  // This list has no separator, as its entries are a global id or an iCalUID without a value.
  FRAME_CHECK_HR(uids.Initialize(sync_tags_->PR_DELETE_UID_LIST, folder, nullptr));
  CoTaskMemStringW global_id;
  FRAME_CHECK_HR(GetGlobalIdFromVCalEvent(event, global_id.Receive()));
  FRAME_CHECK_HR(uids.IsInList(global_id.get(), &found));
  if (!found) FRAME_RETURN();
  // The deletion found by global id moves to the id list: the entry that
  // matched goes, and the iCalUID entry too when the list holds one, so no
  // stale global-id entry hides a later event of the same global id.
  FRAME_CHECK_HR(ids.AddToList(event->id.get(), global_id.get()));
  FRAME_CHECK_HR(uids.RemoveFromList(global_id.get()));
  const char16_t* uid = downloaded_event::Uid(event);
  bool uid_listed = false;
  FRAME_CHECK_HR(uids.IsInList(uid, &uid_listed));
  if (uid_listed) FRAME_CHECK_HR(uids.RemoveFromList(uid));
  *in_list = true;
  FRAME_RETURN();
}
