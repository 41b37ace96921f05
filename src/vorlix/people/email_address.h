// An e-mail address of the person.
#pragma once

#include "vorlix/people/field_metadata.h"

namespace people {

struct EmailAddress {
  OwnedPtr<FieldMetadata> metadata;
  CountedStringW value;
  CountedStringW type;
  CountedStringW formattedType;
  CountedStringW displayName;

  // Each text copied when given.
  static HRESULT CreateInstance(const char16_t* value, const char16_t* type, const char16_t* display_name,
                                EmailAddress** out);
  HRESULT ParseAll();
  static const JsonParsingTable* JsonMemberTable();
};

}  // namespace people
