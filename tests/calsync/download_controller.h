// The calendar controller of the download tests: the migration
// controller's answers (the session id, the root and upload folders, the
// folders' local-change marks) with the download switched on, the folder's
// tie to its calendar where a downloading host keeps it, event ids and etags read from the items' sync properties,
// the tied calendar folders as download folders, the sync info in a folder
// property, and scripted download answers.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "calsync/test_cal_sync_controller.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/code_page.h"
#include "sync/calendar/migration/migration_calendar_sync_controller.h"
#include "sync/calendar/calendar_sync_cache.h"
#include "mapi_utilities/sync/sync_defines.h"
#include "mapi_utilities/sync/sync_named_props.h"
#include "utilities/date_time.h"

// Folders handed out in a fixed order.
class ListFolderIterator : public IFolderIterator {
 public:
  // The list is taken by value and moved in, so the iterator keeps its own references and later
  // changes to the caller's vector don't reach it.
  explicit ListFolderIterator(std::vector<RefPtr<IMAPIFolder>> folders) : folders_(std::move(folders)) {}
  HRESULT Reset() override {
    // Only the next position goes back to the start; current_ keeps its folder until the following
    // MoveNext.
    next_ = 0;
    return S_OK;
  }
  HRESULT MoveNext(bool* has_current) override {
    if (has_current == nullptr) return E_INVALIDARG;
    // next_ is the index to hand out next and current_ the one handed out last, or -1. With two
    // folders, three calls set current_ to 0, 1 and -1 while next_ stays at 2, so further calls
    // keep reporting the end. Running out is no error: S_OK comes back and has_current turns
    // false.
    current_ = next_ < folders_.size() ? static_cast<int>(next_++) : -1;
    *has_current = current_ >= 0;
    return S_OK;
  }
  HRESULT GetCurrent(IMAPIFolder** folder) override {
    if (folder == nullptr) return E_INVALIDARG;
    *folder = nullptr;
    // Before the first MoveNext and after the end there is no current folder, so the caller gets
    // E_FAIL and a null output.
    if (current_ < 0) return E_FAIL;
    // The caller gets a raw pointer that it must release; this extra reference keeps the list's
    // own one intact after that release.
    folders_[static_cast<size_t>(current_)]->AddRef();
    *folder = folders_[static_cast<size_t>(current_)].get();
    return S_OK;
  }
  // Counts the whole list, however far the walk has come.
  HRESULT GetFolderCount(int* count) override {
    if (count == nullptr) return E_INVALIDARG;
    *count = static_cast<int>(folders_.size());
    return S_OK;
  }

 private:
  std::vector<RefPtr<IMAPIFolder>> folders_;
  size_t next_ = 0;
  int current_ = -1;
};

// Answers the sync task's questions in three ways: from the store's properties, from the public
// fields that a test sets beforehand, or by passing the call on to the migration controller. A
// test reads back what happened from the recording fields, such as access_levels. Methods that use
// tags, store or migration rely on Create having filled them.
class DownloadController : public TestCalSyncController {
 public:
  // The migration controller over the store, with the pass's GUID.
  static RefPtr<DownloadController> Create(IMsgStore* store, const GUID* guid) {
    RefPtr<DownloadController> controller(new DownloadController());
    RefPtr<NamedPropCache> cache;
    controller->store.Assign(store);
    // The GUID is copied here for ConfigureCalendarForDownload to hand out later, so guid must
    // point to a value.
    controller->pass_guid = *guid;
    // The order matters, as the named property cache must exist before the tags are read from it
    // and before the migration controller is built over it. The first failure stops the chain and
    // the caller gets an empty pointer, which it has to test.
    if (FAILED(NamedPropCache::CreateInstance(store, cache.Receive())) ||
        FAILED(cache->GetSyncNamedPropTags(controller->tags.Receive())) ||
        FAILED(MigrationCalendarSyncController::CreateInstance(u"Mailbox", store, cache.get(), u"example.org", guid,
                                                               nullptr, false, false, false, nullptr, nullptr,
                                                               controller->migration.Receive()))) {
      return RefPtr<DownloadController>();
    }
    return controller;
  }

  // The folder property that holds the sync info (the updated-min text).
  static constexpr ULONG kSyncInfoTag = PROP_TAG(PT_UNICODE, 0x6890);

  bool IsSyncEnabled() override { return true; }
  bool IsDownloadEnabled() override { return true; }
  bool IsMultipleCalendarSyncEnabled() override { return multiple_calendars; }

