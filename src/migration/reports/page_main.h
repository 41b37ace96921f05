// The run summary "main.html": the run selector, the failure of the run and its
// totals with links to the user lists and the errors. First page of both flows.
#pragma once

#include "migration/reports/page_handler.h"

class PageMain : public PageHandler {
 public:
  PAGE_HANDLER_OPERATIONS;
};
