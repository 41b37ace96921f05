/*
 * Maps one page of contact groups to JSON; reading fills the members, then ParseAll runs over the
 * groups.
 */
#include "vorlix/people/contact_groups_list_response.h"

namespace people {

const JsonParsingTable* ContactGroupsListResponse::JsonMemberTable() {
  // ParseAll looks at contactGroups alone, so the count and both tokens are taken as they arrive.
  static constexpr JsonParsingNode kNodes[] = {
      JsonObjectArrayNode("contactGroups", MAPPED_MEMBER(ContactGroupsListResponse, contactGroups)),
      JsonInt32Node("totalItems", MAPPED_MEMBER(ContactGroupsListResponse, totalItems)),
      JsonStringNode("nextPageToken", MAPPED_MEMBER(ContactGroupsListResponse, nextPageToken)),
      JsonStringNode("nextSyncToken", MAPPED_MEMBER(ContactGroupsListResponse, nextSyncToken)),
  };
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

}  // namespace people
