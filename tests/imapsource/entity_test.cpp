// The provider and the per-user entity: passwords, an unregistered user,
// e-mail not selected, force restart, counts of other data types and a run
// without an event notifier.
#include <filesystem>

#include "imap_migration/imap_migration_db.h"
#include "imap_migration/imap_migration_provider.h"
#include "imapsource/imap_source_fixture.h"
#include "migration/engine/estimation_status.h"
#include "migration/engine/migration_event_notifier.h"
#include "migration/engine/migration_user_status.h"
#include "migration/engine/server_migration_task.h"

namespace {

using imapsource::ImapSourceTest;

constexpr char kMessageTemplate[] = "From: a@example.test\r\nTo: b@example.test\r\nSubject: m%d\r\n\r\nbody\r\n";

// The number goes into the subject, which keeps the messages of a test distinct.
std::string NumberedMessage(int n) {
  std::string text;
  FormatNarrow(&text, kMessageTemplate, n);
  return text;
}

class EntityTest : public ImapSourceTest {
 protected:
  // The override replaces the fixture's own SetUp, so that has to be called first. The destination
  // account is then added to cloud_, where the tests look for uploaded messages.
  void SetUp() override {
    ImapSourceTest::SetUp();
    cloud_.AddUser(Destination());
  }
  std::string Destination() const { return user_ + "@tessaly.test"; }

  // A run on instance A whose user list (names) holds the test's user and
  // its task list made, with or without an event notifier.
  RefPtr<IMAPMigrationConfig> RunConfig(const std::u16string& server_type, const std::u16string& names,
                                        int32_t data_types = kDataTypeEmail, bool notifier = true,
                                        bool force_restart = false) {
    RefPtr<IMAPMigrationConfig> config = Config("127.0.0.1", shared_->a.plain_port(), 0, server_type);
    if (!config) return config;
    // The parameters are filled in before CreateTaskList, which builds the tasks from the config.
    // A missing config is returned as it is, and the tests check for that.
    config->params()->data_types = data_types;
    config->params()->force_restart = force_restart;
    config->params()->user_names = names;
    std::u16string error;
    EXPECT_EQ(S_OK, config->CreateTaskList(&error)) << Utf16ToUtf8(error);
    if (notifier) {
      RefPtr<EventNotifier> created;
      EXPECT_EQ(S_OK, EventNotifier::CreateInstance(created.Receive()));
      EXPECT_EQ(S_OK, config->SetMigrationEventNotifier(created.get()));
    }
    return config;
  }
  // One entry of the user list, with "#" between name and password.
  std::u16string Names() const { return Utf8ToUtf16(user_ + "#" + password_); }

  // The provider has to be initialised with the config before it can make an entity. The result of
  // the creation is returned unchecked, so a test can expect a failure, while a failure in the
  // steps before it is reported here. The local provider reference ends on return, so callers go
  // on with the entity alone.
  HRESULT Entity(IMAPMigrationConfig* config, const std::string& user, RefPtr<IMigrationEntity>* entity) {
    RefPtr<IMigrationProvider> provider;
    EXPECT_EQ(S_OK, config->GetProvider(provider.Receive()));
    if (!provider) return E_FAIL;
    EXPECT_EQ(S_OK, provider->Init(config));
    return provider->CreateMigrationEntity(Utf8ToUtf16(user).c_str(), Utf8ToUtf16(Destination()).c_str(), config,
                                           entity->Receive());
  }

  // A failed creation is passed on before a task is made, so the result is either that error or
  // what the entity's own Migrate returns.
  HRESULT Migrate(IMAPMigrationConfig* config) {
    RefPtr<IMigrationEntity> entity;
    const HRESULT created = Entity(config, user_, &entity);
    if (FAILED(created)) return created;
    RefPtr<ServerMigrationTask> task;
    EXPECT_EQ(S_OK, ServerMigrationTask::CreateInstance(Utf8ToUtf16(user_).c_str(), Utf8ToUtf16(Destination()).c_str(),
                                                        config, task.Receive()));
    return entity->Migrate(task.get());
  }

