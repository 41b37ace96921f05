// The download half of the older contact sync: the feed's changes since the
// last download, page by page, into the default contacts folder tree, then
// the removal of contacts the service no longer has.
#include <algorithm>
#include <memory>

#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "platform/wide_text.h"
#include "sync/contacts/contact_sync_tasks.h"
#include "sync/contacts/vcontact_to_outlook.h"
#include "mapi_utilities/sync/sync_defines.h"
#include "mapi_utilities/sync/sync_garbage_collection_helper.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/tracer.h"
#include "utilities/date_time.h"
#include "vorlix/http/http_client.h"

namespace {

// A download reads from an hour before the last one ended.
constexpr uint32_t kUpdatedMinOverlapSeconds = 3600;
// The service's clock against the request's start: its duration plus this.
constexpr uint32_t kLastSyncMarginSeconds = 5;
// HandleContacts counts entries afresh on each page. With these values it asks for a pause of 100
// ms after entries 8, 16, 24 and so on, and refreshes the shown progress after entries 50, 100 and
// so on. A page of 100 entries thus asks for 12 pauses, 1.2 seconds in all.
constexpr uint32_t kEntriesPerPause = 8;
constexpr uint32_t kPauseMilliseconds = 100;
constexpr uint32_t kEntriesPerProgressUpdate = 50;
// Waits before the second and third try of a photo the service did not find.
constexpr uint32_t kPhotoRetryWaits[] = {1000, 2000};

using FeedHolder = OwnedPtr<ContactFeed>;

// The comparison is exact, case included. A text shorter than the prefix gives false rather than
// an error, since compare stops at the end of the text.
bool StartsWith(const std::u16string& text, const char16_t* prefix) {
  return text.compare(0, std::char_traits<char16_t>::length(prefix), prefix) == 0;
}

// Whether the folder's delete list holds the id.
HRESULT IsInDeleteList(SyncNamedPropTags* tags, IMAPIFolder* folder, const char16_t* id, bool* listed) {
  *listed = false;
  std::vector<std::u16string> ids;
  // The list is read again on each call. On a failed read the answer stays false, so the caller
  // has to check the result before using it.
  const HRESULT hr = ReadDeleteList(tags, folder, &ids);
  if (FAILED(hr)) return hr;
  *listed = std::find(ids.begin(), ids.end(), std::u16string(id)) != ids.end();
  return S_OK;
}

}  // namespace

