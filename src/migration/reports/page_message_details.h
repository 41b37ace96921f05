// One failed item "message_deatils.html": the item's details, its error texts
// and the request and response of its upload.
#pragma once

#include "migration/reports/db_providers/db_item_provider.h"
#include "migration/reports/page_handler.h"

class PageMessageDetails : public PageHandler {
 public:
  HRESULT IsParamsValid(const PageParameters& parameters, bool* valid) override;
  HRESULT GetPageTitle(const PageParameters& parameters, char16_t** title) override;
  HRESULT GetPage(HtmlElement* body, const PageParameters& parameters) override;
  // Labelled "Subject: " and what names the item of the folder's type (the
  // mail's subject, the calendar entry's title, the contact's full name).
  HRESULT GetBreadcrumbNode(bool is_current, const PageParameters& parameters, HtmlNode** node) override;
  HRESULT GetUrl(const PageParameters& parameters, char16_t** url) override;
};

// Appends the item's details and two tables of read-only text areas (error
// message and description; request and response) to the body. E_INVALIDARG
// without a body or an item.
HRESULT PageMessageGetPageGeneric(HtmlElement* body, const PageParameters& parameters, ItemDataProvider* item);
