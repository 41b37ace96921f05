// Hosts for the older contact sync task in tests: a listener that records
// the name of every call (and answers S_OK), a controller with every switch
// on and scripted action bits, and a sync helper that keeps the sync state a
// two-way host keeps (service id, version and edit URL on the item) and
// hands out the session's MAPI support.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "mapi/address_book/address_book_interfaces.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/message_iterators.h"
#include "mapi_utilities/folder_iterators.h"
#include "mapi_utilities/property_helpers.h"
#include "sync/contacts/contact_sync_controller.h"
#include "sync/contacts/contact_sync_listener.h"
#include "mapi_utilities/sync/sync_defines.h"
#include "support/quiet_sync_helper.h"
#include "utilities/threading/task_base.h"

namespace legacycontacts {

// Supplies the three host objects the contact sync task calls back into, and lets a test script
// their answers and read what happened. The controller decides from public fields what is synced,
// the helper writes the outcome onto the items, and the listener logs the calls with some of their
// results. Controller and helper have to share one store and one set of tags, because the
// controller reads back the service id that the helper saved. Tests set the fields before a cycle
// and read the counters and lists after it.
class RecordingListener : public ContactSyncListener {
 public:
  static RefPtr<RecordingListener> Create() { return RefPtr<RecordingListener>(new RecordingListener()); }

  HRESULT SyncStarting() override { return Note("SyncStarting"); }
  HRESULT SyncDisabled() override { return Note("SyncDisabled"); }
  HRESULT SyncEnding(HRESULT result, void*) override {
    // Stored before Note runs, so a watch callback that reacts to "SyncEnding" already sees the
    // result.
    sync_result = result;
    return Note("SyncEnding");
  }
  HRESULT UploadStarting() override { return Note("UploadStarting"); }
  HRESULT UploadEnding(HRESULT) override { return Note("UploadEnding"); }
  HRESULT DownloadStarting() override { return Note("DownloadStarting"); }
  HRESULT DownloadEnding(HRESULT result) override {
    download_results.push_back(result);
    return Note("DownloadEnding");
  }
  HRESULT ContactGroupUploadStarting() override { return Note("ContactGroupUploadStarting"); }
  HRESULT ContactGroupUploadEnding(HRESULT result) override {
    group_result = result;
    return Note("ContactGroupUploadEnding");
  }
  HRESULT FolderUploadStarting(IMAPIFolder*, IMessageIterator*) override { return Note("FolderUploadStarting"); }
  HRESULT FolderUploadEnding(IMAPIFolder*, HRESULT result) override {
    folder_results.push_back(result);
    return Note("FolderUploadEnding");
  }
  HRESULT ContactProcessingStarted(IMessage*) override { return Note("ContactProcessingStarted"); }
  HRESULT ContactUploadTranslationError(IMAPIFolder*, IMessage*, HRESULT) override {
    return Note("ContactUploadTranslationError");
  }
  HRESULT ContactUploadSuccess(IMAPIFolder*, IMessage*, const void*, const void*, MemoryStream*,
                               const void*) override {
    return Note("ContactUploadSuccess");
  }
  HRESULT ContactUploadFailure(IMAPIFolder*, IMessage*, const void*, HRESULT, VDSTATUS status, MemoryStream*,
                               const void*) override {
    failure_statuses.push_back(status);
    return Note("ContactUploadFailure");
  }
  HRESULT PhotoUploadSuccess(IMAPIFolder*, IMessage*, const void*, VDSTATUS, MemoryStream*, const void*) override {
    return Note("PhotoUploadSuccess");
  }
  HRESULT PhotoUploadFailure(IMAPIFolder*, IMessage*, const void*, HRESULT, VDSTATUS, MemoryStream*,
                             const void*) override {
    return Note("PhotoUploadFailure");
  }
  HRESULT ContactDownloadSuccess(IMAPIFolder*, const void*, IMessage*) override {
    return Note("ContactDownloadSuccess");
  }
  HRESULT ContactDownloadFailure(HRESULT, IMAPIFolder*, const void*, IMessage*, uint32_t) override {
    return Note("ContactDownloadFailure");
  }
  HRESULT ContactDownloadEntryError(HRESULT, const void*, const void*, uint32_t) override {
    return Note("ContactDownloadEntryError");
  }
  HRESULT ContactDownloadConflict(NamedPropCache*, IMessage*, IMAPIFolder*, const void*, const void* photo,
                                  const GUID*, const char16_t*) override {
    // Just the presence of a photo is recorded; the pointer is not kept beyond the call.
    conflict_photos.push_back(photo != nullptr);
    return Note("ContactDownloadConflict");
  }
  HRESULT FatalUploadError(MemoryStream*, int32_t login_error, VDSTATUS, const char16_t*) override {
    fatal_login_errors.push_back(login_error);
    // Note's own answer is dropped here. This is the one callback whose return value a test can
    // choose, through fatal_answer.
    Note("FatalUploadError");
    return fatal_answer;
  }

