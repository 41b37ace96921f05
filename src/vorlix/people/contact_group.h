// A contact group of the people service: the body of a new group (name and
// member count only) and the group read from a reply.
#pragma once

#include "utilities/string_property.h"
#include "vorlix/people/contact_group_metadata.h"
#include "vorlix/people/group_client_data.h"
#include "vorlix/people/group_type.h"

namespace people {

struct ContactGroup {
  CountedStringW resourceName;
  CountedStringW etag;
  OwnedPtr<ContactGroupMetadata> metadata;
  OwnedPtr<GroupType> groupType;
  CountedStringW name;
  CountedStringW formattedName;
  OwnedPtrArray<StringProperty> memberResourceNames;
  int32_t memberCount = 0;
  OwnedPtrArray<GroupClientData> clientData;

  // A group with a copy of the name and nothing else; E_INVALIDARG for a
  // null or empty name.
  static HRESULT CreateInstance(const char16_t* name, ContactGroup** out);
  // The list check over "clientData" only: the metadata and the group type
  // stay as received.
  HRESULT ParseAll();
  static const JsonParsingTable* JsonMemberTable();
};

}  // namespace people