  size_t Logins() const { return LoginsOf(shared_->a); }
};

TEST_F(EntityTest, UserWithoutPasswordIsRefusedOnDovecotAndAcceptedOnTheMailService) {
  RefPtr<IMAPMigrationConfig> dovecot = RunConfig(u"Dovecot IMAP", Names());
  ASSERT_TRUE(dovecot);
  RefPtr<IMAPMigrationEntity> entity;
  const std::u16string user = Utf8ToUtf16(user_);
  const std::u16string destination = Utf8ToUtf16(Destination());
  EXPECT_EQ(E_INVALIDARG,
            IMAPMigrationEntity::CreateInstance(user.c_str(), u"", destination.c_str(), dovecot.get(), entity.Receive()));
  EXPECT_FALSE(entity);
  EXPECT_EQ(S_OK, IMAPMigrationEntity::CreateInstance(user.c_str(), u"pw", destination.c_str(), dovecot.get(),
                                                      entity.Receive()));
  RefPtr<IMAPMigrationConfig> letro = RunConfig(u"Letro IMAP", Names());
  ASSERT_TRUE(letro);
  // Emptied before the second server type, so that the last check can be met only by an entity
  // made without a password.
  entity.Release();
  EXPECT_EQ(S_OK,
            IMAPMigrationEntity::CreateInstance(user.c_str(), u"", destination.c_str(), letro.get(), entity.Receive()));
  EXPECT_TRUE(entity);
}

TEST_F(EntityTest, UnregisteredUserIsEFail) {
  RefPtr<IMAPMigrationConfig> config = RunConfig(u"Dovecot IMAP", Names());
  ASSERT_TRUE(config);
  RefPtr<IMigrationEntity> entity;
  // "nobody" is not in the user list that the config was made from. The provider refuses such a
  // name and leaves the entity empty.
  EXPECT_EQ(E_FAIL, Entity(config.get(), "nobody", &entity));
  EXPECT_FALSE(entity);
}

TEST_F(EntityTest, EmailNotSelectedConnectsUploadsNothingAndSucceeds) {
  // The mailbox holds a message so that the empty destination below means something: with nothing
  // to upload, it would be empty in either case.
  ASSERT_TRUE(shared_->a.SaveMessage(user_, "INBOX", NumberedMessage(1)));
  RefPtr<IMAPMigrationConfig> config = RunConfig(u"Dovecot IMAP", Names(), kDataTypeCalendar);
  ASSERT_TRUE(config);
  // The login count is taken before the run and the test then waits for one more, since a login
  // may show up on the server's side only after Migrate has returned.
  const size_t before = Logins();
  EXPECT_EQ(S_OK, Migrate(config.get()));
  EXPECT_TRUE(WaitForLogins(shared_->a, before + 1));
  EXPECT_TRUE(cloud_.Messages(Destination()).empty());
  MigrationUserStatus* status = nullptr;
  ASSERT_EQ(S_OK, config->GetMigrationUserStatus(Utf8ToUtf16(user_).c_str(), &status));
  // The store is counted even though nothing was uploaded: the run did connect and went through
  // its one store.
  EXPECT_EQ(1u, status->store_count());
}

TEST_F(EntityTest, NoEventNotifierIsInvalidState) {
  // The last argument leaves out the event notifier; the other settings are those of an ordinary
  // e-mail run, so the error comes from its absence.
  RefPtr<IMAPMigrationConfig> config = RunConfig(u"Dovecot IMAP", Names(), kDataTypeEmail, false);
  ASSERT_TRUE(config);
  EXPECT_EQ(HR_INVALID_STATE, Migrate(config.get()));
}

TEST_F(EntityTest, CalendarCountIsZeroWithoutALogin) {
  RefPtr<IMAPMigrationConfig> config = RunConfig(u"Dovecot IMAP", Names());
  ASSERT_TRUE(config);
  RefPtr<IMigrationEntity> entity;
  ASSERT_EQ(S_OK, Entity(config.get(), user_, &entity));
  StoreEstimation estimation;
  for (int32_t type : {kDataTypeCalendar, kDataTypeContacts}) {
    // Starting at 7 shows that the zero is written by the call. The same holds for the e-mail
    // count below, which is set to 0 even though the null estimation is refused.
    uint32_t count = 7;
    EXPECT_EQ(S_OK, entity->GetItemCountToMigrate(type, &estimation, &count));
    EXPECT_EQ(0u, count);
  }
  uint32_t count = 7;
  EXPECT_EQ(E_INVALIDARG, entity->GetItemCountToMigrate(kDataTypeEmail, nullptr, &count));
  EXPECT_EQ(0u, count);
  // Gives a login that was wrongly started time to reach the server's record; checking at once
  // could miss it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(0u, Logins());
}

TEST_F(EntityTest, ForceRestartDeletesTheImapDatabaseBeforeTheFirstSearch) {
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(shared_->a.SaveMessage(user_, "INBOX", NumberedMessage(n)));
  {
    // Two of the three recorded as migrated by an earlier run.
    CoTaskMemStringW folder;
    ASSERT_EQ(S_OK, IMAPMigrationDB::GetDbPath(folder.Receive()));
    // This reference ends with the block, so the test no longer holds the database open when the
    // runs below read or delete it.
    RefPtr<IMAPMigrationDB> database;
    ASSERT_EQ(S_OK, IMAPMigrationDB::CreateInstance(user_.c_str(), Utf16ToUtf8(folder.get()).c_str(),
                                                    database.Receive()));
    ASSERT_EQ(S_OK, database->AddMessageId(u"INBOX", 1));
    ASSERT_EQ(S_OK, database->AddMessageId(u"INBOX", 2));
  }
  // The order matters, because the forced run deletes the records. Without force, two of the three
  // messages are known as migrated and 3 - 2 = 1 is left; with force the records are gone and all
  // 3 count again.
  for (bool force : {false, true}) {
    SCOPED_TRACE(force);
    RefPtr<IMAPMigrationConfig> config = RunConfig(u"Dovecot IMAP", Names(), kDataTypeEmail, true, force);
    ASSERT_TRUE(config);
    RefPtr<IMigrationEntity> entity;
    ASSERT_EQ(S_OK, Entity(config.get(), user_, &entity));
    StoreEstimation* made = nullptr;
    ASSERT_EQ(S_OK, StoreEstimation::CreateInstance(u"store", &made));
    // CreateInstance hands back a raw pointer, and the owner frees the estimation at the end of
    // each pass.
    OwnedPtr<StoreEstimation> estimation(made);
    uint32_t count = 0;
    EXPECT_EQ(S_OK, entity->GetItemCountToMigrate(kDataTypeEmail, estimation.get(), &count));
    EXPECT_EQ(force ? 3u : 1u, count);
  }
  GUID guid{};
  // A value other than zero shows that the GUID is cleared when no configuration is found. That
  // case is S_FALSE and not an error, whereas an empty user name is refused.
  guid.Data1 = 5;
  EXPECT_EQ(S_FALSE, IMAPMigration::OneTimeConfigForUser(u"nobody-at-all", true, &guid));
  EXPECT_EQ(0u, guid.Data1);
  EXPECT_EQ(E_INVALIDARG, IMAPMigration::OneTimeConfigForUser(u"", false, &guid));
}

}  // namespace
