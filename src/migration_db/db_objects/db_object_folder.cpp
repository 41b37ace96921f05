/*
 * Reads one folder row by column position into fields that own their values, stopping at the first
 * column that fails. A change to a view's column order must be matched here, because no column is
 * looked up by name.
 */
#include "migration_db/db_objects/db_object_folder.h"

#include "utilities/core/function_frame.h"

HRESULT DbObjectFolder::DeserializeFromCursor(SqliteStatement* statement) {
  FRAME_BEGIN("DbObjectFolder::DeserializeFromCursor", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(statement != nullptr);
  FRAME_CHECK_HR(ReadInt(statement, 0, &migration_id));
  FRAME_CHECK_HR(ReadInt(statement, 1, &folder_id));
  FRAME_CHECK_HR(ReadText(statement, 2, &folder_name));
  FRAME_CHECK_HR(ReadInt(statement, 3, &folder_type));
  FRAME_CHECK_HR(ReadInt(statement, 4, &total));
  FRAME_CHECK_HR(ReadInt(statement, 5, &migrated));
  FRAME_CHECK_HR(ReadInt(statement, 6, &failed));
  FRAME_CHECK_HR(ReadInt(statement, 7, &failed_permanently));
  FRAME_CHECK_HR(ReadInt(statement, 8, &not_processed));
  FRAME_RETURN();
}

void DbObjectFolder::Reset() {
  // ReadInt sets no 0 itself for a column beyond the row's width, so these zeros keep an earlier
  // row's numbers out.
  migration_id = folder_id = folder_type = 0;
  folder_name.clear();
  total = migrated = failed = failed_permanently = not_processed = 0;
}
