#include "migration_db/db_objects/db_object_run.h"

#include "utilities/core/function_frame.h"

DEFINE_string(reporting_aggregation, u"default",
              u"Run DROMO error reporting with the aggregation set to skip, default or always.");

// The run rows read every column: the readers leave a column of the wrong
// type 0 or empty (the reader's frame traces it), and the row counts as read.

HRESULT DbObjectRunSummary::DeserializeFromCursor(SqliteStatement* statement) {
  FRAME_BEGIN("DbObjectRunSummary::DeserializeFromCursor", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(statement != nullptr);
  static_cast<void>(ReadInt(statement, 0, &migration_id));
  static_cast<void>(ReadText(statement, 1, &display_name));
  static_cast<void>(ReadInt(statement, 2, &start_time));
  static_cast<void>(ReadInt(statement, 3, &end_time));
  FRAME_RETURN();
}

void DbObjectRunSummary::Reset() {
  migration_id = 0;
  display_name.clear();
  start_time = 0;
  end_time = 0;
}

HRESULT DbObjectRun::DeserializeFromCursor(SqliteStatement* statement) {
  FRAME_BEGIN("DbObjectRun::DeserializeFromCursor", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(statement != nullptr);
  static_cast<void>(ReadInt(statement, 0, &run_id));
  static_cast<void>(ReadText(statement, 1, &description));
  static_cast<void>(ReadText(statement, 2, &error_code));
  for (int i = 0; i < kCountColumns; ++i) static_cast<void>(ReadInt(statement, 3 + i, &counts_[i]));
  FRAME_RETURN();
}

void DbObjectRun::Reset() {
  run_id = 0;
  description.clear();
  error_code.clear();
  for (int32_t& value : counts_) value = 0;
}
