/*
 * Creates an e-mail record from caller texts, or describes it to the JSON parser, after which
 * ParseAll checks the nested metadata.
 */
#include "vorlix/people/email_address.h"

#include "vorlix/people/people_record.h"

namespace people {

// Each pair ties a member to its source text. The metadata and formattedType are not in the list,
// so a record made here starts without them.
HRESULT EmailAddress::CreateInstance(const char16_t* value, const char16_t* type, const char16_t* display_name,
                                     EmailAddress** out) {
  return CreateRecordWithTexts<EmailAddress>(out, {{&EmailAddress::value, value}, {&EmailAddress::type, type}, {&EmailAddress::displayName, display_name}});
}

// The check passes down through FieldMetadata::ParseAll to the source.
HRESULT EmailAddress::ParseAll() { return ParseIfPresent(metadata); }

const JsonParsingTable* EmailAddress::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonObjectNode("metadata", MAPPED_MEMBER(EmailAddress, metadata)),
      JsonStringNode("value", MAPPED_MEMBER(EmailAddress, value)),
      JsonStringNode("type", MAPPED_MEMBER(EmailAddress, type)),
      JsonStringNode("formattedType", MAPPED_MEMBER(EmailAddress, formattedType)),
      JsonStringNode("displayName", MAPPED_MEMBER(EmailAddress, displayName)),
  };
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

}  // namespace people
