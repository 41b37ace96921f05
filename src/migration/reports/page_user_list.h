// The user list "user_list.html": the run's details and a table of its users,
// all of them or only those with failures ("show").
#pragma once

#include "migration/reports/page_handler.h"

class PageUserList : public PageHandler {
 public:
  PAGE_HANDLER_OPERATIONS;
};
