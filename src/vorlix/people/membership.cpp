/*
 * Maps a membership to JSON and checks its nested records, each held by its own pointer and
 * possibly absent.
 */
#include "vorlix/people/membership.h"

#include "vorlix/people/people_record.h"

namespace people {

// The group and domain checks just return S_OK, so a failing check comes from the metadata.
HRESULT Membership::ParseAll() {
  return ParseIfPresent(metadata, contactGroupMembership, domainMembership);
}

const JsonParsingTable* Membership::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonObjectNode("metadata", MAPPED_MEMBER(Membership, metadata)),
      JsonObjectNode("contactGroupMembership", MAPPED_MEMBER(Membership, contactGroupMembership)),
      JsonObjectNode("domainMembership", MAPPED_MEMBER(Membership, domainMembership)),
  };
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

}  // namespace people
