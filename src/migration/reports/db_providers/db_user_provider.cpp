/*
 * Reads the users of a migration from the master database, as a list or one by name, and renders
 * each as a table row. GetUserDataList chooses among three queries, by error code, all users or
 * failed users, and passes the rows through Create, which folds the raw counts into total,
 * processed and failed. Rows are rendered in two ways: BuildCells makes cell elements, and
 * WriteRow writes the same markup straight to a writer. The two share SummaryPage and Counts and
 * have to be changed together.
 */
#include "migration/reports/db_providers/db_user_provider.h"

#include <new>

#include "platform/code_page.h"
#include "platform/win_format.h"
#include "utilities/core/function_frame.h"

namespace {

// A user's status that fails the user: its estimation or its migration.
constexpr int32_t kStatusEstimationFailed = 3;
// Both values are indexes into the texts of GetStatusText, and kMayHaveFailures repeats them as
// "in (3, 6)". A change to one needs the same change in the others.
constexpr int32_t kStatusMigrationFailed = 6;

// Before the link of a user's error code.
constexpr char16_t kFailedWith[] = u"Failed with ";

// The latest failure of a user in a run shows as user_id's error; a user
// failed with a code when an item failed with it or the user's result is it.
constexpr char kUsersWithErrorOfRun[] =
    "select * from ViewUserDetails where MigrationId = %d and (ErrorCode = ?1 or Username in "
    "(select Username from MigrationUserErrors where MigrationId = %d and ErrorCode = ?1))";
// The numbered ?1 stands in two places, so a single BindArg fills both. This text is used as it
// is, while the one for a single run first goes through FormatNarrow, which needs the run id
// twice.
constexpr char kUsersWithErrorOfAllRuns[] =
    "select * from ViewUserAggregateDetails where ErrorCode = ?1 or Username in "
    "(select Username from MigrationUserErrors where ErrorCode = ?1)";

// The rows that HasFailures may keep: the lists of failed users read only
// these, so most users of a large run are never read. Any count that is not 0
// may be a failure after the 32-bit read, and the status is compared in its
// low 32 bits as it is read; HasFailures still decides.
constexpr char kMayHaveFailures[] =
    "((MigrationStatus & 4294967295) in (3, 6) or EmailFailed <> 0 or EmailFailedPermanently <> 0 or CalFailed <> 0 or "
    "CalFailedPermanently <> 0 or ContactFailed <> 0 or ContactFailedPermanently <> 0)";

// Decides on the values as read into the row. A count of -1 passes the <> 0 test of
// kMayHaveFailures but is no failure here, and a user with status 3 is kept even with all counts
// at 0. The SQL condition must stay the wider of the two, or failed users would be lost before
// this is asked.
bool HasFailures(const DbObjectUser& row) {
  for (const DbObjectUser::Counts* counts : {&row.email, &row.calendar, &row.contacts}) {
    if (counts->failed > 0 || counts->failed_permanently > 0) return true;
  }
  return row.migration_status == kStatusEstimationFailed || row.migration_status == kStatusMigrationFailed;
}

}  // namespace

const std::vector<std::u16string>& UserDataProvider::GetColumnTitles() const {
  static const std::vector<std::u16string> titles = {
      u"Email ID",          u"Migration Status",          u"Error Code",
      u"Total Email Messages", u"Processed Email Messages", u"Failed Email Messages",
      u"Total Calendar Events", u"Processed Calendar Events", u"Failed Calendar Events",
      u"Total Contacts",    u"Processed Contacts",        u"Failed Contacts"};
  return titles;
}

// A status outside 0 to 6, such as -1 or 7, reads as "Ready for Migration", so the result is never
// null.
const char16_t* UserDataProvider::GetStatusText(int32_t status) {
  static constexpr const char16_t* kTexts[] = {u"Ready for Migration", u"Estimation started",
                                               u"Estimation succeeded", u"Estimation failed",
                                               u"Migration started",   u"Migration succeeded",
                                               u"Migration failed"};
  return status >= 0 && status < 7 ? kTexts[status] : kTexts[0];
}

// Looks at the counts alone. A user with status 6 and no failed item is in the list of failed
// users, by HasFailures, yet gets the ordinary summary page.
bool UserDataProvider::HasFailedItems() const {
  return failed_emails > 0 || failed_calendar_events > 0 || failed_contacts > 0;
}

ReportPage UserDataProvider::SummaryPage(const PageParameters& parameters) const {
  // Every user links to its summary page (its folders and counts), failed or
  // not; a failed user's in the error flow.
  return HasFailedItems() ? ChooseFlowPage(parameters, ReportPage::kErrorUserSummary, ReportPage::kUserSummary)
                          : ReportPage::kUserSummary;
}

// The order is that of the last nine column titles. BuildCells and WriteRow both walk this array,
// so they agree on it.
std::array<int32_t, 9> UserDataProvider::Counts() const {
  return {total_emails,          processed_emails,          failed_emails,
          total_calendar_events, processed_calendar_events, failed_calendar_events,
          total_contacts,        processed_contacts,        failed_contacts};
}

