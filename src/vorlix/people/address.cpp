/*
 * Builds a postal address record from separate texts and ties its fields to their JSON names. The
 * shared record helpers do the allocation and the copying, so this code only states which text
 * belongs to which field and which child needs parsing.
 */
#include "vorlix/people/address.h"

#include "vorlix/people/people_record.h"

namespace people {

HRESULT Address::CreateInstance(const char16_t* formatted_value, const char16_t* type, const char16_t* po_box,
                                const char16_t* street_address, const char16_t* extended_address,
                                const char16_t* city, const char16_t* region, const char16_t* postal_code,
                                const char16_t* country, const char16_t* country_code, Address** out) {
  // Pairing each field with its text here matters because the parameters all have one type, and
  // the compiler would not notice two swapped arguments. The metadata and formattedType are not
  // among the pairs, so a new address leaves them empty.
  return CreateRecordWithTexts<Address>(out, {{&Address::formattedValue, formatted_value}, {&Address::type, type}, {&Address::poBox, po_box}, {&Address::streetAddress, street_address}, {&Address::extendedAddress, extended_address}, {&Address::city, city}, {&Address::region, region}, {&Address::postalCode, postal_code}, {&Address::country, country}, {&Address::countryCode, country_code}});
}

// The metadata is the only child object; the other members are plain strings with nothing further
// to parse.
HRESULT Address::ParseAll() { return ParseIfPresent(metadata); }

const JsonParsingTable* Address::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonObjectNode("metadata", MAPPED_MEMBER(Address, metadata)),
      JsonStringNode("formattedValue", MAPPED_MEMBER(Address, formattedValue)),
      JsonStringNode("type", MAPPED_MEMBER(Address, type)),
      JsonStringNode("formattedType", MAPPED_MEMBER(Address, formattedType)),
      JsonStringNode("poBox", MAPPED_MEMBER(Address, poBox)),
      JsonStringNode("streetAddress", MAPPED_MEMBER(Address, streetAddress)),
      JsonStringNode("extendedAddress", MAPPED_MEMBER(Address, extendedAddress)),
      JsonStringNode("city", MAPPED_MEMBER(Address, city)),
      JsonStringNode("region", MAPPED_MEMBER(Address, region)),
      JsonStringNode("postalCode", MAPPED_MEMBER(Address, postalCode)),
      JsonStringNode("country", MAPPED_MEMBER(Address, country)),
      JsonStringNode("countryCode", MAPPED_MEMBER(Address, countryCode)),
  };
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

}  // namespace people
