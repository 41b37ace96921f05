/*
 * Reads one user's item and error counts out of the report views of that user's database and holds
 * them for the writer of the master database. DoWork opens the connection first, because each load
 * fails with HR_INVALID_STATE without it, then reads the run's counts, the run's errors and the
 * counts over all runs. The first two loads are required, while the last only decides has_latest_.
 * RaiseRunCounts belongs after DoWork, since the loads assign the counts afresh and would wipe out
 * what it raised.
 */
#include "migration_db/db_objects/user_aggregation_task.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "migration_db/db_objects/db_object_message.h"
#include "migration_db/db_objects/db_object_user.h"
#include "migration_db/migration_db.h"
#include "platform/code_page.h"
#include "platform/win_format.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/printable_text.h"
#include "utilities/core/tracer.h"

namespace {

int32_t FailuresOf(const ItemCounts& counts) { return counts.temporary_failures + counts.permanent_failures; }

// Raises `run` to `seen` and `latest` (when given) by as much; returns the
// failures added.
int32_t Raise(const ItemCounts& seen, ItemCounts* run, ItemCounts* latest) {
  // The old values are kept so that latest grows by the difference and not to the same number.
  // With run at 3 temporary failures, seen at 5 and latest at 10, run becomes 5, latest 12, and 2
  // is returned. A seen value below the run's changes nothing, so repeating a call with the same
  // numbers adds 0.
  const ItemCounts before = *run;
  run->total = std::max(run->total, seen.total);
  run->success = std::max(run->success, seen.success);
  run->temporary_failures = std::max(run->temporary_failures, seen.temporary_failures);
  run->permanent_failures = std::max(run->permanent_failures, seen.permanent_failures);
  if (latest != nullptr) {
    latest->total += run->total - before.total;
    latest->success += run->success - before.success;
    latest->temporary_failures += run->temporary_failures - before.temporary_failures;
    latest->permanent_failures += run->permanent_failures - before.permanent_failures;
  }
  return FailuresOf(*run) - FailuresOf(before);
}

// Columns first, first + 1, ... of the roll-up row into one kind's counts.
void CopyCounts(const DbObjectMessageUser& row, int first, ItemCounts* counts) {
  // With first at 5 this reads columns 5 to 8; the callers pass 1, 5 and 9, which covers columns 1
  // to 12 and leaves out the run id in column 0.
  counts->total = row.column(first);
  counts->success = row.column(first + 1);
  counts->temporary_failures = row.column(first + 2);
  counts->permanent_failures = row.column(first + 3);
}

}  // namespace

UserAggregationTask::UserAggregationTask(int32_t migration_id, const char16_t* user_name)
    : migration_id_(migration_id), user_name_(user_name != nullptr ? user_name : u"") {}

UserAggregationTask::~UserAggregationTask() { connection_.Release(); }

HRESULT UserAggregationTask::DoWork() {
  FRAME_BEGIN("UserAggregationTask::DoWork", TRACE_CAT_MIGRATION);
  FRAME_CHECK_HR(OpenConnection());
  FRAME_CHECK_HR(LoadMessageData());
  FRAME_CHECK_HR(LoadErrorData());
  const HRESULT latest = LoadLatestData();
  if (FAILED(latest)) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"No latest item states for user %s: 0x%08x.", user_name_.c_str(),
                static_cast<unsigned>(latest));
  }
  FRAME_RETURN();
}

HRESULT UserAggregationTask::OpenConnection() {
  FRAME_BEGIN("UserAggregationTask::OpenConnection", TRACE_CAT_MIGRATION);
  // Dropped before the lookup, so that when a step below fails no connection to an earlier
  // database is left for the loads to read from.
  connection_.Release();
  CoTaskMemStringW database_name;
  FRAME_CHECK_HR(MigrationDb::GetDbName(user_name_.c_str(), database_name.Receive()));
  FRAME_CHECK_HR(DbConnection::CreateInstance(database_name.get(), connection_.Receive()));
  FRAME_RETURN();
}