  // Names are compared whole, so "UploadStarting" does not count "FolderUploadStarting". A call
  // that never came counts as 0.
  size_t Count(const std::string& name) const {
    size_t count = 0;
    for (const std::string& call : calls) count += call == name ? 1 : 0;
    return count;
  }

  std::vector<std::string> calls;
  std::vector<HRESULT> folder_results;
  std::vector<HRESULT> download_results;
  std::vector<VDSTATUS> failure_statuses;
  std::vector<int32_t> fatal_login_errors;
  std::vector<bool> conflict_photos;
  // S_FALSE stands until the matching ending call arrives, so a test that expects S_OK here also
  // proves that the call was made.
  HRESULT sync_result = S_FALSE;
  HRESULT group_result = S_FALSE;
  HRESULT fatal_answer = S_OK;
  // Hears every call by name after it is recorded (a test stops the task here).
  std::function<void(const std::string&)> watch;

 private:
  HRESULT Note(const char* name) {
    calls.emplace_back(name);
    // The callback gets a reference to the last element of calls, so it must not clear or extend
    // that vector while it still uses the name. The check is needed because calling an empty
    // std::function throws.
    if (watch) watch(calls.back());
    return S_OK;
  }
};

// Every switch on; the contacts of the store's default contacts folder tree
// are uploaded when they carry no service id or changed since last synced.
class TwoWayController : public ContactSyncController {
 public:
  static RefPtr<TwoWayController> Create(IMsgStore* store, SyncNamedPropTags* tags) {
    RefPtr<TwoWayController> controller(new TwoWayController());
    controller->store_.Assign(store);
    controller->tags_.Assign(tags);
    return controller;
  }

