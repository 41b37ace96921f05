/*
 * Maps a key and value pair to JSON; both are plain strings, so ParseAll has nothing to check.
 */
#include "vorlix/people/group_client_data.h"

namespace people {

const JsonParsingTable* GroupClientData::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringNode("key", MAPPED_MEMBER(GroupClientData, key)),
      JsonStringNode("value", MAPPED_MEMBER(GroupClientData, value)),
  };
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

}  // namespace people
