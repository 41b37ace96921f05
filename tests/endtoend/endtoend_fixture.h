// The end-to-end world: the real mivex program started as a child process
// with a settings, data and runtime folder of the test's own, against the
// whole fake cloud in the test's process (mail, calendar and people; its
// token endpoint knows a service account whose key is made here), over PST
// users made from the shared fixtures. Every start takes the machine-wide
// single-instance guard: a start that finds it held by another checkout's
// run is tried again.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "endtoend/mivex_child.h"
#include "support/child_process.h"
#include "demo_tool.h"
#include "fakes/cloud/fake_cloud.h"
#include "fakes/cloud/fake_cloud_world.h"
#include "hardening/task_watchdog.h"
#include "migration/engine/mapi_user_steps.h"
#include "mivex/mivex_source_registration.h"
#include "platform/registry.h"
#include "sample_store.h"
#include "support/sqlite_query.h"
#include "support/temp_folder.h"

extern char** environ;

namespace endtoend {

namespace fs = std::filesystem;

inline constexpr char kDomain[] = "e2e.example";
inline constexpr char kAccount[] = "migration@e2e-project.example";
inline constexpr char kMailFixture[] = "outlook-mail.pst";

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    for (const char* sub : {"config", "data", "runtime", "pst"}) fs::create_directories(folder_.File(sub));
    fs::permissions(folder_.File("runtime"), fs::perms::owner_all, fs::perm_options::replace);
    std::string error;
    ASSERT_TRUE(WriteServiceAccountKey(kAccount, KeyPath(), folder_.File("key.pub.pem"), &error)) << error;
    ASSERT_TRUE(cloud_.Start());
    fake_cloud::ServiceAccount account;
    account.email = kAccount;
    account.public_key_pem = FileText(folder_.File("key.pub.pem"));
    account.domains = {kDomain};
    ASSERT_TRUE(cloud_.RegisterServiceAccount(account));
    cloud_.AddUser(Address("admin"));
    PointSettingsAt(cloud_.BaseUrl());
  }
  void TearDown() override { cloud_.Stop(); }

  // The child's cloud hosts (its user settings file).
  void PointSettingsAt(const std::string& base_url) {
    SetRegistryFileForTesting(RegistryRoot::kCurrentUser, folder_.File("config/vorlix-calvane/registry"));
    std::string error;
    EXPECT_TRUE(WriteHostSettings(base_url, &error)) << error;
    SetRegistryFileForTesting(RegistryRoot::kCurrentUser, "");
  }

  // The e-mail step of the PST and Exchange source is built into the
  // program once the source registers it.
  static bool MailStepBuiltIn() {
    static const bool built = [] {
      if (FAILED(RegisterExchangeMigrationSource())) return false;
      return static_cast<bool>(MapiUserStepRegistry::Get().create_email_controller);
    }();
    return built;
  }

  std::string KeyPath() const { return folder_.File("key.json"); }
  static std::string Address(const std::string& user) { return user + "@" + kDomain; }
  std::string PstBase() const { return folder_.File("pst"); }
  std::string PstOf(const std::string& user, const std::string& fixture = kMailFixture) const {
    return PstBase() + "/" + user + "/" + fixture;
  }
  // The user's own writable copy of a shared PST fixture (outlook-mail.pst
  // by default, a path below the fixtures' pst/ folder); every service of
  // the fake knows the user.
  void AddPstUser(const std::string& user, const std::string& fixture = kMailFixture) {
    fs::create_directories(fs::path(PstOf(user, fixture)).parent_path());
    fs::copy_file(std::string(MIVEX_SHARED_FIXTURES) + "/pst/" + fixture, PstOf(user, fixture));
    fs::permissions(PstOf(user, fixture), fs::perms::owner_write, fs::perm_options::add);
    world_.AddUser(Address(user));
  }
  // The lab organisation "EX01" where the child looks for it: the
  // administrator "admin" and the users, each mailbox a copy of the template
  // store; the fake knows every user.
  void WriteLab(const std::string& template_store, const std::vector<std::string>& users) {
    const char* data_home = getenv("XDG_DATA_HOME");
    const std::string saved = data_home != nullptr ? data_home : "";
    setenv("XDG_DATA_HOME", folder_.File("data").c_str(), 1);
    std::string error;
    EXPECT_TRUE(WriteLabOrganization(kDomain, template_store, users, &error)) << error;
    if (data_home != nullptr) {
      setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
    for (const std::string& user : users) world_.AddUser(Address(user));
  }
  std::string DbFolder() const {
    return folder_.File("data/Vorlix/Vorlix Calvane Migration/Tracing/mivex/migration_db_v2");
  }
  std::string StatusFolder() const { return folder_.File("data/Vorlix/Vorlix Calvane Migration/Tracing/mivex/Status"); }
  std::string TraceText() const {
    std::string text;
    const fs::path traces = folder_.File("data/Vorlix/Vorlix Calvane Migration/Tracing/mivex");
    if (!fs::exists(traces)) return text;
    for (const auto& entry : fs::directory_iterator(traces)) {
      if (entry.path().filename().string().rfind("Trace-", 0) == 0) text += FileText(entry.path().string());
    }
    return text;
  }

  // The flags of a PST run of the users, then the extra ones.
  std::vector<std::string> PstRunArgs(const std::string& users, const std::vector<std::string>& extra) const {
    std::vector<std::string> args = {"-nouse_gui", "-nowait", "-pst_base_folder", PstBase(), "-migration_usernames",
                                     users, "-vorlix_domain", kDomain, "-vorlix_admin", Address("admin"),
                                     "-service_account_json_path", KeyPath()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  // An e-mail run; a run of every data type (no id mapping).
  std::vector<std::string> PstArgs(const std::string& users) const {
    return PstRunArgs(users, {"-noenable_contact_migration", "-noenable_calendar_migration"});
  }
  std::vector<std::string> AllDataPstArgs(const std::string& users) const {
    return PstRunArgs(users, {"-noenable_id_mapping"});
  }

  // The environment of the child: the test's folders in place of the XDG
  // ones, and no display.
  std::vector<std::string> ChildEnvironment() const { return ChildEnvironmentBelow(folder_.path()); }

  // Starts the program with its output into out_file; -1 when it cannot.
  // extra_env: "NAME=value" entries added to the child's environment.
  pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& out_file,
              const std::vector<std::string>& extra_env = {}) const {
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::string> env = ChildEnvironment();
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return test_child::Spawn(std::move(all), out_file, &env);
  }
  static int Wait(pid_t child) { return test_child::Wait(child); }

  // A whole start of mivex (see RunMivexBelow).
  ProgramRun Mivex(const std::vector<std::string>& args, const std::function<void(pid_t)>& watch = nullptr) {
    return RunMivexBelow(folder_.path(), args, &runs_, watch);
  }
  // A run of a copy of the program at `program` (a folder without the files
  // the build puts beside it).
  ProgramRun MivexAt(const std::string& program, const std::vector<std::string>& args) {
    return RunMivexBelow(folder_.path(), args, &runs_, nullptr, program);
  }

  // POSTs of the mail import so far (the request log), per user address.
  std::map<std::string, int> ImportRequests() const {
    std::map<std::string, int> counts;
    constexpr char kPrefix[] = "/upload/letro/v1/users/";
    for (const fake_cloud::Request& request : cloud_.Requests()) {
      if (request.verb != "POST" || request.path.rfind(kPrefix, 0) != 0) continue;
      const std::string rest = request.path.substr(sizeof(kPrefix) - 1);
      ++counts[fake_cloud::PercentDecode(rest.substr(0, rest.find('/')))];
    }
    return counts;
  }
  int TotalImports() const {
    int total = 0;
    for (const auto& [user, count] : ImportRequests()) total += count;
    return total;
  }

  // The source's mail of the fixture (read once from a copy).
  static const std::vector<SampleMessage>& SourceMail() {
    static const std::vector<SampleMessage> mail = [] {
      TempFolder copy;
      const std::string path = copy.File(kMailFixture);
      fs::copy_file(std::string(MIVEX_SHARED_FIXTURES) + "/pst/" + kMailFixture, path);
      fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
      std::vector<SampleFolder> folders;
      std::string error;
      EXPECT_EQ(S_OK, ReadStoreMail(path, &folders, &error)) << error;
      std::vector<SampleMessage> messages;
      for (const SampleFolder& folder : folders) {
        messages.insert(messages.end(), folder.messages.begin(), folder.messages.end());
      }
      return messages;
    }();
    return mail;
  }
  // The stored copies per identity (Message-ID, else subject) of a user.
  std::map<std::string, int> CopiesOf(const std::string& user) const {
    std::set<std::string> ids;
    for (const SampleMessage& message : SourceMail()) {
      if (!message.message_id.empty()) ids.insert(message.message_id);
    }
    std::map<std::string, int> copies;
    for (const fake_cloud::StoredMessage& message : cloud_.Messages(Address(user))) {
      ++copies[MatchKey(message.bytes, ids)];
    }
    return copies;
  }
  std::vector<std::string> CloudMime(const std::string& user) const {
    std::vector<std::string> texts;
    for (const fake_cloud::StoredMessage& message : cloud_.Messages(Address(user))) texts.push_back(message.bytes);
    return texts;
  }

  // "ok" from every database file of the run's database folder.
  std::vector<std::string> InvalidDatabases() const {
    std::vector<std::string> invalid;
    if (!fs::exists(DbFolder())) return {"<no database folder>"};
    for (const auto& entry : fs::directory_iterator(DbFolder())) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || name.find("-journal") != std::string::npos ||
          name.find("-wal") != std::string::npos || name.find("-shm") != std::string::npos) {
        continue;
      }
      RefPtr<SqliteDatabase> database = OpenTestDatabase(entry.path().string());
      if (!database || QueryText(database.get(), "PRAGMA integrity_check") != "ok") invalid.push_back(name);
    }
    return invalid;
  }

  TaskWatchdog watchdog_{std::chrono::seconds(600)};
  TempFolder folder_;
  // Every service of the cloud on one port (the calendar, people and contacts
  // feed beside the mail); cloud_ is its token endpoint and mail service.
  fake_cloud::FakeCloudWorld world_;
  fake_cloud::FakeCloud& cloud_ = world_.cloud();
  int runs_ = 0;
};

}  // namespace endtoend
