/*
 * Reads the migration runs from the master database and renders a run as a table row whose numbers
 * link to deeper pages. GetRunDataList fills in only ids and names and adds an aggregate entry,
 * while GetRunData fetches the totals of one run in two queries, one for the counts and one for
 * the errors. A run id of 0 or less selects the aggregate views in GetRunData, which is how the
 * aggregate entry with its id 0 leads to totals over the runs. HasRun answers the cheaper question
 * of whether a run exists.
 */
#include "migration/reports/db_providers/db_run_provider.h"

#include <new>

#include "migration_db/db_objects/db_object_error.h"
#include "migration_db/db_objects/db_object_run.h"
#include "utilities/core/function_frame.h"

// Built on the first call and shared by later ones. The order is a contract with BuildCells, which
// adds 16 cells by position.
const std::vector<std::u16string>& RunDataProvider::GetColumnTitles() const {
  static const std::vector<std::u16string> titles = {u"Migration Run ID",
                                                     u"Description",
                                                     u"Error Code",
                                                     u"Total Users",
                                                     u"Failed Users",
                                                     u"Total Mails to Migrate",
                                                     u"Failed Mail",
                                                     u"Migrated Mail",
                                                     u"Mail Migration Rate (Mails migrated per minute)",
                                                     u"Total Calendar Events",
                                                     u"Failed Calendar Events",
                                                     u"Migrated Calendar Events",
                                                     u"Total Contacts",
                                                     u"Failed Contacts",
                                                     u"Migrated Contacts",
                                                     u"Total Errors"};
  return titles;
}

// One parameter set p is changed step by step between the links, so the order of the assignments
// decides what each link carries. Moving a cell means moving its kParamShow value with it.
HRESULT RunDataProvider::BuildCells(const PageParameters& parameters) {
  FRAME_BEGIN("RunDataProvider::BuildCells", TRACE_CAT_MIGRATION);
  PageParameters p = parameters;
  p[kParamRunId] = FormatInt(run_id);
  FRAME_CHECK_HR(AddLinkOrTextCell(true, BuildPageUrl(ReportPage::kMain, p), FormatInt(run_id)));
  FRAME_CHECK_HR(AddTextCell(description));
  // Built before kParamShow is set, so this link keeps the show value the page was called with.
  // Text that is no error code gives an empty cell, which holds the column's place.
  if (IsErrorCodeText(error_code)) {
    FRAME_CHECK_HR(AddLinkOrTextCell(true, BuildPageUrl(ReportPage::kErrorList, p), error_code));
  } else {
    FRAME_CHECK_HR(AddTextCell(u""));
  }
  p[kParamShow] = u"all";
  FRAME_CHECK_HR(AddLinkOrTextCell(total_users > 0, BuildPageUrl(ReportPage::kUserList, p), FormatInt(total_users)));
  // DbUserProvider::GetUserDataList tests only for "all"; "fail" therefore takes its path for
  // failed users, provided no error id is given.
  p[kParamShow] = u"fail";
  // The first argument turns the link off for a count of 0, so the cell shows a plain "0" instead
  // of leading to an empty list.
  FRAME_CHECK_HR(
      AddLinkOrTextCell(failed_users > 0, BuildPageUrl(ReportPage::kUserList, p), FormatInt(failed_users)));
  for (const int32_t count : {total_mails, failed_mails, migrated_mails}) FRAME_CHECK_HR(AddTextCell(FormatInt(count)));
  FRAME_CHECK_HR(AddTextCell(FormatRatePerMinute(migrated_mails, mail_seconds)));
  // Total, failed and migrated for each kind, as in the titles; the declaration order in the class
  // differs.
  for (const int32_t count : {total_calendar_events, failed_calendar_events, migrated_calendar_events,
                              total_contacts, failed_contacts, migrated_contacts}) {
    FRAME_CHECK_HR(AddTextCell(FormatInt(count)));
  }
  p[kParamShow] = u"error";
  FRAME_CHECK_HR(
      AddLinkOrTextCell(total_errors > 0, BuildPageUrl(ReportPage::kErrorList, p), FormatInt(total_errors)));
  FRAME_RETURN();
}

HRESULT DbRunProvider::GetRunDataList(const PageParameters& parameters, ProviderList<DbRunProvider>* list) {
  FRAME_BEGIN("DbRunProvider::GetRunDataList", TRACE_CAT_MIGRATION);
  // The list covers all runs, so no parameter narrows it.
  static_cast<void>(parameters);
  FRAME_CHECK_ARG(list != nullptr);
  list->clear();
  RefPtr<DbConnection> connection;
  FRAME_CHECK_HR_NO_ASSERT(OpenMasterDatabase(&connection));
  SqliteStatement statement;
  // A table that cannot be prepared is passed over, and the list then holds just the aggregate
  // entry. A failure while rows are being read does end the call.
  if (SUCCEEDED(connection->PrepareAll(&statement, "Migrations"))) {
    DbObjectRunSummary row;
    FRAME_CHECK_HR(ReadRows(&statement, &row, [list](const DbObjectRunSummary& read) {
      RefPtr<DbRunProvider> run(new (std::nothrow) DbRunProvider());
      if (!run) return E_OUTOFMEMORY;
      run->run_id = read.migration_id;
      run->description = read.display_name;
      list->push_back(std::move(run));
      return S_OK;
    }));
  }
  // Keeps the default run id 0, and comes last in the list, after the real runs.
  RefPtr<DbRunProvider> aggregate(new (std::nothrow) DbRunProvider());
  if (!aggregate) FRAME_FAIL(E_OUTOFMEMORY);
  aggregate->description = u"Aggregate";
  list->push_back(std::move(aggregate));
  FRAME_RETURN();
}