// Runs one whole download: works out the starting time, handles the pages, stores the new sync
// time and last of all collects garbage. S_FALSE means the pages ended early, and resync then
// tells whether the download is to be repeated. S_OK also covers a task that was stopped, so it
// does not prove that every change was applied.
HRESULT ContactSyncTask::TryDownloadChanges(bool* resync) {
  FRAME_BEGIN("ContactSyncTask::TryDownloadChanges", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(resync != nullptr);
  *resync = false;
  helper_->BeginDownloadProgress();
  // The progress ends on every way out.
  struct ProgressEnd {
    SyncHelper* helper;
    ~ProgressEnd() { helper->EndDownloadProgress(); }
  } progress_end{helper_.get()};
  if (helper_->IsTaskStopped(this)) {
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  RefPtr<IMsgStore> store;
  FRAME_CHECK_HR(helper_->GetUnderlyingMessageStore(store.Receive()));
  RefPtr<IMAPIFolder> root;
  FRAME_CHECK_HR(GetRootFolderForType(store.get(), PR_IPM_CONTACT_ENTRYID, root.Receive()));
  // Has to come before the pages: sync_guid_ goes into the version check, into the stamp on each
  // contact written and into the garbage collection, and all three must see the same value.
  FRAME_CHECK_HR(controller_->ConfigureContactForDownload(root.get(), &sync_guid_));

  bool found = false;
  CoTaskMemStringW last_sync;
  FRAME_CHECK_HR(GetRootFolderLastSyncInfo(sync_tags_.get(), root.get(), &found, last_sync.Receive()));
  CoTaskMemStringW updated_min;
  // Without a stored time updated_min stays null and the feed is asked for with no lower bound. A
  // stored 10:00:00 becomes 09:00:00, so entries of that hour can arrive a second time; the
  // version check in HandleVContactAndIMessage sorts out those that need no work.
  if (found && !last_sync.IsNull()) {
    DateTime time;
    FRAME_CHECK_HR(time.SetRFC3339Internal(last_sync.get(), false));
    FRAME_CHECK_HR(time.SubtractSeconds(kUpdatedMinOverlapSeconds));
    FRAME_CHECK_HR(time.GetRFC3339(&updated_min));
  }
  const bool require_all_deleted = !updated_min.IsNull();

  // Two outcomes are kept apart: pages tells whether the feed could be read, handled whether its
  // entries could be applied. A contact that fails does not stop the paging, but it does hold back
  // the new sync time further down.
  HRESULT handled = S_OK;
  CoTaskMemStringW first_headers;
  int64_t elapsed_ms = 0;
  downloaded_count_ = 0;
  const HRESULT pages = RunDownloadPages(root.get(), updated_min.IsNull() ? nullptr : updated_min.get(),
                                         require_all_deleted, resync, &handled, first_headers.Receive(), &elapsed_ms);
  if (FAILED(pages)) FRAME_FAIL_NO_ASSERT(pages);
  // Leaves before the sync time is stored and before garbage collection, as the tree has not seen
  // the whole feed.
  if (pages == S_FALSE) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  // After a failed entry or a stop the old time stays, so the next download starts from the same
  // point and meets the unapplied entries again.
  if (SUCCEEDED(handled) && !helper_->IsTaskStopped(this)) {
    DateTime server_time;
    // The new time is built from the server's own Date header, not the local clock, and from the
    // first page, so that changes made while later pages are read fall after it. If the header
    // says 12:00:30 and the first request took 2700 ms, 2 + 5 = 7 seconds are taken off and
    // 12:00:23 is stored; the next download then asks from 11:00:23.
    FRAME_CHECK_HR(WinHttp::GetServerDateHeader(first_headers.get(), &server_time));
    FRAME_CHECK_HR(server_time.SubtractSeconds(static_cast<uint32_t>(elapsed_ms / 1000) + kLastSyncMarginSeconds));
    FRAME_CHECK_HR(SetRootFolderLastSyncInfo(sync_tags_.get(), root.get(), &server_time));
    // MAPI property changes on the folder last only once saved. The flag keeps the folder open for
    // writing, as garbage collection still works on it.
    FRAME_CHECK_HR(root->SaveChanges(KEEP_OPEN_READWRITE));
  }
  if (handled != S_OK) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Not all contact updates could be applied");
    // A failed entry also means no garbage collection, which is meant for complete downloads only.
    if (FAILED(handled)) FRAME_FAIL_NO_ASSERT(handled);
    FRAME_SUCCEEDED(handled);
    FRAME_RETURN();
  }
  TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Successfully updated %u contacts", downloaded_count_);
  if (helper_->IsTaskStopped(this)) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"stopping...");
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  FRAME_CHECK_HR_NO_ASSERT(CollectGarbage(root.get()));
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Every page of one download. S_FALSE: the download ended early (a login
// error, a wanted resync); handled is the pages' outcome.
HRESULT ContactSyncTask::RunDownloadPages(IMAPIFolder* root, const char16_t* updated_min, bool require_all_deleted,
                                          bool* resync, HRESULT* handled, char16_t** first_headers,
                                          int64_t* elapsed_ms) {
  FRAME_BEGIN("ContactSyncTask::RunDownloadPages", TRACE_CAT_CONTACT);
  // The remembered id belongs to one run of pages. It is emptied here and set again from each page
  // before the next one is requested.
  paging_check_.clear();
  paging_check_set_ = false;
  if (helper_->IsTaskStopped(this)) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  // The connection keeps its place in the feed here, so the same object has to go into the first
  // request and into each one that follows.
  EntriesPagingState state;
  int32_t login_error = 0;
  ContactFeed* page_raw = nullptr;
  VDSTATUS status = VDSTATUS_OK;
  // Only the first request is timed, because its headers are the ones the new sync time is worked
  // out from.
  PerfTimer timer;
  FRAME_CHECK_HR(timer.Initialize());
  timer.Start();
  HRESULT more = connection_->TryGetEntriesByUpdateMinStart(updated_min, default_group_id_.c_str(),
                                                            require_all_deleted, &state, &login_error, &page_raw,
                                                            &status, first_headers);
  // The holder takes the page before anything below can return, so it is freed on the error paths
  // too.
  FeedHolder page(page_raw);
  FRAME_CHECK_HR(timer.GetElapsedMilliseconds(elapsed_ms));
  if (FAILED(more)) FRAME_FAIL_NO_ASSERT(more);
  helper_->NotifyServerReached();
  // A login error comes with a call that itself succeeded, so it needs its own test. The download
  // ends with S_FALSE and resync still false: repeating it at once is not asked for.
  if (login_error != 0) {
    HandleLoginError(login_error);
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  // Unlike a failed paging check, which keeps the stored time, this status deletes it as well as
  // asking for a resync. It is looked for on the first page only; on a later page it counts as a
  // failure like other statuses.
  if (status == VDSTATUS_RESYNC_ALL) {
    FRAME_CHECK_HR(DeleteRootFolderLastSyncInfo(sync_tags_.get(), root));
    *resync = true;
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  // The service's status is carried inside the HRESULT as an offset from HR_VDSTATUS_BASE, so the
  // number is not lost on the way up.
  if (status != VDSTATUS_OK) FRAME_FAIL_NO_ASSERT(HR_VDSTATUS_BASE + static_cast<HRESULT>(status));
  if (!page) FRAME_FAIL(E_UNEXPECTED);
  helper_->SetDownloadProgressTotal(page->totalResults);
  helper_->UpdateDownloadProgress();
  *handled = HandleContacts(root, page.get());
  if (helper_->IsTaskStopped(this)) {
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  // S_OK from the connection means that another page follows; any other success code ends the
  // loop.
  while (more == S_OK) {
    // Must run before the page is let go, since it reads the last entry. Neighbouring pages are
    // expected to overlap by that entry, which is how a shift in the feed is noticed.
    FRAME_CHECK_HR(UpdatePagingValidationCheck(page.get()));
    page.Reset();
    if (helper_->IsTaskStopped(this)) break;
    CoTaskMemStringW headers;
    // Cleared so that a call which leaves the output alone cannot hand back the pointer of the
    // page freed just above, which the holder would then free again.
    page_raw = nullptr;
    more = connection_->TryGetEntriesNext(default_group_id_.c_str(), &state, &login_error, &page_raw, &status,
                                          headers.Receive());
    page.Reset(page_raw);
    if (FAILED(more)) FRAME_FAIL_NO_ASSERT(more);
    helper_->NotifyServerReached();
    if (login_error != 0) {
      HandleLoginError(login_error);
      FRAME_SUCCEEDED(S_FALSE);
      FRAME_RETURN();
    }
    if (status != VDSTATUS_OK) FRAME_FAIL_NO_ASSERT(HR_VDSTATUS_BASE + static_cast<HRESULT>(status));
    if (!page) FRAME_FAIL(E_UNEXPECTED);
    bool invalid = false;
    FRAME_CHECK_HR(CheckPagingValidation(page.get(), &invalid));
    if (invalid) {
      // The feed changed under the paging; the last sync time stays, so
      // the repeated download starts from the same point.
      *resync = true;
      FRAME_SUCCEEDED(S_FALSE);
      FRAME_RETURN();
    }
    const HRESULT result = HandleContacts(root, page.get());
    // A clean page does not wipe out an earlier failure; a later failure replaces the earlier
    // code. One bad page is therefore enough to keep the old sync time.
    if (result != S_OK) *handled = result;
    if (helper_->IsTaskStopped(this)) break;
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Remembers the id of the page's last entry, for CheckPagingValidation to look for on the next
// page. It is called only when another page follows, so an empty page at this point is an argument
// error and ends the download as a failure.
HRESULT ContactSyncTask::UpdatePagingValidationCheck(const ContactFeed* page) {
  FRAME_BEGIN("ContactSyncTask::UpdatePagingValidationCheck", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(page != nullptr && page->entries.GetCount() > 0);
  const VContact* last = page->entries[page->entries.GetCount() - 1];
  paging_check_.clear();
  paging_check_set_ = false;
  // An entry that could not be read has no id any page could hold: the
  // check is left empty rather than failing every later download there.
  if (last == nullptr || FAILED(last->parse_result) || last->id.IsNull() || last->id.get()[0] == u'\0') {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"The page's last entry has no id; the next page is not checked.");
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  // The text is copied, because the page that owns it is freed before the next one is requested.
  paging_check_ = last->id.get();
  paging_check_set_ = true;
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Searches the whole page for the remembered id, ignoring case. If the last page ended with entry
// C, a page holding C, D, E is valid, while one holding D, E is not and makes RunDownloadPages ask
// for a resync. A page without entries is invalid too when an id is remembered.
HRESULT ContactSyncTask::CheckPagingValidation(const ContactFeed* page, bool* invalid) {
  FRAME_BEGIN("ContactSyncTask::CheckPagingValidation", TRACE_CAT_CONTACT);
  if (invalid != nullptr) *invalid = false;
  FRAME_CHECK_ARG(page != nullptr && invalid != nullptr);
  if (!paging_check_set_) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"No entry id remembered from the previous page; the page is taken as valid.");
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  bool seen = false;
  for (const VContact* entry : page->entries) {
    if (entry != nullptr && !entry->id.IsNull() &&
        WideCompareNoCase(entry->id.get(), paging_check_.c_str()) == 0) {
      seen = true;
      break;
    }
  }
  *invalid = !seen;
  if (!seen) TRACE_FRAME(TRACE_LEVEL_WARNING, u"Paging check failed: %s is not on the next page.", paging_check_.c_str());
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Applies the entries one by one. A failure is traced and remembered while the rest are still
// handled, and the last failure becomes the result. A stop in the middle of the page gives S_OK if
// nothing had failed, so callers have to ask IsTaskStopped themselves before they take the page as
// done.
HRESULT ContactSyncTask::HandleContacts(IMAPIFolder* root, ContactFeed* page) {
  FRAME_BEGIN("ContactSyncTask::HandleContacts", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(root != nullptr && page != nullptr);
  HRESULT remembered = S_OK;
  uint32_t count = 0;
  for (VContact* entry : page->entries) {
    // Comes before the null check so that an entry passed over still moves the progress towards
    // its total.
    helper_->AdvanceDownloadProgress(1);
    if (helper_->IsTaskStopped(this)) break;
    if (entry == nullptr) continue;
    const HRESULT result = HandleVContact(entry, root);
    ++count;
    ++downloaded_count_;
    if (FAILED(result)) {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Failed to handle contact %s with hr=0x%.8x",
                  entry->id.IsNull() ? u"" : entry->id.get(), static_cast<uint32_t>(result));
      remembered = result;
    }
    if (count % kEntriesPerProgressUpdate == 0) helper_->UpdateDownloadProgress();
    if (count % kEntriesPerPause == 0) {
      // The flag is not read: the next round asks IsTaskStopped before it touches another entry.
      bool stopped = false;
      (void)Pause(kPauseMilliseconds, &stopped);
    }
  }
  helper_->UpdateDownloadProgress();
  TRACE_FRAME(TRACE_LEVEL_PERF, u"TryHandleContacts %I64u contacts", static_cast<uint64_t>(count));
  if (FAILED(remembered)) FRAME_FAIL_NO_ASSERT(remembered);
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Finds the local contact for an entry, hands both on and tells the listener how it went. For a
// contact that had no local message, the listener gets a null item even on success, as the new
// message is not passed back.
HRESULT ContactSyncTask::HandleVContact(VContact* entry, IMAPIFolder* root) {
  FRAME_BEGIN("ContactSyncTask::HandleVContact", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(entry != nullptr && root != nullptr);
  // Tested before the search, because an unreadable entry may have no id and FindExistingMessage
  // rejects a null one.
  if (FAILED(entry->parse_result)) {
    (void)listener_->ContactDownloadEntryError(entry->parse_result, entry, nullptr, 0);
    FRAME_FAIL_NO_ASSERT(entry->parse_result);
  }
  CoTaskMemStringW path;
  RefPtr<IMAPIFolder> folder;
  RefPtr<IMessage> item;
  FRAME_CHECK_HR(FindExistingMessage(entry->id.get(), root, &path, folder.Receive(), item.Receive()));
  // HandleVContactAndIMessage accepts item, path and folder only all together or not at all. A
  // found item whose path is null therefore gets an empty text instead.
  const HRESULT result =
      item ? HandleVContactAndIMessage(entry, root, item.get(), path.IsNull() ? u"" : path.get(), folder.get())
           : HandleVContactAndIMessage(entry, root, nullptr, nullptr, nullptr);
  if (FAILED(result)) {
    (void)listener_->ContactDownloadFailure(result, root, entry, item.get(), 0);
    FRAME_FAIL_NO_ASSERT(result);
  }
  (void)listener_->ContactDownloadSuccess(root, entry, item.get());
  FRAME_SUCCEEDED(result);
  FRAME_RETURN();
}

// Looks through the tree under root for the message tied to the id. The same contact may be stored
// under either scheme, so an http or https id is searched in both forms. S_OK with a null item
// means that nothing was found.
HRESULT ContactSyncTask::FindExistingMessage(const char16_t* id, IMAPIFolder* root, CoTaskMemStringW* path,
                                             IMAPIFolder** folder, IMessage** item) {
  FRAME_BEGIN("ContactSyncTask::FindExistingMessage", TRACE_CAT_CONTACT);
  if (folder != nullptr) *folder = nullptr;
  if (item != nullptr) *item = nullptr;
  if (path != nullptr) path->Free();
  FRAME_CHECK_ARG(id != nullptr && root != nullptr && path != nullptr && folder != nullptr && item != nullptr);
  const std::u16string text(id);
  std::vector<std::u16string> forms;
  bool second_is_https = false;
  // Seven characters are the http prefix and eight the https one. Both branches put the http form
  // first, whichever form was given, so a contact stored with http wins if both exist.
  if (StartsWith(text, u"http://")) {
    forms = {text, u"https://" + text.substr(7)};
    second_is_https = true;
  } else if (StartsWith(text, u"https://")) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Found atom id with https prefix %s", id);
    forms = {u"http://" + text.substr(8), text};
  } else {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Found non-url type atom id %s", id);
    forms = {text};
  }
  for (size_t i = 0; i < forms.size(); ++i) {
    CoTaskMemStringW found_path;
    RefPtr<IMAPIFolder> found_folder;
    RefPtr<IMessage> found_item;
    const HRESULT hr = TryRecFindMessageWithAtomId(sync_tags_.get(), root, forms[i].c_str(), u"", found_path.Receive(),
                                                   found_folder.Receive(), found_item.Receive());
    FRAME_CHECK_HR(hr);
    // A success code other than S_OK, or no item, means this form was not found; the next one is
    // tried.
    if (hr != S_OK || !found_item) continue;
    if (i == 1 && second_is_https) {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Found local contact with atom id with https prefix %s", id);
    }
    *path = std::move(found_path);
    *folder = found_folder.Detach();
    *item = found_item.Detach();
    break;
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// A missing photo is not a failure: with no link, or with a status other than OK after the last
// try, the result is S_OK and a null photo, and the contact is still written. login_refused tells
// the caller to leave the contact alone. Only a failed call gives an error.
HRESULT ContactSyncTask::DownloadPhoto(VContact* entry, bool* login_refused, MemoryStream** photo) {
  FRAME_BEGIN("ContactSyncTask::DownloadPhoto", TRACE_CAT_CONTACT);
  *login_refused = false;
  *photo = nullptr;
  const char16_t* href = nullptr;
  const char16_t* etag = nullptr;
  const HRESULT link = entry->TryGetPhotoLinkInfo(&href, &etag);
  // Both the address and the etag are needed; a link without an etag counts as no photo.
  if (link != S_OK || href == nullptr || href[0] == u'\0' || etag == nullptr || etag[0] == u'\0') {
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  int32_t login_error = 0;
  RefPtr<MemoryStream> body;
  VDSTATUS status = VDSTATUS_OK;
  FRAME_CHECK_HR_NO_ASSERT(connection_->GetPhoto(href, &login_error, body.Receive(), &status));
  // Only a not-found answer is tried again. That makes three requests at most, with waits of 1000
  // and 2000 ms between them, so a photo that stays missing holds up its contact for about 3
  // seconds.
  for (uint32_t wait : kPhotoRetryWaits) {
    if (login_error != 0 || status != VDSTATUS_NOT_FOUND) break;
    bool stopped = false;
    (void)Pause(wait, &stopped);
    body.Release();
    FRAME_CHECK_HR_NO_ASSERT(connection_->GetPhoto(href, &login_error, body.Receive(), &status));
  }
  if (login_error != 0) {
    HandleLoginError(login_error);
    *login_refused = true;
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  if (status != VDSTATUS_OK) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Can't get photo with url %s", href);
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Response from vcontact:");
    if (body) Tracer::TracePeerStream(TRACE_LEVEL_ERROR, TRACE_CAT_CONTACT, body.get());
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  *photo = body.Detach();
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Decides what becomes of one entry: delete, skip, update or create. The checks that need no
// further request for the photo come first, so an entry that is skipped costs no photo download.
HRESULT ContactSyncTask::HandleVContactAndIMessage(VContact* entry, IMAPIFolder* root, IMessage* item,
                                                   const char16_t* path, IMAPIFolder* folder) {
  FRAME_BEGIN("ContactSyncTask::HandleVContactAndIMessage", TRACE_CAT_CONTACT);
  const bool all = item != nullptr && path != nullptr && folder != nullptr;
  const bool none = item == nullptr && path == nullptr && folder == nullptr;
  FRAME_CHECK_ARG(entry != nullptr && root != nullptr && (all || none));
  // The etag is what the version check compares and what is stored on the message, so an entry
  // without one is refused before anything is changed.
  if (entry->etag.IsNull() || entry->etag.get()[0] == u'\0') FRAME_FAIL_NO_ASSERT(E_FAIL);
  // Leaving the user's own contacts is treated like a deletion. With no local message there is
  // nothing to remove, and the entry counts as done.
  if (entry->IsDeleted() || entry->IsRemovedFromMyContacts()) {
    if (item != nullptr) FRAME_CHECK_HR(DeleteMessage(entry->id.get(), item, folder));
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  if (item != nullptr) {
    int comparison = 2;
    bool same_iteration = false;
    FRAME_CHECK_HR(DownloadedIsEarlierOrSameVersionAsLocal(sync_tags_.get(), item, entry->etag.get(),
                                                           entry->updated ? &entry->updated->date_time : nullptr,
                                                           &sync_guid_, &comparison, &same_iteration));
    // A comparison of 0 alone is not enough to skip. If the message was stamped in another
    // iteration it is written again, which gives it this run's sync_guid_, the value the garbage
    // collection works with. An entry repeated at the start of the next page meets this test a
    // second time.
    if (comparison == 1 || (comparison == 0 && same_iteration)) {
      FRAME_SUCCEEDED(S_OK);
      FRAME_RETURN();
    }
  }
  bool login_refused = false;
  RefPtr<MemoryStream> photo;
  FRAME_CHECK_HR_NO_ASSERT(DownloadPhoto(entry, &login_refused, photo.Receive()));
  if (login_refused) {
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  if (item != nullptr) {
    FRAME_CHECK_HR_NO_ASSERT(UpdateExistingContactMessage(entry, photo.get(), root, folder, path,
                                                          default_group_id_.c_str(), item, &sync_guid_));
  } else {
    FRAME_CHECK_HR_NO_ASSERT(CreateNewContact(entry, photo.get(), root));
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT ContactSyncTask::CreateNewContact(VContact* entry, MemoryStream* photo, IMAPIFolder* root) {
  FRAME_BEGIN("ContactSyncTask::CreateNewContact", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(entry != nullptr && root != nullptr);
  CoTaskMemStringW edit_url;
  // Fetched first, so that an entry whose edit URL cannot be had fails before any message is
  // created.
  FRAME_CHECK_HR(entry->GetEditUrl(edit_url.Receive()));
  bool listed = false;
  FRAME_CHECK_HR(IsInDeleteList(sync_tags_.get(), root, entry->id.get(), &listed));
  // An id on the root folder's delete list is not created again, and that counts as success.
  if (listed) {
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  VContactToOutlook* raw = nullptr;
  FRAME_CHECK_HR(VContactToOutlook::TranslateCreate(entry, photo, root, cache_.get(), default_group_id_.c_str(),
                                                    helper_.get(), &raw));
  std::unique_ptr<VContactToOutlook> translator(raw);
  RefPtr<IMessage> created;
  FRAME_CHECK_HR(translator->GetIMessage(created.Receive()));
  // Ties the new message to the entry through its id, etag, edit URL and update time. Later
  // searches by id and version checks rely on these values.
  FRAME_CHECK_HR(SetSyncDoneMessageProps(false, sync_tags_.get(), created.get(), entry->id.get(), entry->etag.get(),
                                         edit_url.get(), entry->updated ? &entry->updated->date_time : nullptr,
                                         &sync_guid_));
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Download Created: %s", entry->id.get());
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Writes the entry over a local contact, unless that contact was changed since its last sync. A
// minor change does not count as such and is overwritten. In a conflict nothing is stamped here;
// the message is left to the listener.
HRESULT ContactSyncTask::UpdateExistingContactMessage(VContact* entry, MemoryStream* photo, IMAPIFolder* root,
                                                      IMAPIFolder* folder, const char16_t* path,
                                                      const char16_t* default_group_id, IMessage* item,
                                                      const GUID* sync_guid) {
  FRAME_BEGIN("ContactSyncTask::UpdateExistingContactMessage", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(entry != nullptr && item != nullptr && folder != nullptr && sync_guid != nullptr);
  CoTaskMemStringW edit_url;
  FRAME_CHECK_HR(entry->GetEditUrl(edit_url.Receive()));
  bool updated = false;
  bool minor = false;
  FRAME_CHECK_HR(helper_->IsUpdatedSinceLastSync(sync_tags_.get(), item, &updated, &minor));
  if (updated && !minor) {
    // The Outlook contact changed since it was last synced: it is not
    // overwritten; the listener decides.
    FRAME_CHECK_HR(listener_->ContactDownloadConflict(cache_.get(), item, folder, entry, photo, sync_guid,
                                                      default_group_id));
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  VContactToOutlook* raw = nullptr;
  RefPtr<IMessage> result_item;
  FRAME_CHECK_HR(VContactToOutlook::Translate(entry, photo, root, folder, path, default_group_id, item, helper_.get(),
                                              cache_.get(), result_item.Receive(), &raw));
  std::unique_ptr<VContactToOutlook> translator(raw);
  // The translation may hand back a message of its own. The stamp has to go on the one that holds
  // the translated data.
  IMessage* stamped = result_item ? result_item.get() : item;
  FRAME_CHECK_HR(SetSyncDoneMessageProps(false, sync_tags_.get(), stamped, entry->id.get(), entry->etag.get(),
                                         edit_url.get(), entry->updated ? &entry->updated->date_time : nullptr,
                                         sync_guid));
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Goes over the tree with the guid this run stamped its contacts with. The walk carries on past a
// failing subfolder and reports the error at the end, so a failure here does not mean that nothing
// was deleted.
HRESULT ContactSyncTask::CollectGarbage(IMAPIFolder* root) {
  FRAME_BEGIN("ContactSyncTask::CollectGarbage", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(root != nullptr);
  FRAME_CHECK_HR_NO_ASSERT(RecGarbageCollect(&sync_guid_, this, helper_.get(), sync_tags_.get(), root));
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}
