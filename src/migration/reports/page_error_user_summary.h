// The user summary in the error flow "error_user_summary.html": the main
// flow's page with error-flow links, so its breadcrumb leads back along the
// error flow.
#pragma once

#include "migration/reports/page_user_summary.h"

class PageErrorUserSummary : public PageUserSummary {
 public:
  HRESULT GetUrl(const PageParameters& parameters, char16_t** url) override;
};
