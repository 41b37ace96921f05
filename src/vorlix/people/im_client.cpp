/*
 * Creates a messaging account record from three texts and maps it to JSON, where each of type and
 * protocol has a formatted companion.
 */
#include "vorlix/people/im_client.h"

#include "vorlix/people/people_record.h"

namespace people {

// The three parameters share one type, so swapped arguments still compile. The formatted
// companions are not derived from type and protocol here; they start unset, as does the metadata.
HRESULT ImClient::CreateInstance(const char16_t* username, const char16_t* type, const char16_t* protocol,
                                 ImClient** out) {
  return CreateRecordWithTexts<ImClient>(out, {{&ImClient::username, username}, {&ImClient::type, type}, {&ImClient::protocol, protocol}});
}

HRESULT ImClient::ParseAll() { return ParseIfPresent(metadata); }

const JsonParsingTable* ImClient::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonObjectNode("metadata", MAPPED_MEMBER(ImClient, metadata)),
      JsonStringNode("username", MAPPED_MEMBER(ImClient, username)),
      JsonStringNode("type", MAPPED_MEMBER(ImClient, type)),
      JsonStringNode("formattedType", MAPPED_MEMBER(ImClient, formattedType)),
      JsonStringNode("protocol", MAPPED_MEMBER(ImClient, protocol)),
      JsonStringNode("formattedProtocol", MAPPED_MEMBER(ImClient, formattedProtocol)),
  };
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

}  // namespace people
