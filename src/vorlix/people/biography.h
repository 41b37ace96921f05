// A free text about the person (the contact's notes).
#pragma once

#include "vorlix/people/enumerations.h"
#include "vorlix/people/field_metadata.h"

namespace people {

struct Biography {
  OwnedPtr<FieldMetadata> metadata;
  CountedStringW value;
  OwnedPtr<ContentType> contentType;

  // The value copied when given; the content type "CONTENT_TYPE_UNSPECIFIED".
  static HRESULT CreateInstance(const char16_t* value, Biography** out);
  HRESULT ParseAll();
  static const JsonParsingTable* JsonMemberTable();
};

}  // namespace people
