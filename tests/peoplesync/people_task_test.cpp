// The contacts step of a store over the people migration task: local stores,
// the run's status objects and per-user database, and the fake cloud's
// people API on 127.0.0.1, with scripted refusals.
#include <string>

#include "calsync/sync_host_fixture.h"
#include "fakes/cloud/fake_cloud_people.h"
#include "migration/base_migration_task.h"
#include "migration/mapi_migration/contacts/people_migration_step.h"
#include "migration/mapi_user_steps.h"
#include "migration/migration_common.h"
#include "platform/registry.h"
#include "sync/people/people_migration_task.h"
#include "vorlix/vdata_login.h"
#include "vorlix/product_registry_key.h"
#include "vorlix/service_url.h"

namespace synchost {
namespace {

// The user's own task, where the contacts step hangs its worker.
class UserTask : public BaseMigrationTask {
 public:
  HRESULT GetMigrationConfig(MigrationConfig** config) override {
    if (config != nullptr) *config = nullptr;
    return E_NOTIMPL;
  }
  HRESULT DoWork() override { return S_OK; }
};

std::string Contact(const std::string& display_name) {
  return MessageDoc(TextProp("0x3001001F", display_name) + "," + ClassProp("IPM.Contact"));
}

class PeopleTaskTest : public SyncHostTest {
 protected:
  void SetUp() override {
    SyncHostTest::SetUp();
    people_.AddUser(Address(1));
    SetOtherString(kPeopleApiBaseUrlValueName, cloud_.BaseUrl());
    task_ = RefPtr<UserTask>(new UserTask());
    ASSERT_EQ(S_OK, task_->Initialize());
  }
  void TearDown() override {
    SetLegacySwitch(false);
    SyncHostTest::TearDown();
  }

  void SetLegacySwitch(bool on) {
    RegistryKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegistryKey::Create(RegistryRoot::kCurrentUser, kContactsSyncRegistryKey, &key));
    if (on) {
      ASSERT_EQ(ERROR_SUCCESS, key.SetDword(u"UseLegacyContactsAPI", 1));
    } else {
      (void)key.DeleteValue(u"UseLegacyContactsAPI");
    }
  }

  // One run of the contacts step over the store with a fresh login.
  HRESULT RunStep(IMsgStore* store) {
    RefPtr<VorlixLogin> login;
    HRESULT hr = MigrationCommon::CreateVorlixLogin(address().c_str(), config_.get(), login.Receive());
    if (FAILED(hr)) return hr;
    RefPtr<NamedPropCache> cache;
    hr = NamedPropCache::CreateInstance(store, cache.Receive());
    if (FAILED(hr)) return hr;
    MapiUserContext context;
    context.source_user = kUploadUser;
    const std::u16string destination = address();
    context.destination = destination.c_str();
    context.store = store;
    context.migration_guid = kThisRun;
    context.login = login.get();
    context.config = config_.get();
    context.store_status = store_status_;
    context.user_db = user_db_.get();
    context.task = task_.get();
    context.notifier = notifier_.get();
    context.named_props = cache.get();
    return RunMapiContactsStep(context);
  }

  size_t Posts() const {
    size_t count = 0;
    for (const fake_cloud::Request& request : cloud_.Requests()) {
      if (request.path.rfind("/v1/", 0) == 0 && (request.verb == "POST" || request.verb == "PATCH")) ++count;
    }
    return count;
  }

