/*
 * Fills the two row objects from a statement's row, reading columns by fixed position, so the
 * query's column order and the reads here must change together. A failed read returns at once and
 * leaves the fields read before it as they are.
 */
#include "migration/db_objects/db_object_user.h"

#include "utilities/core/function_frame.h"

HRESULT DbObjectMessageUser::DeserializeFromCursor(SqliteStatement* statement) {
  FRAME_BEGIN("DbObjectMessageUser::DeserializeFromCursor", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(statement != nullptr);
  for (int i = 0; i < kColumnCount; ++i) FRAME_CHECK_HR(ReadInt(statement, i, &columns_[i]));
  FRAME_RETURN();
}

void DbObjectMessageUser::Reset() {
  for (int32_t& value : columns_) value = 0;
}

HRESULT DbObjectUser::DeserializeFromCursor(SqliteStatement* statement) {
  FRAME_BEGIN("DbObjectUser::DeserializeFromCursor", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(statement != nullptr);
  FRAME_CHECK_HR(ReadText(statement, 0, &user_name));
  FRAME_CHECK_HR(ReadInt(statement, 1, &migration_id));
  FRAME_CHECK_HR(ReadInt(statement, 2, &migration_status));
  FRAME_CHECK_HR(ReadText(statement, 3, &error_code));
  int column = 4;
  // Three groups of four fields take columns 4 to 15: email 4-7, calendar 8-11, contacts 12-15.
  // The failed count of contacts is thus column 13, and 16 is left for active.
  for (Counts* counts : {&email, &calendar, &contacts}) {
    for (int32_t* field : {&counts->migrated, &counts->failed, &counts->failed_permanently, &counts->not_processed}) {
      FRAME_CHECK_HR(ReadInt(statement, column++, field));
    }
  }
  FRAME_CHECK_HR(ReadInt(statement, 16, &active));
  FRAME_RETURN();
}

void DbObjectUser::Reset() {
  user_name.clear();
  migration_id = 0;
  migration_status = 0;
  error_code.clear();
  email = calendar = contacts = Counts{};
  active = 0;
}
