// Another person related to the person (a spouse, a manager ...).
#pragma once

#include "vorlix/people/field_metadata.h"

namespace people {

struct Relation {
  OwnedPtr<FieldMetadata> metadata;
  CountedStringW person;
  CountedStringW type;
  CountedStringW formattedType;

  // The person and the type copied when given.
  static HRESULT CreateInstance(const char16_t* person, const char16_t* type, Relation** out);
  HRESULT ParseAll();
  static const JsonParsingTable* JsonMemberTable();
};

}  // namespace people
