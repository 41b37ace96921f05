/*
 * Creates a keyword from a text and a word index, and maps it to JSON with the type as a word.
 */
#include "vorlix/people/misc_keyword.h"

#include "vorlix/people/people_record.h"

namespace people {

HRESULT MiscKeyword::CreateInstance(const char16_t* value, int32_t keyword_type, MiscKeyword** out) {
  if (out != nullptr) *out = nullptr;
  // The sign is tested before the cast. With twelve words, 11 gives OTHER, while 12, the unknown
  // value, is refused.
  if (keyword_type < 0 || static_cast<uint32_t>(keyword_type) >= KeywordType::kWordCount) return E_INVALIDARG;
  return NewValueWithWord(value, static_cast<uint32_t>(keyword_type), &MiscKeyword::type, out);
}

// Needed after reading: the type's check turns the received word into its index.
HRESULT MiscKeyword::ParseAll() {
  return ParseIfPresent(metadata, type);
}

const JsonParsingTable* MiscKeyword::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonObjectNode("metadata", MAPPED_MEMBER(MiscKeyword, metadata)),
      JsonStringNode("value", MAPPED_MEMBER(MiscKeyword, value)),
      JsonStringObjectNode("type", MAPPED_MEMBER(MiscKeyword, type)),
      JsonStringNode("formattedType", MAPPED_MEMBER(MiscKeyword, formattedType)),
  };
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

}  // namespace people