HRESULT UserDataProvider::BuildCells(const PageParameters& parameters) {
  FRAME_BEGIN("UserDataProvider::BuildCells", TRACE_CAT_MIGRATION);
  // The links carry this user.
  PageParameters p = LinkParameters(parameters);
  // Set before the first link is built, since the summary link and the error link both need the
  // name.
  p[kParamUserId] = user_name;
  FRAME_CHECK_HR(AddLinkOrTextCell(true, BuildPageUrl(SummaryPage(parameters), p), user_name));
  FRAME_CHECK_HR(AddTextCell(status_text));
  if (IsErrorCodeText(error_code)) {
    RefPtr<HtmlElement> font(new (std::nothrow) HtmlElement(u"font", kFailedWith));
    HtmlElement* link = MakeLink(BuildPageUrl(ReportPage::kErrorList, p), error_code);
    // Both allocations are checked together. RefPtr frees the font, but the link is still a bare
    // pointer with no owner, so it has to be released by hand if the font is what failed.
    if (!font || link == nullptr) {
      if (link != nullptr) link->Release();
      FRAME_FAIL(E_OUTOFMEMORY);
    }
    font->SetAttribute(u"color", u"red");
    // From here the font element holds the link, and AddCell then receives the font itself through
    // Detach.
    font->AddChild(link);
    FRAME_CHECK_HR(AddCell(font.Detach()));
  } else {
    FRAME_CHECK_HR(AddTextCell(u""));
  }
  for (const int32_t count : Counts()) FRAME_CHECK_HR(AddTextCell(FormatInt(count)));
  FRAME_RETURN();
}

// Gives the same twelve cells as BuildCells without creating an element for each. The link values
// and the URL buffer in links are reused from row to row; a row replaces only the user id, so the
// other values must be in place before the call.
HRESULT UserDataProvider::WriteRow(HtmlUtf8TextWriter* writer, uint32_t columns, RowLinks* links) {
  // A table of other columns gets the cells as AppendRowTo places them.
  if (columns != GetColumnTitles().size()) return MigrationDataProvider::WriteRow(writer, columns, links);
  if (writer == nullptr || links == nullptr) return E_INVALIDARG;
  links->values[LinkKey::kUserId].Assign(user_name);
  writer->Open(u"tr");
  writer->Open(u"td");
  // The page is chosen from the page's own parameters, while the query part comes from
  // links->values, which holds this user.
  BuildPageUrl(SummaryPage(links->parameters), links->values, &links->url);
  writer->StartTag(u"a");
  writer->AsciiAttribute("href", links->url);
  writer->EndStartTag(user_name);
  writer->Close(u"a");
  writer->Close(u"td");
  writer->Open(u"td");
  writer->TextLine(status_text);
  writer->Close(u"td");
  writer->Open(u"td");
  if (IsErrorCodeText(error_code)) {
    writer->StartTag(u"font");
    writer->AsciiAttribute("color", "red");
    writer->EndStartTag(kFailedWith);
    // Overwrites the URL of the summary link, which has already been written out by now.
    BuildPageUrl(ReportPage::kErrorList, links->values, &links->url);
    writer->StartTag(u"a");
    writer->AsciiAttribute("href", links->url);
    writer->EndStartTag(error_code);
    writer->Close(u"a");
    writer->Close(u"font");
  } else {
    // The empty line keeps the cell in place, like the empty text cell in BuildCells.
    writer->TextLine(u"");
  }
  writer->Close(u"td");
  for (const int32_t count : Counts()) {
    writer->Open(u"td");
    writer->NumberLine(count);
    writer->Close(u"td");
  }
  writer->Close(u"tr");
  return S_OK;
}

HRESULT DbUserProvider::Create(const DbObjectUser& row, DbUserProvider** user) {
  FRAME_BEGIN("DbUserProvider::Create", TRACE_CAT_MIGRATION);
  if (user != nullptr) *user = nullptr;
  FRAME_CHECK_ARG(user != nullptr);
  RefPtr<DbUserProvider> created(new (std::nothrow) DbUserProvider());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  created->user_name = row.user_name;
  created->status_text = GetStatusText(row.migration_status);
  created->error_code = row.error_code;
  // Pairs the counts of one kind with the three fields they fill, so the sums below are written
  // once for mail, calendar and contacts.
  struct Target {
    const DbObjectUser::Counts* counts;
    int32_t* total;
    int32_t* processed;
    int32_t* failed;
  };
  DbUserProvider* u = created.get();
  for (const Target& target :
       {Target{&row.email, &u->total_emails, &u->processed_emails, &u->failed_emails},
        Target{&row.calendar, &u->total_calendar_events, &u->processed_calendar_events, &u->failed_calendar_events},
        Target{&row.contacts, &u->total_contacts, &u->processed_contacts, &u->failed_contacts}}) {
    // With 5 migrated, 2 failed, 1 failed permanently and 4 not processed, processed is 8, total
    // is 12 and failed is 3. Failed items are thus part of processed.
    const DbObjectUser::Counts& c = *target.counts;
    *target.processed = c.migrated + c.failed + c.failed_permanently;
    *target.total = *target.processed + c.not_processed;
    *target.failed = c.failed + c.failed_permanently;
  }
  *user = created.Detach();
  FRAME_RETURN();
}

