// The errors of a run "error_list.html": the run's details, then its run-level,
// user-level and message-level errors.
#pragma once

#include "migration/reports/page_handler.h"

class PageErrorList : public PageHandler {
 public:
  HRESULT IsParamsValid(const PageParameters& parameters, bool* valid) override;
  HRESULT GetPageTitle(const PageParameters& parameters, char16_t** title) override;
  HRESULT GetPage(HtmlElement* body, const PageParameters& parameters) override;
  HRESULT GetBreadcrumbNode(bool is_current, const PageParameters& parameters, HtmlNode** node) override;
  HRESULT GetUrl(const PageParameters& parameters, char16_t** url) override;
};