// Success with a null *run means that there is no such run. The result is handed over only at the
// end, so no earlier return gives the caller a half-filled object.
HRESULT DbRunProvider::GetRunData(const PageParameters& parameters, DbRunProvider** run) {
  FRAME_BEGIN("DbRunProvider::GetRunData", TRACE_CAT_MIGRATION);
  if (run != nullptr) *run = nullptr;
  FRAME_CHECK_ARG(run != nullptr);
  const int32_t run_id = GetRunId(parameters);
  RefPtr<DbConnection> connection;
  FRAME_CHECK_HR_NO_ASSERT(OpenMasterDatabase(&connection));
  SqliteStatement statement;
  const HRESULT prepared = run_id <= 0 ? connection->PrepareAll(&statement, "ViewRunAggregate")
                                       : connection->PrepareRunId(&statement, "ViewRunDetails", run_id);
  RefPtr<DbRunProvider> created(new (std::nothrow) DbRunProvider());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  // A view that cannot be prepared is treated like a missing run, unlike a master database that
  // does not open, which is reported above.
  if (FAILED(prepared)) FRAME_RETURN();
  DbObjectRun row;
  ScopedStatementReset cursor(&statement);
  if (row.TryGetObjectFromCursor(&cursor) != S_OK) FRAME_RETURN();
  created->run_id = row.run_id;
  created->description = row.description;
  created->error_code = row.error_code;
  created->total_users = row.count(DbObjectRun::kTotalUsers);
  created->failed_users = row.count(DbObjectRun::kFailedUsers);
  created->total_mails = row.count(DbObjectRun::kTotalMails);
  created->failed_mails = row.count(DbObjectRun::kFailedMails);
  created->migrated_mails = row.count(DbObjectRun::kMigratedMails);
  created->total_calendar_events = row.count(DbObjectRun::kTotalCalendarEvents);
  created->failed_calendar_events = row.count(DbObjectRun::kFailedCalendarEvents);
  created->migrated_calendar_events = row.count(DbObjectRun::kMigratedCalendarEvents);
  created->total_contacts = row.count(DbObjectRun::kTotalContacts);
  created->failed_contacts = row.count(DbObjectRun::kFailedContacts);
  created->migrated_contacts = row.count(DbObjectRun::kMigratedContacts);
  created->mail_seconds = row.count(DbObjectRun::kMailMigrationSeconds);
  // What is needed from the totals row has been copied into created, so the cursor lets go of its
  // statement before the second query starts.
  cursor.Attach(nullptr);

  SqliteStatement count_statement;
  const HRESULT count_prepared = run_id <= 0
                                     ? connection->PrepareAll(&count_statement, "ViewErrorCountAggregate")
                                     : connection->PrepareRunId(&count_statement, "ViewErrorCount", run_id);
  // The error count is optional: when its view cannot be prepared or has no row, total_errors
  // stays 0 and the run is still returned.
  if (SUCCEEDED(count_prepared)) {
    DbObjectErrorCount count;
    ScopedStatementReset count_cursor(&count_statement);
    if (count.TryGetObjectFromCursor(&count_cursor) == S_OK) created->total_errors = count.error_count;
  }
  *run = created.Detach();
  FRAME_RETURN();
}

HRESULT DbRunProvider::HasRun(const PageParameters& parameters, bool* found) {
  FRAME_BEGIN("DbRunProvider::HasRun", TRACE_CAT_MIGRATION);
  if (found != nullptr) *found = false;
  FRAME_CHECK_ARG(found != nullptr);
  const int32_t run_id = GetRunId(parameters);
  // Ids of 0 or less name the aggregate and not a run, so the answer is false without opening the
  // database, although GetRunData accepts such ids.
  if (run_id <= 0) FRAME_RETURN();
  RefPtr<DbConnection> connection;
  FRAME_CHECK_HR_NO_ASSERT(OpenMasterDatabase(&connection));
  // The view's row of a run is the run's row of Migrations with the users
  // joined on: preparing the view's query shows that it is there, the table
  // that the run is, and neither adds anything up.
  SqliteStatement view;
  // This statement is never stepped. Preparing it fails when the view is missing, and the answer
  // then stays false.
  if (FAILED(connection->PrepareRunId(&view, "ViewRunDetails", run_id))) FRAME_RETURN();
  SqliteStatement statement;
  if (FAILED(connection->PrepareRunId(&statement, "Migrations", run_id))) FRAME_RETURN();
  DbObjectRunSummary row;
  ScopedStatementReset cursor(&statement);
  *found = row.TryGetObjectFromCursor(&cursor) == S_OK;
  FRAME_RETURN();
}
