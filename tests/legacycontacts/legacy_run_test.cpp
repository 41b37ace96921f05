// PST users' contacts in a whole console run over the older contacts feed:
// the Exchange/PST source, its e-mail step and the contacts step as the
// program registers them, with the settings switch that selects the feed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/migration_cloud.h"
#include "fakes/cloud/fake_cloud_contacts_feed.h"
#include "fakes/cloud/fake_cloud_people.h"
#include "legacycontacts/contact_test_support.h"
#include "mapi_utilities/folder_iterators.h"
#include "mapi_utilities/message_iterators.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "sync/contacts/migration/contact_item_count.h"
#include "sync/contacts/migration/people_migration_step.h"
#include "mivexsource/mivex_run_fixture.h"
#include "mivexsource/pst_item_snapshot.h"
#include "platform/registry.h"
#include "support/bound_pst.h"
#include "vorlix/transport/product_registry_key.h"

namespace exchange_test {
namespace {

// Runs the whole console migration against one fake cloud that hosts both a contacts feed and a
// people service, then checks which of the two got the contacts. SetUp points both base URLs at
// that same server, so the request path tells the routes apart. A test copies its PST files, adds
// the user to both services and sets the switch before it starts the run. The switch lives in the
// current user's registry rather than in a fixture member, which is why TearDown has to remove it.
class LegacyRunTest : public MivexRunTest {
 protected:
  void SetUp() override {
    MivexRunTest::SetUp();
    ASSERT_TRUE(SetOtherSetting(kPeopleApiBaseUrlValueName, cloud_.BaseUrl()));
    ASSERT_TRUE(SetOtherSetting(kContactsFeedBaseUrlValueName, cloud_.BaseUrl()));
    RegisterContactCount();
    RegisterPeopleMigrationStep();
    FLAGS_enable_contact_migration = true;
  }
  void TearDown() override {
    // Minus one deletes the value, so one test's choice does not carry over into the next.
    SetSwitch(-1);
    MivexRunTest::TearDown();
  }

  // The feed switch: the value, or none when negative.
  void SetSwitch(int value) {
    RegistryKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegistryKey::Create(RegistryRoot::kCurrentUser, kContactsSyncRegistryKey, &key));
    // Zero is stored as a real value, which is a different case from an absent one. The result of
    // the delete is dropped because the value may already be gone, as after a test that ended with
    // the switch absent.
    if (value >= 0) {
      ASSERT_EQ(ERROR_SUCCESS, key.SetDword(u"UseLegacyContactsAPI", static_cast<uint32_t>(value)));
    } else {
      (void)key.DeleteValue(u"UseLegacyContactsAPI");
    }
  }

  size_t Requests(const std::string& prefix, bool writes_only) const {
    size_t count = 0;
    for (const fake_cloud::Request& request : cloud_.Requests()) {
      // rfind with position 0 can match only at the start, so this is a prefix test: "/feeds/"
      // matches "/feeds/photos/media/x" but not "/x/feeds/".
      if (request.path.rfind(prefix, 0) != 0) continue;
      if (!writes_only || request.verb == "POST" || request.verb == "PUT" || request.verb == "PATCH") ++count;
    }
    return count;
  }

