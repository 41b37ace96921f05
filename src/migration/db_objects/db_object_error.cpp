/*
 * Fills an error row by column position, so the query must keep the order code, type, description,
 * details. Reset drops the borrowed text pointers without freeing them.
 */
#include "migration/db_objects/db_object_error.h"

#include "utilities/core/function_frame.h"

HRESULT DbObjectErrorInfo::DeserializeFromCursor(SqliteStatement* statement) {
  FRAME_BEGIN("DbObjectErrorInfo::DeserializeFromCursor", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(statement != nullptr);
  // A failed read returns at once, leaving later fields unchanged.
  FRAME_CHECK_HR(ReadText(statement, 0, &error_code_));
  FRAME_CHECK_HR(ReadInt(statement, 1, &error_type_));
  FRAME_CHECK_HR(ReadText(statement, 2, &description_));
  FRAME_CHECK_HR(ReadText(statement, 3, &details_));
  FRAME_RETURN();
}

void DbObjectErrorInfo::Reset() {
  error_code_ = nullptr;
  description_ = nullptr;
  details_ = nullptr;
  error_type_ = 0;
}
