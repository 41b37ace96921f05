/*
 * Ties a status to the root of its tree and sends periodic writes through that link.
 */
#include "migration/engine/base_migration_status.h"

#include "migration/engine/migration_user_status.h"
#include "utilities/core/function_frame.h"

HRESULT BaseMigrationStatus::SetRoot(BaseMigrationStatus* status, MigrationUserStatus* root) {
  FRAME_BEGIN("BaseMigrationStatus::SetRoot", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(status != nullptr);
  if (root == nullptr) FRAME_RETURN();
  status->root_ = root;
  // The status's own root is set first, so if this call fails the status stays attached though its
  // children may not be.
  FRAME_CHECK_HR(status->RecursiveSetRoot(root));
  FRAME_RETURN();
}

HRESULT BaseMigrationStatus::DumpOnTimeout(BaseMigrationStatus* status) {
  FRAME_BEGIN("BaseMigrationStatus::DumpOnTimeout", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(status != nullptr);
  if (status->root_ == nullptr) FRAME_RETURN();
  FRAME_CHECK_HR_NO_ASSERT(status->root_->DumpOnTimeout());
  FRAME_RETURN();
}
