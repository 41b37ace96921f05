// A keyword of the person, typed after the contact field it came from.
#pragma once

#include "vorlix/people/enumerations.h"
#include "vorlix/people/field_metadata.h"

namespace people {

struct MiscKeyword {
  OwnedPtr<FieldMetadata> metadata;
  CountedStringW value;
  OwnedPtr<KeywordType> type;
  CountedStringW formattedType;

  // The value copied when given and the keyword word of the number;
  // E_INVALIDARG for a number outside 0..11.
  static HRESULT CreateInstance(const char16_t* value, int32_t keyword_type, MiscKeyword** out);
  HRESULT ParseAll();
  static const JsonParsingTable* JsonMemberTable();
};

}  // namespace people
