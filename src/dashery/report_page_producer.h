// The page producer of the running program: a new page controller for each
// request renders the report page, sent as UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "migration/reports/page_url.h"
#include "platform/hresult.h"

// S_OK or S_FALSE with the page's UTF-8 HTML; the controller's failure, or
// E_FAIL for an empty page, when no page could be produced.
HRESULT ProduceReportPage(std::u16string_view page_name, const PageParameters& parameters, std::string* body);
