/*
 * Builds a named contact group and ties the group's fields, including its member names and client
 * data, to their JSON names. A new group carries only its name, with the member count at its
 * default of 0.
 */
#include "vorlix/people/contact_group.h"

#include "vorlix/people/people_record.h"

namespace people {

HRESULT ContactGroup::CreateInstance(const char16_t* name, ContactGroup** out) {
  // Clearing the result before the name check means a caller who passes an empty name gets a null
  // pointer along with E_INVALIDARG, not a stale one.
  if (out != nullptr) *out = nullptr;
  if (name == nullptr || name[0] == u'\0') return E_INVALIDARG;
  return CreateRecordWithTexts<ContactGroup>(out, {{&ContactGroup::name, name}});
}

// Unlike the single-child records, this one hands a whole list to the helper, by address.
HRESULT ContactGroup::ParseAll() { return ParseList(&clientData); }

const JsonParsingTable* ContactGroup::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringNode("resourceName", MAPPED_MEMBER(ContactGroup, resourceName)),
      JsonStringNode("etag", MAPPED_MEMBER(ContactGroup, etag)),
      JsonObjectNode("metadata", MAPPED_MEMBER(ContactGroup, metadata)),
      JsonStringObjectNode("groupType", MAPPED_MEMBER(ContactGroup, groupType)),
      JsonStringNode("name", MAPPED_MEMBER(ContactGroup, name)),
      JsonStringNode("formattedName", MAPPED_MEMBER(ContactGroup, formattedName)),
      JsonStringArrayNode("memberResourceNames", MAPPED_MEMBER(ContactGroup, memberResourceNames)),
      JsonInt32Node("memberCount", MAPPED_MEMBER(ContactGroup, memberCount)),
      JsonObjectArrayNode("clientData", MAPPED_MEMBER(ContactGroup, clientData)),
  };
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

}  // namespace people
