// The item page in the error flow "error_message_deatils.html": the main
// flow's page with error-flow links.
#pragma once

#include "migration/reports/page_message_details.h"

class PageErrorMessageDetails : public PageMessageDetails {
 public:
  HRESULT GetUrl(const PageParameters& parameters, char16_t** url) override;
};
