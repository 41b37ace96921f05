// The contacts step of a store over the people migration task: local stores,
// the run's status objects and per-user database, and the fake cloud's
// people API on 127.0.0.1, with scripted refusals.
#include <filesystem>
#include <unordered_set>
#include <memory>
#include <string>

#include "calsync/sync_host_fixture.h"
#include "mapi_utilities/address_book_provider/ab_helpers.h"
#include "fakes/cloud/fake_cloud_contacts_feed.h"
#include "fakes/cloud/fake_cloud_people.h"
#include "legacycontacts/contact_test_support.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/module_loader.h"
#include "sync/contacts/contact_prop_tags.h"
#include "migration_db/error_code_text.h"
#include "migration_db/migration_user_db_i.h"
#include "migration/engine/base_migration_task.h"
#include "sync/contacts/migration/people_migration_step.h"
#include "migration/engine/mapi_user_steps.h"
#include "migration/engine/migration_common.h"
#include "platform/registry.h"
#include "platform/service_results.h"
#include "support/bound_pst.h"
#include "sync/people/people_migration_task.h"
#include "vorlix/transport/vdata_login.h"
#include "vorlix/transport/product_registry_key.h"
#include "vorlix/transport/service_url.h"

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

// The user's database of a run that is killed as it records its first
// upload: that write and every later one fail, so that the database keeps
// what it held at the kill and nothing that needs a record goes on.
class KilledUserDb : public IMigrationUserDb {
 public:
  explicit KilledUserDb(IMigrationUserDb* db) { db_.Assign(db); }
  bool killed() const { return killed_; }

  HRESULT AddAndGetFolderId(UserDbFolderRecord* folder, bool* found, int32_t* id) override {
    return killed_ ? E_FAIL : db_->AddAndGetFolderId(folder, found, id);
  }
  HRESULT GetFolderId(const char16_t* name, bool* found, int32_t* id) override {
    return killed_ ? E_FAIL : db_->GetFolderId(name, found, id);
  }
  HRESULT AddMessage(UserDbMessageRecord* message) override { return killed_ ? E_FAIL : db_->AddMessage(message); }
  HRESULT GetMessageRunId(int32_t migration_id, int32_t folder_id, BinaryValue* key, bool* found,
                          int32_t* id) override {
    return killed_ ? E_FAIL : db_->GetMessageRunId(migration_id, folder_id, key, found, id);
  }
  HRESULT AddAndGetMessageRunId(UserDbMessageRecord* message, bool* found, int32_t* id) override {
    return killed_ ? E_FAIL : db_->AddAndGetMessageRunId(message, found, id);
  }
  HRESULT IsMessageMigrated(int32_t folder_id, const BinaryValue& key, bool* migrated) override {
    return killed_ ? E_FAIL : db_->IsMessageMigrated(folder_id, key, migrated);
  }
  HRESULT GetMigratedMessageKeys(int32_t folder_id, std::unordered_set<std::string>* keys) override {
    return killed_ ? E_FAIL : db_->GetMigratedMessageKeys(folder_id, keys);
  }
  HRESULT AddFailedMessage(UserDbFailedMessageRecord* failure) override {
    return killed_ ? E_FAIL : db_->AddFailedMessage(failure);
  }
  HRESULT AddFailedEmailMessage(UserDbFailedEmailRecord* failure) override {
    return killed_ ? E_FAIL : db_->AddFailedEmailMessage(failure);
  }
  HRESULT AddFailedCalendarMessage(UserDbFailedCalendarRecord* failure) override {
    return killed_ ? E_FAIL : db_->AddFailedCalendarMessage(failure);
  }
  HRESULT AddFailedContactsMessage(UserDbFailedContactRecord* failure) override {
    return killed_ ? E_FAIL : db_->AddFailedContactsMessage(failure);
  }
  HRESULT SetMigrationStatusForMessage(UserDbMessageRecord* message) override {
    if (message != nullptr && message->migration_status == kItemStatusUploaded) killed_ = true;
    return killed_ ? E_FAIL : db_->SetMigrationStatusForMessage(message);
  }
  HRESULT StartTxn() override { return killed_ ? E_FAIL : db_->StartTxn(); }
  HRESULT CommitTxn() override { return killed_ ? E_FAIL : db_->CommitTxn(); }
  HRESULT RollbackTxn() override { return killed_ ? E_FAIL : db_->RollbackTxn(); }

