// One folder of a user "folder_details.html": the folder's details and, for a
// mail, calendar or contacts folder, a table of its failed items.
#pragma once

#include "migration/reports/db_providers/db_item_provider.h"
#include "migration/reports/page_handler.h"

class PageFolderDetails : public PageHandler {
 public:
  PAGE_HANDLER_OPERATIONS;
};

// Appends a table of the items (one row each, the provider's column titles,
// border 1, width 100%) to the body.
HRESULT FolderDetailsGetPageGeneric(HtmlElement* body, const PageParameters& parameters,
                                    const ItemDataProvider* provider, const ProviderList<ItemDataProvider>& items);
