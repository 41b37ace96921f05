// The errors of a run "error_list.html": the run's details, then its run-level,
// user-level and message-level errors.
#pragma once

#include "migration/reports/page_handler.h"

class PageErrorList : public PageHandler {
 public:
  PAGE_HANDLER_OPERATIONS;
};
