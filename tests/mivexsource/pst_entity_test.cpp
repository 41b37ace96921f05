// PST runs of the per-user entity over real PST files, with scripted
// calendar steps and counts registered in the MAPI step registry.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "auth/auth_support.h"
#include "exchange/exchange_fixture.h"
#include "mapi/profile/profile_interfaces.h"
#include "migration/engine/estimation_status.h"
#include "migration/engine/mapi_user_steps.h"
#include "migration/engine/migration_estimation_report.h"
#include "migration/engine/migration_event_notifier.h"
#include "migration/engine/migration_main.h"
#include "migration/engine/migration_params.h"
#include "migration/engine/migration_status_common.h"
#include "migration/engine/migration_store_status.h"
#include "migration/engine/server_migration_task.h"
#include "mivex/mivex_config.h"
#include "mivex/mivex_entity.h"
#include "mivex/resource_calendar_migration_task.h"
#include "platform/code_page.h"
#include "runconfig/master_db_probe.h"

namespace exchange_test {
namespace {

namespace fs = std::filesystem;

// Runs prepared PST configurations through their per-user tasks and checks what the calendar and
// count callbacks are given and what the tasks report. A test copies PST files below the base
// folder, scripts callbacks in the step registry where it needs them, and calls Prepared to build
// a configuration. It then drives that configuration with Migrate or ProcessEstimation, or hands
// it to a resource calendar task. Calendar calls are kept as copied values in calls_, so they can
// be compared after a run and between runs over the same folder.
struct StepCall {
  std::u16string source_user;
  std::u16string store_name;
  std::u16string label_prefix;
  std::u16string user_agent;
  GUID guid{};
};

class PstEntityTest : public ExchangeTest {
 protected:
  void SetUp() override {
    ExchangeTest::SetUp();
    key_path_ = folder_.File("key.json");
    JsonKeyFields fields;
    fields.private_key = KeyPem(AccountKey(), PemForm::kPkcs8);
    WriteTextFile(key_path_, JsonKeyText(fields));
    // The registry outlives a single test, so the old set is kept for TearDown. The empty one
    // leaves a data type without a step until a test adds it, which the E_NOTIMPL check below
    // relies on.
    previous_ = MapiUserStepRegistry::Replace(MapiUserSteps());
  }
  void TearDown() override {
    // The callback from ScriptCalendar holds a pointer to this fixture, so it leaves the registry
    // before the fixture is destroyed.
    MapiUserStepRegistry::Replace(previous_);
    ExchangeTest::TearDown();
  }

  std::string Base() const { return folder_.File("pst"); }
  // The first part of `relative` is the user and the rest, less its suffix, names the store:
  // bob/Archive/2010.pst is later seen as store bob:Archive/2010. copy_file refuses an existing
  // target, so a test can use a path only once.
  void CopyPst(const std::string& fixture, const std::string& relative) {
    const fs::path path = fs::path(Base()) / relative;
    fs::create_directories(path.parent_path());
    fs::copy_file(std::string(MIVEX_SHARED_FIXTURES) + "/pst/" + fixture, path);
    // The shared fixtures are read-only; a user's own copy is not.
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  }

  // Records every calendar step; answers `result`.
  void ScriptCalendar(HRESULT result = S_OK) {
    MapiUserStepRegistry::Update([this, result](MapiUserSteps* steps) {
      steps->migrate_calendar = [this, result](const MapiUserContext& context) {
        // Guards calls_ in case steps run on several threads; the tests read the list without the
        // lock, once Migrate has returned.
        std::lock_guard<std::mutex> guard(lock_);
        StepCall call;
        call.source_user = context.source_user;
        call.store_name = context.store_status->store_name();
        // A std::u16string must not be assigned from a null pointer, so a missing prefix stays an
        // empty string.
        if (context.label_prefix != nullptr) call.label_prefix = context.label_prefix;
        call.user_agent = context.user_agent;
        call.guid = context.migration_guid;
        calls_.push_back(call);
        return result;
      };
    });
  }

