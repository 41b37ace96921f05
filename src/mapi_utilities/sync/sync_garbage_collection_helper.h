// Garbage collection of synced items: after a download pass has stamped
// every item it saw with the pass's sync GUID, an item that still carries an
// older GUID and has not changed locally since it was last synced may belong
// to an entry the service deleted. One restriction finds exactly those items
// and the owning sync task checks each against the service, deleting it when
// the service no longer has it. One walk examines at most 300 items and gives
// up after 20 examined items that were kept; both counts run over the whole
// walk, across folders.
//
// The walker is a template over the task type T, which provides
//   static constexpr char16_t kGarbageCollectMessageClass[]   (the class prefix)
//   HRESULT DeleteMessageIfNotInServer(IMessage*, IMAPIFolder*, const GUID*, bool* deleted)
// and derives from TaskBase (the sync helper's stop check takes it).
#pragma once

#include <cstdint>

#include "mapi/objects/mapi_interfaces.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/mapi_restriction.h"
#include "mapi_utilities/property_helpers.h"
#include "mapi_utilities/message_iterators.h"
#include "platform/guid.h"
#include "platform/hresult.h"
#include "mapi_utilities/sync/sync_helper.h"
#include "mapi_utilities/sync/sync_named_props.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/tracer.h"
#include "vorlix/http/http_client.h"

class CalSyncTask;
class ContactSyncTask;

// Limits of one garbage-collection walk.
constexpr uint32_t kGarbageCollectMaxProcessed = 300;
constexpr uint32_t kGarbageCollectMaxKept = 20;

// AND of: PR_LOCAL_UPDATED_SINCE_SYNC exists and is false; PR_LAST_SYNC_ITERATION
// exists and differs from the pass's GUID; the message class begins with the
// given class (case ignored). Items lacking either sync property never match.
// The tree points into the object, so it is never copied or moved; the GUID
// and the class text are referred to, not copied.
class NotFoundInLastSyncAndNotChangedOnClientRestriction {
 public:
  NotFoundInLastSyncAndNotChangedOnClientRestriction();
  NotFoundInLastSyncAndNotChangedOnClientRestriction(const NotFoundInLastSyncAndNotChangedOnClientRestriction&) =
      delete;
  NotFoundInLastSyncAndNotChangedOnClientRestriction& operator=(
      const NotFoundInLastSyncAndNotChangedOnClientRestriction&) = delete;

  HRESULT Initialize(SyncNamedPropTags* tags, const GUID* sync_guid, const char16_t* message_class);
  // The root to hand to a table (valid after a successful Initialize).
  SRestriction* Get() { return &top_; }

 private:
  SRestriction top_{};
  SRestriction parts_[3]{};
  BoolRestriction not_changed_;
  GUIDRestriction other_pass_;
  SPropValue class_value_{};
};

template <typename T>
class FolderGarbageCollectorWalker : public FolderWalker<void*, 0> {
 public:
  FolderGarbageCollectorWalker() = default;
  ~FolderGarbageCollectorWalker() override {
    task_.Release();
    helper_.Release();
    tags_.Release();
  }

  // The GUID is referred to, not copied; the others are referenced.
  HRESULT Initialize(const GUID* sync_guid, T* task, SyncHelper* helper, SyncNamedPropTags* tags) {
    FRAME_BEGIN("FolderGarbageCollectorWalker::Initialize", TRACE_CAT_SYNC);
    FRAME_CHECK_ARG(sync_guid != nullptr);
    FRAME_CHECK_ARG(task != nullptr);
    FRAME_CHECK_ARG(helper != nullptr);
    FRAME_CHECK_ARG(tags != nullptr);
    sync_guid_ = sync_guid;
    task_.Assign(task);
    helper_.Assign(helper);
    tags_.Assign(tags);
    message_class_ = T::kGarbageCollectMessageClass;
    FRAME_RETURN();
  }

