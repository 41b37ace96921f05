// A postal address of the person.
#pragma once

#include "vorlix/people/field_metadata.h"

namespace people {

// Holds one postal address as optional texts beside owned metadata, both for an address built
// locally and for one read from JSON. CreateInstance fills the texts except formattedType, which
// only the JSON table connects to a value; ParseAll then concerns the metadata alone, the single
// nested object.
struct Address {
  OwnedPtr<FieldMetadata> metadata;
  CountedStringW formattedValue;
  CountedStringW type;
  CountedStringW formattedType;
  CountedStringW poBox;
  CountedStringW streetAddress;
  CountedStringW extendedAddress;
  CountedStringW city;
  CountedStringW region;
  CountedStringW postalCode;
  CountedStringW country;
  CountedStringW countryCode;

  // Each text copied when given.
  static HRESULT CreateInstance(const char16_t* formatted_value, const char16_t* type, const char16_t* po_box,
                                const char16_t* street_address, const char16_t* extended_address,
                                const char16_t* city, const char16_t* region, const char16_t* postal_code,
                                const char16_t* country, const char16_t* country_code, Address** out);
  HRESULT ParseAll();
  static const JsonParsingTable* JsonMemberTable();
};

}  // namespace people
