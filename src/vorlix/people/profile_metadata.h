// The profile part of a source's metadata.
#pragma once

#include "vorlix/people/enumerations.h"

namespace people {

struct ProfileMetadata {
  OwnedPtr<ObjectType> objectType;
  OwnedPtrArray<UserType> userTypes;

  // The object type's word when present, then every user type's word (a
  // missing element is E_FAIL).
  HRESULT ParseAll();
  static const JsonParsingTable* JsonMemberTable();
};

}  // namespace people
