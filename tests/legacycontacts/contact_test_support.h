// Contact test helpers: a picture (bytes that differ from their neighbours,
// and the attachment and flag that make them an Outlook contact's picture)
// and the group memberships of a feed entry's document.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mapi/objects/mapi_interfaces.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_defines.h"
#include "mapi_utilities/mapi_helpers.h"
#include "sync/contacts/contact_prop_tags.h"
#include "mapi_utilities/sync/sync_named_props.h"
#include "utilities/core/holders.h"

// A picture whose every byte differs from its neighbours.
inline std::string Picture(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return bytes;
}

// A saved attachment of the bytes, marked as the contact's photo or not.
inline RefPtr<IAttach> AddPhotoAttachment(IMessage* item, const std::string& bytes, bool photo) {
  RefPtr<IAttach> attach;
  ULONG number = 0;
  EXPECT_EQ(S_OK, item->CreateAttach(nullptr, 0, &number, attach.Receive()));
  if (!attach) return attach;
  SPropValue values[3]{};
  values[0].ulPropTag = PR_ATTACH_METHOD;
  values[0].Value.l = 1;
  values[1].ulPropTag = PR_ATTACH_DATA_BIN;
  values[1].Value.bin.cb = static_cast<ULONG>(bytes.size());
  values[1].Value.bin.lpb = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  values[2].ulPropTag = contact_tags::PR_ATTACHMENT_CONTACTPHOTO;
  values[2].Value.b = photo ? 1 : 0;
  EXPECT_EQ(S_OK, attach->SetProps(3, values, nullptr));
  EXPECT_EQ(S_OK, attach->SaveChanges(KEEP_OPEN_READWRITE));
  return attach;
}

// Gives the contact a picture attachment and the has-picture flag.
inline void AddContactPicture(IMsgStore* store, IMessage* item, const std::string& bytes) {
  RefPtr<NamedPropCache> cache;
  ASSERT_EQ(S_OK, NamedPropCache::CreateInstance(store, cache.Receive()));
  RefPtr<ContactNamedPropTags> tags;
  ASSERT_EQ(S_OK, cache->GetContactNamedPropTags(tags.Receive()));
  ASSERT_TRUE(AddPhotoAttachment(item, bytes, true));
  SPropValue flag{};
  flag.ulPropTag = tags->PR_CONTACT_HAS_PICTURE;
  flag.Value.b = 1;
  ASSERT_EQ(S_OK, item->SetProps(1, &flag, nullptr));
  ASSERT_EQ(S_OK, item->SaveChanges(KEEP_OPEN_READWRITE));
}

// The hrefs of an entry document's group memberships, in order.
inline std::vector<std::string> Memberships(const std::string& xml) {
  std::vector<std::string> hrefs;
  for (size_t at = xml.find("groupMembershipInfo"); at != std::string::npos;
       at = xml.find("groupMembershipInfo", at + 1)) {
    const size_t href = xml.find("href=", at);
    if (href == std::string::npos) break;
    const char quote = xml[href + 5];
    const size_t end = xml.find(quote, href + 6);
    hrefs.push_back(xml.substr(href + 6, end - href - 6));
    at = end;
  }
  return hrefs;
}