 private:
  RefPtr<IMigrationUserDb> db_;
  bool killed_ = false;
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
    SetContactGroupUploadForTesting(false);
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
  HRESULT RunStep(IMsgStore* store, IMigrationUserDb* user_db = nullptr) {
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
    context.user_db = user_db != nullptr ? user_db : user_db_.get();
    context.task = task_.get();
    context.notifier = notifier_.get();
    context.named_props = cache.get();
    return RunMapiContactsStep(context);
  }

  // A copy of a shared PST fixture in the test's folder, opened writable.
  RefPtr<IMsgStore> OpenPstCopy(const std::string& fixture) {
    const std::string path = folder_.File(fixture);
    std::filesystem::copy_file(std::string(MIVEX_SHARED_FIXTURES) + "/pst/" + fixture, path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return OpenBoundPst(path);
  }

  // A store whose People folder holds Ann Able and Bob Baker.
  RefPtr<IMsgStore> TwoContacts(const std::string& name) {
    return ImportStore(name, MailboxDoc("Mailbox", FolderDoc("People", "IPF.Contact",
                                                             Contact("Ann Able") + "," + Contact("Bob Baker"))));
  }

  // A store of two contacts, each with a picture of its own.
  RefPtr<IMsgStore> TwoContactsWithPictures(const std::string& name) {
    RefPtr<IMsgStore> store = TwoContacts(name);
    if (!store) return store;
    std::vector<RefPtr<IMessage>> items = Messages(FolderNamed(store.get(), "People").get());
    EXPECT_EQ(2u, items.size());
    for (size_t i = 0; i < items.size(); ++i) AddContactPicture(store.get(), items[i].get(), Picture(100 + i));
    return store;
  }

  // The items of the folder that carry this run's stamp.
  size_t Stamped(IMsgStore* store, const std::string& folder) {
    RefPtr<SyncNamedPropTags> tags = Tags(store);
    size_t stamped = 0;
    for (const RefPtr<IMessage>& item : Messages(FolderNamed(store, folder).get())) {
      SPropTagArray one{1, {tags->PR_MIGRATED_TO}};
      ULONG count = 0;
      MAPIBufferPtr values;
      if (SUCCEEDED(item->GetProps(&one, 0, &count, reinterpret_cast<LPSPropValue*>(values.Receive()))) &&
          count == 1 && PROP_TYPE(static_cast<const SPropValue*>(values.get())->ulPropTag) != PT_ERROR) {
        ++stamped;
      }
    }
    return stamped;
  }

  // Adds a saved message of the class and properties to the folder.
  static void AddItem(IMAPIFolder* folder, std::vector<SPropValue> props) {
    RefPtr<IMessage> item;
    ASSERT_EQ(S_OK, folder->CreateMessage(nullptr, 0, item.Receive()));
    ASSERT_EQ(S_OK, item->SetProps(static_cast<ULONG>(props.size()), props.data(), nullptr));
    ASSERT_EQ(S_OK, item->SaveChanges(0));
  }
  // Adds a distribution list of the name whose one member is the address.
  static void AddDistList(IMsgStore* store, IMAPIFolder* folder, const std::u16string& name,
                          const std::u16string& member) {
    MAPINAMEID id{};
    GUID set = kPsetidAddress;
    id.lpguid = &set;
    id.ulKind = MNID_ID;
    id.Kind.lID = 0x8054;
    LPMAPINAMEID names[] = {&id};
    MAPIBufferPtr tags;
    ASSERT_EQ(S_OK, store->GetIDsFromNames(1, names, MAPI_CREATE, reinterpret_cast<LPSPropTagArray*>(tags.Receive())));
    const ULONG members_tag =
        PROP_TAG(PT_MV_BINARY, PROP_ID(static_cast<const SPropTagArray*>(tags.get())->aulPropTag[0]));
    SBinary one_off{};
    ASSERT_EQ(S_OK, CreateOneOffEntryId(member.c_str(), u"SMTP", member.c_str(), &one_off));
    std::unique_ptr<BYTE[]> held(one_off.lpb);
    SPropValue props[3]{};
    props[0].ulPropTag = PR_MESSAGE_CLASS_W;
    props[0].Value.lpszW = const_cast<char16_t*>(u"IPM.DistList");
    props[1].ulPropTag = PR_DISPLAY_NAME_W;
    props[1].Value.lpszW = const_cast<char16_t*>(name.c_str());
    props[2].ulPropTag = members_tag;
    props[2].Value.MVbin.cValues = 1;
    props[2].Value.MVbin.lpbin = &one_off;
    AddItem(folder, {props[0], props[1], props[2]});
  }
  // The resource name of the created person whose body holds the text.
  std::string PersonWith(const std::string& text) const {
    const std::vector<std::string> bodies = people_.ContactBodies(Address(1));
    for (size_t i = 0; i < bodies.size(); ++i) {
      if (bodies[i].find(text) != std::string::npos) return "people/c" + std::to_string(i + 1);
    }
    return "";
  }

  enum class GroupSetup { kFixture, kSecondListOfTheName, kExistingGroup };

  // dist-list.pst with contact group upload switched on: one group "test
  // dist list" whose only member is the person of contact1@rjohnson.id.au.
  void RunGroupUpload(GroupSetup setup) {
    SetContactGroupUploadForTesting(true);
    RefPtr<IMsgStore> store = OpenPstCopy("dist-list.pst");
    ASSERT_TRUE(store);
    std::string existing;
    if (setup == GroupSetup::kSecondListOfTheName) {
      // A second contact, and after the fixture's list another list of its
      // name with only that contact: the first list's members win.
      RefPtr<IMAPIFolder> contacts = FolderNamed(store.get(), "Contacts");
      ASSERT_TRUE(contacts);
      RefPtr<NamedPropCache> cache;
      ASSERT_EQ(S_OK, NamedPropCache::CreateInstance(store.get(), cache.Receive()));
      RefPtr<ContactNamedPropTags> tags;
      ASSERT_EQ(S_OK, cache->GetContactNamedPropTags(tags.Receive()));
      SPropValue props[4]{};
      props[0].ulPropTag = PR_MESSAGE_CLASS_W;
      props[0].Value.lpszW = const_cast<char16_t*>(u"IPM.Contact");
      props[1].ulPropTag = PR_DISPLAY_NAME_W;
      props[1].Value.lpszW = const_cast<char16_t*>(u"Zed Zero");
      props[2].ulPropTag = tags->PR_CONTACT_EMAIL1_ADDRESS_TYPE;
      props[2].Value.lpszW = const_cast<char16_t*>(u"SMTP");
      props[3].ulPropTag = tags->PR_CONTACT_EMAIL1_EMAIL_ADDRESS;
      props[3].Value.lpszW = const_cast<char16_t*>(u"zed@example.test");
      AddItem(contacts.get(), {props[0], props[1], props[2], props[3]});
      AddDistList(store.get(), contacts.get(), u"test dist list", u"zed@example.test");
    }
    if (setup == GroupSetup::kExistingGroup) existing = people_.AddGroup(Address(1), "test dist list");
    ASSERT_EQ(S_OK, RunStep(store.get()));

    const auto groups = people_.Groups(Address(1));
    ASSERT_EQ(1u, groups.size());
    EXPECT_EQ("test dist list", groups[0].second);
    if (!existing.empty()) {
      EXPECT_EQ(existing, groups[0].first);
    }
    EXPECT_EQ(setup == GroupSetup::kExistingGroup ? 0u : 1u, Requests("POST", "/v1/contactGroups"));
    const std::string person = PersonWith("contact1@rjohnson.id.au");
    ASSERT_FALSE(person.empty());
    EXPECT_EQ(std::vector<std::string>{person}, people_.GroupMembers(Address(1), groups[0].first));
    EXPECT_EQ(1u, Traced("group member dist1"));
    EXPECT_EQ(1u, Traced("group member dist2"));
    if (setup == GroupSetup::kSecondListOfTheName) {
      EXPECT_FALSE(PersonWith("zed@example.test").empty());
    }
  }

  size_t Creates() const { return Requests("POST", "/v1/people:createContact"); }
  size_t Requests(const std::string& verb, const std::string& path) const {
    size_t count = 0;
    for (const fake_cloud::Request& request : cloud_.Requests()) {
      if (request.verb == verb && request.path == path) ++count;
    }
    return count;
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
  RefPtr<IMsgStore> store = TwoContacts("people");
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

// A run killed as the service's answer to the first create is recorded:
// the next run leaves no contact "processing" or unstamped, every contact is
// on the service and at most the killed one went twice.
TEST_F(PeopleTaskTest, KillAtTheFirstRecordedCreateLeavesEveryContactRecordedAfterTheResume) {
  RefPtr<IMsgStore> store = TwoContacts("killed");
  ASSERT_TRUE(store);
  RefPtr<KilledUserDb> killed(new KilledUserDb(user_db_.get()));
  (void)RunStep(store.get(), killed.get());
  ASSERT_TRUE(killed->killed());
  ASSERT_EQ(1u, Creates());
  EXPECT_EQ(1, UserDb("SELECT COUNT(*) FROM Messages WHERE MigrationStatus = 1"));

  ASSERT_EQ(S_OK, RunStep(store.get()));
  EXPECT_EQ(2, UserDb("SELECT COUNT(*) FROM Messages WHERE MigrationStatus = 2"));
  EXPECT_EQ(0, UserDb("SELECT COUNT(*) FROM Messages WHERE MigrationStatus <> 2"));
  EXPECT_EQ(2u, Stamped(store.get(), "People"));
  EXPECT_FALSE(PersonWith("Ann Able").empty());
  EXPECT_FALSE(PersonWith("Bob Baker").empty());
  EXPECT_LE(people_.ContactBodies(Address(1)).size(), 3u);
}

// A run killed after it recorded a created contact but before it stamped
// it: the next run stamps it from the record, sends nothing and counts the
// folder complete.
TEST_F(PeopleTaskTest, RecordedButUnstampedContactIsStampedWithoutASecondCreate) {
  RefPtr<IMsgStore> store = TwoContacts("unstamped");
  ASSERT_TRUE(store);
  ASSERT_EQ(S_OK, RunStep(store.get()));
  ASSERT_EQ(2u, Creates());
  {
    std::vector<RefPtr<IMessage>> items = Messages(FolderNamed(store.get(), "People").get());
    ASSERT_EQ(2u, items.size());
    SPropTagArray stamp{1, {Tags(store.get())->PR_MIGRATED_TO}};
    ASSERT_EQ(S_OK, items[0]->DeleteProps(&stamp, nullptr));
    ASSERT_EQ(S_OK, items[0]->SaveChanges(0));
  }
  ASSERT_EQ(1u, Stamped(store.get(), "People"));

  cloud_.ClearRequests();
  ASSERT_EQ(S_OK, RunStep(store.get()));
  EXPECT_EQ(0u, Posts());
  EXPECT_EQ(2u, Stamped(store.get(), "People"));
  EXPECT_EQ(2u, people_.ContactBodies(Address(1)).size());
  EXPECT_EQ(0, UserDb("SELECT COUNT(*) FROM Messages WHERE MigrationStatus <> 2"));
  EXPECT_EQ(2u, Traced("Success: Completed Contact upload of folder People."));
}

TEST_F(PeopleTaskTest, RefusedCreateIsRecordedUnstampedAndCreatedByTheNextRun) {
  RefPtr<IMsgStore> store = TwoContacts("refused");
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
  RefPtr<IMsgStore> store = TwoContacts("dropped");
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

TEST_F(PeopleTaskTest, RefusedPictureIsRecordedButThePersonIsNeverCreatedTwice) {
  RefPtr<IMsgStore> store = TwoContactsWithPictures("photo500");
  ASSERT_TRUE(store);
  cloud_.Script("PATCH", "/v1/people/c1:updateContactPhoto",
                fake_cloud::Response::Status(500, "{\"error\": {\"code\": 500, \"message\": \"down\"}}"));
  (void)RunStep(store.get());
  EXPECT_EQ(2u, Creates());
  EXPECT_EQ("", people_.Photo(Address(1), "c1"));
  EXPECT_EQ(Picture(101), people_.Photo(Address(1), "c2"));
  // The person is on the service: stamped, whatever became of its picture.
  EXPECT_EQ(2u, Stamped(store.get(), "People"));
  EXPECT_NE(std::string::npos,
            UserDbText("SELECT group_concat(ErrorDesc, ',') FROM FailedMessages").find("Failure in photo upload."));

  cloud_.ClearRequests();
  (void)RunStep(store.get());
  EXPECT_EQ(0u, Posts());
  EXPECT_EQ(2u, people_.ContactBodies(Address(1)).size());
}

// A picture whose connection is lost fails that picture alone: the pass goes
// on (no retry of the step), the other person goes up with its picture, and
// the person whose picture was lost is created once, recorded failed and
// left unstamped with its mark; the next run sends only the picture.
TEST_F(PeopleTaskTest, LostPictureConnectionFailsThatPictureAlone) {
  RefPtr<IMsgStore> store = TwoContactsWithPictures("photolost");
  ASSERT_TRUE(store);
  // Every connection that carries the first person's picture is cut before
  // an answer, however often the transport tries it again.
  cloud_.WatchRequests([](const fake_cloud::Request& request, bool handled) {
    return !handled && request.verb == "PATCH" && request.path == "/v1/people/c1:updateContactPhoto";
  });
  EXPECT_EQ(ErrorCodeText(HR_PHOTO_NOT_SENT), ErrorCodeText(RunStep(store.get())));
  cloud_.WatchRequests(nullptr);
  EXPECT_EQ(0u, Traced("Re-trying Contacts Migration 2 times"));
  EXPECT_EQ(2u, Creates());
  EXPECT_EQ("", people_.Photo(Address(1), "c1"));
  EXPECT_EQ(Picture(101), people_.Photo(Address(1), "c2"));
  EXPECT_EQ(1u, Stamped(store.get(), "People"));
  EXPECT_EQ("Failure in photo upload.", UserDbText("SELECT group_concat(ErrorDesc, ',') FROM FailedMessages"));
  EXPECT_EQ("1|1", UserDbText("SELECT SUM(MigrationStatus = 2) || '|' || SUM(MigrationStatus IN (3, 4)) FROM "
                              "Messages"));

  cloud_.ClearRequests();
  ASSERT_EQ(S_OK, RunStep(store.get()));
  EXPECT_EQ(Picture(100), people_.Photo(Address(1), "c1"));
  EXPECT_EQ(0u, Creates());
  EXPECT_EQ(2u, people_.ContactBodies(Address(1)).size());
  EXPECT_EQ(2u, Stamped(store.get(), "People"));
}

TEST_F(PeopleTaskTest, RefusedTokenLosesTheAccountOnceAndStampsNothing) {
  RefPtr<IMsgStore> store = TwoContacts("token");
  ASSERT_TRUE(store);
  cloud_.Script("POST", "/token",
                fake_cloud::Response::Status(400, "{\"error\":\"invalid_grant\",\"error_description\":\"Bad\"}"),
                100);
  EXPECT_EQ(HR_LOGIN_FAILED, RunStep(store.get()));
  EXPECT_EQ(1, Shown(45));
  EXPECT_EQ(0u, Creates());
  EXPECT_EQ(0u, Stamped(store.get(), "People"));
}

// A refused key ends the pass at its first contact; what it did not reach
// is counted all the same: every contact of the folder it met and of the
// folder after it is failed with the refusal's code in the user's database
// and the folders' status, each folder ends with that code, and no code is
// written with the name of success. The next run creates them all.
TEST_F(PeopleTaskTest, RefusedKeyCountsEveryContactNotReached) {
  RefPtr<IMsgStore> store = ImportStore(
      "refused", MailboxDoc("Mailbox", FolderDoc("People", "IPF.Contact",
                                                 Contact("Ann Able") + "," + Contact("Bob Baker"),
                                                 FolderDoc("Friends", "IPF.Contact", Contact("Cat Cole")))));
  ASSERT_TRUE(store);
  cloud_.Script("POST", "/token",
                fake_cloud::Response::Status(400, "{\"error\":\"invalid_grant\",\"error_description\":\"Bad\"}"),
                100);
  EXPECT_EQ(HR_LOGIN_FAILED, RunStep(store.get()));
  EXPECT_EQ(0u, Creates());
  EXPECT_EQ(3, UserDb("SELECT COUNT(*) FROM Messages WHERE MigrationStatus = 3 AND ErrorCode = '0x80041001'"));
  EXPECT_EQ(3, UserDb("SELECT COUNT(*) FROM Messages"));
  EXPECT_EQ(2, UserDb("SELECT COUNT(*) FROM FailedMessages WHERE ErrorDesc LIKE 'Not attempted: the upload ended%'"));
  DataMigrationStatus* contacts = store_status_->contacts_status();
  ASSERT_EQ(2u, contacts->folder_count());
  EXPECT_EQ(3, contacts->folder(0)->failed_count() + contacts->folder(1)->failed_count());
  EXPECT_EQ(1u, Traced("Fail: Migrating 2 / 2 contacts from folder People, Error:80041001"));
  EXPECT_EQ(1u, Traced("Fail: Migrating 1 / 1 contacts from folder Friends, Error:80041001"));
  EXPECT_EQ(std::string::npos, StatusXml().find("VDSTATUS_OK"));
  EXPECT_EQ(0u, Stamped(store.get(), "People"));

  cloud_.ClearScripts();
  EXPECT_EQ(S_OK, RunStep(store.get()));
  EXPECT_EQ(3u, Creates());
  EXPECT_EQ(3, UserDb("SELECT COUNT(*) FROM Messages WHERE MigrationStatus = 2"));
}

// A token endpoint that cannot serve (5xx) or be reached refused nothing:
// the pass ends with a network failure that the step retries, and the
// output says the service could not be reached, never that the password is
// wrong.
TEST_F(PeopleTaskTest, UnavailableTokenEndpointIsANetworkFailureThatTheStepRetries) {
  RefPtr<IMsgStore> store = TwoContacts("token503");
  ASSERT_TRUE(store);
  cloud_.Script("POST", "/token", fake_cloud::Response::Status(503, "<html>busy</html>"));
  EXPECT_EQ(S_OK, RunStep(store.get()));
  EXPECT_EQ(0, Shown(45));
  EXPECT_EQ(1, ShownLine("Failure: The service could not be reached for id " + Utf16ToUtf8(address()) +
                         " (Error: 80072efd)."));
  EXPECT_GE(Traced("Re-trying Contacts Migration"), 1u);
  EXPECT_EQ(2u, Creates());
  EXPECT_EQ(2u, Stamped(store.get(), "People"));
}

TEST_F(PeopleTaskTest, LargePictureOfAFixtureContactArrivesByteIdentical) {
  RefPtr<IMsgStore> store = OpenPstCopy("sample-contacts.pst");
  ASSERT_TRUE(store);
  std::vector<RefPtr<IMessage>> items = Messages(FolderNamed(store.get(), "Contacts").get());
  ASSERT_FALSE(items.empty());
  const std::string picture = Picture(100 * 1024);
  AddContactPicture(store.get(), items[0].get(), picture);
  ASSERT_EQ(S_OK, RunStep(store.get()));
  const size_t persons = people_.ContactBodies(Address(1)).size();
  ASSERT_EQ(6u, persons);
  size_t with_picture = 0;
  for (size_t i = 1; i <= persons; ++i) {
    const std::string photo = people_.Photo(Address(1), "c" + std::to_string(i));
    if (photo.empty()) continue;
    ++with_picture;
    EXPECT_TRUE(photo == picture) << "picture of " << photo.size() << " bytes differs";
  }
  EXPECT_EQ(1u, with_picture);
}

// dist-list.pst: one contact (contact1@rjohnson.id.au) and the list "test
// dist list" of it and two addresses no contact has (dist1, dist2).
TEST_F(PeopleTaskTest, DistributionListIsSkippedWithAWarningByDefault) {
  RefPtr<IMsgStore> store = OpenPstCopy("dist-list.pst");
  ASSERT_TRUE(store);
  ASSERT_EQ(S_OK, RunStep(store.get()));
  EXPECT_EQ(1u, Traced("Distribution list test dist list is not migrated"));
  EXPECT_TRUE(people_.Groups(Address(1)).empty());
  EXPECT_EQ(0u, Requests("GET", "/v1/contactGroups"));
  EXPECT_EQ(1u, Creates());
}

TEST_F(PeopleTaskTest, DistributionListBecomesAContactGroupWithTheTestSwitch) {
  RunGroupUpload(GroupSetup::kFixture);
}

TEST_F(PeopleTaskTest, TwoListsOfOneNameGiveOneGroupWithTheFirstListsMembers) {
  RunGroupUpload(GroupSetup::kSecondListOfTheName);
}

TEST_F(PeopleTaskTest, ExistingGroupIsReusedAndGetsItsMembers) {
  RunGroupUpload(GroupSetup::kExistingGroup);
}

TEST_F(PeopleTaskTest, OlderContactsFeedSwitchSendsTheContactsToTheFeedAlone) {
  RefPtr<IMsgStore> store =
      ImportStore("legacy", MailboxDoc("Mailbox", FolderDoc("People", "IPF.Contact", Contact("Ann Able"))));
  ASSERT_TRUE(store);
  fake_cloud::ContactsFeedService feed(&cloud_);
  feed.AddUser(Address(1));
  SetOtherString(kContactsFeedBaseUrlValueName, cloud_.BaseUrl());
  SetLegacySwitch(true);
  EXPECT_EQ(S_OK, RunStep(store.get()));
  EXPECT_EQ(0u, Posts());
  EXPECT_EQ(1u, feed.EntryIds(Address(1)).size());
}

TEST_F(PeopleTaskTest, NullInputsAreRefusedAndNothingIsSent) {
  PeopleMigrationTask* task = nullptr;
  EXPECT_EQ(E_INVALIDARG, PeopleMigrationTask::CreateInstance(nullptr, nullptr, nullptr, nullptr, nullptr, u"u",
                                                              nullptr, &task));
  EXPECT_EQ(nullptr, task);
  EXPECT_EQ(E_INVALIDARG, MigrationCommon::MigratePeople(nullptr, 1, nullptr));
  EXPECT_EQ(0u, Posts());
}

// A stop request while the first contact is on its way ends the pass before
// the next contact: only one person is created and the step answers S_OK.
TEST_F(PeopleTaskTest, StopRequestBetweenContactsEndsThePassAsAStop) {
  RefPtr<IMsgStore> store = TwoContacts("stop");
  ASSERT_TRUE(store);
  BaseMigrationTask* user_task = task_.get();
  cloud_.WatchRequests([user_task](const fake_cloud::Request& request, bool handled) {
    if (handled && request.verb == "POST" && request.path == "/v1/people:createContact") {
      (void)user_task->StopSyncTasks();
    }
    return false;
  });
  const HRESULT step = RunStep(store.get());
  cloud_.WatchRequests(nullptr);
  EXPECT_EQ(S_OK, step);
  EXPECT_EQ(1u, people_.ContactBodies(Address(1)).size());
  EXPECT_EQ(1u, Posts());
  // The folder short of a contact ends with the stop's code, not success's.
  EXPECT_EQ(1u, Traced("Fail: Migrating 1 / 2 contacts from folder People, Error:80040113"));
  EXPECT_EQ(0u, Traced("Error:00000000"));
}

}  // namespace
}  // namespace synchost
