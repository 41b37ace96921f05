// The engine's throughput: RunMigration with the test source (tasks, status
// tree, databases, listeners and output log around every upload) against a
// bare upload of the same items, in the same run, into the in-process fake
// cloud (imports parsed and answered, bytes not kept).
//
// Reference: one thread per user, each with the user's service-account
// login and mail client, creating the users' folder labels and posting the
// test source's MIME text of every item under its folder's label.
// Measured: the driver's migration of the same users and items with as many
// threads as users, error reports on (and, printed beside, off).
// 1, 8 and 25 users x 200 items of 8 KiB. Goal: engine/bare >= 0.83 at 8
// and 25 users with error reports on, on the medians of repeated runs.
// Against a service that answers like a real one (every import answered
// after 20 ms, both sides alike), 1 and 8 users: engine/bare >= 0.9, how
// close a migration comes to what the service allows.
// Each benchmark also reports the process's processor time per item
// (cpu_us_per_item), which shows what the reports cost apart from the noise
// of the rates.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "auth/auth_support.h"
#include "fakes/cloud/fake_cloud.h"
#include "fakes/source/test_mailbox.h"
#include "fakes/source/test_source.h"
#include "migration/engine/migration_common.h"
#include "migration/engine/migration_event_notifier.h"
#include "migration/engine/migration_main.h"
#include "migration/engine/migration_params.h"
#include "platform/code_page.h"
#include "platform/registry.h"
#include "support/bench_goals.h"
#include "support/process_cpu.h"
#include "support/temp_folder.h"
#include "utilities/core/holders.h"
#include "vorlix/auth/migration_scopes.h"
#include "vorlix/mail/letro_api_connection.h"
#include "vorlix/transport/product_registry_key.h"
#include "vorlix/transport/service_url.h"

namespace {

constexpr char kBenchDomain[] = "tessaly.test";
constexpr int kFolders = 2;
const int kItemsPerFolder = BenchAmount(100, 10);
constexpr size_t kBodyBytes = 8 * 1024;
const int64_t kItemsPerUser = int64_t{kFolders} * kItemsPerFolder;

std::string Address(int user) { return "u" + std::to_string(user) + "@" + kBenchDomain; }

struct World {
  TempFolder folder;
  fake_cloud::FakeCloud cloud;
  std::string key_path;
  ScopedTestSourceRegistration registration;