// An error id takes precedence over the show parameter. Without one, "all" lists all users and any
// other value, an empty one included, lists the failed ones. A master database that does not open
// is an error, whereas a query that cannot be prepared gives an empty list.
HRESULT DbUserProvider::GetUserDataList(const PageParameters& parameters, ProviderList<DbUserProvider>* list) {
  FRAME_BEGIN("DbUserProvider::GetUserDataList", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(list != nullptr);
  list->clear();
  const int32_t run_id = GetRunId(parameters);
  const bool show_all = GetShow(parameters) == u"all";
  const std::string error_id = Utf16ToUtf8(GetErrorId(parameters));
  RefPtr<DbConnection> connection;
  FRAME_CHECK_HR_NO_ASSERT(OpenMasterDatabase(&connection));
  SqliteStatement statement;
  HRESULT prepared = S_OK;
  if (!error_id.empty()) {
    std::string sql;
    if (run_id <= 0) {
      sql = kUsersWithErrorOfAllRuns;
    } else {
      FormatNarrow(&sql, kUsersWithErrorOfRun, run_id, run_id);
    }
    prepared = connection->Prepare(&statement, sql.c_str());
    // The code is bound and not formatted into the text like the run id, so quotes in it cannot
    // change the statement.
    if (SUCCEEDED(prepared)) prepared = statement.BindArg(1, error_id.c_str());
  } else if (show_all) {
    prepared = run_id <= 0 ? connection->PrepareAll(&statement, "ViewUserAggregateDetails")
                           : connection->PrepareRunId(&statement, "ViewUserDetails", run_id);
  } else {
    std::string sql;
    if (run_id <= 0) {
      sql = std::string("select * from ViewUserAggregateDetails where ") + kMayHaveFailures;
    } else {
      FormatNarrow(&sql, "select * from ViewUserDetails where MigrationId = %d and %s", run_id, kMayHaveFailures);
    }
    prepared = connection->Prepare(&statement, sql.c_str());
  }
  if (FAILED(prepared)) FRAME_RETURN();
  DbObjectUser row;
  // The first two queries already return exactly the wanted users. Only the third returns
  // candidates that HasFailures has to sift.
  const bool keep_all = show_all || !error_id.empty();
  const HRESULT hr = ReadRows(&statement, &row, [&](const DbObjectUser& read) {
    // S_OK without an entry skips the row and lets the reading go on.
    if (!keep_all && !HasFailures(read)) return S_OK;
    RefPtr<DbUserProvider> user;
    const HRESULT created = Create(read, user.Receive());
    if (FAILED(created)) return created;
    list->push_back(std::move(user));
    return S_OK;
  });
  // A row of the wrong shape ends the list; the rows before it stay.
  if (hr == E_OUTOFMEMORY) FRAME_FAIL(hr);
  FRAME_RETURN();
}

// The name is matched exactly as the view holds it, through a bound argument. No matching row
// gives success with *user null, so callers must test the pointer as well as the result.
HRESULT DbUserProvider::GetUserData(const PageParameters& parameters, DbUserProvider** user) {
  FRAME_BEGIN("DbUserProvider::GetUserData", TRACE_CAT_MIGRATION);
  if (user != nullptr) *user = nullptr;
  FRAME_CHECK_ARG(user != nullptr);
  const int32_t run_id = GetRunId(parameters);
  const std::string user_id = Utf16ToUtf8(GetUserId(parameters));
  std::string sql;
  if (run_id <= 0) {
    sql = "select * from ViewUserAggregateDetails where Username = ?";
  } else {
    FormatNarrow(&sql, "select * from ViewUserDetails where MigrationId = %d and Username = ?", run_id);
  }
  RefPtr<DbConnection> connection;
  FRAME_CHECK_HR_NO_ASSERT(OpenMasterDatabase(&connection));
  SqliteStatement statement;
  if (FAILED(connection->Prepare(&statement, sql.c_str()))) FRAME_RETURN();
  // Binding has to come before the first step, which TryGetObjectFromCursor takes below. Unlike a
  // failed prepare, a failed bind is reported.
  FRAME_CHECK_HR(statement.BindArg(1, user_id.c_str()));
  DbObjectUser row;
  ScopedStatementReset cursor(&statement);
  if (row.TryGetObjectFromCursor(&cursor) != S_OK) FRAME_RETURN();
  FRAME_CHECK_HR(Create(row, user));
  FRAME_RETURN();
}