  // Each call builds a new configuration over the same base folder and key file, so a second call
  // in a test acts as a later run. A failed CreateInstance gives a null result; a failure after
  // that is only recorded, and the configuration is still returned.
  RefPtr<MivexConfig> Prepared(const std::u16string& users, int32_t data_types, bool force_restart = false,
                               bool error_reports = false) {
    RefPtr<ServerMigrationParams> params = RunParams(kSourceKindPstFolder);
    params->error_reports = error_reports;
    params->service_account_json_path = Utf8ToUtf16(key_path_);
    params->user_names = users;
    params->data_types = data_types;
    params->label_prefix = true;
    params->force_restart = force_restart;
    RefPtr<MivexConfig> config;
    EXPECT_EQ(S_OK, MivexConfig::CreateInstance(params.get(), config.Receive()));
    // EXPECT_EQ does not leave the function, so without this return the calls below would go
    // through a null pointer.
    if (!config) return config;
    if (!notifier_) {
      EXPECT_EQ(S_OK, EventNotifier::CreateInstance(notifier_.Receive()));
    }
    EXPECT_EQ(S_OK, config->SetMigrationEventNotifier(notifier_.get()));
    std::u16string error;
    EXPECT_EQ(S_OK, MigrationMain::PrepareConfigInstanceForMigration(config.get(), &error)) << Utf16ToUtf8(error);
    return config;
  }
  // Runs every task's migration; their results in list order.
  std::vector<HRESULT> Migrate(MivexConfig* config) {
    std::vector<HRESULT> results;
    // Tasks run one after another on this thread, and a failed one does not end the loop, so
    // result i belongs to task i and a bad user can be followed by a good one.
    for (unsigned i = 0; i < config->task_list()->GetCount(); ++i) results.push_back((*config->task_list())[i]->DoWork());
    return results;
  }

  std::string key_path_;
  MapiUserSteps previous_;
  RefPtr<EventNotifier> notifier_;
  std::mutex lock_;
  std::vector<StepCall> calls_;
};

TEST_F(PstEntityTest, EveryStoreOfEveryUserRunsWithItsNamesAndKeepsItsGuid) {
  CopyPst("outlook-mail.pst", "alice/outlook-mail.pst");
  CopyPst("outlook-mail.pst", "bob/Archive/2010.pst");
  CopyPst("sample-contacts.pst", "bob/contacts.pst");
  ScriptCalendar();
  RefPtr<MivexConfig> config = Prepared(u"alice,bob", kDataTypeCalendar);
  ASSERT_TRUE(config);
  // There is one result per user, not per store: three stores give two results here.
  EXPECT_EQ((std::vector<HRESULT>{S_OK, S_OK}), Migrate(config.get()));
  ASSERT_EQ(3u, calls_.size());
  const struct {
    const char16_t* source;
    const char16_t* store;
  } expected[] = {{u"outlook-mail", u"alice:outlook-mail"}, {u"Archive/2010", u"bob:Archive/2010"},
                  {u"contacts", u"bob:contacts"}};
  // Users come in list order and bob's stores in name order, with Archive/2010 before contacts.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(expected[i].source, calls_[i].source_user);
    EXPECT_EQ(expected[i].store, calls_[i].store_name);
    EXPECT_EQ(expected[i].source, calls_[i].label_prefix);
    EXPECT_EQ(kMivexPstUserAgent, calls_[i].user_agent);
  }
  EXPECT_EQ(3, MessageCount("Start: Now migrating store="));
  EXPECT_EQ(1, MessageCount("Success: Migrated store=bob:Archive/2010"));
  EXPECT_EQ(3u, TraceCount("Creating a new migration GUID"));
  // No profile stays behind.
  EXPECT_EQ(0u, Profiles().size());

