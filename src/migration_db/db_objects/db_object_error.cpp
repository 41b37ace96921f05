/*
 * Fills the error rows from the current result row, strictly by column position, so the order of
 * the reads must follow the column order of the table or view. The base's TryGetObjectFromCursor
 * calls Reset, steps the statement and then reads; the first failing column ends the read and
 * leaves the later fields as Reset set them.
 */
#include "migration_db/db_objects/db_object_error.h"

#include "utilities/core/function_frame.h"

HRESULT DbObjectErrorInfo::DeserializeFromCursor(SqliteStatement* statement) {
  FRAME_BEGIN("DbObjectErrorInfo::DeserializeFromCursor", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(statement != nullptr);
  FRAME_CHECK_HR(ReadText(statement, 0, &error_code_));
  FRAME_CHECK_HR(ReadInt(statement, 1, &error_type_));
  FRAME_CHECK_HR(ReadText(statement, 2, &description_));
  FRAME_CHECK_HR(ReadText(statement, 3, &details_));
  FRAME_RETURN();
}

void DbObjectErrorInfo::Reset() {
  // Null rather than empty text, so a getter returns null when no row was read, whereas a NULL
  // column reads as empty text.
  error_code_ = nullptr;
  description_ = nullptr;
  details_ = nullptr;
  error_type_ = 0;
}

HRESULT DbObjectErrorCount::DeserializeFromCursor(SqliteStatement* statement) {
  FRAME_BEGIN("DbObjectErrorCount::DeserializeFromCursor", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(statement != nullptr);
  FRAME_CHECK_HR(ReadInt(statement, 0, &migration_id));
  FRAME_CHECK_HR(ReadInt(statement, 1, &error_count));
  FRAME_RETURN();
}

void DbObjectErrorCount::Reset() {
  migration_id = 0;
  error_count = 0;
}

// The texts are copied here, so this row stays usable after the statement moves on.
HRESULT DbObjectError::DeserializeFromCursor(SqliteStatement* statement) {
  FRAME_BEGIN("DbObjectError::DeserializeFromCursor", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(statement != nullptr);
  FRAME_CHECK_HR(ReadInt(statement, 0, &migration_id));
  FRAME_CHECK_HR(ReadText(statement, 1, &error_code));
  FRAME_CHECK_HR(ReadText(statement, 2, &description));
  FRAME_CHECK_HR(ReadText(statement, 3, &summary));
  FRAME_CHECK_HR(ReadInt(statement, 4, &severity));
  FRAME_CHECK_HR(ReadInt(statement, 5, &users_affected));
  FRAME_CHECK_HR(ReadInt(statement, 6, &messages_affected));
  FRAME_RETURN();
}

void DbObjectError::Reset() {
  migration_id = 0;
  error_code.clear();
  description.clear();
  summary.clear();
  severity = 0;
  users_affected = 0;
  messages_affected = 0;
}