  fake_cloud::PeopleService people_{&cloud_};
  RefPtr<UserTask> task_;
};

TEST_F(PeopleTaskTest, ContactsAreCreatedOnceAndARerunSendsNothing) {
  RefPtr<IMsgStore> store = ImportStore(
      "people", MailboxDoc("Mailbox", FolderDoc("People", "IPF.Contact", Contact("Ann Able") + "," +
                                                                            Contact("Bob Baker"))));
  ASSERT_TRUE(store);
  ASSERT_EQ(S_OK, RunStep(store.get()));
  const std::vector<std::string> bodies = people_.ContactBodies(Address(1));
  ASSERT_EQ(2u, bodies.size());
  // A contact named only by its display name goes as an unstructured name.
  EXPECT_NE(std::string::npos, bodies[0].find("\"unstructuredName\""));
  EXPECT_NE(std::string::npos, bodies[0].find("Ann Able"));
  EXPECT_EQ(0, UserDb("SELECT count(*) FROM Messages WHERE ErrorCode LIKE '0x8%'"));

  cloud_.ClearRequests();
  ASSERT_EQ(S_OK, RunStep(store.get()));
  EXPECT_EQ(0u, Posts());
  EXPECT_EQ(2u, people_.ContactBodies(Address(1)).size());
}

TEST_F(PeopleTaskTest, RefusedCreateIsRecordedUnstampedAndCreatedByTheNextRun) {
  RefPtr<IMsgStore> store = ImportStore(
      "refused", MailboxDoc("Mailbox", FolderDoc("People", "IPF.Contact", Contact("Ann Able") + "," +
                                                                             Contact("Bob Baker"))));
  ASSERT_TRUE(store);
  cloud_.Script("POST", "/v1/people:createContact",
                fake_cloud::Response::Status(400, "{\"error\": {\"code\": 400, \"message\": \"bad\"}}"));
  (void)RunStep(store.get());
  EXPECT_EQ(1u, people_.ContactBodies(Address(1)).size());
  EXPECT_NE(std::string::npos, UserDbText("SELECT group_concat(ErrorCode, ',') FROM Messages").find("0x80041197"));
  EXPECT_NE(std::string::npos,
            UserDbText("SELECT group_concat(CAST(Response AS TEXT), ',') FROM FailedMessages").find(
                "VDSTATUS_BAD_REQUEST"));

  cloud_.ClearRequests();
  ASSERT_EQ(S_OK, RunStep(store.get()));
  // Only the refused contact goes again.
  EXPECT_EQ(1u, Posts());
  EXPECT_EQ(2u, people_.ContactBodies(Address(1)).size());
}

TEST_F(PeopleTaskTest, DroppedConnectionRetriesThePassWithoutCreatingTwice) {
  RefPtr<IMsgStore> store = ImportStore(
      "dropped", MailboxDoc("Mailbox", FolderDoc("People", "IPF.Contact", Contact("Ann Able") + "," +
                                                                             Contact("Bob Baker"))));
  ASSERT_TRUE(store);
  fake_cloud::Response dropped;
  dropped.close_without_answer = true;
  cloud_.Script("POST", "/v1/people:createContact", dropped);
  // The network error ends the pass; the step runs it again.
  EXPECT_EQ(S_OK, RunStep(store.get()));
  EXPECT_EQ(3u, Posts());
  EXPECT_EQ(2u, people_.ContactBodies(Address(1)).size());
  EXPECT_GE(Traced("Re-trying Contacts Migration 2 times"), 1u);
}

TEST_F(PeopleTaskTest, OlderContactsFeedSwitchFailsTheStepWithoutSending) {
  RefPtr<IMsgStore> store =
      ImportStore("legacy", MailboxDoc("Mailbox", FolderDoc("People", "IPF.Contact", Contact("Ann Able"))));
  ASSERT_TRUE(store);
  SetLegacySwitch(true);
  EXPECT_EQ(E_NOTIMPL, RunStep(store.get()));
  EXPECT_EQ(0u, Posts());
  EXPECT_GE(Traced("older contacts feed"), 1u);
}

TEST_F(PeopleTaskTest, NullInputsAreRefusedAndNothingIsSent) {
  PeopleMigrationTask* task = nullptr;
  EXPECT_EQ(E_INVALIDARG, PeopleMigrationTask::CreateInstance(nullptr, nullptr, nullptr, nullptr, nullptr, u"u",
                                                              nullptr, &task));
  EXPECT_EQ(nullptr, task);
  EXPECT_EQ(E_INVALIDARG, MigrationCommon::MigratePeople(nullptr, 1, nullptr));
  EXPECT_EQ(0u, Posts());
}

}  // namespace
}  // namespace synchost
