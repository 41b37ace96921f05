/*
 * Builds a relation from two texts and maps its JSON keys to members, with ParseAll checking the
 * metadata after a read.
 */
#include "vorlix/people/relation.h"

#include "vorlix/people/people_record.h"

namespace people {

// The metadata and formattedType are not set here, so a new relation carries just the texts the
// caller gave.
HRESULT Relation::CreateInstance(const char16_t* person, const char16_t* type, Relation** out) {
  return CreateRecordWithTexts<Relation>(out, {{&Relation::person, person}, {&Relation::type, type}});
}

HRESULT Relation::ParseAll() { return ParseIfPresent(metadata); }

const JsonParsingTable* Relation::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonObjectNode("metadata", MAPPED_MEMBER(Relation, metadata)),
      JsonStringNode("person", MAPPED_MEMBER(Relation, person)),
      JsonStringNode("type", MAPPED_MEMBER(Relation, type)),
      JsonStringNode("formattedType", MAPPED_MEMBER(Relation, formattedType)),
  };
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

}  // namespace people
