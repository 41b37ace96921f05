/*
 * Builds a biography from a text and a fixed content type, and ties the record to its JSON names.
 */
#include "vorlix/people/biography.h"

#include "vorlix/people/people_record.h"

namespace people {

HRESULT Biography::CreateInstance(const char16_t* value, Biography** out) {
  // The 0 selects the content type's word, so the caller supplies only the text and cannot choose
  // another type here.
  return NewValueWithWord(value, 0, &Biography::contentType, out);
}

HRESULT Biography::ParseAll() {
  return ParseIfPresent(metadata, contentType);
}

const JsonParsingTable* Biography::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonObjectNode("metadata", MAPPED_MEMBER(Biography, metadata)),
      JsonStringNode("value", MAPPED_MEMBER(Biography, value)),
      JsonStringObjectNode("contentType", MAPPED_MEMBER(Biography, contentType)),
  };
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

}  // namespace people
