// The body that adds members to a contact group.
#pragma once

#include "utilities/core/holders.h"
#include "utilities/string_property.h"

namespace people {

struct ContactGroupsMembersRequest {
  OwnedPtrArray<StringProperty> resourceNamesToAdd;
  OwnedPtrArray<StringProperty> resourceNamesToRemove;

  static HRESULT CreateInstance(ContactGroupsMembersRequest** out);
  // Appends a copy of the resource name to "resourceNamesToAdd"; E_INVALIDARG
  // for a null or empty name, E_FAIL on a non-owning list.
  HRESULT ResourceNamesToAdd(const char16_t* resource_name);
  HRESULT ParseAll() { return S_OK; }
  static const JsonParsingTable* JsonMemberTable();
};

}  // namespace people
