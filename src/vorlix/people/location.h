// A place of the person (an office, a desk).
#pragma once

#include "vorlix/people/field_metadata.h"

namespace people {

struct Location {
  OwnedPtr<FieldMetadata> metadata;
  CountedStringW value;
  CountedStringW type;
  bool current = false;
  CountedStringW buildingId;
  CountedStringW floor;
  CountedStringW floorSection;
  CountedStringW deskCode;

  // The value copied when given; "current" false.
  static HRESULT CreateInstance(const char16_t* value, Location** out);
  HRESULT ParseAll();
  static const JsonParsingTable* JsonMemberTable();
};

}  // namespace people
