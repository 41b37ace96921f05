// What the mail pipeline costs around the uploads: outlook-mail.pst's 14
// mails copied 357 times (tools/sample_store) into a lab mailbox, migrated
// by the console driver in this process (upload controller, fetcher,
// translator, uploader, upload listener, per-user database and the stamps in
// the store) into the fake cloud on 127.0.0.1 in discard mode; against a
// bare loop that posts the same messages' MIME (kept from one translation
// pass) with the same folder labels through the same mail client to the same
// fake. Both report messages per second; the goal: at least 0.8 of the
// reference's rate.
// Against a service that answers like a real one (every import answered
// after 20 ms, both sides alike), 1 and 8 lab users, each mailbox 15 copies
// of the mails: the goal is at least 0.9, how close a migration comes to
// what the service allows.
// Both sides count the same work around the uploads: a migration has to log
// each user in and make the user's labels before the first message goes
// up, so the reference makes its logins (a new token each) and its labels
// inside its timed passes too, in each user's own thread, as the pipeline
// does in its user tasks.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "demo_tool.h"
#include "fakes/cloud/fake_cloud.h"
#include "mapi_utilities/mapi_helpers.h"
#include "migration/engine/migration_main.h"
#include "migration/engine/migration_main_flags.h"
#include "mivex/mivex_source_registration.h"
#include "platform/code_page.h"
#include "platform/registry.h"
#include "sample_store.h"
#include "support/bench_goals.h"
#include "support/process_cpu.h"
#include "support/temp_folder.h"
#include "utilities/core/dynamic_array.h"
#include "vorlix/auth/migration_scopes.h"
#include "vorlix/auth/service_account_login.h"
#include "vorlix/mail/letro_api_connection.h"

namespace {

namespace fs = std::filesystem;

const int kCopies = BenchAmount(357, 2);
const int kLatencyCopies = BenchAmount(15, 1);
constexpr int kMaxUsers = 8;
constexpr char kDomain[] = "bench.example";
constexpr char kAccount[] = "migration@bench-project.example";
constexpr char kUser[] = "bench";

[[noreturn]] void Abort(const std::string& why) {
  std::fprintf(stderr, "pst_to_cloud_bench: %s\n", why.c_str());
  std::abort();
}

struct Setup {
  TempFolder folder;
  fake_cloud::FakeCloud cloud;
  std::string key_path;
  // The large mailbox (no delay) and the small one (20 ms per import).
  struct Mailbox {
    std::string template_store;
    std::vector<SampleFolder> mail;  // one translation pass over the store
    size_t messages = 0;
  };
  Mailbox large;
  Mailbox small;
  ULONG mapi_flags = 0;
  // The flags' texts live as long as the runs.
  std::u16string pst_text, users, domain, admin, key, server, login;

  Setup() {
    if (!folder.ok()) Abort("no temporary folder");
    setenv("XDG_CONFIG_HOME", folder.File("config").c_str(), 1);
    setenv("XDG_DATA_HOME", folder.File("data").c_str(), 1);
    std::string error;
    key_path = folder.File("key.json");
    if (!WriteServiceAccountKey(kAccount, key_path, folder.File("key.pub.pem"), &error)) Abort(error);
    if (!cloud.Start()) Abort("the fake cloud does not start");
    fake_cloud::ServiceAccount account;
    account.email = kAccount;
    std::ifstream pem(folder.File("key.pub.pem"));
    account.public_key_pem.assign(std::istreambuf_iterator<char>(pem), std::istreambuf_iterator<char>());
    account.domains = {kDomain};
    if (!cloud.RegisterServiceAccount(account)) Abort("the key is refused");
    for (int user = 1; user <= kMaxUsers; ++user) cloud.AddUser(UserName(user) + "@" + kDomain);
    cloud.AddUser(std::string("admin@") + kDomain);
    cloud.SetDiscardMessages(true);
    // Nothing reads the request log: the messages' bodies stay out of it.
    cloud.SetLogBodies(false);
    if (!WriteHostSettings(cloud.BaseUrl(), &error)) Abort(error);
    // The machine settings share the user's file; they are written through
    // the user root. The store library is bound from where the build put it.
    SetRegistryFileForTesting(RegistryRoot::kLocalMachine, folder.File("config/vorlix-calvane/registry"));
    RegistryKey app_paths;
    if (RegistryKey::Create(RegistryRoot::kCurrentUser,
                            u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\OUTLOOK.EXE",
                            &app_paths) != ERROR_SUCCESS ||
        app_paths.SetString(u"", Utf8ToUtf16(VXMAPI_LIBRARY)) != ERROR_SUCCESS) {
      Abort("the store library's path cannot be set");
    }

    // The sample store from a copy of the fixture.
    const char* shared = std::getenv("MIVEX_SHARED_FIXTURES");
    const fs::path fixture = fs::path(shared != nullptr ? shared : MIVEX_SHARED_FIXTURES) / "pst/outlook-mail.pst";
    const std::string pst = folder.File("source.pst");
    std::error_code copy_error;
    fs::copy_file(fixture, pst, copy_error);
    if (copy_error) Abort("cannot copy " + fixture.string() + " (set MIVEX_SHARED_FIXTURES)");
    fs::permissions(pst, fs::perms::owner_read | fs::perms::owner_write);
    std::vector<SampleFolder> source;
    if (FAILED(ReadStoreMail(pst, &source, &error))) Abort(error);
    MakeMailbox(source, kCopies, "sample", &large);
    MakeMailbox(source, kLatencyCopies, "small", &small);

    if (FAILED(MapiInit(&mapi_flags))) Abort("the store library cannot be bound");
    if (FAILED(RegisterExchangeMigrationSource())) Abort("no Exchange source");
    domain = Utf8ToUtf16(kDomain);
    admin = u"admin@" + domain;
    key = Utf8ToUtf16(key_path);
    server = u"EX01";
    login = u"admin";
  }

