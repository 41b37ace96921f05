/*
 * Maps a profile's object type and user types from JSON, then checks their words once the parser
 * has filled them.
 */
#include "vorlix/people/profile_metadata.h"

#include "vorlix/people/people_record.h"

namespace people {

HRESULT ProfileMetadata::ParseAll() {
  // A failing object type ends the check before the user types are looked at.
  const HRESULT hr = ParseIfPresent(objectType);
  return FAILED(hr) ? hr : ParseList(&userTypes);
}

const JsonParsingTable* ProfileMetadata::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringObjectNode("objectType", MAPPED_MEMBER(ProfileMetadata, objectType)),
      JsonStringArrayNode("userTypes", MAPPED_MEMBER(ProfileMetadata, userTypes)),
  };
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

}  // namespace people
