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
