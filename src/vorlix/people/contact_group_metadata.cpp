/*
 * Describes a contact group's metadata to the JSON parser.
 */
#include "vorlix/people/contact_group_metadata.h"

namespace people {

const JsonParsingTable* ContactGroupMetadata::JsonMemberTable() {
  // "updateTime" goes into an owned object, which ParseAll leaves untouched; "deleted" starts as
  // false.
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringObjectNode("updateTime", MAPPED_MEMBER(ContactGroupMetadata, updateTime)),
      JsonBooleanNode("deleted", MAPPED_MEMBER(ContactGroupMetadata, deleted)),
  };
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

}  // namespace people
