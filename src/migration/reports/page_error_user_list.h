// The users of one error "error_user_list.html": the error's details and a
// table of the users of the run that failed with it.
#pragma once

#include "migration/reports/page_handler.h"

class PageErrorUserList : public PageHandler {
 public:
  HRESULT IsParamsValid(const PageParameters& parameters, bool* valid) override;
  HRESULT GetPageTitle(const PageParameters& parameters, char16_t** title) override;
  HRESULT GetPage(HtmlElement* body, const PageParameters& parameters) override;
  HRESULT GetBreadcrumbNode(bool is_current, const PageParameters& parameters, HtmlNode** node) override;
  HRESULT GetUrl(const PageParameters& parameters, char16_t** url) override;
};