  // The store of the copies and the reference's messages: one translation
  // pass over a copy of it.
  void MakeMailbox(const std::vector<SampleFolder>& source, int copies, const std::string& name, Mailbox* box) {
    std::string error;
    box->template_store = folder.File(name + ".db");
    if (FAILED(WriteSampleStore(source, copies, box->template_store, &error))) Abort(error);
    const std::string pass = folder.File(name + "-pass.db");
    fs::copy_file(box->template_store, pass);
    if (FAILED(ReadStoreMail(pass, &box->mail, &error))) Abort(error);
    for (const SampleFolder& sampled : box->mail) box->messages += sampled.messages.size();
    if (box->messages != SampleMessageCount(source, copies)) Abort("the translation pass lost messages");
  }

  static std::string UserName(int user) { return user == 1 ? kUser : kUser + std::to_string(user); }

  // The run's flags: the lab server, e-mail only, the first `count` users.
  void SetFlags(int count) {
    users.clear();
    for (int user = 1; user <= count; ++user) users += (users.empty() ? u"" : u",") + Utf8ToUtf16(UserName(user));
    FLAGS_source_server = server.c_str();
    FLAGS_exchange_admin_login = login.c_str();
    FLAGS_migration_usernames = users.c_str();
    FLAGS_vorlix_domain = domain.c_str();
    FLAGS_vorlix_admin = admin.c_str();
    FLAGS_service_account_json_path = key.c_str();
    FLAGS_enable_contact_migration = false;
    FLAGS_enable_calendar_migration = false;
    FLAGS_wait = false;
  }
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

// Arguments of both benchmarks: users, then the import delay in ms (0: the
// large mailbox at once; else the small one, each import that late).
struct RunShape {
  int users;
  int delay_ms;
  Setup::Mailbox* box;
};

RunShape ShapeOf(Setup& setup, const benchmark::State& state) {
  RunShape shape{static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), nullptr};
  shape.box = shape.delay_ms == 0 ? &setup.large : &setup.small;
  setup.cloud.SetAnswerDelay("POST", "/upload/*", shape.delay_ms, shape.delay_ms);
  return shape;
}

void BM_Pipeline(benchmark::State& state) {
  Setup& setup = Shared();
  const RunShape shape = ShapeOf(setup, state);
  setup.SetFlags(shape.users);
  std::vector<std::string> names;
  for (int user = 1; user <= shape.users; ++user) names.push_back(Setup::UserName(user));
  const int64_t items = static_cast<int64_t>(shape.box->messages) * shape.users;
  std::string error;
  double cpu_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Fresh mailboxes (no stamps) and fresh databases for every run.
    std::error_code ignored;
    fs::remove_all(setup.folder.File("data/Vorlix"), ignored);
    if (!WriteLabOrganization(kDomain, shape.box->template_store, names, &error)) Abort(error);
    state.ResumeTiming();
    const double cpu_start = ProcessCpuSeconds();
    if (!MigrationMain::RunConsoleMigration()) return state.SkipWithError("the run failed");
    cpu_seconds += ProcessCpuSeconds() - cpu_start;
  }
  state.SetItemsProcessed(state.iterations() * items);
  SetCpuPerItem(state, cpu_seconds, state.iterations() * items);
}

// One user's client with the migration's login, and each folder's label made
// once as the uploader makes it.
struct BareUser {
  std::unique_ptr<LetroApiConnection> client;
  std::vector<std::u16string> labels;
};