  HRESULT LoadConfiguration() override { return S_OK; }
  HRESULT ResetConfiguration() override { return S_OK; }
  bool IsSyncEnabled() override { return true; }
  bool IsDownloadEnabled() override { return download; }
  bool IsUploadEnabled() override { return upload; }
  bool IsContactGroupUploadEnabled() override { return groups; }
  // The default contacts folder, answered with `root_answer` when that is
  // a success (the folder is handed out all the same).
  HRESULT GetRootContactFolder(IMAPIFolder** folder) override {
    // A failed folder lookup wins over the scripted answer, and a failing root_answer is ignored.
    // With a lookup of S_OK, a root_answer of S_FALSE gives S_FALSE, while E_FAIL still gives
    // S_OK.
    const HRESULT hr = DefaultContactsFolder(folder);
    return FAILED(hr) || FAILED(root_answer) ? hr : root_answer;
  }
  // This is the root of the whole IPM tree, wider than the single folder that GetUploadFolders
  // hands out.
  HRESULT GetRootUploadFolder(IMAPIFolder** folder) override { return GetIPMRootFolder(store_.get(), folder); }
  HRESULT ConfigureContactForDownload(IMAPIFolder*, GUID* guid) override {
    *guid = sync_guid;
    return S_OK;
  }
  HRESULT GetVdataAtomId(IMessage* item, bool* found, char16_t** id) override {
    *found = false;
    *id = nullptr;
    CoTaskMemStringW text;
    const HRESULT hr = TryGetVdAtomId(tags_.get(), item, text.Receive());
    if (FAILED(hr)) return hr;
    // Three outcomes are kept apart: a failure goes back to the caller, S_OK with a text means
    // found, and another success code or a null text means no id and still answers S_OK. Detach
    // passes ownership of the string to the caller, who must free it.
    if (hr == S_OK && !text.IsNull()) {
      *found = true;
      *id = text.Detach();
    }
    return S_OK;
  }
  HRESULT ConfigureContactForUpload(IMAPIFolder*, GUID* guid) override {
    ++configured_for_upload;
    *guid = sync_guid;
    return S_OK;
  }
  HRESULT GetUploadFolders(IFolderIterator** folders) override {
    // Set before anything can fail, so it shows that the task got as far as asking, even when the
    // lookup then fails.
    folders_asked = true;
    RefPtr<IMAPIFolder> root;
    HRESULT hr = DefaultContactsFolder(root.Receive());
    if (FAILED(hr)) return hr;
    // The iterator holds the default contacts folder alone; its subfolders are not added here.
    return CreateSingletonFolderIterator(root.get(), folders);
  }
  HRESULT GetContactsForUpload(IMAPIFolder* folder, IMessageIterator** contacts) override {
    // Lets a test fail one folder after the folder list itself was handed out successfully. The
    // output pointer is left untouched in that case.
    if (fail_item_iterator) return E_FAIL;
    return CreateFolderMessageIterator(folder, nullptr, nullptr, contacts);
  }
  // Action 0 needs both a successful result and VDSTATUS_OK. A result of S_OK with a different
  // status therefore still yields upload_failure_action, which a test may replace.
  HRESULT GetContactUploadAction(IMAPIFolder*, IMessage*, HRESULT result, VDSTATUS status, MemoryStream*,
                                 const void*, uint32_t* action) override {
    *action = FAILED(result) || status != VDSTATUS_OK ? upload_failure_action : 0;
    return S_OK;
  }
  // Uses the same two conditions as the contact's action, but a failed photo is always reported;
  // no field changes that.
  HRESULT GetPhotoUploadAction(IMAPIFolder*, IMessage*, HRESULT result, VDSTATUS status, MemoryStream*, const void*,
                               const void*, uint32_t, uint32_t* action) override {
    *action = FAILED(result) || status != VDSTATUS_OK ? kContactActionReport : 0;
    return S_OK;
  }
  bool IsDeleteUploadEnabled() override { return deletes; }

  // Handed out for download and upload alike. It keeps its value between cycles, so repeated runs
  // of one task share the same pass GUID unless a test assigns another.
  GUID sync_guid{0x11112222, 0x3333, 0x4444, {5, 5, 6, 6, 7, 7, 8, 8}};
  bool download = true;
  bool upload = true;
  bool groups = true;
  bool deletes = true;
  bool fail_item_iterator = false;
  bool folders_asked = false;
  uint32_t upload_failure_action = kContactActionReport;
  HRESULT root_answer = S_OK;
  int configured_for_upload = 0;

 private:
  TwoWayController() = default;
  HRESULT DefaultContactsFolder(IMAPIFolder** folder) {
    // The folder is asked for through the store's PR_IPM_CONTACT_ENTRYID, not by display name, so
    // a store without that link has no root for this controller.
    return GetRootFolderForType(store_.get(), PR_IPM_CONTACT_ENTRYID, folder);
  }
  RefPtr<IMsgStore> store_;
  RefPtr<SyncNamedPropTags> tags_;
};

// Keeps the service's id, version, edit URL and the sync GUID on each
// handled item; a failed item is left as it was.
class TwoWayHelper : public QuietSyncHelper {
 public:
  static RefPtr<TwoWayHelper> Create(IMsgStore* store, SyncNamedPropTags* tags, IMAPISupport* support) {
    RefPtr<TwoWayHelper> helper(new TwoWayHelper());
    helper->store_.Assign(store);
    helper->tags_.Assign(tags);
    // May be null: tests over an imported store have no session, and GetMAPISupport then answers
    // E_NOTIMPL.
    helper->support_.Assign(support);
    return helper;
  }

