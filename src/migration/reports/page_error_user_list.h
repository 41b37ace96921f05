// The users of one error "error_user_list.html": the error's details and a
// table of the users of the run that failed with it.
#pragma once

#include "migration/reports/page_handler.h"

class PageErrorUserList : public PageHandler {
 public:
  PAGE_HANDLER_OPERATIONS;
};
