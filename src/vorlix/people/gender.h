// The person's gender.
#pragma once

#include "vorlix/people/field_metadata.h"

namespace people {

struct Gender {
  OwnedPtr<FieldMetadata> metadata;
  CountedStringW value;
  CountedStringW formattedValue;
  CountedStringW addressMeAs;

  // The value copied when given.
  static HRESULT CreateInstance(const char16_t* value, Gender** out);
  HRESULT ParseAll();
  static const JsonParsingTable* JsonMemberTable();
};

}  // namespace people
