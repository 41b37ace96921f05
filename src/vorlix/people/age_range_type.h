// The person's age range, as the service reports it.
#pragma once

#include "vorlix/people/enumerations.h"
#include "vorlix/people/field_metadata.h"

namespace people {

struct AgeRangeType {
  OwnedPtr<FieldMetadata> metadata;
  OwnedPtr<AgeRange> ageRange;

  HRESULT ParseAll();
  static const JsonParsingTable* JsonMemberTable();
};

}  // namespace people
