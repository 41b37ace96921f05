/*
 * Maps the two JSON strings that identify a contact group onto the record, giving the parser one
 * fixed table.
 */
#include "vorlix/people/contact_group_membership.h"

namespace people {

const JsonParsingTable* ContactGroupMembership::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringNode("contactGroupId", MAPPED_MEMBER(ContactGroupMembership, contactGroupId)),
      JsonStringNode("contactGroupResourceName", MAPPED_MEMBER(ContactGroupMembership, contactGroupResourceName)),
  };
  // Static storage keeps the table alive after the call returns its address.
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

}  // namespace people
