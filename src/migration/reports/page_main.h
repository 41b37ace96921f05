// The run summary "main.html": the run selector, the failure of the run and its
// totals with links to the user lists and the errors. First page of both flows.
#pragma once

#include "migration/reports/page_handler.h"

class PageMain : public PageHandler {
 public:
  HRESULT IsParamsValid(const PageParameters& parameters, bool* valid) override;
  HRESULT GetPageTitle(const PageParameters& parameters, char16_t** title) override;
  HRESULT GetPage(HtmlElement* body, const PageParameters& parameters) override;
  HRESULT GetBreadcrumbNode(bool is_current, const PageParameters& parameters, HtmlNode** node) override;
  HRESULT GetUrl(const PageParameters& parameters, char16_t** url) override;
};
