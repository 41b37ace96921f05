// A console run of the Exchange and PST source: the lab organisation and the
// bound store library of the Exchange tests, the Exchange/PST source and its
// e-mail step registered as the program registers them, a fake cloud on
// 127.0.0.1 whose token endpoint knows the run's service account and users,
// and the run's flags set as the command line would set them.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/migration_cloud.h"
#include "exchange/exchange_fixture.h"
#include "hardening/task_watchdog.h"
#include "migration/engine/mapi_user_steps.h"
#include "migration/engine/migration_main.h"
#include "migration/engine/migration_main_flags.h"
#include "migration/engine/migration_source_registry.h"
#include "mivex/mivex_source_registration.h"
#include "runconfig/master_db_probe.h"
#include "support/file_probe.h"

namespace exchange_test {

class MivexRunTest : public ExchangeTest {
 protected:
  void SetUp() override {
    ExchangeTest::SetUp();
    // Runs follow each other as on a real machine: the fetcher leaves out
    // what changed after a run's start, so the clock must move.
    SetSystemClock(nullptr);
    key_path_ = folder_.File("key.json");
    ASSERT_TRUE(StartMigrationCloud(&cloud_, kDomain, key_path_));
    // The e-mail step only, as the program registers it; tests add
    // scripted calendar and contacts steps over it.
    previous_steps_ = MapiUserStepRegistry::Replace(MapiUserSteps());
    ASSERT_EQ(S_OK, RegisterExchangeMigrationSource(&previous_source_));
    std::filesystem::create_directories(Base());
    domain_ = WideText(kDomain);
    admin_ = u"admin@" + domain_;
    key_ = WideText(key_path_);
    base_ = WideText(Base());
    FLAGS_vorlix_domain = domain_.c_str();
    FLAGS_vorlix_admin = admin_.c_str();
    FLAGS_service_account_json_path = key_.c_str();
    FLAGS_pst_base_folder = base_.c_str();
    FLAGS_enable_contact_migration = false;
    FLAGS_enable_calendar_migration = false;
    FLAGS_num_threads = 4;
    FLAGS_retry_count = 2;
    FLAGS_wait = false;
  }
  void TearDown() override {
    MigrationSourceRegistry::Register(kMigrationSourceExchangePst, previous_source_);
    MapiUserStepRegistry::Replace(previous_steps_);
    StopMigrationCloud(&cloud_);
    ExchangeTest::TearDown();
  }

  // The run's user names; every destination is a user the fake knows.
  void Users(const std::u16string& names) {
    users_ = names;
    FLAGS_migration_usernames = users_.c_str();
    size_t begin = 0;
    while (begin <= names.size()) {
      size_t end = names.find(u',', begin);
      if (end == std::u16string::npos) end = names.size();
      const std::string name = Utf16ToUtf8(names.substr(begin, end - begin));
      if (!name.empty()) cloud_.AddUser(Address(name));
      begin = end + 1;
    }
  }
  static std::string Address(const std::string& user) { return user + "@" + kDomain; }

  // The PST base folder and a user's copy of a shared PST fixture.
  std::string Base() const { return folder_.File("pst"); }
  std::string CopyPst(const std::string& fixture, const std::string& relative) const {
    const std::filesystem::path path = std::filesystem::path(Base()) / relative;
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file(std::string(MIVEX_SHARED_FIXTURES) + "/pst/" + fixture, path);
    // The shared fixtures are read-only; a user's own copy is not.
    std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    return path.string();
  }

  std::string MasterPath() const { return MasterDbPath(); }
  int32_t MasterInt(const std::string& sql) const { return MasterDbInt(sql); }
  // The master row of a user in the newest run.
  int32_t UserRow(const std::string& user, const std::string& column) const {
    return MasterInt("SELECT " + column + " FROM MigrationUsers WHERE Username = '" + Address(user) +
                     "' AND MigrationId = (SELECT MAX(MigrationId) FROM Migrations)");
  }
  size_t Stored(const std::string& user) const { return cloud_.MessageCount(Address(user)); }
  // The names of the user's labels, in creation order.
  std::vector<std::string> LabelNames(const std::string& user) const {
    std::vector<std::string> names;
    for (const auto& [name, id] : cloud_.Labels(Address(user))) names.push_back(name);
    return names;
  }
  // The user agents of the requests made for the user's mailbox.
  std::vector<std::string> MailUserAgents(const std::string& user) const {
    std::vector<std::string> agents;
    const std::string escaped = user + "%40" + kDomain;
    for (const fake_cloud::Request& request : cloud_.Requests()) {
      if (request.path.find("/users/" + escaped + "/") == std::string::npos) continue;
      agents.push_back(request.HeaderValue("User-Agent"));
    }
    return agents;
  }

  // The texts that follow the contacts' state in the user's status files.
  std::string ContactState() const {
    std::string states;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path())) {
      if (!entry.is_regular_file()) continue;
      const std::string text = ReadFileBytes(entry.path().string());
      const size_t at = text.find("<ContactMigrationStatus");
      if (at != std::string::npos) states += text.substr(at, 200);
    }
    return states;
  }

  TaskWatchdog watchdog_{std::chrono::seconds(300)};
  fake_cloud::FakeCloud cloud_;
  MapiUserSteps previous_steps_;
  MigrationSourceFactories previous_source_;
  std::string key_path_;
  std::u16string domain_;
  std::u16string admin_;
  std::u16string key_;
  std::u16string base_;
  std::u16string users_;
};

}  // namespace exchange_test
