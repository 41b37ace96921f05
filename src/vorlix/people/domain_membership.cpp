/*
 * Maps the single viewer-domain flag to JSON; the flag is false until something sets it.
 */
#include "vorlix/people/domain_membership.h"

namespace people {

const JsonParsingTable* DomainMembership::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonBooleanNode("inViewerDomain", MAPPED_MEMBER(DomainMembership, inViewerDomain)),
  };
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

}  // namespace people
