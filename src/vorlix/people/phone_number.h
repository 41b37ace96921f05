// A telephone number of the person.
#pragma once

#include "vorlix/people/field_metadata.h"

namespace people {

struct PhoneNumber {
  OwnedPtr<FieldMetadata> metadata;
  CountedStringW value;
  CountedStringW canonicalForm;
  CountedStringW type;
  CountedStringW formattedType;

  // The value and the type copied when given; no metadata.
  static HRESULT CreateInstance(const char16_t* value, const char16_t* type, PhoneNumber** out);
  // Moves the metadata out of its holder into the number; E_INVALIDARG for
  // an empty holder.
  HRESULT SetMetadata(OwnedPtr<FieldMetadata>* metadata);
  HRESULT ParseAll();
  static const JsonParsingTable* JsonMemberTable();
};

}  // namespace people
