/*
 * Builds the page that lists a run's users, either all of them or the failed ones, as the show
 * parameter tells. IsParamsValid restricts show to three values, while the title and breadcrumb
 * only distinguish "all" from the rest. GetPage reads the run first and then its users, and
 * appends the run's details, an explanatory note and the user table in that order.
 */
#include "migration/reports/page_user_list.h"

#include "migration/reports/db_providers/db_run_provider.h"
#include "migration/reports/db_providers/db_user_provider.h"
#include "migration/reports/page_providers.h"
#include "platform/win_format.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

HRESULT PageUserList::IsParamsValid(const PageParameters& parameters, bool* valid) {
  FRAME_BEGIN("PageUserList::IsParamsValid", TRACE_CAT_MIGRATION);
  // Set before the argument check. A missing or unknown show is traced and reported through
  // *valid, while the call itself succeeds.
  if (valid != nullptr) *valid = false;
  FRAME_CHECK_ARG(valid != nullptr);
  const std::u16string show = GetShow(parameters);
  if (show.empty()) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Missing parameter : %s", kParamShow);
  } else if (show != u"all" && show != u"fail" && show != u"error") {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Incorrect parameter : %s, value = %s", kParamShow, show.c_str());
  } else {
    *valid = true;
  }
  FRAME_RETURN();
}

HRESULT PageUserList::GetPageTitle(const PageParameters& parameters, char16_t** title) {
  std::u16string text = GetShow(parameters) == u"all" ? u"" : u"Failed ";
  text += u"Users List for Migration";
  const int32_t run_id = GetRunId(parameters);
  // An absent run id reads as -1 and is left out of the title, as is 0.
  if (run_id > 0) FormatWide(&text, u" Run Id %d", run_id);
  return GivePageText("PageUserList::GetPageTitle", text, title);
}

HRESULT PageUserList::GetBreadcrumbNode(bool is_current, const PageParameters& parameters, HtmlNode** node) {
  const char16_t* label = GetShow(parameters) == u"all" ? u"Users" : u"Failed Users";
  return MakeBreadcrumbNode("PageUserList::GetBreadcrumbNode", is_current, parameters, label, node);
}

HRESULT PageUserList::GetUrl(const PageParameters& parameters, char16_t** url) {
  return GivePageUrl("PageUserList::GetUrl", ReportPage::kUserList, parameters, url);
}

HRESULT PageUserList::GetPage(HtmlElement* body, const PageParameters& parameters) {
  FRAME_BEGIN("PageUserList::GetPage", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(body != nullptr);
  DbRunProvider* run_provider = GetProvider<DbRunProvider>(kDataTypeRun);
  DbUserProvider* user_provider = GetProvider<DbUserProvider>(kDataTypeUser);
  // Null here means that no provider of the expected class is registered for the type.
  if (run_provider == nullptr || user_provider == nullptr) FRAME_FAIL(E_UNEXPECTED);
  RefPtr<DbRunProvider> run;
  FRAME_CHECK_HR(run_provider->GetRunData(parameters, run.Receive()));
  // The read may succeed without finding the run.
  if (!run) FRAME_FAIL(E_INVALIDARG);
  FRAME_CHECK_HR(AppendDetailsList(body, run.get(), parameters));
  ProviderList<DbUserProvider> users;
  FRAME_CHECK_HR(user_provider->GetUserDataList(parameters, &users));
  HtmlElement* note = new (std::nothrow) HtmlElement(
      u"li",
      u"'Total Mails to Migrate' is sum of mails successfully migrated, mails which temporarily or permanently "
      u"failed migration and mails which could not be processed.");
  if (note == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
  body->AddChild(note);
  // The titles set the number of cells per row. Rows written later, with the page, are kept alive
  // by the table's own references, so the local list may go.
  FRAME_CHECK_HR(AppendRowTable(body, user_provider->GetColumnTitles(), users, parameters));
  FRAME_RETURN();
}
