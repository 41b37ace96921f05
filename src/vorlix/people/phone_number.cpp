/*
 * Builds a phone number from texts, attaches its metadata and gives the JSON parser the table from
 * key to member; ParseAll then checks the metadata that was read.
 */
#include "vorlix/people/phone_number.h"

#include "vorlix/people/people_record.h"

namespace people {

// Each pair names a member and its text; canonicalForm and formattedType are not set here.
HRESULT PhoneNumber::CreateInstance(const char16_t* value, const char16_t* type, PhoneNumber** out) {
  return CreateRecordWithTexts<PhoneNumber>(out, {{&PhoneNumber::value, value}, {&PhoneNumber::type, type}});
}

HRESULT PhoneNumber::SetMetadata(OwnedPtr<FieldMetadata>* holder) {
  // The check comes first, so a refused holder leaves the current metadata in place; an accepted
  // one replaces it.
  if (holder == nullptr || !*holder) return E_INVALIDARG;
  metadata.Reset(holder->Detach());
  return S_OK;
}

HRESULT PhoneNumber::ParseAll() { return ParseIfPresent(metadata); }

const JsonParsingTable* PhoneNumber::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonObjectNode("metadata", MAPPED_MEMBER(PhoneNumber, metadata)),
      JsonStringNode("value", MAPPED_MEMBER(PhoneNumber, value)),
      JsonStringNode("canonicalForm", MAPPED_MEMBER(PhoneNumber, canonicalForm)),
      JsonStringNode("type", MAPPED_MEMBER(PhoneNumber, type)),
      JsonStringNode("formattedType", MAPPED_MEMBER(PhoneNumber, formattedType)),
  };
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

}  // namespace people
