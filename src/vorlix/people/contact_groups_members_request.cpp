/*
 * Builds the body that changes a contact group's members: create the request, append resource
 * names one by one, then let the JSON table describe both lists.
 */
#include "vorlix/people/contact_groups_members_request.h"

#include "vorlix/people/people_record.h"

namespace people {

HRESULT ContactGroupsMembersRequest::CreateInstance(ContactGroupsMembersRequest** out) {
  OwnedPtr<ContactGroupsMembersRequest> created;
  const HRESULT hr = NewRecord(out, &created);
  // Detach hands ownership to the caller; on failure nothing is handed over through this line.
  if (SUCCEEDED(hr)) *out = created.Detach();
  return hr;
}

HRESULT ContactGroupsMembersRequest::ResourceNamesToAdd(const char16_t* resource_name) {
  // An empty name is refused before anything is allocated, so the list stays as it was.
  if (resource_name == nullptr || resource_name[0] == u'\0') return E_INVALIDARG;
  StringProperty* element = nullptr;
  const HRESULT hr = StringProperty::CreateInstance(resource_name, &element);
  if (FAILED(hr)) return hr;
  // Held before Append so that the element is released if the list does not take it.
  OwnedPtr<StringProperty> holder(element);
  return resourceNamesToAdd.Append(holder);
}

const JsonParsingTable* ContactGroupsMembersRequest::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringArrayNode("resourceNamesToAdd", MAPPED_MEMBER(ContactGroupsMembersRequest, resourceNamesToAdd)),
      JsonStringArrayNode("resourceNamesToRemove", MAPPED_MEMBER(ContactGroupsMembersRequest, resourceNamesToRemove)),
  };
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

}  // namespace people
