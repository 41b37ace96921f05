// The contacts of PST users in a whole console run: the Exchange/PST source,
// its e-mail step and the contacts step as the program registers them, the
// fake cloud's people API on 127.0.0.1.
#include <gtest/gtest.h>

#include "engine/migration_cloud.h"
#include "fakes/cloud/fake_cloud_people.h"
#include "sync/contacts/migration/contact_item_count.h"
#include "sync/contacts/migration/people_migration_step.h"
#include "mivexsource/mivex_run_fixture.h"
#include "mivexsource/pst_item_snapshot.h"

namespace exchange_test {
namespace {

class PeopleRunTest : public MivexRunTest {
 protected:
  void SetUp() override {
    MivexRunTest::SetUp();
    ASSERT_TRUE(SetOtherSetting(kPeopleApiBaseUrlValueName, cloud_.BaseUrl()));
    RegisterContactCount();
    RegisterPeopleMigrationStep();
    FLAGS_enable_contact_migration = true;
  }

  size_t Writes() const {
    size_t count = 0;
    for (const fake_cloud::Request& request : cloud_.Requests()) {
      if (request.path.rfind("/v1/", 0) == 0 && (request.verb == "POST" || request.verb == "PATCH")) ++count;
    }
    return count;
  }

  fake_cloud::PeopleService people_{&cloud_};
};

TEST_F(PeopleRunTest, PstUserContactsGoUpOnceAndARerunWritesNothing) {
  Users(u"carol");
  people_.AddUser(Address("carol"));
  const std::string contacts = CopyPst("sample-contacts.pst", "carol/contacts.pst");
  const std::string lists = CopyPst("dist-list.pst", "carol/lists.pst");
  const StoreItems contacts_before = ItemsOf(contacts);
  const StoreItems lists_before = ItemsOf(lists);
  ASSERT_FALSE(contacts_before.empty());
  ASSERT_TRUE(MigrationMain::RunConsoleMigration());

  EXPECT_EQ(7u, people_.ContactBodies(Address("carol")).size());
  EXPECT_TRUE(people_.Groups(Address("carol")).empty());
  EXPECT_EQ(5, UserRow("carol", "MigrationStatus"));
  EXPECT_NE(std::string::npos, ContactState().find("Success")) << ContactState();

  cloud_.ClearRequests();
  ASSERT_TRUE(MigrationMain::RunConsoleMigration());
  EXPECT_EQ(0u, Writes());
  EXPECT_EQ(7u, people_.ContactBodies(Address("carol")).size());

  // The PST items carry no written property but the migration mark; the
  // seven migrated contacts carry it.
  ExpectOnlyMigratedToWritten(contacts, contacts_before, 6);
  ExpectOnlyMigratedToWritten(lists, lists_before, 1);
}

}  // namespace
}  // namespace exchange_test
