/*
 * Wraps an open MAPI folder so that the migration engine can treat it as a source folder; the
 * wrapper keeps its own hold on the folder for as long as it lives.
 */
#include "mivex/mapi_migration/mapi_migration_folder.h"

#include <new>

#include "utilities/core/function_frame.h"

HRESULT MapiMigrationFolder::CreateInstance(IMAPIFolder* folder, MapiMigrationFolder** out) {
  FRAME_BEGIN("MapiMigrationFolder::CreateInstance", TRACE_CAT_EMAIL);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  RefPtr<MapiMigrationFolder> created(new (std::nothrow) MapiMigrationFolder());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  created->folder_.Assign(folder);
  *out = created.Detach();
  FRAME_RETURN();
}

HRESULT MapiMigrationFolder::GetUnderlyingFolder(IMAPIFolder** folder) {
  FRAME_BEGIN("MapiMigrationFolder::GetUnderlyingFolder", TRACE_CAT_EMAIL);
  if (folder != nullptr) *folder = nullptr;
  FRAME_CHECK_ARG(folder != nullptr);
  // The caller gets the wrapped folder object itself, not a newly opened one.
  FRAME_CHECK_HR(folder_.CopyTo(folder));
  FRAME_RETURN();
}
