#include "migration/reports/page_user_summary.h"

#include "migration/db_providers/db_folder_provider.h"
#include "migration/db_providers/db_user_provider.h"
#include "migration/reports/page_providers.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

HRESULT PageUserSummary::IsParamsValid(const PageParameters& parameters, bool* valid) {
  return CheckRequiredText("PageUserSummary::IsParamsValid", parameters, kParamUserId, valid);
}

HRESULT PageUserSummary::GetPageTitle(const PageParameters& parameters, char16_t** title) {
  std::u16string text = GetUserId(parameters) + u" Migration Summary";
  const int32_t run_id = GetRunId(parameters);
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
  if (!user) FRAME_FAIL(E_INVALIDARG);
  FRAME_CHECK_HR(AppendDetailsList(body, user.get(), parameters));
  ProviderList<DbFolderProvider> folders;
  FRAME_CHECK_HR(folder_provider->GetFolderDataList(parameters, &folders));
  FRAME_CHECK_HR(AppendRowTable(body, folder_provider->GetColumnTitles(), folders, parameters));
  FRAME_RETURN();
}
