// The metadata of one field of a person (a name, a phone number ...).
#pragma once

#include "vorlix/people/source.h"

namespace people {

struct FieldMetadata {
  OwnedPtr<Source> source;
  bool primary = false;
  bool sourcePrimary = false;
  bool verified = false;

  // "sourcePrimary" true, "primary" and "verified" false, no source.
  static HRESULT CreateInstance(FieldMetadata** out);
  // The source's check when present.
  HRESULT ParseAll();
  static const JsonParsingTable* JsonMemberTable();
};

}  // namespace people
