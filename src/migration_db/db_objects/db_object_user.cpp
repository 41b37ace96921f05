/*
 * Reads the user rows by column position, fetching neighbouring integers in blocks through
 * ReadInts and then spreading them over the fields.
 */
#include "migration_db/db_objects/db_object_user.h"

#include "utilities/core/function_frame.h"

HRESULT DbObjectMessageUser::DeserializeFromCursor(SqliteStatement* statement) {
  FRAME_BEGIN("DbObjectMessageUser::DeserializeFromCursor", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(statement != nullptr);
  FRAME_CHECK_HR(ReadInts(statement, 0, kColumnCount, columns_));
  FRAME_RETURN();
}

void DbObjectMessageUser::Reset() {
  for (int32_t& value : columns_) value = 0;
}

HRESULT DbObjectUser::DeserializeFromCursor(SqliteStatement* statement) {
  FRAME_BEGIN("DbObjectUser::DeserializeFromCursor", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(statement != nullptr);
  FRAME_CHECK_HR(ReadText(statement, 0, &user_name));
  int32_t status[2] = {};
  const HRESULT status_hr = ReadInts(statement, 1, 2, status);
  // Stored before the result is checked, so a value read ahead of a failure still reaches its
  // field; one left unfilled is 0.
  migration_id = status[0];
  migration_status = status[1];
  FRAME_CHECK_HR(status_hr);
  FRAME_CHECK_HR(ReadText(statement, 3, &error_code));
  // Columns 4 to 16: the counts, then Active.
  int32_t values[13] = {};
  const HRESULT hr = ReadInts(statement, 4, 13, values);
  int32_t* value = values;
  // The nesting follows the column order: values[0] to [3] are email (columns 4 to 7), [4] to [7]
  // calendar, [8] to [11] contacts. That leaves value at values[12], column 16, for active.
  for (Counts* counts : {&email, &calendar, &contacts}) {
    for (int32_t* field : {&counts->migrated, &counts->failed, &counts->failed_permanently, &counts->not_processed}) {
      *field = *value++;
    }
  }
  active = *value;
  FRAME_CHECK_HR(hr);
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
