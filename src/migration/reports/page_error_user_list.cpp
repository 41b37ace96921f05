/*
 * Builds the page that lists the users who failed with one error. The error id is the parameter
 * the page insists on: it is checked by IsParamsValid, named in the title and used as the
 * breadcrumb label. GetPage appends the error's details when there are any, then the table of
 * users.
 */
#include "migration/reports/page_error_user_list.h"

#include "migration/reports/db_providers/db_error_provider.h"
#include "migration/reports/db_providers/db_user_provider.h"
#include "migration/reports/page_providers.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

HRESULT PageErrorUserList::IsParamsValid(const PageParameters& parameters, bool* valid) {
  return CheckRequiredText("PageErrorUserList::IsParamsValid", parameters, kParamErrorId, valid);
}

HRESULT PageErrorUserList::GetPageTitle(const PageParameters& parameters, char16_t** title) {
  // The run is named only when its id is not 0. Error id E1 with run 7 gives "Users failed with
  // error E1 during Migration Run Id 7"; with run 0 the text stops after "Migration".
  std::u16string text = u"Users failed with error " + GetErrorId(parameters) + u" during Migration";
  const int32_t run_id = GetRunId(parameters);
  if (run_id != 0) text += u" Run Id " + FormatInt(run_id);
  return GivePageText("PageErrorUserList::GetPageTitle", text, title);
}

// The label is the bare error id, so it has text only for parameters that IsParamsValid accepts.
HRESULT PageErrorUserList::GetBreadcrumbNode(bool is_current, const PageParameters& parameters, HtmlNode** node) {
  return MakeBreadcrumbNode("PageErrorUserList::GetBreadcrumbNode", is_current, parameters, GetErrorId(parameters),
                            node);
}

HRESULT PageErrorUserList::GetUrl(const PageParameters& parameters, char16_t** url) {
  return GivePageUrl("PageErrorUserList::GetUrl", ReportPage::kErrorUserList, parameters, url);
}

HRESULT PageErrorUserList::GetPage(HtmlElement* body, const PageParameters& parameters) {
  FRAME_BEGIN("PageErrorUserList::GetPage", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(body != nullptr);
  DbErrorProvider* error_provider = GetProvider<DbErrorProvider>(kDataTypeError);
  DbUserProvider* user_provider = GetProvider<DbUserProvider>(kDataTypeUser);
  // Both providers are needed, and checking them first means a missing one fails before the body
  // is changed.
  if (error_provider == nullptr || user_provider == nullptr) FRAME_FAIL(E_UNEXPECTED);
  RefPtr<DbErrorProvider> error;
  FRAME_CHECK_HR(error_provider->GetErrorData(parameters, error.Receive()));
  // An error that is not an item error has no details; its users are listed.
  if (error) FRAME_CHECK_HR(AppendDetailsList(body, error.get(), parameters));
  // With error_id set, the provider gives only the users that failed with it.
  ProviderList<DbUserProvider> users;
  FRAME_CHECK_HR(user_provider->GetUserDataList(parameters, &users));
  FRAME_CHECK_HR(AppendRowTable(body, user_provider->GetColumnTitles(), users, parameters));
  FRAME_RETURN();
}
