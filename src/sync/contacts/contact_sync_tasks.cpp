/*
 * Runs one account's contact sync cycle: DoWork loads the configuration, uploads contact groups
 * and contacts, then downloads, and reports each stage to the listener. In the upload, a folder
 * walk calls back into UploadAndResolveMessage for each item, which translates it, creates or
 * updates the entry on the service, lets the controller judge the answer, and then sends the
 * picture, settles a conflict or marks the item failed. Deletions queued on a folder are sent from
 * a hook on the same walk. The id stamped on an item links it to its entry: it decides between
 * create and update, and the edit URL can be rebuilt from it. Login trouble goes through
 * HandleLoginError, whose login_failed_ flag stops a later cycle at its start.
 */
#include "sync/contacts/contact_sync_tasks.h"

#include <new>

#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_defines.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/wide_text.h"
#include "sync/contacts/outlook_to_vcontact.h"
#include "mapi_utilities/sync/sync_defines.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/xml_parser.h"
#include "vorlix/http/http_client.h"
#include "vorlix/transport/service_url.h"
#include "vorlix/transport/vdata_login.h"

namespace {

// Two forms of one query parameter, which may follow others or open the query.
// FinishUploadedContact cuts both off a photo link before requesting it.
constexpr char16_t kRequestorCutAmp[] = u"&xoauth_requestor_id=";
constexpr char16_t kRequestorCutQuery[] = u"?xoauth_requestor_id=";

using VContactHolder = OwnedPtr<VContact>;

// The feed's host (and port) from its base URL: what follows "://".
HRESULT FeedHost(std::u16string* host) {
  std::u16string base;
  HRESULT hr = ServiceUrl::GetContactsFeedBaseUrl(&base);
  if (FAILED(hr)) return hr;
  const size_t scheme = base.find(u"://");
  if (scheme == std::u16string::npos) return E_FAIL;
  *host = base.substr(scheme + 3);
  while (!host->empty() && host->back() == u'/') host->pop_back();
  return host->empty() ? E_FAIL : S_OK;
}

// The RFC 3986 unreserved set, tested by ASCII range. Accented and other non-ASCII letters do not
// pass, so IsSafeSegment accepts them only percent-encoded.
bool IsUnreserved(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
         c == u'.' || c == u'_' || c == u'~';
}

bool IsHexDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// A part of a service id that may stand as one path segment: unreserved
// characters, "@" and "%XX" only, and not "." or "..", so that nothing in
// an id can add a segment, a query or a fragment to the URL it goes into.
bool IsSafeSegment(std::u16string_view part) {
  if (part.empty() || part == u"." || part == u"..") return false;
  for (size_t i = 0; i < part.size(); ++i) {
    const char16_t c = part[i];
    if (IsUnreserved(c) || c == u'@') continue;
    // Both digits must lie inside the text before they are read. In "a%4" the size is 3 and i + 2
    // is 3, so the escape is refused; in "a%40" the size is 4 and it passes. Adding 2 here and 1
    // in the loop steps over the whole escape.
    if (c == u'%' && i + 2 < part.size() && IsHexDigit(part[i + 1]) && IsHexDigit(part[i + 2])) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

// Cuts the text at the first occurrence of the marker.
void CutAt(std::u16string* text, const char16_t* marker) {
  // Everything from the marker to the end goes, including parameters that follow it:
  // "p?a=1&xoauth_requestor_id=x&b=2" becomes "p?a=1". Text without the marker is left as it is.
  const size_t at = text->find(marker);
  if (at != std::u16string::npos) text->erase(at);
}

}  // namespace

// Reads the ids of contacts whose deletion still has to reach the service from a multi-valued
// string property on the folder. The strings are copied into ids, so the list stays valid while
// DeleteContact edits the property.
HRESULT ReadDeleteList(SyncNamedPropTags* tags, IMAPIFolder* folder, std::vector<std::u16string>* ids) {
  if (tags == nullptr || folder == nullptr || ids == nullptr) return E_INVALIDARG;
  ids->clear();
  const MapiEntryPoints& mapi = MAPISubsystem::Functions();
  if (mapi.HrGetOneProp == nullptr) return HR_INVALID_STATE;
  SPropValue* raw = nullptr;
  const HRESULT hr = mapi.HrGetOneProp(folder, tags->PR_DELETE_VD_ATOMID_LIST, &raw);
  // Takes the buffer before the result is looked at, so that every return below frees it.
  MAPIBufferPtr holder(raw);
  // A folder without the property has nothing queued: success with an empty list, not an error.
  if (hr == MAPI_E_NOT_FOUND) return S_OK;
  if (FAILED(hr)) return hr;
  for (ULONG i = 0; i < raw->Value.MVszW.cValues; ++i) {
    if (raw->Value.MVszW.lppszW[i] != nullptr) ids->emplace_back(raw->Value.MVszW.lppszW[i]);
  }
  return S_OK;
}

ContactSyncTask::ContactSyncTask() : TaskBase(kContactsSyncTaskType) {}

ContactSyncTask::~ContactSyncTask() = default;

// Builds a task and fills in what the cycle needs: the collaborators, the property tags and the
// default group id. Until the last step the task belongs to a local RefPtr, so a failure part way
// releases it and the caller sees null. The address book is the one pointer argument not checked.
HRESULT ContactSyncTask::CreateInstance(NamedPropCache* cache, SyncHelper* helper, ContactSyncController* controller,
                                        ContactSyncListener* listener, VContactConnection* connection,
                                        const char16_t* user, IAddrBook* address_book, ContactSyncTask** out) {
  FRAME_BEGIN("ContactSyncTask::CreateInstance", TRACE_CAT_CONTACT);
  // Cleared ahead of the argument check, so that *out is null even when another argument is
  // refused.
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(cache != nullptr && helper != nullptr && controller != nullptr && listener != nullptr &&
                  connection != nullptr && user != nullptr && out != nullptr);
  RefPtr<ContactSyncTask> task(new (std::nothrow) ContactSyncTask());
  if (!task) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR(task->Initialize());
  task->cache_.Assign(cache);
  task->helper_.Assign(helper);
  task->controller_.Assign(controller);
  task->listener_.Assign(listener);
  task->address_book_.Assign(address_book);
  task->connection_.Assign(connection);
  FRAME_CHECK_HR(cache->GetSyncNamedPropTags(task->sync_tags_.Receive()));
  FRAME_CHECK_HR(cache->GetContactNamedPropTags(task->contact_tags_.Receive()));
  task->user_ = user;
  FRAME_CHECK_HR(BuildDefaultGroupId(user, &task->default_group_id_));
  *out = task.Detach();
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Composes the id of the group that contacts go into when no other group applies. For user "Ann"
// the part after the host is "/feeds/groups/ann/base/6". On failure the id is left empty.
HRESULT ContactSyncTask::BuildDefaultGroupId(const char16_t* user, std::u16string* id) {
  FRAME_BEGIN("ContactSyncTask::BuildDefaultGroupId", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(user != nullptr && id != nullptr);
  id->clear();
  std::u16string host;
  FRAME_CHECK_HR(FeedHost(&host));
  std::u16string lowered(user);
  for (char16_t& c : lowered) {
    // Folds ASCII letters only, independent of the locale; other characters reach the URL encoder
    // unchanged.
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  CoTaskMemStringW encoded;
  FRAME_CHECK_HR(encoded.AppendUrlEncoded(false, lowered.c_str()));
  *id = u"http://" + host + u"/feeds/groups/" + std::u16string(encoded.get()) + u"/base/6";
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Turns an atom id into the URL used to edit or delete that entry. Only the user and entry parts
// are taken from the id; host and projection come from the service settings, so the host written
// in the id has no influence. On failure url is empty.
HRESULT ContactSyncTask::GetEditUrlFromAtomId(const char16_t* id, CoTaskMemStringW* url) {
  FRAME_BEGIN("ContactSyncTask::GetEditUrlFromAtomId", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(id != nullptr && url != nullptr);
  url->Free();
  const std::u16string_view text(id);
  const size_t contacts = text.find(u"/contacts/");
  if (contacts == std::u16string_view::npos) FRAME_FAIL_NO_ASSERT(E_FAIL);
  // 10 is the length of "/contacts/" and 6, below, that of "/base/". An id ending in
  // "/contacts/ann/base/1f" yields the user part "ann" and the entry part "1f". The search for
  // "/base/" starts after the user's position, so an earlier occurrence is not matched.
  const size_t user_start = contacts + 10;
  const size_t base = text.find(u"/base/", user_start);
  if (base == std::u16string_view::npos) FRAME_FAIL_NO_ASSERT(E_FAIL);
  const std::u16string_view user_part = text.substr(user_start, base - user_start);
  const std::u16string_view entry_part = text.substr(base + 6);
  // The entry part runs to the end of the id, so a trailing slash, a query or a further segment is
  // refused here along with an empty part.
  if (!IsSafeSegment(user_part) || !IsSafeSegment(entry_part)) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Malformed atom id %s", id);
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  std::u16string host;
  FRAME_CHECK_HR(FeedHost(&host));
  // Made https below, except on a loopback host.
  const std::u16string built = u"http://" + host + u"/feeds/contacts/" + std::u16string(user_part) +
                               kContactsFeedProjection + std::u16string(entry_part);
  FRAME_CHECK_HR(ServiceUrl::ForceHttpsUnlessLoopback(built.c_str(), url->Receive()));
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT ContactSyncTask::OnAddNewScheduledTask(uint32_t, uint32_t) { return helper_->OnScheduledTaskAdded(this); }

HRESULT ContactSyncTask::OnScheduledTaskCancelled() { return helper_->OnScheduledTaskCancelled(this); }

// Hands out a separate copy of the user name in COM task memory, which the caller must free.
// *owner is null if the copy fails.
HRESULT ContactSyncTask::TaskOwner(char16_t** owner) {
  FRAME_BEGIN("ContactSyncTask::TaskOwner", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(owner != nullptr);
  *owner = nullptr;
  CoTaskMemStringW copy;
  FRAME_CHECK_HR(copy.Assign(user_.c_str()));
  *owner = copy.Detach();
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// A disabled account sets the flag that DoWork tests first, so a later cycle ends before any
// request. A notice is only passed on to the helper and does not set the flag; other codes change
// nothing here.
void ContactSyncTask::HandleLoginError(int32_t login_error) {
  if (login_error == kFeedLoginAccountDisabled) {
    login_failed_ = true;
    helper_->NotifyLoginFailed();
  } else if (login_error == kFeedLoginNeedsNotice) {
    (void)helper_->NotifyLoginStatus(1);
  }
}

// An installed sleep_ takes the place of the real wait and must follow the same contract,
// including setting *stopped.
HRESULT ContactSyncTask::Pause(uint32_t milliseconds, bool* stopped) {
  if (sleep_) return sleep_(milliseconds, stopped);
  return SleepTaskMillisecondsOrUntilStopped(milliseconds, stopped);
}

// ---- The cycle -------------------------------------------------------------------

HRESULT ContactSyncTask::DoWork() {
  FRAME_BEGIN("ContactSyncTask::DoWork", TRACE_CAT_CONTACT);
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Sync cycle started.");
  // Every step below sets the result; the first failure of a listener or
  // controller call, a lost login or a network error ends the cycle.
  HRESULT result = S_OK;
  // The cycle is a lambda so that each early return inside it still reaches ResetConfiguration and
  // SyncEnding below. A return added outside it would skip both.
  auto cycle = [&]() -> HRESULT {
    // This precedes SyncStarting, so a listener can receive SyncEnding with HR_LOGIN_FAILED
    // without having been told of a start.
    if (login_failed_) {
      helper_->NotifyLoginFailed();
      return HR_LOGIN_FAILED;
    }
    HRESULT hr = listener_->SyncStarting();
    if (FAILED(hr)) return hr;
    // Being stopped is not a failure: here and after the upload the cycle ends with S_OK.
    if (helper_->IsTaskStopped(this)) return S_OK;
    if (FAILED(hr = controller_->LoadConfiguration())) return hr;
    if (!controller_->IsSyncEnabled()) {
      (void)helper_->NotifySyncDisabled(kSyncDataTypeContacts);
      hr = listener_->SyncDisabled();
      return FAILED(hr) ? hr : S_OK;
    }
    HRESULT last = S_OK;
    if (controller_->IsUploadEnabled()) {
      if (FAILED(hr = listener_->UploadStarting())) return hr;
      if (controller_->IsContactGroupUploadEnabled()) {
        // The base listener answers E_NOTIMPL, which ends the cycle here. A listener used with
        // group upload enabled has to override this call and its Ending counterpart.
        if (FAILED(hr = listener_->ContactGroupUploadStarting())) return hr;
        const HRESULT groups = UploadContactGroups();
        // The group result is reported before it is judged, so the listener hears of a fatal one
        // too. A failure that is not fatal stays with the listener, and the contacts are still
        // uploaded.
        if (FAILED(hr = listener_->ContactGroupUploadEnding(groups))) return hr;
        if (IsContactUploadFatal(groups)) return groups;
      }
      const HRESULT upload = UploadContactChanges();
      const HRESULT ending = listener_->UploadEnding(upload);
      // UploadEnding has already been called by now, but a fatal upload result takes precedence
      // over a failure of that call.
      if (IsContactUploadFatal(upload)) return upload;
      if (FAILED(ending)) return ending;
      if (helper_->IsTaskStopped(this)) return S_OK;
      // Kept for the case where download is off. With download on, the answer to DownloadEnding
      // becomes the cycle's result instead.
      last = upload;
    }
    if (controller_->IsDownloadEnabled()) {
      if (FAILED(hr = listener_->DownloadStarting())) return hr;
      bool resync = false;
      HRESULT download = TryDownloadChanges(&resync);
      // A stop during the download still gets its DownloadEnding, so the listener sees start and
      // end paired; its answer is dropped and the cycle ends with S_OK.
      if (helper_->IsTaskStopped(this)) {
        (void)listener_->DownloadEnding(download);
        return S_OK;
      }
      // The test is against S_OK and not FAILED, so a success code such as S_FALSE also leads to a
      // second pass when a resync was asked for. There is one retry at most: the flag it fills is
      // not read, so a repeated request cannot loop.
      if (download != S_OK && resync) {
        TRACE_FRAME(TRACE_LEVEL_INFO, u"Downloading the contacts again from the start.");
        bool again = false;
        download = TryDownloadChanges(&again);
      }
      // A failed download is reported and does not fail the cycle.
      return listener_->DownloadEnding(download);
    }
    return last;
  };
  result = cycle();
  // Runs whatever the cycle did, even if LoadConfiguration was not reached. The first failure is
  // the one kept: a cycle that failed with E_FAIL still reports E_FAIL if the reset fails as well.
  const HRESULT reset = controller_->ResetConfiguration();
  if (SUCCEEDED(result) && FAILED(reset)) result = reset;
  // The listener is given the result with any reset failure already in it. Its own failure counts
  // only if all before it succeeded.
  const HRESULT ending = listener_->SyncEnding(result, this);
  if (SUCCEEDED(result) && FAILED(ending)) result = ending;
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Sync cycle finished.");
  if (FAILED(result)) FRAME_FAIL_NO_ASSERT(result);
  FRAME_SUCCEEDED(result);
  FRAME_RETURN();
}

// ---- Upload ------------------------------------------------------------------------

HRESULT ContactSyncTask::UploadContactChanges() {
  FRAME_BEGIN("ContactSyncTask::UploadContactChanges", TRACE_CAT_CONTACT);
  ContactFolderWalk walk = MakeFolderWalk();
  // This hook is what sends queued deletions. UploadMessagesInFolder builds its walk without it
  // and so uploads contacts without touching the delete list. The setting is read on each call,
  // not when the walk is built.
  walk.after_folder = [this](IMAPIFolder* folder) {
    return controller_->IsDeleteUploadEnabled() ? UploadDeletesInFolder(folder) : S_OK;
  };
  FRAME_CHECK_HR_NO_ASSERT(walk.Walk(&sync_guid_));
  FRAME_RETURN();
}

HRESULT ContactSyncTask::UploadMessagesInFolder(IMAPIFolder* folder, const char16_t* path) {
  FRAME_BEGIN("ContactSyncTask::UploadMessagesInFolder", TRACE_CAT_CONTACT);
  ContactFolderWalk walk = MakeFolderWalk();
  FRAME_CHECK_HR_NO_ASSERT(walk.UploadFolder(folder, path));
  FRAME_RETURN();
}

// Binds the walk to this task. The callbacks capture the task's pointer, so the walk must not
// outlive it. They pass the address of sync_guid_, so an item is marked with the value held when
// it is handled, not the one held when the walk was made.
ContactFolderWalk ContactSyncTask::MakeFolderWalk() {
  ContactFolderWalk walk(this, helper_.get(), controller_.get(), listener_.get());
  walk.upload_item = [this](IMAPIFolder* folder, const char16_t* path, IMessage* item) {
    return UploadAndResolveMessage(folder, path, default_group_id_.c_str(), item, &sync_guid_);
  };
  walk.copy_item = [this](IMAPIFolder* target, IMessage* item) { return CopyMessage(target, item); };
  return walk;
}

// Copies the item and reports the outcome. The listener's answer matters: if it fails, it is
// returned in place of the copy's own result.
HRESULT ContactSyncTask::CopyMessage(IMAPIFolder* target, IMessage* item) {
  FRAME_BEGIN("ContactSyncTask::CopyMessage", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(target != nullptr && item != nullptr);
  RefPtr<IMessage> copy;
  const HRESULT result = helper_->CopyMessage(item, target, copy.Receive());
  if (FAILED(result)) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Can't copy contact with hr=0x%.8x", static_cast<uint32_t>(result));
    FRAME_CHECK_HR(listener_->ContactCopyFailure(item, result));
    FRAME_FAIL_NO_ASSERT(result);
  }
  // The base listener's E_NOTIMPL would make a finished copy return a failure, so a listener used
  // with copying must override this.
  FRAME_CHECK_HR(listener_->ContactCopySuccess(item));
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Collects the groups the contact is to be sent with. On success the list holds at least one id.
HRESULT ContactSyncTask::GroupIdsForItem(IMessage* item, std::vector<std::u16string>* ids) {
  FRAME_BEGIN("ContactSyncTask::GroupIdsForItem", TRACE_CAT_CONTACT);
  ids->clear();
  if (controller_->IsContactGroupUploadEnabled()) {
    // Members are recorded by the entry id of the contact they stand for.
    bool found = false;
    MAPIBufferPtr entry_id;
    FRAME_CHECK_HR(TryGetEntryIdProperty(item, &found, reinterpret_cast<SPropValue**>(entry_id.Receive())));
    if (found) {
      FRAME_CHECK_HR(GetContactGroupIDs(&static_cast<SPropValue*>(entry_id.get())->Value.bin, ids));
    }
  }
  // Group upload switched off, an item without an entry id and a contact in no recorded group all
  // end up here with the default group.
  if (ids->empty()) ids->push_back(default_group_id_);
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Takes one item through the whole upload. A contact that cannot be translated or that the service
// refuses is reported, usually marked failed, and still yields S_OK. What comes back as a failure
// is a fatal upload, a conflict that could not be settled, or a failing call to the listener,
// controller or helper.
HRESULT ContactSyncTask::UploadAndResolveMessage(IMAPIFolder* folder, const char16_t* path,
                                                 const char16_t* default_group_id, IMessage* item,
                                                 const GUID* sync_guid) {
  FRAME_BEGIN("ContactSyncTask::UploadAndResolveMessage", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(folder != nullptr && default_group_id != nullptr && item != nullptr && sync_guid != nullptr);
  FRAME_CHECK_HR(listener_->ContactProcessingStarted(item));
  bool correlated = false;
  // Used for the translation only, which is told whether the contact is new. The choice between
  // create and update is made separately in UploadContact.
  FRAME_CHECK_HR(IsMessageCorrelated(sync_tags_.get(), item, &correlated));
  std::vector<std::u16string> groups;
  FRAME_CHECK_HR(GroupIdsForItem(item, &groups));
  // Holds pointers into the strings of groups, so groups must not be changed or go out of scope
  // while this array is in use.
  DynamicArray<const char16_t*> group_ids;
  for (const std::u16string& id : groups) FRAME_CHECK_HR(group_ids.Append(id.c_str()));
  FRAME_CHECK_HR(FixAddressTypes(item));

  OutlookToVContact* raw = nullptr;
  const HRESULT translation =
      OutlookToVContact::Translate(item, &group_ids, path != nullptr ? path : u"", !correlated, contact_tags_.get(), &raw);
  std::unique_ptr<OutlookToVContact> translator(raw);
  // Success codes other than S_OK count as errors too. The item is marked failed with this run's
  // guid.
  if (translation != S_OK) {
    FRAME_CHECK_HR(listener_->ContactUploadTranslationError(folder, item, translation));
    FRAME_CHECK_HR(helper_->MarkMessageFailedAndSave(item, sync_guid));
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  // The truncation mark serves the download's comparison only: the source
  // of a one-way upload is not written.
  if (translator->IsNotesTruncated() && controller_->IsDownloadEnabled()) {
    FRAME_CHECK_HR(SetPropertyBool(item, contact_tags_->PR_MORVA_CONTACT_NOTES_TRUNCATED_ON_UPLOAD, true));
  }

  RefPtr<MemoryStream> response;
  VContact* service_raw = nullptr;
  VDSTATUS status = VDSTATUS_OK;
  const HRESULT upload =
      UploadContact(folder, item, translator->Entry(), response.Receive(), &service_raw, &status);
  VContactHolder service_entry(service_raw);
  // Leaves before this method reports or marks the contact, so a lost account or network is not
  // recorded as a fault of the item itself.
  if (IsContactUploadFatal(upload)) FRAME_FAIL_NO_ASSERT(upload);
  uint32_t action = 0;
  // The result alone does not tell whether the contact went up, since UploadContact returns S_OK
  // for a refusal the service answered. The controller therefore gets result, status, body and
  // entry, and replies with action bits.
  FRAME_CHECK_HR(controller_->GetContactUploadAction(folder, item, upload, status, response.get(),
                                                     service_entry.get(), &action));
  if ((action & kContactActionReport) != 0 || !service_entry) {
    // The assignment replaces the other bits as well. An action of kContactActionConflict alone
    // with no entry becomes a plain report, so the contact is marked failed and no conflict is
    // resolved. If the report bit was already set, the conflict bit survives and is acted on
    // below.
    if ((action & kContactActionReport) == 0) action = kContactActionReport;  // no entry came back
    FRAME_CHECK_HR(listener_->ContactUploadFailure(folder, item, translator.get(), upload, status, response.get(),
                                                   service_entry.get()));
    if ((action & kContactActionConflict) != 0) {
      FRAME_CHECK_HR_NO_ASSERT(ResolveUploadConflict(path, item, folder, sync_guid));
      FRAME_SUCCEEDED(S_OK);
      FRAME_RETURN();
    }
    // The controller can ask for a report without the mark by setting kContactActionUnmarked.
    if ((action & kContactActionUnmarked) == 0) FRAME_CHECK_HR(helper_->MarkMessageFailedAndSave(item, sync_guid));
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  FRAME_CHECK_HR_NO_ASSERT(FinishUploadedContact(folder, item, translator.get(), service_entry.get(), response.get(),
                                                 upload, sync_guid));
  FRAME_RETURN();
}

// Records the service's id, ETag and update time on the item and saves it. A later cycle can then
// update the entry, and the stored ETag goes out with that update.
HRESULT ContactSyncTask::StampCompleted(IMessage* item, const VContact* service_entry, const GUID* sync_guid) {
  FRAME_BEGIN("ContactSyncTask::StampCompleted", TRACE_CAT_CONTACT);
  // An entry without an update time passes null; the pointer otherwise refers into the entry,
  // which must live through the call.
  const DateTime* updated_time = service_entry->updated ? &service_entry->updated->date_time : nullptr;
  FRAME_CHECK_HR(helper_->MarkMessageCompletedAndSave(item, 1, service_entry->id.get(), service_entry->etag.get(), 0,
                                                      updated_time, sync_guid));
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Completes a contact whose entry now exists on the service: finds the photo link, sends or
// removes the picture and leaves the report and the stamp to FinishPhoto, or does both itself when
// there is no usable link.
HRESULT ContactSyncTask::FinishUploadedContact(IMAPIFolder* folder, IMessage* item, OutlookToVContact* translator,
                                               VContact* service_entry, MemoryStream* response, HRESULT upload_result,
                                               const GUID* sync_guid) {
  FRAME_BEGIN("ContactSyncTask::FinishUploadedContact", TRACE_CAT_CONTACT);
  (void)upload_result;
  RefPtr<MemoryStream> photo;
  FRAME_CHECK_HR(translator->GetPhoto(photo.Receive()));
  const char16_t* href_raw = nullptr;
  const char16_t* photo_etag = nullptr;
  const HRESULT link = service_entry->TryGetPhotoLinkInfo(&href_raw, &photo_etag);
  // An absent link may come as a failure, as S_FALSE or as an empty string, and all are treated
  // alike.
  if (FAILED(link) || link == S_FALSE || href_raw == nullptr || href_raw[0] == u'\0') {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Could not get photo_url for contact %s",
                service_entry->id.IsNull() ? u"" : service_entry->id.get());
    // The entry exists: stamped either way. Without a picture to send
    // nothing is missing; with one, the picture did not go up.
    if (photo) {
      FRAME_CHECK_HR(listener_->PhotoUploadFailure(folder, item, translator, E_FAIL, VDSTATUS_OK, nullptr,
                                                   service_entry));
    } else {
      FRAME_CHECK_HR(listener_->ContactUploadSuccess(folder, item, translator, service_entry, response, nullptr));
    }
    FRAME_CHECK_HR_NO_ASSERT(StampCompleted(item, service_entry, sync_guid));
    FRAME_RETURN();
  }
  std::u16string href(href_raw);
  CutAt(&href, kRequestorCutAmp);
  CutAt(&href, kRequestorCutQuery);
  // An ETag on the photo link is taken as the sign that the service holds a picture. It matters
  // when the item has none: UploadContactPhoto then deletes the service's picture.
  const bool service_has_photo = photo_etag != nullptr && photo_etag[0] != u'\0';
  RefPtr<MemoryStream> photo_response;
  VDSTATUS photo_status = VDSTATUS_OK;
  const HRESULT photo_result = UploadContactPhoto(href.c_str(), photo.get(), service_has_photo,
                                                  photo_response.Receive(), &photo_status);
  FRAME_CHECK_HR_NO_ASSERT(FinishPhoto(folder, item, translator, service_entry, response, href.c_str(), photo.get(),
                                       photo_result, photo_status, photo_response.get(), sync_guid));
  FRAME_RETURN();
}

// Reports and stamps a contact after its photo request. The listener is sent either
// PhotoUploadFailure or ContactUploadSuccess for it, not both, so a contact without its picture is
// not announced as a success.
HRESULT ContactSyncTask::FinishPhoto(IMAPIFolder* folder, IMessage* item, OutlookToVContact* translator,
                                     VContact* service_entry, MemoryStream* response, const char16_t* href,
                                     MemoryStream* photo, HRESULT photo_result, VDSTATUS photo_status,
                                     MemoryStream* photo_response, const GUID* sync_guid) {
  FRAME_BEGIN("ContactSyncTask::FinishPhoto", TRACE_CAT_CONTACT);
  uint32_t action = 0;
  // A fatal result is not put to the controller; the report bit is added below because the request
  // failed.
  if (!IsContactUploadFatal(photo_result)) {
    FRAME_CHECK_HR(controller_->GetPhotoUploadAction(folder, item, photo_result, photo_status, photo_response,
                                                     service_entry, photo, 0, &action));
  }
  (void)href;
  // A request that failed is a failed picture whatever the controller says.
  if (FAILED(photo_result)) action |= kContactActionReport;
  if ((action & kContactActionReport) != 0) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Photo upload failed with hr=0x%.8x, status %u.",
                static_cast<uint32_t>(photo_result), static_cast<uint32_t>(photo_status));
    FRAME_CHECK_HR(listener_->PhotoUploadFailure(folder, item, translator, photo_result, photo_status,
                                                 photo_response, service_entry));
  } else {
    FRAME_CHECK_HR(listener_->ContactUploadSuccess(folder, item, translator, service_entry, response, nullptr));
  }
  // The entry exists whatever became of its picture: the stamp keeps a
  // later cycle from creating it again.
  FRAME_CHECK_HR_NO_ASSERT(StampCompleted(item, service_entry, sync_guid));
  // Returned only now, after the stamp. Leaving earlier would end the cycle with the entry created
  // but the item not linked to it.
  if (IsContactUploadFatal(photo_result)) FRAME_FAIL_NO_ASSERT(photo_result);
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Sends the contact and sorts the answer into three: a failed request or lost login is returned as
// a failure; VDSTATUS_OK gives a parsed entry that the caller owns; any other status gives S_OK
// with a null entry, and the caller must look at status and response.
HRESULT ContactSyncTask::UploadContact(IMAPIFolder* folder, IMessage* item, VContact* entry, MemoryStream** response,
                                       VContact** service_entry, VDSTATUS* status) {
  FRAME_BEGIN("ContactSyncTask::UploadContact", TRACE_CAT_CONTACT);
  if (response != nullptr) *response = nullptr;
  if (service_entry != nullptr) *service_entry = nullptr;
  if (status != nullptr) *status = VDSTATUS_OK;
  FRAME_CHECK_ARG(folder != nullptr && item != nullptr && entry != nullptr && response != nullptr &&
                  service_entry != nullptr && status != nullptr);
  bool found = false;
  CoTaskMemStringW known_id;
  // An item with a known atom id already has an entry and is updated; one without is created.
  FRAME_CHECK_HR(controller_->GetVdataAtomId(item, &found, known_id.Receive()));
  int32_t login_error = 0;
  RefPtr<MemoryStream> body;
  VDSTATUS answered = VDSTATUS_OK;
  const HRESULT result = found ? UpdateVContact(item, entry, &login_error, body.Receive(), &answered)
                               : CreateVContact(entry, &login_error, body.Receive(), &answered);
  // A denied answer counts as a lost login even when no login error was set. This test comes
  // before the plain failure check, so that a login error accompanying a failed request is still
  // handled and reported.
  if (login_error != 0 || (SUCCEEDED(result) && answered == VDSTATUS_DENIED)) {
    HandleLoginError(login_error);
    // The account is lost whatever the listener answers, unless the token
    // endpoint could not be reached: then the cycle ends with the network
    // failure and is tried again.
    const HRESULT reported = listener_->FatalUploadError(body.get(), login_error, answered, helper_->GetUserText());
    if (FAILED(reported)) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"Reporting the lost account failed with hr=0x%.8x",
                  static_cast<uint32_t>(reported));
    }
    FRAME_FAIL_NO_ASSERT(LoginFailureHresult(login_error));
  }
  if (FAILED(result)) FRAME_FAIL_NO_ASSERT(result);
  if (answered == VDSTATUS_OK) {
    VContact* parsed = nullptr;
    FRAME_CHECK_HR(XmlParser::ParseObjectFromXml(body.get(), &parsed));
    VContactHolder holder(parsed);
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Upload success: From %s", holder->id.IsNull() ? u"" : holder->id.get());
    *service_entry = holder.Detach();
  } else if (answered == VDSTATUS_CONFLICT || answered == VDSTATUS_NOT_FOUND) {
    // The service's entry changed or is gone. This is logged as a warning, not an error, because
    // the controller may have the conflict resolved.
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Upload conflict (status code %s): %s",
                VDataStatusHelper::VDataStatusToString(answered), known_id.IsNull() ? u"" : known_id.get());
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Uploaded contact:");
    entry->TraceContents(TRACE_LEVEL_INFO, TRACE_CAT_CONTACT);
    TRACE_FRAME(TRACE_LEVEL_INFO, u"VContact response:");
    if (body) Tracer::TracePeerStream(TRACE_LEVEL_INFO, TRACE_CAT_CONTACT, body.get());
  } else {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Upload Error. status code %I64u, atomID %sLocal contact is:",
                static_cast<uint64_t>(answered), known_id.IsNull() ? u"" : known_id.get());
    entry->TraceContents(TRACE_LEVEL_ERROR, TRACE_CAT_CONTACT);
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"VContact response:");
    if (body) Tracer::TracePeerStream(TRACE_LEVEL_ERROR, TRACE_CAT_CONTACT, body.get());
  }
  *status = answered;
  *response = body.Detach();
  FRAME_SUCCEEDED(result);
  FRAME_RETURN();
}

// Sends a new entry. The helper is told the server was reached only if the request itself
// succeeded, whatever status it was answered with.
HRESULT ContactSyncTask::CreateVContact(VContact* entry, int32_t* login_error, MemoryStream** response,
                                        VDSTATUS* status) {
  FRAME_BEGIN("ContactSyncTask::CreateVContact", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(entry != nullptr && login_error != nullptr && response != nullptr && status != nullptr);
  FRAME_CHECK_HR_NO_ASSERT(connection_->CreateEntry(entry, login_error, response, status));
  helper_->NotifyServerReached();
  FRAME_RETURN();
}

// Sends a changed entry to its edit URL, along with the ETag stored at the last sync and any XML
// kept on the item that has no Outlook counterpart.
HRESULT ContactSyncTask::UpdateVContact(IMessage* item, VContact* entry, int32_t* login_error,
                                        MemoryStream** response, VDSTATUS* status) {
  FRAME_BEGIN("ContactSyncTask::UpdateVContact", TRACE_CAT_CONTACT);
  if (login_error != nullptr) *login_error = 0;
  if (response != nullptr) *response = nullptr;
  if (status != nullptr) *status = VDSTATUS_OK;
  FRAME_CHECK_ARG(item != nullptr && entry != nullptr && login_error != nullptr && response != nullptr &&
                  status != nullptr);
  CoTaskMemStringW url;
  FRAME_CHECK_HR_NO_ASSERT(GetEditUrl(item, &url));
  CoTaskMemStringW etag;
  FRAME_CHECK_HR(GetVdETag(sync_tags_.get(), item, etag.Receive()));
  // The ETag names the version this change is based on, which lets the service answer with a
  // conflict instead of overwriting a newer one.
  FRAME_CHECK_HR(entry->SetETag(etag.get()));
  RefPtr<MemoryStream> kept;
  void* raw = nullptr;
  const HRESULT opened =
      item->OpenProperty(contact_tags_->PR_MORVA_NON_OUTLOOK_TOP_LEVEL_XML, &IID_IStream, 0, 0, &raw);
  if (SUCCEEDED(opened)) {
    kept = RefPtr<MemoryStream>(static_cast<MemoryStream*>(raw));
  } else if (opened != MAPI_E_NOT_FOUND) {
    // A missing property is normal and leaves kept null. With any other failure the update is
    // given up, since going on would send the entry without XML the item may still hold.
    FRAME_FAIL(opened);
  }
  FRAME_CHECK_HR_NO_ASSERT(connection_->UpdateEntry(url.get(), entry, kept.get(), login_error, response, status));
  helper_->NotifyServerReached();
  FRAME_RETURN();
}

// Fetches the service's current entry for an item; the caller owns *copy. S_OK does not promise an
// entry: login_error and status have to be checked first. The URL is handed back as well, for the
// caller's trace.
HRESULT ContactSyncTask::GetServerCopy(IMessage* item, CoTaskMemStringW* url, int32_t* login_error, VContact** copy,
                                       VDSTATUS* status) {
  FRAME_BEGIN("ContactSyncTask::GetServerCopy", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(item != nullptr && url != nullptr && login_error != nullptr && copy != nullptr && status != nullptr);
  *login_error = 0;
  *copy = nullptr;
  *status = VDSTATUS_OK;
  FRAME_CHECK_HR_NO_ASSERT(GetEditUrl(item, url));
  FRAME_CHECK_HR_NO_ASSERT(connection_->GetEntry(url->get(), login_error, copy, status));
  FRAME_RETURN();
}

// Prefers the edit URL stored on the item and otherwise derives one from its atom id. It fails if
// the item has neither, so a contact that was not linked to an entry cannot be updated or fetched.
HRESULT ContactSyncTask::GetEditUrl(IMessage* item, CoTaskMemStringW* url) {
  FRAME_BEGIN("ContactSyncTask::GetEditUrl", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(item != nullptr && url != nullptr);
  url->Free();
  CoTaskMemStringW edit;
  const HRESULT edit_result = TryGetEditUrl(sync_tags_.get(), item, edit.Receive());
  // An empty stored value counts as none and leads to the fallback.
  if (edit_result == S_OK && !edit.IsNull() && edit.get()[0] != u'\0') {
    *url = std::move(edit);
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Could not find edit url, using edited atom id");
  CoTaskMemStringW id;
  const HRESULT id_result = TryGetVdAtomId(sync_tags_.get(), item, id.Receive());
  if (id_result != S_OK || id.IsNull() || id.get()[0] == u'\0') FRAME_FAIL_NO_ASSERT(E_FAIL);
  FRAME_CHECK_HR_NO_ASSERT(GetEditUrlFromAtomId(id.get(), url));
  FRAME_RETURN();
}

// Brings the service's picture in line with the item: a local picture is sent, a picture held only
// by the service is deleted, and with neither no request is made and the result is S_OK. After a
// failure status still reads VDSTATUS_OK, so the HRESULT must be judged first.
HRESULT ContactSyncTask::UploadContactPhoto(const char16_t* href, MemoryStream* photo, bool service_has_photo,
                                            MemoryStream** response, VDSTATUS* status) {
  FRAME_BEGIN("ContactSyncTask::UploadContactPhoto", TRACE_CAT_CONTACT);
  if (response != nullptr) *response = nullptr;
  if (status != nullptr) *status = VDSTATUS_OK;
  FRAME_CHECK_ARG(href != nullptr && response != nullptr && status != nullptr);
  int32_t login_error = 0;
  VDSTATUS answered = VDSTATUS_OK;
  RefPtr<MemoryStream> body;
  HRESULT result = S_OK;
  if (photo != nullptr) {
    result = connection_->AddOrUpdatePhoto(href, photo, &login_error, body.Receive(), &answered);
  } else if (service_has_photo) {
    result = connection_->DeletePhoto(href, &login_error, &answered);
  } else {
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  helper_->NotifyServerReached();
  if (login_error == kFeedLoginAccountDisabled || login_error == kFeedLoginNeedsNotice) {
    HandleLoginError(login_error);
    FRAME_FAIL_NO_ASSERT(HR_LOGIN_FAILED);
  }
  // The request went through but access was refused. It becomes a login failure here, so the
  // caller does not take it for a problem with the picture.
  if (SUCCEEDED(result) && answered == VDSTATUS_DENIED) FRAME_FAIL_NO_ASSERT(HR_LOGIN_FAILED);
  // A request that did not go through is the picture's failure.
  if (FAILED(result)) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Photo request to %s failed with hr=0x%.8x", href, static_cast<uint32_t>(result));
    FRAME_FAIL_NO_ASSERT(result);
  }
  *status = answered;
  *response = body.Detach();
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Settles an upload conflict by fetching the service's entry. If it is gone, the local contact is
// deleted; if it exists, both versions go to HandleVContactAndIMessage.
HRESULT ContactSyncTask::ResolveUploadConflict(const char16_t* path, IMessage* item, IMAPIFolder* folder,
                                               const GUID* sync_guid) {
  FRAME_BEGIN("ContactSyncTask::ResolveUploadConflict", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(item != nullptr && folder != nullptr && sync_guid != nullptr);
  RefPtr<IMsgStore> store;
  FRAME_CHECK_HR(helper_->GetUnderlyingMessageStore(store.Receive()));
  RefPtr<IMAPIFolder> root;
  // The default contacts folder of the store, which is not necessarily the folder that holds the
  // item; the merge is given both.
  FRAME_CHECK_HR(GetRootFolderForType(store.get(), PR_IPM_CONTACT_ENTRYID, root.Receive()));
  CoTaskMemStringW url;
  int32_t login_error = 0;
  VContact* raw = nullptr;
  VDSTATUS status = VDSTATUS_OK;
  FRAME_CHECK_HR_NO_ASSERT(GetServerCopy(item, &url, &login_error, &raw, &status));
  VContactHolder server_copy(raw);
  helper_->NotifyServerReached();
  // Without a login there is nothing to compare, so the item is left as it is. Checked before
  // status, which says nothing about the entry in this case.
  if (login_error != 0) {
    HandleLoginError(login_error);
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  // Only an explicit "not found" leads to the deletion; other statuses fall through to the failure
  // below and leave the local contact in place.
  if (status == VDSTATUS_NOT_FOUND) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Deleting conflict contact not found on server. edit_url: %s", url.get());
    FRAME_CHECK_HR_NO_ASSERT(DeleteMessage(nullptr, item, folder));
    FRAME_RETURN();
  }
  // The status is carried inside the HRESULT as an offset from HR_VDSTATUS_BASE, so subtracting
  // the base gives it back.
  if (status != VDSTATUS_OK) FRAME_FAIL_NO_ASSERT(HR_VDSTATUS_BASE + static_cast<HRESULT>(status));
  if (!server_copy) FRAME_FAIL(E_UNEXPECTED);
  FRAME_CHECK_HR_NO_ASSERT(HandleVContactAndIMessage(server_copy.get(), root.get(), item, path != nullptr ? path : u"",
                                                     folder));
  FRAME_RETURN();
}

HRESULT ContactSyncTask::FixAddressTypes(IMessage* item) {
  FRAME_BEGIN("ContactSyncTask::FixAddressTypes", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(item != nullptr);
  // The translation sends an address of the service's own type as "SMTP";
  // the source item keeps its type (a migration writes nothing into it).
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// ---- Deletions ---------------------------------------------------------------------

HRESULT ContactSyncTask::UploadDeletesInFolder(IMAPIFolder* folder) {
  FRAME_BEGIN("ContactSyncTask::UploadDeletesInFolder", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(folder != nullptr);
  if (helper_->IsTaskStopped(this)) {
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  std::vector<std::u16string> ids;
  // Works on a copy of the list: DeleteContact removes handled ids from the folder's property
  // while the loop below is running.
  FRAME_CHECK_HR(ReadDeleteList(sync_tags_.get(), folder, &ids));
  if (ids.empty()) {
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Attempting to delete %u contacts", static_cast<uint32_t>(ids.size()));
  HRESULT remembered = S_OK;
  for (const std::u16string& id : ids) {
    // Ids not reached stay in the folder's property for a later run.
    if (helper_->IsTaskStopped(this)) break;
    const HRESULT result = DeleteContact(folder, id.c_str());
    if (FAILED(result)) {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Failed to delete contact %s with hr=0x%.8x", id.c_str(),
                  static_cast<uint32_t>(result));
      // A network error would meet the remaining ids as well, so it ends the loop at once. Other
      // failures do not hold up the rest, and the last one is returned: if the first of three ids
      // fails with E_FAIL and the third with E_UNEXPECTED, all three are tried and E_UNEXPECTED
      // comes back.
      if (IsNetworkError(result)) FRAME_FAIL_NO_ASSERT(result);
      remembered = result;
    }
  }
  if (FAILED(remembered)) FRAME_FAIL_NO_ASSERT(remembered);
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Deletes one entry on the service and, depending on the answer, takes its id off the folder's
// list. An id from which no URL can be made fails before any request and stays on the list.
HRESULT ContactSyncTask::DeleteContact(IMAPIFolder* folder, const char16_t* id) {
  FRAME_BEGIN("ContactSyncTask::DeleteContact", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(folder != nullptr && id != nullptr);
  CoTaskMemStringW url;
  FRAME_CHECK_HR_NO_ASSERT(GetEditUrlFromAtomId(id, &url));
  RefPtr<IMessage> local;
  // The lookup serves the warning only; the delete is sent whether or not a local contact is
  // found.
  if (TryFindMessageWithAtomId(sync_tags_.get(), folder, id, local.Receive()) == S_OK) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Contact %s is in the delete list but exists locally?", id);
  }
  int32_t login_error = 0;
  RefPtr<MemoryStream> body;
  VDSTATUS status = VDSTATUS_OK;
  FRAME_CHECK_HR_NO_ASSERT(connection_->DeleteEntry(url.get(), &login_error, body.Receive(), &status));
  helper_->NotifyServerReached();
  if (login_error != 0) {
    // The id stays: the delete goes out again once the account is back.
    HandleLoginError(login_error);
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  bool keep = false;
  bool report = false;
  // The helper turns the status into a decision. If it cannot, the id is kept without a report, so
  // that the deletion is not forgotten.
  if (FAILED(helper_->GetServerDeleteAction(status, id, body.get(), &keep, &report))) {
    keep = true;
    report = false;
  }
  // The id stays only with keep set and report clear. Keep and report together still remove it, as
  // does keep being clear.
  if (!keep || report) {
    FRAME_CHECK_HR(RemoveFromMultiValuePropertyString(folder, sync_tags_->PR_DELETE_VD_ATOMID_LIST, id, false));
    // Saved after each id, so a stop or failure later in the list does not undo the ones already
    // handled. The flag keeps the folder writable for the next id.
    FRAME_CHECK_HR(folder->SaveChanges(KEEP_OPEN_READWRITE));
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Removes the local item from its folder. The id is used for the trace only and may be null, as it
// is when a conflict is resolved.
HRESULT ContactSyncTask::DeleteMessage(const char16_t* id, IMessage* item, IMAPIFolder* folder) {
  FRAME_BEGIN("ContactSyncTask::DeleteMessage", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(item != nullptr && folder != nullptr);
  if (id != nullptr) TRACE_FRAME(TRACE_LEVEL_INFO, u"DeleteMessage: %s", id);
  FRAME_CHECK_HR(DeleteMessageFromFolder(false, item, folder));
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}
