/*
 * Reads the error roll-up rows and the failed items by column position. One reader serves the
 * mail, calendar and contact items: after seven shared columns, the counts given to the
 * constructor decide how many texts and times follow.
 */
#include "migration_db/db_objects/db_object_message.h"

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

HRESULT DbObjectItem::DeserializeFromCursor(SqliteStatement* statement) {
  FRAME_BEGIN("DbObjectItem::DeserializeFromCursor", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(statement != nullptr);
  FRAME_CHECK_HR(ReadInt(statement, 0, &migration_id));
  FRAME_CHECK_HR(ReadInt(statement, 1, &folder_id));
  FRAME_CHECK_HR(ReadInt(statement, 2, &message_id));
  FRAME_CHECK_HR(ReadText(statement, 3, &failure_text));
  FRAME_CHECK_HR(ReadText(statement, 4, &error_code));
  FRAME_CHECK_HR(ReadText(statement, 5, &request));
  FRAME_CHECK_HR(ReadText(statement, 6, &response));
  // One running index covers both loops, so the times start right after the kind's last text. A
  // calendar item (3 texts, 2 times) reads columns 7 to 9 and then 10 to 11; a contact (2, 0)
  // reads only 7 and 8.
  int column = 7;
  for (int i = 0; i < text_count_; ++i) FRAME_CHECK_HR(ReadText(statement, column++, &texts[i]));
  for (int i = 0; i < time_count_; ++i) FRAME_CHECK_HR(ReadInt64(statement, column++, &times[i]));
  FRAME_RETURN();
}

void DbObjectItem::Reset() {
  migration_id = folder_id = message_id = 0;
  failure_text.clear();
  error_code.clear();
  request.clear();
  response.clear();
  // Clears every slot, including those the kind doesn't use; the two counts stay, as they belong
  // to the kind.
  for (std::u16string& text : texts) text.clear();
  for (int64_t& time : times) time = 0;
}
