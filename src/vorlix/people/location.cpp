/*
 * Creates a location from its value text and maps the full set of place details to JSON.
 */
#include "vorlix/people/location.h"

#include "vorlix/people/people_record.h"

namespace people {

// Only value is passed on; type and the building, floor and desk texts start unset, and current
// keeps its false initializer.
HRESULT Location::CreateInstance(const char16_t* value, Location** out) {
  return CreateRecordWithTexts<Location>(out, {{&Location::value, value}});
}

HRESULT Location::ParseAll() { return ParseIfPresent(metadata); }

// These names are matched to members one by one, so a member added to the struct needs a node here
// to take part in JSON.
const JsonParsingTable* Location::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonObjectNode("metadata", MAPPED_MEMBER(Location, metadata)),
      JsonStringNode("value", MAPPED_MEMBER(Location, value)),
      JsonStringNode("type", MAPPED_MEMBER(Location, type)),
      JsonBooleanNode("current", MAPPED_MEMBER(Location, current)),
      JsonStringNode("buildingId", MAPPED_MEMBER(Location, buildingId)),
      JsonStringNode("floor", MAPPED_MEMBER(Location, floor)),
      JsonStringNode("floorSection", MAPPED_MEMBER(Location, floorSection)),
      JsonStringNode("deskCode", MAPPED_MEMBER(Location, deskCode)),
  };
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

}  // namespace people
