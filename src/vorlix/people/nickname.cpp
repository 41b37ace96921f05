/*
 * Creates a nickname with a fixed type and maps it to JSON.
 */
#include "vorlix/people/nickname.h"

#include "vorlix/people/people_record.h"

namespace people {

// Index 0 is DEFAULT in NicknameTypeHelper; ALTERNATE_NAME, index 1, cannot be chosen through this
// call.
HRESULT Nickname::CreateInstance(const char16_t* value, Nickname** out) {
  return NewValueWithWord(value, 0, &Nickname::type, out);
}

// Includes type so that a word read from JSON gets its index.
HRESULT Nickname::ParseAll() {
  return ParseIfPresent(metadata, type);
}

const JsonParsingTable* Nickname::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonObjectNode("metadata", MAPPED_MEMBER(Nickname, metadata)),
      JsonStringNode("value", MAPPED_MEMBER(Nickname, value)),
      JsonStringObjectNode("type", MAPPED_MEMBER(Nickname, type)),
  };
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

}  // namespace people
