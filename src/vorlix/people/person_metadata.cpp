/*
 * Maps the metadata of a person from JSON through the member table; ParseAll then checks the
 * object type and the sources that the parser filled in.
 */
#include "vorlix/people/person_metadata.h"

#include "vorlix/people/people_record.h"

namespace people {

// The sources are reached only when the object type passed or is absent, so its failure hides any
// failure among them.
HRESULT PersonMetadata::ParseAll() {
  const HRESULT hr = ParseIfPresent(objectType);
  return FAILED(hr) ? hr : ParseList(&sources);
}

const JsonParsingTable* PersonMetadata::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonObjectArrayNode("sources", MAPPED_MEMBER(PersonMetadata, sources)),
      JsonStringArrayNode("previousResourceNames", MAPPED_MEMBER(PersonMetadata, previousResourceNames)),
      JsonStringArrayNode("linkedPeopleResourceNames", MAPPED_MEMBER(PersonMetadata, linkedPeopleResourceNames)),
      JsonBooleanNode("deleted", MAPPED_MEMBER(PersonMetadata, deleted)),
      JsonStringObjectNode("objectType", MAPPED_MEMBER(PersonMetadata, objectType)),
  };
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

}  // namespace people
