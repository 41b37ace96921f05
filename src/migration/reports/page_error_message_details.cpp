/*
 * Gives the item page its error-flow address; the inherited breadcrumb cell picks it up through
 * the virtual GetUrl.
 */
#include "migration/reports/page_error_message_details.h"

HRESULT PageErrorMessageDetails::GetUrl(const PageParameters& parameters, char16_t** url) {
  return GivePageUrl("PageErrorMessageDetails::GetUrl", ReportPage::kErrorMessageDetails, parameters, url);
}