  World() {
    SetRegistryFileForTesting(RegistryRoot::kCurrentUser, folder.File("registry"));
    RegistryKey product;
    RegistryKey::Create(RegistryRoot::kCurrentUser, u"Software\\Vorlix\\Vorlix Calvane Migration", &product);
    product.SetString(u"LogFolder", Utf8ToUtf16(folder.File("logs")));
    if (!cloud.Start()) std::abort();
    cloud.SetDiscardMessages(true);
    fake_cloud::ServiceAccount account;
    account.email = kServiceAccount;
    account.public_key_pem = KeyPem(AccountKey(), PemForm::kPublic);
    account.domains = {kBenchDomain};
    for (const char16_t* scope : kMigrationScopes) account.scopes.push_back(Utf16ToUtf8(scope));
    if (!cloud.RegisterServiceAccount(account)) std::abort();
    for (int user = 1; user <= 25; ++user) cloud.AddUser(Address(user));
    RegistryKey other;
    RegistryKey::Create(RegistryRoot::kCurrentUser, kOtherSettingsRegistryKey, &other);
    other.SetString(kApiBaseUrlValueName, Utf8ToUtf16(cloud.BaseUrl()));
    other.SetString(kOAuthTokenUrlValueName, Utf8ToUtf16(cloud.TokenUrl()));
    key_path = folder.File("key.json");
    JsonKeyFields fields;
    fields.private_key = KeyPem(AccountKey(), PemForm::kPkcs8);
    WriteTextFile(key_path, JsonKeyText(fields));
    TestMailboxSpec spec;
    spec.folders = kFolders;
    spec.items_per_folder = kItemsPerFolder;
    spec.body_bytes = kBodyBytes;
    TestSourceConfig::SetDefaultMailbox(spec);
  }
};

World& Shared() {
  static World world;
  return world;
}

// One user's bare upload: login, client, labels, every item.
bool UploadBare(World& world, int user) {
  const std::u16string address = Utf8ToUtf16(Address(user));
  RefPtr<ServiceAccountLogin> account;
  if (FAILED(ServiceAccountLogin::CreateInstance(Utf8ToUtf16(world.key_path).c_str(), account.Receive()))) return false;
  std::u16string scope;
  for (const char16_t* entry : kMigrationScopes) scope += (scope.empty() ? u"" : u" ") + std::u16string(entry);
  account->SetScope(scope.c_str());
  account->SetUserEmail(address.c_str());
  LetroApiConnection* client = nullptr;
  if (FAILED(LetroApiConnection::CreateInstance(account.get(), address.c_str(), u"bench", false, false, &client))) {
    return false;
  }
  bool ok = true;
  const std::u16string user_name = u"u" + Utf8ToUtf16(std::to_string(user));
  for (int folder = 1; folder <= kFolders && ok; ++folder) {
    const std::u16string label = TestFolderName(folder);
    int32_t login_error = 0;
    VDSTATUS status = VDSTATUS_OK;
    ok = SUCCEEDED(client->CreateLabel(label.c_str(), &login_error, &status)) && login_error == 0;
    DynamicArray<const char16_t*> labels;
    labels.Append(label.c_str());
    for (int item = 1; item <= kItemsPerFolder && ok; ++item) {
      RefPtr<TestMigrationMessage> message(new TestMigrationMessage(user_name, folder, item, kBodyBytes));
      RefPtr<MemoryStream> response;
      const std::string& mime = message->mime();
      ok = SUCCEEDED(client->UploadEntry(mime.data(), static_cast<uint32_t>(mime.size()), &labels, 0, &login_error,
                                         response.Receive(), &status)) &&
           login_error == 0 && status == VDSTATUS_OK;
    }
  }
  client->CloseConnection();
  delete client;
  return ok;
}

// Every import the fake answers after delay_ms (0: at once).
void SetImportDelay(World& world, int delay_ms) {
  world.cloud.SetAnswerDelay("POST", "/upload/*", delay_ms, delay_ms);
}

void BM_Bare(benchmark::State& state) {
  World& world = Shared();
  const int users = static_cast<int>(state.range(0));
  SetImportDelay(world, static_cast<int>(state.range(1)));
  double cpu_seconds = 0;
  for (auto _ : state) {
    const double cpu_start = ProcessCpuSeconds();
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (int user = 1; user <= users; ++user) {
      workers.emplace_back([&world, &failed, user] {
        if (!UploadBare(world, user)) failed = true;
      });
    }
    for (std::thread& worker : workers) worker.join();
    cpu_seconds += ProcessCpuSeconds() - cpu_start;
    if (failed) state.SkipWithError("bare upload failed");
  }
  state.SetItemsProcessed(state.iterations() * users * kItemsPerUser);
  SetCpuPerItem(state, cpu_seconds, state.iterations() * users * kItemsPerUser);
}

void BM_Engine(benchmark::State& state) {
  World& world = Shared();
  const int users = static_cast<int>(state.range(0));
  const bool reports = state.range(1) != 0;
  SetImportDelay(world, static_cast<int>(state.range(2)));
  std::u16string names;
  for (int user = 1; user <= users; ++user) names += (names.empty() ? u"u" : u",u") + Utf8ToUtf16(std::to_string(user));
  double cpu_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    RefPtr<ServerMigrationParams> params;
    ServerMigrationParams::CreateInstance(params.Receive());
    params->destination_domain = Utf8ToUtf16(kBenchDomain);
    params->service_account_json_path = Utf8ToUtf16(world.key_path);
    params->outlook_profile = u"test source";
    params->user_names = names;
    params->data_types = kDataTypeEmail;
    params->retry_count = 1;
    params->error_reports = reports;
    // Every iteration migrates everything again.
    params->force_restart = true;
    RefPtr<ServerMigrationConfig> config;
    std::u16string error;
    RefPtr<EventNotifier> notifier;
    EventNotifier::CreateInstance(notifier.Receive());
    if (FAILED(MigrationMain::CreateConfigInstance(params.get(), false, config.Receive(), &error)) ||
        FAILED(config->SetMigrationEventNotifier(notifier.get())) ||
        FAILED(MigrationMain::PrepareConfigInstanceForMigration(config.get(), &error))) {
      state.SkipWithError("no run");
      break;
    }
    state.ResumeTiming();
    const double cpu_start = ProcessCpuSeconds();
    if (FAILED(MigrationMain::RunMigration(config.get(), false, true, users))) state.SkipWithError("run failed");
    cpu_seconds += ProcessCpuSeconds() - cpu_start;
    state.PauseTiming();
    config.Release();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * users * kItemsPerUser);
  SetCpuPerItem(state, cpu_seconds, state.iterations() * users * kItemsPerUser);
}

}  // namespace

// One run is short and its figure swings with the machine's other work:
// every benchmark runs several times, the goals take the medians, and the
// runs of all benchmarks are interleaved (see main), so that the reference
// and ours meet the same conditions.
const int kRepetitions = BenchAmount(7, 1);

// Arguments: users, then the import delay in ms.
BENCHMARK(BM_Bare)
    ->Args({1, 0})
    ->Args({8, 0})
    ->Args({25, 0})
    ->Args({1, 20})
    ->Args({8, 20})
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// Arguments: users, error reports on (1) or off, the import delay in ms.
BENCHMARK(BM_Engine)
    ->Args({1, 1, 0})
    ->Args({8, 1, 0})
    ->Args({25, 1, 0})
    ->Args({1, 0, 0})
    ->Args({8, 0, 0})
    ->Args({25, 0, 0})
    ->Args({1, 1, 20})
    ->Args({8, 1, 20})
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  const std::vector<BenchGoal> goals = {
      {"engine_run_8_users", BenchGoal::Kind::kRate, "BM_Engine/8/1/0/", "BM_Bare/8/0/", 0, 0.83},
      {"engine_run_25_users", BenchGoal::Kind::kRate, "BM_Engine/25/1/0/", "BM_Bare/25/0/", 0, 0.83},
      {"engine_run_8_users_reports_off", BenchGoal::Kind::kRate, "BM_Engine/8/0/0/", "BM_Bare/8/0/", 0, 0},
      {"engine_run_25_users_reports_off", BenchGoal::Kind::kRate, "BM_Engine/25/0/0/", "BM_Bare/25/0/", 0, 0},
      {"engine_run_1_user_20ms", BenchGoal::Kind::kRate, "BM_Engine/1/1/20/", "BM_Bare/1/20/", 0, 0.9},
      {"engine_run_8_users_20ms", BenchGoal::Kind::kRate, "BM_Engine/8/1/20/", "BM_Bare/8/20/", 0, 0.9},
  };
  return RunBenchmarksAndReportGoals(argc, argv, goals, {"--benchmark_enable_random_interleaving=true"});
}
