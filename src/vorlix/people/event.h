// A dated event of the person (an anniversary ...).
#pragma once

#include "vorlix/people/date.h"
#include "vorlix/people/field_metadata.h"

namespace people {

struct Event {
  OwnedPtr<FieldMetadata> metadata;
  OwnedPtr<Date> date;
  CountedStringW type;
  CountedStringW formattedType;

  // The type copied when given; the date taken from its holder (which may be
  // empty).
  static HRESULT CreateInstance(const char16_t* type, OwnedPtr<Date>* date, Event** out);
  HRESULT ParseAll();
  static const JsonParsingTable* JsonMemberTable();
};

}  // namespace people
