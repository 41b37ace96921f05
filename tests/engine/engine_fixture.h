// An engine test: the run-configuration world (flags, settings, log folder,
// recorded output messages) with the test source registered, a fake cloud
// on 127.0.0.1 whose token endpoint knows the run's service account with
// the migration's scopes, and the service hosts pointed at it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "auth/auth_support.h"
#include "engine/migration_cloud.h"
#include "fakes/cloud/fake_cloud.h"
#include "hardening/task_watchdog.h"
#include "migration_db/error_code_text.h"
#include "migration/engine/migration_event_notifier.h"
#include "migration_db/migration_master_db_i.h"
#include "migration/engine/migration_main.h"
#include "migration/engine/server_migration_task.h"
#include "runconfig/source_fixture.h"
#include "vorlix/auth/migration_scopes.h"

inline constexpr char kEngineDomain[] = "tessaly.test";

class EngineTest : public SourceFixture {
 protected:
  void SetUp() override {
    SourceFixture::SetUp();
    key_path_ = folder_.File("key.json");
    ASSERT_TRUE(StartMigrationCloud(&cloud_, kEngineDomain, key_path_));
    ASSERT_EQ(EventNotifier::CreateInstance(notifier_.Receive()), S_OK);
  }
  void TearDown() override {
    StopMigrationCloud(&cloud_);
    SourceFixture::TearDown();
  }

  void SetOtherString(const char16_t* name, const std::string& value) { ASSERT_TRUE(SetOtherSetting(name, value)); }

  // "u1,u2,...": users the fake knows.
  std::u16string Users(int count) {
    std::u16string names;
    for (int i = 1; i <= count; ++i) {
      if (!names.empty()) names += u",";
      names += u"u" + Utf8ToUtf16(std::to_string(i));
      cloud_.AddUser(Address(i));
    }
    return names;
  }
  static std::string Address(int user) { return "u" + std::to_string(user) + "@" + kEngineDomain; }

  // A run over the user names with the JSON key, e-mail only, retry count 3.
  RefPtr<ServerMigrationParams> EngineParams(const std::u16string& names) {
    RefPtr<ServerMigrationParams> params = Params(names);
    params->destination_domain = Utf8ToUtf16(kEngineDomain);
    params->service_account_json_path = Utf8ToUtf16(key_path_);
    params->outlook_profile = u"test source";
    params->retry_count = 3;
    return params;
  }

  static TestMailboxSpec Mailbox(int folders, int items) {
    TestMailboxSpec spec;
    spec.folders = folders;
    spec.items_per_folder = items;
    return spec;
  }

  // The configuration through the driver, prepared, with the notifier.
  RefPtr<TestSourceConfig> Prepared(ServerMigrationParams* params, const TestMailboxSpec& spec) {
    RefPtr<ServerMigrationConfig> created;
    std::u16string error;
    EXPECT_EQ(MigrationMain::CreateConfigInstance(params, false, created.Receive(), &error), S_OK);
    RefPtr<TestSourceConfig> config;
    config.Assign(dynamic_cast<TestSourceConfig*>(created.get()));
    if (!config) return config;
    config->test_provider()->mailbox = spec;
    EXPECT_EQ(config->SetMigrationEventNotifier(notifier_.get()), S_OK);
    EXPECT_EQ(MigrationMain::PrepareConfigInstanceForMigration(config.get(), &error), S_OK);
    return config;
  }

  std::string EngineStatusFolder() const { return folder_.path() + "/logs/engine_tests/Status"; }
  std::string DbFolder() const { return folder_.path() + "/logs/mivex/migration_db_v2"; }
  // The integer or text of a query on a user's database.
  int32_t UserDbInt(int user, const std::string& sql) const {
    RefPtr<SqliteDatabase> database = OpenTestDatabase(DbFolder() + "/" + Address(user));
    return database ? QueryInt(database.get(), sql.c_str()) : -1;
  }
  std::string MasterText(const std::string& sql) const {
    RefPtr<SqliteDatabase> database = OpenTestDatabase(MasterPath());
    return database ? QueryText(database.get(), sql.c_str()) : std::string();
  }
  // The messages the fake keeps for a user.
  size_t Stored(int user) const { return cloud_.MessageCount(Address(user)); }

  TaskWatchdog watchdog_{std::chrono::seconds(120)};
  fake_cloud::FakeCloud cloud_;
  ScopedTestSourceRegistration registration_;
  RefPtr<EventNotifier> notifier_;
  std::string key_path_;
};
