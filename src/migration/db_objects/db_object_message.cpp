/*
 * Reads an error roll-up row by position: id, code, count. The code text is borrowed from the row,
 * so Reset just nulls the pointer and zeroes the numbers.
 */
#include "migration/db_objects/db_object_message.h"

#include "utilities/core/function_frame.h"

HRESULT DbObjectMessageError::DeserializeFromCursor(SqliteStatement* statement) {
  FRAME_BEGIN("DbObjectMessageError::DeserializeFromCursor", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(statement != nullptr);
  FRAME_CHECK_HR(ReadInt(statement, 0, &id_));
  FRAME_CHECK_HR(ReadText(statement, 1, &error_code_));
  FRAME_CHECK_HR(ReadInt(statement, 2, &count_));
  FRAME_RETURN();
}

void DbObjectMessageError::Reset() {
  id_ = 0;
  error_code_ = nullptr;
  count_ = 0;
}
