/*
 * Gives the user summary its error-flow address, which its inherited breadcrumb cell links to.
 */
#include "migration/reports/page_error_user_summary.h"

HRESULT PageErrorUserSummary::GetUrl(const PageParameters& parameters, char16_t** url) {
  return GivePageUrl("PageErrorUserSummary::GetUrl", ReportPage::kErrorUserSummary, parameters, url);
}
