#include "sync/people/contact_folder_walk.h"

#include <string>

#include "mapi_utilities/mapi_defines.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/message_iterators.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/tracer.h"
#include "vorlix/http/http_client.h"

bool IsContactUploadFatal(HRESULT result) { return result == HR_LOGIN_FAILED || IsNetworkError(result); }

ContactFolderWalk::ContactFolderWalk(TaskBase* task, SyncHelper* helper, ContactSyncController* controller,
                                     ContactSyncListener* listener)
    : task_(task), helper_(helper), controller_(controller), listener_(listener) {}

bool ContactFolderWalk::StopRequested() {
  if (!stopped_ && helper_->IsTaskStopped(task_)) {
    stopped_ = true;
    TRACE_LINE("ContactFolderWalk::StopRequested", TRACE_LEVEL_INFO, TRACE_CAT_CONTACT,
               u"The contact upload was stopped on request.");
  }
  return stopped_;
}

HRESULT ContactFolderWalk::Walk(GUID* sync_guid) {
  FRAME_BEGIN("ContactFolderWalk::Walk", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(sync_guid != nullptr);
  stopped_ = false;
  RefPtr<IMsgStore> store;
  FRAME_CHECK_HR(helper_->GetUnderlyingMessageStore(store.Receive()));
  RefPtr<IMAPIFolder> upload_root;
  FRAME_CHECK_HR(controller_->GetRootUploadFolder(upload_root.Receive()));
  RefPtr<IMAPIFolder> contact_root;
  const HRESULT root_result = controller_->GetRootContactFolder(contact_root.Receive());
  // S_FALSE, like every other success but S_OK, says there is no contact
  // root; a folder handed out with it is not used.
  const bool has_contact_root = root_result == S_OK && contact_root;
  if (has_contact_root) {
    (void)controller_->ConfigureContactForUpload(contact_root.get(), sync_guid);
  } else {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"No contact root (hr=0x%.8x); folder paths start at the upload root.",
                static_cast<uint32_t>(root_result));
  }
  HRESULT remembered = S_OK;
  if (root_result == MAPI_E_CORRUPT_DATA) {
    // The store names its contacts folder but its data is damaged: its
    // contacts are lost to this walk, which says so and fails, never ending
    // as a success with none of them. (An entry id this store cannot
    // resolve, or none, leaves the contacts to the walk by folder class.)
    FRAME_CHECK_HR(listener_->ContactRootUnreadable(root_result));
    remembered = root_result;
  }
  IMAPIFolder* base = has_contact_root ? contact_root.get() : upload_root.get();
  RefPtr<IFolderIterator> folders;
  FRAME_CHECK_HR(controller_->GetUploadFolders(folders.Receive()));
  for (;;) {
    bool has_current = false;
    FRAME_CHECK_HR(folders->MoveNext(&has_current));
    if (!has_current) break;
    RefPtr<IMAPIFolder> folder;
    FRAME_CHECK_HR(folders->GetCurrent(folder.Receive()));
    bool under_root = false;
    CoTaskMemStringW path;
    // The path only names the folder; a folder outside the contact root has
    // none and is uploaded all the same, with an empty path.
    const HRESULT path_result =
        GetFullMapiPathForFolder(store.get(), base, folder.get(), &under_root, path.Receive());
    if (FAILED(path_result)) {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Folder path unknown (hr=0x%.8x); the folder is uploaded all the same.",
                  static_cast<uint32_t>(path_result));
      path.Free();
    }
    std::u16string folder_path = path.IsNull() ? std::u16string() : std::u16string(path.get());
    if (!folder_path.empty()) folder_path += u"/";
    if (folder_seen) folder_seen(folder.get());
    const HRESULT result = UploadFolder(folder.get(), folder_path.c_str());
    if (IsContactUploadFatal(result)) {
      (void)ReportFoldersNotReached(folders.get(), result);
      FRAME_FAIL_NO_ASSERT(result);
    }
    if (FAILED(result)) remembered = result;
    if (StopRequested()) {
      FRAME_SUCCEEDED(S_OK);
      FRAME_RETURN();
    }
    if (after_folder) {
      const HRESULT after = after_folder(folder.get());
      if (IsContactUploadFatal(after)) {
        (void)ReportFoldersNotReached(folders.get(), after);
        FRAME_FAIL_NO_ASSERT(after);
      }
      if (FAILED(after)) remembered = after;
      if (StopRequested()) {
        FRAME_SUCCEEDED(S_OK);
        FRAME_RETURN();
      }
    }
  }
  if (FAILED(remembered)) FRAME_FAIL_NO_ASSERT(remembered);
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT ContactFolderWalk::UploadFolder(IMAPIFolder* folder, const char16_t* path) {
  FRAME_BEGIN("ContactFolderWalk::UploadFolder", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(folder != nullptr && path != nullptr);
  HRESULT remembered = S_OK;
  // The listener hears of the folder's end on every way out.
  struct FolderEnd {
    ContactSyncListener* listener;
    IMAPIFolder* folder;
    HRESULT* result;
    ~FolderEnd() { (void)listener->FolderUploadEnding(folder, *result); }
  } end{listener_, folder, &remembered};
  if (StopRequested()) {
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  RefPtr<IMessageIterator> items;
  {
    const HRESULT hr = controller_->GetContactsForUpload(folder, items.Receive());
    if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(hr);
  }
  FRAME_CHECK_HR(listener_->FolderUploadStarting(folder, items.get()));
  const bool copy_mode = controller_->IsCopyModeEnabled();
  RefPtr<IMAPIFolder> target;
  if (copy_mode) FRAME_CHECK_HR(helper_->GetCopyTargetFolder(folder, target.Receive()));
  for (;;) {
    bool has_current = false;
    FRAME_CHECK_HR(items->MoveNext(&has_current));
    if (!has_current) break;
    if (StopRequested()) {
      // Contacts are left: the folder ends with the stop's code, never with
      // the code of success.
      remembered = HR_RUN_HALTED;
      FRAME_SUCCEEDED(S_OK);
      FRAME_RETURN();
    }
    RefPtr<IMessage> item;
    const HRESULT opened = items->GetCurrent(false, item.Receive());
    if (FAILED(opened)) {
      // A contact the folder lists but the store cannot give fails alone,
      // named by its row; the folder's other contacts go on.
      SRow* row = nullptr;
      FRAME_CHECK_HR(items->GetCurrentRow(&row));
      FRAME_CHECK_HR(listener_->ContactUnreadable(folder, *row, opened));
      remembered = opened;
      continue;
    }
    if (copy_mode) {
      const HRESULT copied = copy_item(target.get(), item.get());
      if (FAILED(copied)) remembered = copied;
      continue;
    }
    const HRESULT result = upload_item(folder, path, item.get());
    if (IsContactUploadFatal(result)) {
      // The folder ends with the error that ended the walk, and what it
      // did not reach is counted.
      remembered = result;
      const HRESULT reported = ReportItemsNotReached(folder, items.get(), result);
      if (FAILED(reported)) {
        TRACE_FRAME(TRACE_LEVEL_ERROR, u"The contacts the upload did not reach were not all reported: 0x%.8x",
                    static_cast<uint32_t>(reported));
      }
      FRAME_FAIL_NO_ASSERT(result);
    }
    if (FAILED(result)) {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Failed to upload contact with hr=0x%.8x", static_cast<uint32_t>(result));
      remembered = result;
    }
  }
  if (FAILED(remembered)) FRAME_FAIL_NO_ASSERT(remembered);
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT ContactFolderWalk::ReportItemsNotReached(IMAPIFolder* folder, IMessageIterator* items, HRESULT ended) {
  FRAME_BEGIN("ContactFolderWalk::ReportItemsNotReached", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(folder != nullptr && items != nullptr && FAILED(ended));
  FRAME_CHECK_HR(ForEachRemainingMessage(
      items, [&](IMessage* item) { return listener_->ContactNotReached(folder, item, ended); }));
  FRAME_RETURN();
}

HRESULT ContactFolderWalk::ReportFoldersNotReached(IFolderIterator* folders, HRESULT ended) {
  FRAME_BEGIN("ContactFolderWalk::ReportFoldersNotReached", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(folders != nullptr && FAILED(ended));
  if (controller_->IsCopyModeEnabled()) FRAME_RETURN();
  FRAME_CHECK_HR(ForEachRemainingFolder(folders, [&](IMAPIFolder* folder) -> HRESULT {
    RefPtr<IMessageIterator> items;
    const HRESULT listed = controller_->GetContactsForUpload(folder, items.Receive());
    if (FAILED(listed)) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"The contacts of a folder the upload did not reach could not be listed: 0x%.8x",
                  static_cast<uint32_t>(listed));
      return S_OK;
    }
    const HRESULT started = listener_->FolderUploadStarting(folder, items.get());
    if (FAILED(started)) return started;
    const HRESULT walk = ReportItemsNotReached(folder, items.get(), ended);
    (void)listener_->FolderUploadEnding(folder, ended);
    return walk;
  }));
  FRAME_RETURN();
}
