// The people migration's tests: a store bound through the message-store
// library, contact items built from property lists, and persons shown as
// their JSON.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "mapiprops/mapiprops_support.h"
#include "mapi_utilities/mapi_defines.h"
#include "mapi_utilities/sync/sync_named_props.h"
#include "vorlix/people/person.h"

namespace peoplesync {

// One property of a test contact: text, number, flag, short number, a UTC
// time as "YYYY-MM-DDTHH:MM:SSZ", or texts.
struct Prop {
  ULONG tag;
  std::variant<std::u16string, LONG, bool, short, std::string, std::vector<std::u16string>> value;
};

// A message-store test with the contact tags of its store.
class ContactStoreTest : public mapiprops::BoundTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A saved contact ("IPM.Contact") with the properties in the folder.
  RefPtr<IMessage> NewContact(IMAPIFolder* folder, const std::vector<Prop>& props);
  // Opens the store's named-property cache and tag tables.
  void LoadTags(IMsgStore* store);

  RefPtr<IMsgStore> store_;
  RefPtr<IMAPIFolder> folder_;
  RefPtr<NamedPropCache> cache_;
  RefPtr<ContactNamedPropTags> tags_;
};

// The PR_ENTRYID of every row of a contents or hierarchy table, in order.
std::vector<std::string> EntryIds(IMAPITable* table);
// Writes the properties onto the object (no save).
void SetProps(IMAPIProp* object, const std::vector<Prop>& props);
// FILETIME of "YYYY-MM-DDTHH:MM:SSZ".
FILETIME UtcTime(const std::string& text);
// The person's JSON, without whitespace outside strings; "" on failure.
std::string PersonJson(const people::Person& person);

}  // namespace peoplesync
