// PST users' contacts in a whole console run over the older contacts feed:
// the Exchange/PST source, its e-mail step and the contacts step as the
// program registers them, with the settings switch that selects the feed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/migration_cloud.h"
#include "fakes/cloud/fake_cloud_contacts_feed.h"
#include "fakes/cloud/fake_cloud_people.h"
#include "migration/mapi_migration/contacts/contact_item_count.h"
#include "migration/mapi_migration/contacts/people_migration_step.h"
#include "mivexsource/mivex_run_fixture.h"
#include "platform/registry.h"
#include "vorlix/product_registry_key.h"

namespace exchange_test {
namespace {

namespace fs = std::filesystem;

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
    SetSwitch(-1);
    MivexRunTest::TearDown();
  }

  // The feed switch: the value, or none when negative.
  void SetSwitch(int value) {
    RegistryKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegistryKey::Create(RegistryRoot::kCurrentUser, kContactsSyncRegistryKey, &key));
    if (value >= 0) {
      ASSERT_EQ(ERROR_SUCCESS, key.SetDword(u"UseLegacyContactsAPI", static_cast<uint32_t>(value)));
    } else {
      (void)key.DeleteValue(u"UseLegacyContactsAPI");
    }
  }

  std::string ContactState() const {
    std::string states;
    for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path());
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const size_t at = text.find("<ContactMigrationStatus");
      if (at != std::string::npos) states += text.substr(at, 200);
    }
    return states;
  }

  size_t Requests(const std::string& prefix, bool writes_only) const {
    size_t count = 0;
    for (const fake_cloud::Request& request : cloud_.Requests()) {
      if (request.path.rfind(prefix, 0) != 0) continue;
      if (!writes_only || request.verb == "POST" || request.verb == "PUT" || request.verb == "PATCH") ++count;
    }
    return count;
  }

  fake_cloud::PeopleService people_{&cloud_};
  fake_cloud::ContactsFeedService feed_{&cloud_};
};

TEST_F(LegacyRunTest, SwitchSendsEveryContactOnceToTheFeedAndARerunWritesNothing) {
  CopyPst("sample-contacts.pst", "carol/contacts.pst");
  CopyPst("dist-list.pst", "carol/lists.pst");
  Users(u"carol");
  feed_.AddUser(Address("carol"));
  people_.AddUser(Address("carol"));
  SetSwitch(1);
  ASSERT_TRUE(MigrationMain::RunConsoleMigration());

  const std::vector<std::string> ids = feed_.EntryIds(Address("carol"));
  EXPECT_EQ(7u, ids.size());
  const std::string group = feed_.SystemGroupHref(Address("carol"));
  for (const std::string& id : ids) {
    const std::string received = feed_.ReceivedXml(Address("carol"), id);
    EXPECT_NE(std::string::npos, received.find(group)) << received;
    EXPECT_EQ(std::string::npos, received.find("groupMembershipInfo", received.find("groupMembershipInfo") + 1))
        << "one membership only: " << received;
  }
  EXPECT_EQ(0u, Requests("/v1/", false));
  EXPECT_EQ(5, UserRow("carol", "MigrationStatus"));
  EXPECT_NE(std::string::npos, ContactState().find("Success")) << ContactState();

  cloud_.ClearRequests();
  ASSERT_TRUE(MigrationMain::RunConsoleMigration());
  EXPECT_EQ(0u, Requests("/feeds/", true));
  EXPECT_EQ(7u, feed_.EntryIds(Address("carol")).size());
}

TEST_F(LegacyRunTest, SwitchAtZeroTakesThePeoplePath) {
  CopyPst("sample-contacts.pst", "dave/contacts.pst");
  Users(u"dave");
  feed_.AddUser(Address("dave"));
  people_.AddUser(Address("dave"));
  SetSwitch(0);
  ASSERT_TRUE(MigrationMain::RunConsoleMigration());
  EXPECT_TRUE(feed_.EntryIds(Address("dave")).empty());
  EXPECT_FALSE(people_.ContactBodies(Address("dave")).empty());
  EXPECT_EQ(0u, Requests("/feeds/", false));
}

}  // namespace
}  // namespace exchange_test
