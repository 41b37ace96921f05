// The metadata of a whole person: its sources and earlier names.
#pragma once

#include "utilities/string_property.h"
#include "vorlix/people/enumerations.h"
#include "vorlix/people/source.h"

namespace people {

struct PersonMetadata {
  OwnedPtrArray<Source> sources;
  OwnedPtrArray<StringProperty> previousResourceNames;
  OwnedPtrArray<StringProperty> linkedPeopleResourceNames;
  bool deleted = false;
  OwnedPtr<ObjectType> objectType;

  // The object type's word when present, then every source.
  HRESULT ParseAll();
  static const JsonParsingTable* JsonMemberTable();
};

}  // namespace people
