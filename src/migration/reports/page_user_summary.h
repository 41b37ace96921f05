// One user's summary "user_summary.html": the user's details and a table of
// the user's folders.
#pragma once

#include "migration/reports/page_handler.h"

class PageUserSummary : public PageHandler {
 public:
  PAGE_HANDLER_OPERATIONS;
};
