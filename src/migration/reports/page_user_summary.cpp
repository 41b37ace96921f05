/*
 * Builds the report page of one user: a details list with a table of that user's folders below it.
 * The title, breadcrumb and address come from the request parameters alone, while GetPage reads
 * its data through two providers looked up by data type. The user is fetched first and the folders
 * second, because the folder rows may then overwrite the user's item counts before anything is
 * written to the body.
 */
#include "migration/reports/page_user_summary.h"

#include "migration/reports/db_providers/db_folder_provider.h"
#include "migration/reports/db_providers/db_user_provider.h"
#include "migration/reports/page_providers.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

// The user's item counts as the sums of its folders' of each type.
void CountFolders(const ProviderList<DbFolderProvider>& folders, DbUserProvider* user) {
  // The row is the folder type (0 emails, 1 calendar events, 2 contacts) and the column is total,
  // processed, failed; the sums below depend on this order.
  int32_t* const totals[3][3] = {
      {&user->total_emails, &user->processed_emails, &user->failed_emails},
      {&user->total_calendar_events, &user->processed_calendar_events, &user->failed_calendar_events},
      {&user->total_contacts, &user->processed_contacts, &user->failed_contacts}};
  // The sums are added on top, so counts already loaded must go first: with two mail folders of 10
  // and 5, total_emails ends at 15 whatever it held before.
  for (auto& row : totals) {
    for (int32_t* count : row) *count = 0;
  }
  for (const auto& folder : folders) {
    // The type serves as an index into a table of three rows, so a folder with another type is
    // left out of the totals.
    if (folder->folder_type < 0 || folder->folder_type > 2) continue;
    int32_t* const* row = totals[folder->folder_type];
    *row[0] += folder->total;
    *row[1] += folder->processed;
    *row[2] += folder->failed;
  }
}

}  // namespace

HRESULT PageUserSummary::IsParamsValid(const PageParameters& parameters, bool* valid) {
  return CheckRequiredText("PageUserSummary::IsParamsValid", parameters, kParamUserId, valid);
}

HRESULT PageUserSummary::GetPageTitle(const PageParameters& parameters, char16_t** title) {
  std::u16string text = GetUserId(parameters) + u" Migration Summary";
  const int32_t run_id = GetRunId(parameters);
  // With a run id of 0 the title ends after "Migration Summary".
  if (run_id != 0) text += u" for Run Id " + FormatInt(run_id);
  return GivePageText("PageUserSummary::GetPageTitle", text, title);
}

HRESULT PageUserSummary::GetBreadcrumbNode(bool is_current, const PageParameters& parameters, HtmlNode** node) {
  return MakeBreadcrumbNode("PageUserSummary::GetBreadcrumbNode", is_current, parameters, GetUserId(parameters),
                            node);
}

HRESULT PageUserSummary::GetUrl(const PageParameters& parameters, char16_t** url) {
  return GivePageUrl("PageUserSummary::GetUrl", ReportPage::kUserSummary, parameters, url);
}

HRESULT PageUserSummary::GetPage(HtmlElement* body, const PageParameters& parameters) {
  FRAME_BEGIN("PageUserSummary::GetPage", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(body != nullptr);
  DbUserProvider* user_provider = GetProvider<DbUserProvider>(kDataTypeUser);
  DbFolderProvider* folder_provider = GetProvider<DbFolderProvider>(kDataTypeFolder);
  if (user_provider == nullptr || folder_provider == nullptr) FRAME_FAIL(E_UNEXPECTED);
  RefPtr<DbUserProvider> user;
  FRAME_CHECK_HR(user_provider->GetUserData(parameters, user.Receive()));
  // The lookup can succeed without giving a user; the page then fails before anything is appended
  // to the body.
  if (!user) FRAME_FAIL(E_INVALIDARG);
  ProviderList<DbFolderProvider> folders;
  FRAME_CHECK_HR(folder_provider->GetFolderDataList(parameters, &folders));
  // The user's totals are those of its folder table below them, so that the
  // page's numbers agree: the master database's roll-up counts an item once
  // per run that tried it, and a run still going (or killed) has none yet.
  if (!folders.empty()) CountFolders(folders, user.get());
  // Comes after the recount because the list is made from the same user object; without folders it
  // gets the counts as the provider loaded them.
  FRAME_CHECK_HR(AppendDetailsList(body, user.get(), parameters));
  FRAME_CHECK_HR(AppendRowTable(body, folder_provider->GetColumnTitles(), folders, parameters));
  FRAME_RETURN();
}