  // One folder: its stale items, each handed to the task.
  HRESULT DoWork(IMAPIFolder* folder, void* /*context*/, void** /*child_context*/) override {
    FRAME_BEGIN("FolderGarbageCollectorWalker::DoWork", TRACE_CAT_SYNC);
    FRAME_CHECK_ARG(folder != nullptr);
    if (sync_guid_ == nullptr || !helper_ || !tags_ || !task_) FRAME_FAIL(E_FAIL);
    // After a network failure the remaining folders are not touched.
    if (IsNetworkError(last_error_)) FRAME_FAIL_NO_ASSERT(last_error_);
    NotFoundInLastSyncAndNotChangedOnClientRestriction restriction;
    FRAME_CHECK_HR(restriction.Initialize(tags_.get(), sync_guid_, message_class_));
    SizedSPropTagArray<4> columns{
        4, {PR_ENTRYID, tags_->PR_LOCAL_UPDATED_SINCE_SYNC, tags_->PR_LAST_SYNC_ITERATION, PR_MESSAGE_CLASS_W}};
    RefPtr<IMessageIterator> items;
    FRAME_CHECK_HR(CreateFolderMessageIterator(folder, columns.get(), restriction.Get(), items.Receive()));
    if (helper_->IsTaskStopped(task_.get())) {
      FRAME_SUCCEEDED(S_OK);
      FRAME_RETURN();
    }
    HRESULT result = S_OK;
    while (true) {
      bool has_current = false;
      result = items->MoveNext(&has_current);
      if (FAILED(result) || !has_current) break;
      if (processed_ >= kGarbageCollectMaxProcessed) {
        TRACE_FRAME(TRACE_LEVEL_WARNING,
                    u"Processed %I64u messages %s in garbage collection.Exiting due to hitting max message processing "
                    u"limit",
                    static_cast<uint64_t>(processed_), message_class_);
        break;
      }
      if (processed_ - deleted_ >= kGarbageCollectMaxKept) {
        TRACE_FRAME(TRACE_LEVEL_WARNING,
                    u"Did nothing to %I64u messages %s in garbage collection.Exiting due to hitting max busy work "
                    u"processing limit",
                    static_cast<uint64_t>(processed_ - deleted_), message_class_);
        break;
      }
      ++processed_;
      RefPtr<IMessage> item;
      result = items->GetCurrent(false, item.Receive());
      if (FAILED(result)) break;
      bool deleted = false;
      result = task_->DeleteMessageIfNotInServer(item.get(), folder, sync_guid_, &deleted);
      if (FAILED(result)) {
        last_error_ = result;
        break;
      }
      if (deleted) ++deleted_;
      item.Release();
      if (helper_->IsTaskStopped(task_.get())) {
        result = S_OK;
        break;
      }
    }
    if (processed_ != 0) {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Deleted %I64u messages out of %I64u as part of GC for %s.",
                  static_cast<uint64_t>(deleted_), static_cast<uint64_t>(processed_), message_class_);
    }
    if (FAILED(result)) FRAME_FAIL_NO_ASSERT(result);
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }

  uint32_t processed() const { return processed_; }
  uint32_t deleted() const { return deleted_; }
  HRESULT last_error() const { return last_error_; }

 private:
  const GUID* sync_guid_ = nullptr;
  RefPtr<SyncNamedPropTags> tags_;
  RefPtr<SyncHelper> helper_;
  const char16_t* message_class_ = nullptr;
  HRESULT last_error_ = S_OK;
  uint32_t processed_ = 0;
  uint32_t deleted_ = 0;
  RefPtr<T> task_;
};

// The calendar instance: the given folder alone (its subfolders are not
// visited). The first failure or S_OK.
HRESULT GarbageCollect(const GUID* sync_guid, CalSyncTask* task, SyncHelper* helper, SyncNamedPropTags* tags,
                       IMAPIFolder* folder);

// The end of an item's check against the service, the same for every task:
// gone from the service, the item goes (`remove()` deletes it); still there,
// it is stamped as seen by this pass; any other answer marks it failed,
// unless the answer is one to leave alone.
template <typename Remove>
HRESULT ApplyServerStatusToSyncedItem(VDSTATUS status, IMessage* item, const GUID* sync_guid, ULONG last_sync_tag,
                                      SyncHelper* helper, Remove remove, bool* deleted) {
  FRAME_BEGIN("ApplyServerStatusToSyncedItem", TRACE_CAT_GENERIC);
  if (status == VDSTATUS_NOT_FOUND) {
    FRAME_CHECK_HR(remove());
    *deleted = true;
  } else if (status == VDSTATUS_OK) {
    FRAME_CHECK_HR(SetPropertyGuid(item, last_sync_tag, sync_guid));
    FRAME_CHECK_HR(SaveObjectChanges(item, 0));
  } else {
    bool first = false;
    bool second = false;
    bool leave = false;
    FRAME_CHECK_HR(helper->GetEntryStatusAction(0, status, &first, &second, &leave));
    if (!leave) FRAME_CHECK_HR(helper->MarkMessageFailedAndSave(item, sync_guid));
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// The contact instance: the root folder and, depth first, every folder below
// it. A failing folder does not stop the walk, but after a network error the
// remaining folders answer it at once. The first failure or S_OK.
HRESULT RecGarbageCollect(const GUID* sync_guid, ContactSyncTask* task, SyncHelper* helper, SyncNamedPropTags* tags,
                          IMAPIFolder* root);