  HRESULT GetRootCalendarFolder(IMAPIFolder** folder) override { return migration->GetRootCalendarFolder(folder); }
  // The calendar folders of the store in walk order; only the tied ones
  // unless untied folders are asked for too.
  HRESULT GetDownloadFolders(IFolderIterator** folders) override {
    if (folders == nullptr) return E_INVALIDARG;
    *folders = nullptr;
    RefPtr<IFolderIterator> all;
    // The migration's upload folders are the candidates, and their order is kept in the result.
    HRESULT hr = migration->GetUploadFolders(all.Receive());
    if (FAILED(hr)) return hr;
    std::vector<RefPtr<IMAPIFolder>> chosen;
    bool has = false;
    // The loop ends either because a step failed or because the folders ran out; hr, set inside
    // the condition, tells the two apart after the loop.
    while (SUCCEEDED(hr = all->MoveNext(&has)) && has) {
      RefPtr<IMAPIFolder> folder;
      if (FAILED(hr = all->GetCurrent(folder.Receive()))) return hr;
      bool found = false;
      CoTaskMemStringW id;
      // A failed lookup gives up the whole walk instead of skipping the folder, and the output
      // stays null.
      if (FAILED(hr = GetCalendarId(folder.get(), &found, id.Receive()))) return hr;
      if (found || include_untied_folders) chosen.push_back(std::move(folder));
    }
    if (FAILED(hr)) return hr;
    *folders = new ListFolderIterator(std::move(chosen));
    return S_OK;
  }
  // Each folder gets the same GUID, the one given to Create; the folder itself is only checked for
  // null.
  HRESULT ConfigureCalendarForDownload(IMAPIFolder* folder, GUID* guid) override {
    if (folder == nullptr || guid == nullptr) return E_INVALIDARG;
    *guid = pass_guid;
    return S_OK;
  }
  // The scripted bits of the folder's calendar, once each, else 0.
  HRESULT GetCalendarDownloadAction(IMAPIFolder* folder, const CalResponse* first_page, uint32_t* action) override {
    if (folder == nullptr || first_page == nullptr || action == nullptr) return E_INVALIDARG;
    *action = 0;
    bool found = false;
    CoTaskMemStringW id;
    // A failed lookup counts like an untied folder: the action stays 0 and the method still
    // returns S_OK.
    if (SUCCEEDED(GetCalendarId(folder, &found, id.Receive())) && found) {
      auto scripted = actions.find(Utf16ToUtf8(id.get()));
      if (scripted != actions.end() && !scripted->second.empty()) {
        *action = scripted->second.front();
        // Taking the used entry off the front makes the script advance by one per call. With {4,
        // 1} for a calendar, the answers are 4, then 1, then 0 from there on.
        scripted->second.erase(scripted->second.begin());
      }
    }
    return S_OK;
  }
  void CalendarListDownloaded() override { ++calendar_list_downloads; }
  HRESULT IsReadOnlyCalendar(IMAPIFolder* folder, bool* read_only) override {
    return migration->IsReadOnlyCalendar(folder, read_only);
  }
  HRESULT ConflictResolutionAllowed(bool* allowed) override {
    if (allowed == nullptr) return E_INVALIDARG;
    *allowed = resolution_allowed;
    return S_OK;
  }
  HRESULT PruneCalendarFolder(IMAPIFolder* /*folder*/) override { return S_OK; }
  HRESULT ShouldPruneVCalEvent(const CalendarEvent* /*event*/, const char16_t* /*zone*/, bool* prune) override {
    if (prune == nullptr) return E_INVALIDARG;
    *prune = false;
    // The event is never reported as one to prune, but the returned code is the test's choice. The
    // default S_FALSE is a success code, so a caller that checks only FAILED goes on; a failure
    // code can be set to test the error path.
    return prune_answer;
  }
  HRESULT GetFolderSyncInfo(IMAPIFolder* folder, bool* found, char16_t** updated_min) override {
    if (folder == nullptr || found == nullptr || updated_min == nullptr) return E_INVALIDARG;
    *found = false;
    *updated_min = nullptr;
    return GetPropertyString(folder, kSyncInfoTag, found, updated_min);
  }
  HRESULT SetFolderSyncInfo(IMAPIFolder* folder, const DateTime* time) override {
    if (folder == nullptr || time == nullptr) return E_INVALIDARG;
    CoTaskMemStringW text;
    HRESULT hr = time->GetRFC3339(&text);
    if (FAILED(hr)) return hr;
    // The text goes into the same property that GetFolderSyncInfo reads, so the next pass gets it
    // back in RFC 3339 form.
    return SetPropertyString(folder, kSyncInfoTag, text.get());
  }
  HRESULT ClearFolderSyncInfo(IMAPIFolder* folder) override {
    if (folder == nullptr) return E_INVALIDARG;
    // An array of one tag: the property is removed, not set to an empty text.
    SPropTagArray tag{1, {kSyncInfoTag}};
    return folder->DeleteProps(&tag, nullptr);
  }
  HRESULT IsFolderUpdatedSinceLastSync(IMAPIFolder* folder, bool* updated, bool* second) override {
    return migration->IsFolderUpdatedSinceLastSync(folder, updated, second);
  }
  HRESULT UpdateCalendarProperties(IMAPIFolder* folder, const char16_t* name, uint32_t level) override {
    if (folder == nullptr || name == nullptr) return E_INVALIDARG;
    // The level is noted before the folder is renamed, so it is there even if the write fails. A
    // second call with the same name replaces the first level.
    access_levels[Utf16ToUtf8(name)] = level;
    return SetPropertyString(folder, PR_DISPLAY_NAME_W, name);
  }
  HRESULT CheckAccessChange(const Calendar* /*calendar*/, TaskBase* /*task*/) override { return S_OK; }
  // A cache over the store's default calendar folder.
  HRESULT TryGetCalendarSyncCache(CalendarSyncCache** cache) override {
    if (cache == nullptr) return E_INVALIDARG;
    *cache = nullptr;
    // S_FALSE passes a SUCCEEDED check, so a caller has to look at the pointer as well, which is
    // null here.
    if (!use_cache) return S_FALSE;
    return CalendarSyncCache::CreateInstance(store.get(), tags.get(), cache);
  }
  // The answer is the same whether or not the cache has an entry: update the calendar, don't skip
  // it.
  HRESULT ShouldSyncCalendar(const Calendar* /*calendar*/, bool /*cache_has_entry*/, bool* update_flag,
                             bool* skip) override {
    if (update_flag == nullptr || skip == nullptr) return E_INVALIDARG;
    *update_flag = true;
    *skip = false;
    return S_OK;
  }
  bool IsUploadEnabled() override { return false; }
  HRESULT LoadConfiguration() override { return S_OK; }
  HRESULT ResetConfiguration() override { return S_OK; }
  bool IsRetryableSyncError(HRESULT hr) override { return migration->IsRetryableSyncError(hr); }