  // Both services are given the address of the inherited cloud_, which is built before them and
  // destroyed after them.
  fake_cloud::PeopleService people_{&cloud_};
  fake_cloud::ContactsFeedService feed_{&cloud_};
};

// The first contact of the PST's Contacts folder gets a picture; its
// display name is the answer.
std::string GivePicture(const std::string& path, const std::string& bytes) {
  RefPtr<IMsgStore> store = OpenBoundPst(path);
  RefPtr<IMAPIFolder> root;
  RefPtr<IFolderIterator> folders;
  if (!store || FAILED(GetIPMRootFolder(store.get(), root.Receive())) ||
      FAILED(CreateFilteredFoldersRecursiveIterator(root.get(), false, nullptr, folders.Receive()))) {
    // A fatal assertion cannot be used in a function that returns a value, so failures are added
    // by hand and the empty string tells the caller to stop.
    ADD_FAILURE() << "no folders in " << path;
    return std::string();
  }
  bool has_current = false;
  while (SUCCEEDED(folders->MoveNext(&has_current)) && has_current) {
    RefPtr<IMAPIFolder> folder;
    CoTaskMemStringW name;
    // A folder that cannot be read or has no name is passed over like one with another name; the
    // walk goes on.
    if (FAILED(folders->GetCurrent(folder.Receive())) ||
        FAILED(GetPropertyString(folder.get(), PR_DISPLAY_NAME_W, name.Receive())) || name.IsNull() ||
        Utf16ToUtf8(name.get()) != "Contacts") {
      continue;
    }
    RefPtr<IMessageIterator> items;
    bool has_item = false;
    RefPtr<IMessage> item;
    // The first folder named "Contacts" decides. If it is empty or unreadable the search ends in
    // the failure below and no later folder of that name is tried.
    if (FAILED(CreateFolderMessageIterator(folder.get(), nullptr, nullptr, items.Receive())) ||
        FAILED(items->MoveNext(&has_item)) || !has_item || FAILED(items->GetCurrent(false, item.Receive()))) {
      break;
    }
    AddContactPicture(store.get(), item.get(), bytes);
    CoTaskMemStringW display;
    EXPECT_EQ(S_OK, GetPropertyString(item.get(), PR_DISPLAY_NAME_W, display.Receive()));
    return display.IsNull() ? std::string() : Utf16ToUtf8(display.get());
  }
  ADD_FAILURE() << "no contact in " << path;
  return std::string();
}

TEST_F(LegacyRunTest, SwitchSendsEveryContactOnceToTheFeedAndARerunWritesNothing) {
  const std::string contacts = CopyPst("sample-contacts.pst", "alice/contacts.pst");
  const std::string lists = CopyPst("dist-list.pst", "alice/lists.pst");
  const std::string picture = Picture(3000);
  const std::string pictured = GivePicture(contacts, picture);
  // Searching for an empty name would succeed in whatever entry is looked at, so the name check
  // further down needs a real one.
  ASSERT_FALSE(pictured.empty());
  // Taken after the picture was added; otherwise the picture itself would show up as a change made
  // by the migration.
  const StoreItems contacts_before = ItemsOf(contacts);
  const StoreItems lists_before = ItemsOf(lists);
  ASSERT_FALSE(contacts_before.empty());
  Users(u"alice");
  feed_.AddUser(Address("alice"));
  people_.AddUser(Address("alice"));
  SetSwitch(1);
  ASSERT_TRUE(MigrationMain::RunConsoleMigration());

  const std::vector<std::string> ids = feed_.EntryIds(Address("alice"));
  // Six contacts come from contacts.pst and one from lists.pst, the same split the last two checks
  // of this test use.
  EXPECT_EQ(7u, ids.size());
  // Each entry in the user's default group and in no other.
  const std::string group = cloud_.BaseUrl() + "/feeds/groups/alice%40" + kDomain + "/base/6";
  size_t with_picture = 0;
  for (const std::string& id : ids) {
    const std::string received = feed_.ReceivedXml(Address("alice"), id);
    EXPECT_EQ(std::vector<std::string>{group}, Memberships(received)) << received;
    if (feed_.Photo(Address("alice"), id).empty()) continue;
    // Entries without a photo skip the checks below, so the count is what proves that they ran for
    // exactly one entry.
    ++with_picture;
    EXPECT_EQ(picture, feed_.Photo(Address("alice"), id));
    EXPECT_NE(std::string::npos, received.find(pictured)) << received;
    size_t puts = 0;
    for (const fake_cloud::Request& request : cloud_.Requests()) {
      // The comparison adds 0 or 1. The full path with the entry's id must match, so a photo sent
      // twice or to another entry is noticed.
      puts += request.verb == "PUT" && request.path == "/feeds/photos/media/alice%40" + std::string(kDomain) + "/" + id;
    }
    EXPECT_EQ(1u, puts);
  }
  EXPECT_EQ(1u, with_picture);
  EXPECT_EQ(0u, Requests("/v1/", false));
  EXPECT_EQ(5, UserRow("alice", "MigrationStatus"));
  EXPECT_NE(std::string::npos, ContactState().find("Success")) << ContactState();

  cloud_.ClearRequests();
  ASSERT_TRUE(MigrationMain::RunConsoleMigration());
  // Reads are still allowed on the second run; just POST, PUT and PATCH must be absent.
  EXPECT_EQ(0u, Requests("/feeds/", true));
  EXPECT_EQ(7u, feed_.EntryIds(Address("alice")).size());

  // The PST items carry no written property but the migration mark; the
  // seven migrated contacts carry it.
  ExpectOnlyMigratedToWritten(contacts, contacts_before, 6);
  ExpectOnlyMigratedToWritten(lists, lists_before, 1);
}

// The switch at 0 or absent: the people path, nothing to the feed.
TEST_F(LegacyRunTest, SwitchAtZeroOrAbsentTakesThePeoplePath) {
  // Each value gets its own user, so contacts moved in the first round cannot satisfy the checks
  // of the second.
  for (const int value : {0, -1}) {
    const std::string user = value == 0 ? "dave" : "erin";
    SCOPED_TRACE(user);
    CopyPst("sample-contacts.pst", user + "/contacts.pst");
    Users(Utf8ToUtf16(user));
    feed_.AddUser(Address(user));
    people_.AddUser(Address(user));
    SetSwitch(value);
    cloud_.ClearRequests();
    ASSERT_TRUE(MigrationMain::RunConsoleMigration());
    EXPECT_TRUE(feed_.EntryIds(Address(user)).empty());
    EXPECT_FALSE(people_.ContactBodies(Address(user)).empty());
    // Reads count here too: on this path the feed must not even be queried.
    EXPECT_EQ(0u, Requests("/feeds/", false));
  }
}

}  // namespace
}  // namespace exchange_test
