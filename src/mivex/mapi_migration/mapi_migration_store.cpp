/*
 * Presents one MAPI store as a folder tree and tells where a folder lies in it. Creation looks up
 * the root and wraps it before the object is given out, so a store that cannot name its root never
 * becomes an instance. The path call for source folders unwraps both the folder and the root, then
 * leaves the work to the static form, which can also be used without an instance.
 */
#include "mivex/mapi_migration/mapi_migration_store.h"

#include <new>

#include "mapi_utilities/mapi_object_helpers.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"

HRESULT MapiMigrationStore::CreateInstance(IMsgStore* store, MapiMigrationStore** out) {
  FRAME_BEGIN("MapiMigrationStore::CreateInstance", TRACE_CAT_EMAIL);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(store != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  RefPtr<MapiMigrationStore> created(new (std::nothrow) MapiMigrationStore());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  RefPtr<IMAPIFolder> root;
  FRAME_CHECK_HR(GetIPMRootFolder(store, root.Receive()));
  FRAME_CHECK_HR(MapiMigrationFolder::CreateInstance(root.get(), created->root_.Receive()));
  created->store_.Assign(store);
  *out = created.Detach();
  FRAME_RETURN();
}

HRESULT MapiMigrationStore::GetRootFolder(IMigrationFolder** root) {
  FRAME_BEGIN("MapiMigrationStore::GetRootFolder", TRACE_CAT_EMAIL);
  if (root != nullptr) *root = nullptr;
  FRAME_CHECK_ARG(root != nullptr);
  if (!root_) FRAME_FAIL(HR_INVALID_STATE);
  // The caller gets a reference of its own to release, while the member keeps the one it holds.
  root_->AddRef();
  *root = root_.get();
  FRAME_RETURN();
}

HRESULT MapiMigrationStore::GetFullFolderPath(IMigrationFolder* folder, bool* under_root, char16_t** path) {
  FRAME_BEGIN("MapiMigrationStore::GetFullFolderPath", TRACE_CAT_EMAIL);
  if (under_root != nullptr) *under_root = false;
  if (path != nullptr) *path = nullptr;
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(under_root != nullptr);
  FRAME_CHECK_ARG(path != nullptr);
  if (!root_) FRAME_FAIL(HR_INVALID_STATE);
  RefPtr<IMAPIFolder> mapi_folder;
  RefPtr<IMAPIFolder> root;
  // Both sides have to be plain MAPI folders before they can be compared; the holders release them
  // when the path is done.
  FRAME_CHECK_HR(folder->GetUnderlyingFolder(mapi_folder.Receive()));
  FRAME_CHECK_HR(root_->GetUnderlyingFolder(root.Receive()));
  FRAME_CHECK_HR(GetFullFolderPath(store_.get(), root.get(), mapi_folder.get(), under_root, path));
  FRAME_RETURN();
}

HRESULT MapiMigrationStore::GetFullFolderPath(IMsgStore* store, IMAPIFolder* root, IMAPIFolder* folder,
                                              bool* under_root, char16_t** path) {
  FRAME_BEGIN("MapiMigrationStore::GetFullFolderPath", TRACE_CAT_EMAIL);
  if (under_root != nullptr) *under_root = false;
  if (path != nullptr) *path = nullptr;
  FRAME_CHECK_ARG(store != nullptr);
  FRAME_CHECK_ARG(root != nullptr);
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(under_root != nullptr);
  FRAME_CHECK_ARG(path != nullptr);
  bool same = false;
  FRAME_CHECK_HR(AreSameFolder(store, root, folder, &same));
  // The root is answered here and is not passed to the path builder. Its empty path is still an
  // allocated string, so the caller gets a non-null pointer and frees it like any other path.
  if (same) {
    CoTaskMemStringW empty;
    FRAME_CHECK_HR(empty.Assign(u""));
    *under_root = true;
    *path = empty.Detach();
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(GetFullMapiPathForFolder(store, root, folder, under_root, path));
  FRAME_RETURN();
}