  // A downloading host ties a folder to its calendar in PR_CAL_EMAIL, where
  // the calendar folder lookup finds it.
  HRESULT GetCalendarId(IMAPIFolder* folder, bool* found, char16_t** id) override {
    // The outputs are cleared before the arguments are checked, so a rejected call also leaves
    // them defined.
    if (found != nullptr) *found = false;
    if (id != nullptr) *id = nullptr;
    if (folder == nullptr || found == nullptr || id == nullptr) return E_INVALIDARG;
    return GetPropertyString(folder, tags->PR_CAL_EMAIL, found, id);
  }
  HRESULT InitializeCalendarFolder(IMAPIFolder* folder, const char16_t* calendar_id) override {
    // An empty id is refused, as it would tie the folder to no calendar while GetCalendarId could
    // still find the property.
    if (folder == nullptr || calendar_id == nullptr || calendar_id[0] == u'\0') return E_INVALIDARG;
    return SetPropertyString(folder, tags->PR_CAL_EMAIL, calendar_id);
  }
  HRESULT GetVCalSessionId(IMAPIFolder* folder, bool* found, char16_t** id) override {
    return migration->GetVCalSessionId(folder, found, id);
  }
  HRESULT SetVCalSessionId(IMAPIFolder* folder, const char16_t* id) override {
    return migration->SetVCalSessionId(folder, id);
  }
  // Event ids and etags are read straight through the tags made in Create, without the migration
  // controller.
  HRESULT TryGetEventId(IMessage* item, char16_t** id) override { return TryGetVdAtomId(tags.get(), item, id); }
  HRESULT GetEventETag(IMessage* item, char16_t** etag) override { return GetVdETag(tags.get(), item, etag); }

  RefPtr<MigrationCalendarSyncController> migration;
  RefPtr<SyncNamedPropTags> tags;
  // Kept for TryGetCalendarSyncCache, which builds a cache over it on each call while use_cache is
  // set.
  RefPtr<IMsgStore> store;
  GUID pass_guid{};
  bool multiple_calendars = false;
  // When set, GetDownloadFolders also returns folders for which GetCalendarId finds nothing.
  bool include_untied_folders = false;
  bool resolution_allowed = false;
  bool use_cache = true;
  HRESULT prune_answer = S_FALSE;
  // Action bits per calendar id, one per pass.
  std::map<std::string, std::vector<uint32_t>> actions;
  // The access level each folder name was given.
  std::map<std::string, uint32_t> access_levels;
  int calendar_list_downloads = 0;

 protected:
  DownloadController() = default;
};