HRESULT UserAggregationTask::LoadMessageData() {
  FRAME_BEGIN("UserAggregationTask::LoadMessageData", TRACE_CAT_MIGRATION);
  if (!connection_) FRAME_FAIL(HR_INVALID_STATE);
  // Zeroed only after the connection check and before the query: a run without a row then reads as
  // 0, and a second load does not keep the numbers of the first.
  email_ = calendar_ = contacts_ = ItemCounts{};
  SqliteStatement statement;
  FRAME_CHECK_HR(connection_->PrepareRunId(&statement, "ViewMessageUserRollUp", migration_id_));
  ScopedStatementReset cursor(&statement);
  DbObjectMessageUser row;
  // A failing step fails the roll-up: zeros must not pass for real counts.
  FRAME_CHECK_HR(row.TryGetObjectFromCursor(&cursor));
  // S_FALSE means that the view has no row for this run. It is a success code, so the check above
  // lets it pass, and it is turned into S_OK here so that callers do not see it.
  if (frame_.result() == S_FALSE) {
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  // The address comes from the user list: shown escaped, as every name.
  const std::string user = Utf16ToUtf8(MakePrintable(user_name_, kPrintableNoLimit));
  std::string line;
  FormatNarrow(&line, "Aggregate for run id %d, user %s.\n", migration_id_, user.c_str());
  std::fputs(line.c_str(), stdout);
  // Pushes the line out at once, also when stdout is a pipe or a file and therefore fully
  // buffered.
  std::fflush(stdout);
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Aggregate calculated for run id %d, user %s", migration_id_, user_name_.c_str());
  CopyCounts(row, 1, &email_);
  CopyCounts(row, 5, &calendar_);
  CopyCounts(row, 9, &contacts_);
  TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Email counts: total %d, success %d, temp %d, perm %d", email_.total,
              email_.success, email_.temporary_failures, email_.permanent_failures);
  TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Calendar counts: total %d, success %d, temp %d, perm %d", calendar_.total,
              calendar_.success, calendar_.temporary_failures, calendar_.permanent_failures);
  TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Contact counts: total %d, success %d, temp %d, perm %d", contacts_.total,
              contacts_.success, contacts_.temporary_failures, contacts_.permanent_failures);
  FRAME_RETURN();
}

HRESULT UserAggregationTask::LoadLatestData() {
  FRAME_BEGIN("UserAggregationTask::LoadLatestData", TRACE_CAT_MIGRATION);
  // Cleared ahead of every step that can fail, so a failure leaves the flag false and the counts
  // 0, even after an earlier load that succeeded.
  has_latest_ = false;
  latest_email_ = latest_calendar_ = latest_contacts_ = ItemCounts{};
  if (!connection_) FRAME_FAIL(HR_INVALID_STATE);
  SqliteStatement statement;
  FRAME_CHECK_HR(connection_->PrepareAll(&statement, "ViewMessageUserLatestRollUp"));
  ScopedStatementReset cursor(&statement);
  DbObjectMessageUser row;
  FRAME_CHECK_HR(row.TryGetObjectFromCursor(&cursor));
  if (frame_.result() == S_OK) {
    CopyCounts(row, 1, &latest_email_);
    CopyCounts(row, 5, &latest_calendar_);
    CopyCounts(row, 9, &latest_contacts_);
  }
  // Set for a missing row too: a user without items has a known state of 0 everywhere, which
  // differs from a view that could not be read.
  has_latest_ = true;
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT UserAggregationTask::LoadErrorData() {
  FRAME_BEGIN("UserAggregationTask::LoadErrorData", TRACE_CAT_MIGRATION);
  if (!connection_) FRAME_FAIL(HR_INVALID_STATE);
  errors_.clear();
  SqliteStatement statement;
  FRAME_CHECK_HR(connection_->PrepareRunId(&statement, "ViewMessageErrorRollUp", migration_id_));
  ScopedStatementReset cursor(&statement);
  DbObjectMessageError row;
  // Each pass reads one row until S_FALSE marks the end. A failing step leaves the method with the
  // rows read so far still in errors_.
  for (;;) {
    FRAME_CHECK_HR(row.TryGetObjectFromCursor(&cursor));
    if (frame_.result() == S_FALSE) break;
    errors_.push_back(UserErrorCount{row.error_code(), row.count()});
    TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Id %d, Code %s, User %s, Num %d", row.id(), row.error_code(),
                user_name_.c_str(), row.count());
  }
  // The loop ends with S_FALSE as the frame's result, which is the normal end here and so becomes
  // S_OK.
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

void UserAggregationTask::RaiseRunCounts(const ItemCounts& email, const ItemCounts& calendar,
                                         const ItemCounts& contacts, const std::u16string& code) {
  // Without latest states there is nothing to raise beside the run, so a null pointer is passed
  // and only the run's own counts change.
  int32_t unrecorded = Raise(email, &email_, has_latest_ ? &latest_email_ : nullptr);
  unrecorded += Raise(calendar, &calendar_, has_latest_ ? &latest_calendar_ : nullptr);
  unrecorded += Raise(contacts, &contacts_, has_latest_ ? &latest_contacts_ : nullptr);
  if (unrecorded <= 0 || code.empty()) return;
  // An existing entry takes the extra failures, so a code with 4 recorded and 2 unrecorded ends at
  // 6 in one entry. Only a code that is not in the list gets an entry of its own.
  for (UserErrorCount& error : errors_) {
    if (error.error_code == code) {
      error.count += unrecorded;
      return;
    }
  }
  errors_.push_back(UserErrorCount{code, unrecorded});
}
