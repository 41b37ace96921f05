// The body that creates a contact group.
#pragma once

#include "vorlix/people/contact_group.h"

namespace people {

struct ContactGroupsRequest {
  OwnedPtr<ContactGroup> contactGroup;
  CountedStringW readGroupFields;

  // A request holding a new group of that name; E_INVALIDARG for a null or
  // empty name.
  static HRESULT CreateInstance(const char16_t* name, ContactGroupsRequest** out);
  HRESULT ParseAll() { return S_OK; }
  static const JsonParsingTable* JsonMemberTable();
};

}  // namespace people
