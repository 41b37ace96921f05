// An instant-messaging account of the person.
#pragma once

#include "vorlix/people/field_metadata.h"

namespace people {

struct ImClient {
  OwnedPtr<FieldMetadata> metadata;
  CountedStringW username;
  CountedStringW type;
  CountedStringW formattedType;
  CountedStringW protocol;
  CountedStringW formattedProtocol;

  // Each text copied when given.
  static HRESULT CreateInstance(const char16_t* username, const char16_t* type, const char16_t* protocol,
                                ImClient** out);
  HRESULT ParseAll();
  static const JsonParsingTable* JsonMemberTable();
};

}  // namespace people
