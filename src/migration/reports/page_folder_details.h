// One folder of a user "folder_details.html": the folder's details and, for a
// mail, calendar or contacts folder, a table of its failed items.
#pragma once

#include "migration/db_providers/db_item_provider.h"
#include "migration/reports/page_handler.h"

class PageFolderDetails : public PageHandler {
 public:
  HRESULT IsParamsValid(const PageParameters& parameters, bool* valid) override;
  HRESULT GetPageTitle(const PageParameters& parameters, char16_t** title) override;
  HRESULT GetPage(HtmlElement* body, const PageParameters& parameters) override;
  HRESULT GetBreadcrumbNode(bool is_current, const PageParameters& parameters, HtmlNode** node) override;
  HRESULT GetUrl(const PageParameters& parameters, char16_t** url) override;
};

// Appends a table of the items (one row each, the provider's column titles,
// border 1, width 100%) to the body.
HRESULT FolderDetailsGetPageGeneric(HtmlElement* body, const PageParameters& parameters,
                                    const ItemDataProvider* provider, const ProviderList<ItemDataProvider>& items);
