// The person's birthday.
#pragma once

#include "vorlix/people/date.h"
#include "vorlix/people/field_metadata.h"

namespace people {

struct Birthday {
  OwnedPtr<FieldMetadata> metadata;
  OwnedPtr<Date> date;
  CountedStringW text;

  // Takes the date from its holder (which may be empty).
  static HRESULT CreateInstance(OwnedPtr<Date>* date, Birthday** out);
  HRESULT ParseAll();
  static const JsonParsingTable* JsonMemberTable();
};

}  // namespace people
