/*
 * Builds a migration store around an IMAPStoreWrapper and works out the path of a folder relative
 * to the list reference. CreateInstance must succeed first, because GetFullFolderPath reads the
 * wrapper's list reference and the administrator login choice kept there. The path comes from the
 * folder's own wrapper, which supplies the name and the delimiter, and
 * IMAPMigration::GetIMAPFullPath does the cutting.
 */
#include <new>
#include <string>

#include "imap_migration/imap_folder_wrapper.h"
#include "imap_migration/imap_migration.h"
#include "imap_migration/imap_migration_adapters.h"
#include "imap_migration/imap_migration_config.h"
#include "imap_migration/imap_store_wrapper.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/task_mem_text.h"

IMAPMigrationStore::~IMAPMigrationStore() { store_.Release(); }

HRESULT IMAPMigrationStore::CreateInstance(const char16_t* user, IMAPMigrationConfig* config,
                                           IMAPMigrationStore** store) {
  FRAME_BEGIN("IMAPMigrationStore::CreateInstance", TRACE_CAT_MIGRATION);
  if (store != nullptr) *store = nullptr;
  FRAME_CHECK_ARG(user != nullptr && user[0] != u'\0' && config != nullptr && store != nullptr);
  RefPtr<IMAPMigrationStore> created(new (std::nothrow) IMAPMigrationStore());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  // Read once here, so a later change of the setting in the configuration does not reach the paths
  // of this store.
  created->administrator_login_ = config->IsAdminLoginEnabled();
  // The store is handed out only after its wrapper exists; on failure *store stays null.
  FRAME_CHECK_HR_NO_ASSERT(IMAPStoreWrapper::CreateInstance(user, config, created->store_.Receive()));
  *store = created.Detach();
  FRAME_RETURN();
}

HRESULT IMAPMigrationStore::GetUnderlyingStore(IMAPStoreWrapper** store) { return store_.CopyTo(store); }

HRESULT IMAPMigrationStore::GetRootFolder(IMigrationFolder** root) {
  // There is no root folder object to give, so callers get a null pointer along with E_NOTIMPL.
  if (root != nullptr) *root = nullptr;
  return E_NOTIMPL;
}

HRESULT IMAPMigrationStore::GetFullFolderPath(IMigrationFolder* folder, bool* under_root, char16_t** path) {
  FRAME_BEGIN("IMAPMigrationStore::GetFullFolderPath", TRACE_CAT_MIGRATION);
  if (under_root != nullptr) *under_root = false;
  if (path != nullptr) *path = nullptr;
  FRAME_CHECK_ARG(folder != nullptr && under_root != nullptr && path != nullptr);
  IMAPMigrationFolder* imap_folder = IMAPMigrationFolder::FromInterface(folder);
  FRAME_CHECK_ARG(imap_folder != nullptr);
  RefPtr<IMAPFolderWrapper> wrapper;
  FRAME_CHECK_HR(imap_folder->GetUnderlyingFolder(wrapper.Receive()));
  std::u16string name;
  FRAME_CHECK_HR(wrapper->GetFolderName(&name));
  std::u16string reference = store_->list_reference();
  // Works on a local copy, so the store's own reference keeps the server's delimiter.
  ShowDelimiterAsSlash(&reference, wrapper->delimiter());
  bool include = false;
  CoTaskMemStringW relative;
  FRAME_CHECK_HR(IMAPMigration::GetIMAPFullPath(name.c_str(), reference.c_str(), administrator_login_, &include,
                                                relative.Receive()));
  // A folder that is not included, or whose relative path is null or empty, keeps its own name as
  // the path. under_root is still set to true then, as on every success.
  const bool use_relative = include && !relative.IsNull() && relative.get()[0] != u'\0';
  FRAME_CHECK_HR(CoTaskMemStrDup(use_relative ? relative.get() : name.c_str(), path));
  *under_root = true;
  FRAME_RETURN();
}
