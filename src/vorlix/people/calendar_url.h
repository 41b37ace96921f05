// A calendar address of the person (free/busy).
#pragma once

#include "vorlix/people/field_metadata.h"

namespace people {

struct CalendarUrl {
  OwnedPtr<FieldMetadata> metadata;
  CountedStringW url;
  CountedStringW type;
  CountedStringW formattedType;

  // The url copied when given; the type "freeBusy".
  static HRESULT CreateInstance(const char16_t* url, CalendarUrl** out);
  HRESULT ParseAll();
  static const JsonParsingTable* JsonMemberTable();
};

}  // namespace people
