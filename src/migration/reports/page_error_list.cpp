/*
 * Builds the error page of one run, or of the whole migration when the run id is 0. GetPage takes
 * the run from the run provider and appends its details, then asks the error provider for four
 * lists in turn and appends a section for each. The run-level, user-level and history sections are
 * left out when empty. The title, breadcrumb and link work from the request parameters alone and
 * need no provider.
 */
#include "migration/reports/page_error_list.h"

#include "migration/reports/db_providers/db_error_provider.h"
#include "migration/reports/db_providers/db_run_provider.h"
#include "migration/reports/page_providers.h"
#include "platform/win_format.h"
#include "utilities/core/function_frame.h"

namespace {

constexpr char16_t kHistoryHeading[] = u"Earlier Errors (history: their users succeeded in a later run)";

// "br", an "h4" heading, then the table of the errors.
HRESULT AppendErrorSection(HtmlElement* body, const char16_t* heading, const std::vector<std::u16string>& titles,
                           const ProviderList<DbErrorProvider>& errors, const PageParameters& parameters) {
  HtmlElement* line_break = new (std::nothrow) HtmlElement(u"br");
  HtmlElement* title = new (std::nothrow) HtmlElement(u"h4", heading);
  body->AddChild(line_break);
  body->AddChild(title);
  // The body owns an element once it is added, so a line break or heading that was created is not
  // released here.
  if (line_break == nullptr || title == nullptr) return E_OUTOFMEMORY;
  return AppendRowTable(body, titles, errors, parameters);
}

}  // namespace

// Accepts every parameter set, since the page needs nothing of its own. A run that cannot be found
// is turned away later, in GetPage.
HRESULT PageErrorList::IsParamsValid(const PageParameters& /*parameters*/, bool* valid) {
  FRAME_BEGIN("PageErrorList::IsParamsValid", TRACE_CAT_MIGRATION);
  if (valid != nullptr) *valid = false;
  FRAME_CHECK_ARG(valid != nullptr);
  *valid = true;
  FRAME_RETURN();
}

HRESULT PageErrorList::GetPageTitle(const PageParameters& parameters, char16_t** title) {
  std::u16string text = u"Error list for Migration";
  const int32_t run_id = GetRunId(parameters);
  if (run_id != 0) FormatWide(&text, u" Run Id %d", run_id);
  return GivePageText("PageErrorList::GetPageTitle", text, title);
}

HRESULT PageErrorList::GetBreadcrumbNode(bool is_current, const PageParameters& parameters, HtmlNode** node) {
  return MakeBreadcrumbNode("PageErrorList::GetBreadcrumbNode", is_current, parameters, u"Errors", node);
}

HRESULT PageErrorList::GetUrl(const PageParameters& parameters, char16_t** url) {
  return GivePageUrl("PageErrorList::GetUrl", ReportPage::kErrorList, parameters, url);
}

HRESULT PageErrorList::GetPage(HtmlElement* body, const PageParameters& parameters) {
  FRAME_BEGIN("PageErrorList::GetPage", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(body != nullptr);
  DbRunProvider* run_provider = GetProvider<DbRunProvider>(kDataTypeRun);
  DbErrorProvider* error_provider = GetProvider<DbErrorProvider>(kDataTypeError);
  // Both providers are fetched before anything is appended, so a missing one leaves the body as it
  // was.
  if (run_provider == nullptr || error_provider == nullptr) FRAME_FAIL(E_UNEXPECTED);
  RefPtr<DbRunProvider> run;
  FRAME_CHECK_HR(run_provider->GetRunData(parameters, run.Receive()));
  // GetRunData can succeed and still give no run. That case must stop here, because the details
  // list below needs a run object.
  if (!run) FRAME_FAIL(E_INVALIDARG);
  FRAME_CHECK_HR(AppendDetailsList(body, run.get(), parameters));
  const std::vector<std::u16string>& titles = error_provider->GetColumnTitles();

  // The four queries share this list, so each section has to be appended before the next query
  // writes to it. The column titles are shared too, which keeps the columns the same in every
  // section.
  ProviderList<DbErrorProvider> errors;
  FRAME_CHECK_HR(error_provider->GetErrorRunList(parameters, &errors));
  // The heading is part of the section, so an empty list leaves out the heading as well as the
  // table.
  if (!errors.empty()) FRAME_CHECK_HR(AppendErrorSection(body, u"Run Level Errors", titles, errors, parameters));
  FRAME_CHECK_HR(error_provider->GetErrorUserList(parameters, &errors));
  if (!errors.empty()) FRAME_CHECK_HR(AppendErrorSection(body, u"User Level Errors", titles, errors, parameters));
  // The item errors are shown even when there are none.
  FRAME_CHECK_HR(error_provider->GetErrorDataList(parameters, &errors));
  FRAME_CHECK_HR(AppendErrorSection(body, u"Message Level Errors", titles, errors, parameters));
  // Over all runs, the errors that no longer hold come last, named so: they
  // are not counted among the run's errors.
  FRAME_CHECK_HR(error_provider->GetErrorHistoryList(parameters, &errors));
  if (!errors.empty()) {
    FRAME_CHECK_HR(AppendErrorSection(body, kHistoryHeading, titles, errors, parameters));
  }
  FRAME_RETURN();
}
