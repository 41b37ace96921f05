// What the mail pipeline costs around the uploads: outlook-mail.pst's 14
// mails copied 357 times (tools/sample_store) into a lab mailbox, migrated
// by the console driver in this process (upload controller, fetcher,
// translator, uploader, upload listener, per-user database and the stamps in
// the store) into the fake cloud on 127.0.0.1 in discard mode; against a
// bare loop that posts the same messages' MIME (kept from one translation
// pass) with the same folder labels through the same mail client to the same
// fake. Both report messages per second; the goal: at least 0.8 of the
// reference's rate.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "demo_tool.h"
#include "fakes/cloud/fake_cloud.h"
#include "mapi_utilities/mapi_helpers.h"
#include "migration/migration_main.h"
#include "migration/migration_main_flags.h"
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

constexpr int kCopies = 357;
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
  std::string template_store;
  std::vector<SampleFolder> mail;  // one translation pass over the store
  size_t messages = 0;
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
    cloud.AddUser(std::string(kUser) + "@" + kDomain);
    cloud.AddUser(std::string("admin@") + kDomain);
    cloud.SetDiscardMessages(true);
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
    template_store = folder.File("sample.db");
    if (FAILED(ReadStoreMail(pst, &source, &error)) ||
        FAILED(WriteSampleStore(source, kCopies, template_store, &error))) {
      Abort(error);
    }
    // The reference's messages: one translation pass over a copy of it.
    const std::string pass = folder.File("pass.db");
    fs::copy_file(template_store, pass);
    if (FAILED(ReadStoreMail(pass, &mail, &error))) Abort(error);
    for (const SampleFolder& sampled : mail) messages += sampled.messages.size();
    if (messages != SampleMessageCount(source, kCopies)) Abort("the translation pass lost messages");

    if (FAILED(MapiInit(&mapi_flags))) Abort("the store library cannot be bound");
    if (FAILED(RegisterExchangeMigrationSource())) Abort("no Exchange source");
    users = Utf8ToUtf16(kUser);
    domain = Utf8ToUtf16(kDomain);
    admin = u"admin@" + domain;
    key = Utf8ToUtf16(key_path);
    server = u"EX01";
    login = u"admin";
  }

  // The run's flags: the lab server, e-mail only.
  void SetFlags() {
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

void BM_Pipeline(benchmark::State& state) {
  Setup& setup = Shared();
  setup.SetFlags();
  std::string error;
  double cpu_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh mailbox (no stamps) and fresh databases for every run.
    std::error_code ignored;
    fs::remove_all(setup.folder.File("data/Vorlix"), ignored);
    if (!WriteLabOrganization(kDomain, setup.template_store, {kUser}, &error)) Abort(error);
    state.ResumeTiming();
    const double cpu_start = ProcessCpuSeconds();
    if (!MigrationMain::RunConsoleMigration()) return state.SkipWithError("the run failed");
    cpu_seconds += ProcessCpuSeconds() - cpu_start;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(setup.messages));
  SetCpuPerItem(state, cpu_seconds, state.iterations() * static_cast<int64_t>(setup.messages));
}

void BM_BareUploads(benchmark::State& state) {
  Setup& setup = Shared();
  ServiceAccountLogin* raw = nullptr;
  if (ServiceAccountLogin::CreateInstance(setup.key.c_str(), &raw) != S_OK) Abort("no login");
  RefPtr<ServiceAccountLogin> login;
  login.Attach(raw);
  const std::u16string address = setup.users + u"@" + setup.domain;
  if (login->SetScope(kScopeLetroInsert) != S_OK || login->SetUserEmail(address.c_str()) != S_OK) Abort("no login");
  LetroApiConnection* created = nullptr;
  if (LetroApiConnection::CreateInstance(login.get(), address.c_str(), nullptr, false, false, &created) != S_OK) {
    Abort("no mail client");
  }
  std::unique_ptr<LetroApiConnection> client(created);
  // Each folder's label, made once as the uploader makes it.
  std::vector<std::u16string> labels;
  for (const SampleFolder& folder : setup.mail) {
    std::string path;
    for (const std::string& name : folder.path) path += (path.empty() ? "" : "/") + name;
    labels.push_back(Utf8ToUtf16(path));
    int32_t login_error = 0;
    VDSTATUS status = 0;
    client->CreateLabel(labels.back().c_str(), &login_error, &status);
  }
  bool failed = false;
  const double cpu_start = ProcessCpuSeconds();
  for (auto _ : state) {
    for (size_t f = 0; f < setup.mail.size(); ++f) {
      DynamicArray<const char16_t*> label;
      label.Append(labels[f].c_str());
      for (const SampleMessage& message : setup.mail[f].messages) {
        int32_t login_error = 0;
        VDSTATUS status = 0;
        RefPtr<MemoryStream> response;
        const HRESULT hr = client->UploadEntry(message.mime.data(), static_cast<uint32_t>(message.mime.size()),
                                               &label, 0, &login_error, response.Receive(), &status);
        failed = failed || hr != S_OK || login_error != 0 || status != VDSTATUS_OK;
      }
    }
  }
  const double cpu_seconds = ProcessCpuSeconds() - cpu_start;
  if (failed) state.SkipWithError("an upload failed");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(setup.messages));
  SetCpuPerItem(state, cpu_seconds, state.iterations() * static_cast<int64_t>(setup.messages));
}

BENCHMARK(BM_Pipeline)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareUploads)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const std::vector<BenchGoal> goals = {
      {"pst_to_cloud", BenchGoal::Kind::kRate, "BM_Pipeline", "BM_BareUploads", 0, 0.8},
  };
  return RunBenchmarksAndReportGoals(argc, argv, goals);
}
