// A nickname of the person.
#pragma once

#include "vorlix/people/enumerations.h"
#include "vorlix/people/field_metadata.h"

namespace people {

struct Nickname {
  OwnedPtr<FieldMetadata> metadata;
  CountedStringW value;
  OwnedPtr<NicknameType> type;

  // The value copied when given; the type "DEFAULT".
  static HRESULT CreateInstance(const char16_t* value, Nickname** out);
  HRESULT ParseAll();
  static const JsonParsingTable* JsonMemberTable();
};

}  // namespace people
