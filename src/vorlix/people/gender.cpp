/*
 * Creates a gender record from one text and maps it to JSON, with nested metadata checked after
 * reading.
 */
#include "vorlix/people/gender.h"

#include "vorlix/people/people_record.h"

namespace people {

// Only value is filled; formattedValue and addressMeAs are left for the reader or for a caller
// that sets the members directly.
HRESULT Gender::CreateInstance(const char16_t* value, Gender** out) {
  return CreateRecordWithTexts<Gender>(out, {{&Gender::value, value}});
}

HRESULT Gender::ParseAll() { return ParseIfPresent(metadata); }

const JsonParsingTable* Gender::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonObjectNode("metadata", MAPPED_MEMBER(Gender, metadata)),
      JsonStringNode("value", MAPPED_MEMBER(Gender, value)),
      JsonStringNode("formattedValue", MAPPED_MEMBER(Gender, formattedValue)),
      JsonStringNode("addressMeAs", MAPPED_MEMBER(Gender, addressMeAs)),
  };
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

}  // namespace people
