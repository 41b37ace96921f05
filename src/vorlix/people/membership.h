// A group or domain the person belongs to; only the reader fills it.
#pragma once

#include "vorlix/people/contact_group_membership.h"
#include "vorlix/people/domain_membership.h"
#include "vorlix/people/field_metadata.h"

namespace people {

struct Membership {
  OwnedPtr<FieldMetadata> metadata;
  OwnedPtr<ContactGroupMembership> contactGroupMembership;
  OwnedPtr<DomainMembership> domainMembership;

  HRESULT ParseAll();
  static const JsonParsingTable* JsonMemberTable();
};

}  // namespace people
