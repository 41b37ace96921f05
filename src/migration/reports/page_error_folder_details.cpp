/*
 * Gives the folder page its error-flow address; the inherited breadcrumb cell picks it up through
 * the virtual GetUrl.
 */
#include "migration/reports/page_error_folder_details.h"

HRESULT PageErrorFolderDetails::GetUrl(const PageParameters& parameters, char16_t** url) {
  return GivePageUrl("PageErrorFolderDetails::GetUrl", ReportPage::kErrorFolderDetails, parameters, url);
}
