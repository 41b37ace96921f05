// Garbage collection of the contacts folder tree after a complete download:
// the walker's contact instance and the task's per-item action.
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "sync/contacts/contact_sync_tasks.h"
#include "mapi_utilities/sync/sync_defines.h"
#include "mapi_utilities/sync/sync_garbage_collection_helper.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

HRESULT RecGarbageCollect(const GUID* sync_guid, ContactSyncTask* task, SyncHelper* helper, SyncNamedPropTags* tags,
                          IMAPIFolder* root) {
  FRAME_BEGIN("RecGarbageCollect", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(sync_guid != nullptr);
  FRAME_CHECK_ARG(task != nullptr);
  FRAME_CHECK_ARG(helper != nullptr);
  FRAME_CHECK_ARG(tags != nullptr);
  FRAME_CHECK_ARG(root != nullptr);
  FolderGarbageCollectorWalker<ContactSyncTask> walker;
  FRAME_CHECK_HR(walker.Initialize(sync_guid, task, helper, tags));
  FRAME_CHECK_HR_NO_ASSERT(walker.Walk(root, nullptr));
  // The walk goes on past a failing subfolder; its failure is still the
  // answer, so that the download reports it.
  if (FAILED(walker.last_error())) FRAME_FAIL_NO_ASSERT(walker.last_error());
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT ContactSyncTask::DeleteMessageIfNotInServer(IMessage* item, IMAPIFolder* folder, const GUID* sync_guid,
                                                    bool* deleted) {
  FRAME_BEGIN("ContactSyncTask::DeleteMessageIfNotInServer", TRACE_CAT_CONTACT);
  if (deleted != nullptr) *deleted = false;
  FRAME_CHECK_ARG(item != nullptr && folder != nullptr && sync_guid != nullptr && deleted != nullptr);
  CoTaskMemStringW id;
  FRAME_CHECK_HR(TryGetVdAtomId(sync_tags_.get(), item, id.Receive()));
  if (id.IsNull() || id.get()[0] == u'\0') {
    // Never tied to the service: nothing to ask.
    FRAME_CHECK_HR(DeleteMessage(nullptr, item, folder));
    *deleted = true;
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  CoTaskMemStringW url;
  int32_t login_error = 0;
  VContact* raw = nullptr;
  VDSTATUS status = VDSTATUS_OK;
  FRAME_CHECK_HR_NO_ASSERT(GetServerCopy(item, &url, &login_error, &raw, &status));
  OwnedPtr<VContact> server_copy(raw);
  if (login_error != 0) {
    HandleLoginError(login_error);
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  FRAME_CHECK_HR(ApplyServerStatusToSyncedItem(
      status, item, sync_guid, sync_tags_->PR_LAST_SYNC_ITERATION, helper_.get(),
      [&] { return DeleteMessage(id.get(), item, folder); }, deleted));
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}