BareUser MakeBareUser(Setup& setup, const Setup::Mailbox& box, int user) {
  ServiceAccountLogin* raw = nullptr;
  if (ServiceAccountLogin::CreateInstance(setup.key.c_str(), &raw) != S_OK) Abort("no login");
  RefPtr<ServiceAccountLogin> login;
  login.Attach(raw);
  const std::u16string address = Utf8ToUtf16(Setup::UserName(user)) + u"@" + setup.domain;
  // The migration's scopes, as its own login asks for them (the labels want
  // theirs, the import its own).
  std::u16string scopes;
  for (const char16_t* scope : kMigrationScopes) scopes += (scopes.empty() ? u"" : u" ") + std::u16string(scope);
  if (login->SetScope(scopes.c_str()) != S_OK || login->SetUserEmail(address.c_str()) != S_OK) Abort("no login");
  LetroApiConnection* created = nullptr;
  if (LetroApiConnection::CreateInstance(login.get(), address.c_str(), nullptr, false, false, &created) != S_OK) {
    Abort("no mail client");
  }
  BareUser bare;
  bare.client.reset(created);
  for (const SampleFolder& folder : box.mail) {
    std::string path;
    for (const std::string& name : folder.path) path += (path.empty() ? "" : "/") + name;
    bare.labels.push_back(Utf8ToUtf16(path));
    int32_t login_error = 0;
    VDSTATUS status = 0;
    bare.client->CreateLabel(bare.labels.back().c_str(), &login_error, &status);
  }
  return bare;
}

// Every message of the mailbox under its folder's label; false when one fails.
bool UploadAll(const Setup::Mailbox& box, BareUser* bare) {
  bool ok = true;
  for (size_t f = 0; f < box.mail.size(); ++f) {
    DynamicArray<const char16_t*> label;
    label.Append(bare->labels[f].c_str());
    for (const SampleMessage& message : box.mail[f].messages) {
      int32_t login_error = 0;
      VDSTATUS status = 0;
      RefPtr<MemoryStream> response;
      const HRESULT hr = bare->client->UploadEntry(message.mime.data(), static_cast<uint32_t>(message.mime.size()),
                                                   &label, 0, &login_error, response.Receive(), &status);
      ok = ok && hr == S_OK && login_error == 0 && status == VDSTATUS_OK;
    }
  }
  return ok;
}

void BM_BareUploads(benchmark::State& state) {
  Setup& setup = Shared();
  const RunShape shape = ShapeOf(setup, state);
  const int64_t items = static_cast<int64_t>(shape.box->messages) * shape.users;
  std::atomic<bool> failed{false};
  const double cpu_start = ProcessCpuSeconds();
  for (auto _ : state) {
    // One thread per user, as the pipeline runs its users side by side;
    // each logs its user in and makes the labels first, as a migration must.
    std::vector<std::thread> workers;
    for (int user = 1; user <= shape.users; ++user) {
      workers.emplace_back([&setup, &shape, &failed, user] {
        BareUser bare = MakeBareUser(setup, *shape.box, user);
        if (!UploadAll(*shape.box, &bare)) failed = true;
      });
    }
    for (std::thread& worker : workers) worker.join();
  }
  const double cpu_seconds = ProcessCpuSeconds() - cpu_start;
  if (failed) state.SkipWithError("an upload failed");
  state.SetItemsProcessed(state.iterations() * items);
  SetCpuPerItem(state, cpu_seconds, state.iterations() * items);
}

// Both sides run the same cases: users and the service's answer delay (ms).
void Cases(benchmark::internal::Benchmark* bench) {
  bench->Args({1, 0})->Args({1, 20})->Args({kMaxUsers, 20})->Iterations(BenchAmount(2, 1))->UseRealTime()->Unit(
      benchmark::kMillisecond);
}
BENCHMARK(BM_Pipeline)->Apply(Cases);
BENCHMARK(BM_BareUploads)->Apply(Cases);

}  // namespace

int main(int argc, char** argv) {
  const std::vector<BenchGoal> goals = {
      {"pst_to_cloud", BenchGoal::Kind::kRate, "BM_Pipeline/1/0/", "BM_BareUploads/1/0/", 0, 0.8},
      {"pst_to_cloud_1_user_20ms", BenchGoal::Kind::kRate, "BM_Pipeline/1/20/", "BM_BareUploads/1/20/", 0, 0.9},
      {"pst_to_cloud_8_users_20ms", BenchGoal::Kind::kRate, "BM_Pipeline/8/20/", "BM_BareUploads/8/20/", 0, 0.9},
  };
  std::printf(
      "pst_to_cloud: both sides' timed passes include each user's login and labels (the reference logs in and "
      "makes its labels inside its passes, as a migration must)\n");
  return RunBenchmarksAndReportGoals(argc, argv, goals);
}
