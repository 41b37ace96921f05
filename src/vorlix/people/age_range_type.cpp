/*
 * Ties the age range record to its JSON names and passes both of its children to the shared
 * parsing helper; there is no factory for building one here.
 */
#include "vorlix/people/age_range_type.h"

#include "vorlix/people/people_record.h"

namespace people {

HRESULT AgeRangeType::ParseAll() {
  return ParseIfPresent(metadata, ageRange);
}

const JsonParsingTable* AgeRangeType::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonObjectNode("metadata", MAPPED_MEMBER(AgeRangeType, metadata)),
      JsonStringObjectNode("ageRange", MAPPED_MEMBER(AgeRangeType, ageRange)),
  };
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

}  // namespace people
