/*
 * Builds the body that creates a contact group, nesting a new group inside a new request.
 */
#include "vorlix/people/contact_groups_request.h"

#include "vorlix/people/people_record.h"

namespace people {

HRESULT ContactGroupsRequest::CreateInstance(const char16_t* name, ContactGroupsRequest** out) {
  // Cleared first because the name check can return before NewRecord sees out.
  if (out != nullptr) *out = nullptr;
  if (name == nullptr || name[0] == u'\0') return E_INVALIDARG;
  OwnedPtr<ContactGroupsRequest> created;
  HRESULT hr = NewRecord(out, &created);
  ContactGroup* group = nullptr;
  if (SUCCEEDED(hr)) hr = ContactGroup::CreateInstance(name, &group);
  // One test covers both steps: the group is tried only once the request exists, and a failed
  // group releases the request through its holder.
  if (FAILED(hr)) return hr;
  created->contactGroup.Reset(group);
  *out = created.Detach();
  return S_OK;
}

const JsonParsingTable* ContactGroupsRequest::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonObjectNode("contactGroup", MAPPED_MEMBER(ContactGroupsRequest, contactGroup)),
      JsonStringNode("readGroupFields", MAPPED_MEMBER(ContactGroupsRequest, readGroupFields)),
  };
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

}  // namespace people
