// The folder page in the error flow "error_folder_details.html": the main
// flow's page with error-flow links.
#pragma once

#include "migration/reports/page_folder_details.h"

class PageErrorFolderDetails : public PageFolderDetails {
 public:
  HRESULT GetUrl(const PageParameters& parameters, char16_t** url) override;
};