  // A second run reads the same GUIDs; a forced restart writes new ones.
  const std::vector<StepCall> first = calls_;
  calls_.clear();
  config = Prepared(u"alice,bob", kDataTypeCalendar);
  EXPECT_EQ((std::vector<HRESULT>{S_OK, S_OK}), Migrate(config.get()));
  ASSERT_EQ(3u, calls_.size());
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(0, std::memcmp(&first[i].guid, &calls_[i].guid, sizeof(GUID)));
  // The trace count runs on through the whole test, so three again means that the second run
  // created no GUID.
  EXPECT_EQ(3u, TraceCount("Creating a new migration GUID"));
  calls_.clear();
  config = Prepared(u"alice,bob", kDataTypeCalendar, true);
  EXPECT_EQ((std::vector<HRESULT>{S_OK, S_OK}), Migrate(config.get()));
  ASSERT_EQ(3u, calls_.size());
  for (size_t i = 0; i < 3; ++i) EXPECT_NE(0, std::memcmp(&first[i].guid, &calls_[i].guid, sizeof(GUID)));
}

TEST_F(PstEntityTest, UnregisteredSelectedStepFailsTheUserAndFailingStoreStopsTheRest) {
  CopyPst("outlook-mail.pst", "bob/Archive/2010.pst");
  CopyPst("sample-contacts.pst", "bob/contacts.pst");
  // Nothing registered: calendar selected is no silent success.
  RefPtr<MivexConfig> config = Prepared(u"bob", kDataTypeCalendar);
  ASSERT_TRUE(config);
  EXPECT_EQ((std::vector<HRESULT>{E_NOTIMPL}), Migrate(config.get()));
  EXPECT_EQ(1u, TraceCount("No calendar step is registered for the MAPI source"));
  EXPECT_EQ(1, MessageCount("Failure: While migrating store=bob:Archive/2010"));
  // The first store's failure leaves the second untouched.
  EXPECT_EQ(0, MessageCount("Start: Now migrating store=bob:contacts"));
  ScriptCalendar(MAPI_E_CORRUPT_DATA);
  config = Prepared(u"bob", kDataTypeCalendar);
  EXPECT_EQ((std::vector<HRESULT>{MAPI_E_CORRUPT_DATA}), Migrate(config.get()));
  // The step records its call before it answers with the failure; going on to bob's contacts store
  // would have made a second entry.
  EXPECT_EQ(1u, calls_.size());
}

TEST_F(PstEntityTest, BadUserNamesTouchNothingOutsideTheBase) {
  // A decoy PST beside the base folder, where ".." would lead.
  const std::string decoy = folder_.File("decoy.pst");
  fs::copy_file(std::string(MIVEX_SHARED_FIXTURES) + "/pst/sample-contacts.pst", decoy);
  fs::permissions(decoy, fs::perms::owner_write, fs::perm_options::add);
  CopyPst("sample-contacts.pst", "good/a.pst");
  ScriptCalendar();
  RefPtr<MivexConfig> config = Prepared(u"..,good", kDataTypeCalendar);
  ASSERT_TRUE(config);
  const std::vector<HRESULT> results = Migrate(config.get());
  ASSERT_EQ(2u, results.size());
  EXPECT_EQ(E_INVALIDARG, results[0]);
  EXPECT_EQ(S_OK, results[1]);
  EXPECT_EQ(1, MessageCount("Failure: Folder does not exist in base location for user=.."));
  EXPECT_EQ(1u, calls_.size());
  // Opening a PST can involve a file beside it under the PST's name plus a suffix, such as
  // .vxoverlay. The search text ends in a dot, so decoy.pst itself does not match but
  // decoy.pst.vxoverlay would.
  for (const auto& entry : fs::directory_iterator(folder_.path())) {
    EXPECT_EQ(std::string::npos, entry.path().filename().string().find("decoy.pst.")) << entry.path();
  }
}

TEST_F(PstEntityTest, FirstFailingCountDecidesTheStoreEstimation) {
  CopyPst("sample-contacts.pst", "alice/a.pst");
  const HRESULT kContactsFailure = MakeHresult(0x80040600);
  MapiUserStepRegistry::Update([&](MapiUserSteps* steps) {
    // The failure code is captured by reference, which holds because the estimation runs before
    // this test's locals go.
    steps->count_contacts = [&](const MapiUserContext&, uint32_t*) { return kContactsFailure; };
    steps->count_calendar = [](const MapiUserContext&, uint32_t* count) {
      *count = 7;
      return S_OK;
    };
  });
  RefPtr<MivexConfig> config = Prepared(u"alice", kDataTypeContacts | kDataTypeCalendar);
  ASSERT_TRUE(config);
  UserEstimation* raw = nullptr;
  // The call itself succeeds although a count fails; the failure is carried in the store's state.
  // The result comes back as a raw pointer that the caller owns, hence the OwnedPtr.
  EXPECT_EQ(S_OK, config->ProcessEstimation((*config->task_list())[0], &raw));
  OwnedPtr<UserEstimation> estimation(raw);
  ASSERT_TRUE(estimation);
  ASSERT_EQ(1u, estimation->stores.GetCount());
  StoreEstimation* store = estimation->stores[0];
  EXPECT_EQ(u"alice:a", std::u16string(store->store_name.get()));
  // The good calendar count after it does not make the store a success.
  EXPECT_EQ(kMigrationStateFail, store->state);
  // Both traces carry the contacts code, so the later count neither clears nor replaces the first
  // failure.
  EXPECT_EQ(1u, TraceCount("Fail: While doing estimation for store=alice:a. Error:80040600"));
  EXPECT_EQ(1u, TraceCount("Unexpected error occurred while retrieving contacts count. Error code = 0x80040600"));
}

TEST_F(PstEntityTest, ResourceTaskStoppedBeforeItStartsChangesNothing) {
  ScriptCalendar();
  RefPtr<MivexConfig> config = Prepared(u"alice", kDataTypeCalendar);
  ASSERT_TRUE(config);
  RefPtr<ServerMigrationTask> task;
  ASSERT_EQ(S_OK, ResourceCalendarMigrationTask::CreateInstance(u"room1", u"room1@resource.calendar.tessaly.example",
                                                                config.get(), task.Receive()));
  EXPECT_TRUE(task->IsDataTypeSupported(kDataTypeCalendar));
  EXPECT_FALSE(task->IsDataTypeSupported(kDataTypeEmail));
  // The stop is set before DoWork, so the task must end with an error before it reaches the
  // calendar step or its start message.
  ASSERT_EQ(S_OK, task->SetStopTask(true));
  EXPECT_EQ(MakeHresult(0x80040113), task->DoWork());
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(0, MessageCount("Start: Migrating"));
}

// A resource calendar that fails (here: no PST folder of its name) is
// recorded failed with its failure's code, never 0x00000000.
TEST_F(PstEntityTest, AFailedResourceCalendarRecordsItsCode) {
  ScriptCalendar();
  const std::u16string room = u"room1@resource.calendar.tessaly.example";
  RefPtr<MivexConfig> config = Prepared(room, kDataTypeCalendar, false, true);
  ASSERT_TRUE(config);
  ASSERT_EQ(1u, config->task_list()->GetCount());
  const std::vector<HRESULT> results = Migrate(config.get());
  ASSERT_EQ(1u, results.size());
  EXPECT_TRUE(FAILED(results[0])) << std::hex << results[0];
  char code[16];
  // The cast gives %x the unsigned value it expects. The text is ten characters, such as
  // 0x80070057 for E_INVALIDARG, and fits the buffer with its terminator. The query asks for this
  // exact code, so a row holding another one would count 0 instead of 1.
  std::snprintf(code, sizeof(code), "0x%08x", static_cast<unsigned>(results[0]));
  EXPECT_EQ(1, MasterDbInt("SELECT COUNT(*) FROM MigrationUsers WHERE Username = '" + Utf16ToUtf8(room) +
                         "' AND MigrationStatus = 6 AND ErrorCode = '" + code + "'"));
}

}  // namespace
}  // namespace exchange_test
