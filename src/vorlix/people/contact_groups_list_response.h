// One page of the user's contact groups.
#pragma once

#include "vorlix/people/contact_group.h"

namespace people {

struct ContactGroupsListResponse {
  OwnedPtrArray<ContactGroup> contactGroups;
  CountedStringW nextPageToken;
  CountedStringW nextSyncToken;
  int32_t totalItems = 0;

  // Every group's check (a missing one is E_FAIL).
  HRESULT ParseAll() { return ParseList(&contactGroups); }
  static const JsonParsingTable* JsonMemberTable();
};

}  // namespace people