  // Without a task there is nothing to stop, so null answers false instead of being dereferenced.
  bool IsTaskStopped(TaskBase* task) override { return task != nullptr && task->TaskStopped(); }
  void NotifyServerReached() override { ++server_reached; }
  void NotifyLoginFailed() override { ++login_failed; }
  // Success gives neither flag. For a status such as 500 keep is set, and report too while
  // report_failed_deletes is on; a test that turns it off gets keep alone, the one combination
  // that leaves the id on the folder's delete list.
  HRESULT GetServerDeleteAction(VDSTATUS status, const char16_t*, MemoryStream*, bool* keep, bool* report) override {
    *keep = status != VDSTATUS_OK;
    *report = status != VDSTATUS_OK && report_failed_deletes;
    return S_OK;
  }
  // The status is not looked at: whatever the feed said about an entry, the item is to be left
  // alone.
  HRESULT GetEntryStatusAction(uint32_t, VDSTATUS, bool* first, bool* second, bool* leave_item) override {
    *first = *second = false;
    *leave_item = true;
    return S_OK;
  }
  HRESULT GetUnderlyingMessageStore(IMsgStore** store) override {
    // The caller receives a reference of its own and releases it, as COM requires for an output
    // pointer. The store must not be null here.
    store_->AddRef();
    *store = store_.get();
    return S_OK;
  }
  HRESULT GetMAPISupport(IMAPISupport** support) override {
    *support = support_.get();
    // With no support object the output is null and the answer E_NOTIMPL, so there is no reference
    // to add.
    if (support_) support_->AddRef();
    return support_ ? S_OK : E_NOTIMPL;
  }
  const char16_t* GetUserText() override { return u"alice@example.test"; }
  HRESULT IsUpdatedSinceLastSync(SyncNamedPropTags* tags, IMessage* item, bool* updated, bool* second) override {
    *updated = false;
    *second = false;
    bool found = false;
    bool value = false;
    // An item that lacks the property counts as not updated, just like one where it is false. A
    // failed read is returned, with both outputs already false.
    const HRESULT hr = GetPropertyBool(item, tags->PR_LOCAL_UPDATED_SINCE_SYNC, &found, &value);
    if (FAILED(hr)) return hr;
    *updated = found && value;
    return S_OK;
  }
  HRESULT MarkMessageFailedAndSave(IMessage*, const GUID*) override {
    // The counter is the sole trace of a failure; nothing is written to the item or saved.
    ++marked_failed;
    return S_OK;
  }
  HRESULT MarkMessageCompletedAndSave(IMessage* item, uint32_t, const char16_t* service_id, const char16_t* etag,
                                      uint32_t, const DateTime* updated, const GUID* sync_guid) override {
    // Counted before the properties are written, so the number includes an item whose write then
    // fails.
    ++marked_completed;
    // The id, version, update time and pass GUID go on as received; the two numeric arguments are
    // not used.
    return SetSyncDoneMessageProps(false, tags_.get(), item, service_id, etag, nullptr, updated, sync_guid);
  }
  HRESULT SaveChanges(IMAPIProp* item, ULONG flags) override { return item->SaveChanges(flags); }
  HRESULT NotifySyncDisabled(uint32_t) override { return S_OK; }
  // This host offers no copying of items, so a path of the task that needs a copy gets E_NOTIMPL
  // from both methods.
  HRESULT GetCopyTargetFolder(IMAPIFolder*, IMAPIFolder**) override { return E_NOTIMPL; }
  HRESULT CopyMessage(IMessage*, IMAPIFolder*, IMessage**) override { return E_NOTIMPL; }

  int server_reached = 0;
  int login_failed = 0;
  int marked_failed = 0;
  int marked_completed = 0;
  bool report_failed_deletes = true;

 private:
  TwoWayHelper() = default;
  RefPtr<IMsgStore> store_;
  RefPtr<SyncNamedPropTags> tags_;
  RefPtr<IMAPISupport> support_;
};

}  // namespace legacycontacts
