// The user list "user_list.html": the run's details and a table of its users,
// all of them or only those with failures ("show").
#pragma once

#include "migration/reports/page_handler.h"

class PageUserList : public PageHandler {
 public:
  HRESULT IsParamsValid(const PageParameters& parameters, bool* valid) override;
  HRESULT GetPageTitle(const PageParameters& parameters, char16_t** title) override;
  HRESULT GetPage(HtmlElement* body, const PageParameters& parameters) override;
  HRESULT GetBreadcrumbNode(bool is_current, const PageParameters& parameters, HtmlNode** node) override;
  HRESULT GetUrl(const PageParameters& parameters, char16_t** url) override;
};
