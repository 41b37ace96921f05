// What reading a user's mail over IMAP costs: one INBOX of 5,000 messages
// of 2 to 40 KB (a fixed seed), stored before timing in a Dovecot of the
// program's own on 127.0.0.1. Ours: the user's store, the INBOX folder, the
// message iterator over its windows with an empty IMAP database, each
// message opened and translated by the upload controller and its bytes
// read to the end. The reference, in the same run: a bare libetpan loop on
// one connection (SELECT, UID SEARCH ALL, then per UID one UID FETCH of
// FLAGS and BODY.PEEK[]). Both over plain IMAP (security 0) and implicit
// TLS (security 1). Goal: ours at least 0.7 of the reference's messages a
// second. For scale, also "doveadm fetch" of flags and text (no IMAP), and
// ours recording each message in the IMAP database (one commit each).
#include <benchmark/benchmark.h>
#include <libetpan/libetpan.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fakes/dovecot/dovecot_fixture.h"
#include "imap_migration/imap_email_upload_controller.h"
#include "imap_migration/imap_migration_adapters.h"
#include "imap_migration/imap_migration_config.h"
#include "imap_migration/imap_migration_db.h"
#include "migration/engine/migration_output_writer.h"
#include "migration/engine/migration_params.h"
#include "platform/code_page.h"
#include "platform/guid.h"
#include "platform/memory_stream.h"
#include "platform/registry.h"
#include "support/bench_goals.h"
#include "support/temp_folder.h"

namespace {

const int kMessages = BenchAmount(5000, 100);
constexpr char kUser[] = "benchuser";
constexpr char kPassword[] = "bench-pw";

struct World {
  TempFolder folder;
  dovecot_test::SharedInstances* dovecot = nullptr;
  std::string error;
  bool ready = false;
};

std::string MessageText(std::mt19937* random, int n) {
  std::uniform_int_distribution<int> size(2 * 1024, 40 * 1024);
  const int target = size(*random);
  std::string text = "From: sender@example.test\r\nTo: benchuser@example.test\r\nSubject: message " +
                     std::to_string(n) + "\r\nMessage-ID: <" + std::to_string(n) +
                     "@bench.example.test>\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\n\r\n";
  std::uniform_int_distribution<int> letter('a', 'z');
  while (static_cast<int>(text.size()) < target) {
    std::string line(76, ' ');
    for (char& c : line) c = static_cast<char>(letter(*random));
    text += line + "\r\n";
  }
  return text;
}

// Stores the INBOX over one IMAP connection (APPEND each message): a
// program started per message would take minutes.
bool StoreMessages(uint16_t port, std::string* error) {
  mailimap* imap = mailimap_new(0, nullptr);
  if (imap == nullptr) {
    *error = "no IMAP session";
    return false;
  }
  int r = mailimap_socket_connect(imap, "localhost", port);
  if (r == MAILIMAP_NO_ERROR_NON_AUTHENTICATED || r == MAILIMAP_NO_ERROR) r = mailimap_login(imap, kUser, kPassword);
  std::mt19937 random(20240501);
  for (int n = 1; n <= kMessages && r == MAILIMAP_NO_ERROR; ++n) {
    const std::string text = MessageText(&random, n);
    r = mailimap_append(imap, "INBOX", nullptr, nullptr, text.data(), text.size());
  }
  if (r != MAILIMAP_NO_ERROR) *error = "messages not stored: " + std::to_string(r);
  mailimap_logout(imap);
  mailimap_free(imap);
  return r == MAILIMAP_NO_ERROR;
}

int64_t ReadWithBareLibetpan(uint16_t port, int security, std::string* error);

// The numbered messages of the source go nowhere here.
class SilentOutputWriter : public MigrationOutputWriter {
 public:
  void Write(const char16_t* /*text*/) override {}
};

World* TheWorld() {
  static World* world = [] {
    static SilentOutputWriter output;
    SetGlobalOutputWriter(&output);
    auto* made = new World();
    made->dovecot = dovecot_test::Shared(&made->error);
    if (made->dovecot == nullptr) return made;
    SetRegistryFileForTesting(RegistryRoot::kCurrentUser, made->folder.File("registry"));
    RegistryKey key;
    if (RegistryKey::Create(RegistryRoot::kCurrentUser, u"Software\\Vorlix\\Vorlix Calvane Migration", &key) !=
            ERROR_SUCCESS ||
        key.SetString(u"LogFolder", Utf8ToUtf16(made->folder.File("logs"))) != ERROR_SUCCESS) {
      made->error = "settings not written";
      return made;
    }
    setenv("SSL_CERT_FILE", made->dovecot->ca_file.c_str(), 1);
    if (!made->dovecot->a.AddUser(kUser, kPassword)) {
      made->error = "user not added";
      return made;
    }
    std::fprintf(stderr, "storing %d messages...\n", kMessages);
    if (!StoreMessages(made->dovecot->a.plain_port(), &made->error)) return made;
    made->ready = true;
    // One untimed pass, so that whichever side runs first does not pay for
    // the server's first reading of the new mailbox.
    std::string warm_error;
    ReadWithBareLibetpan(made->dovecot->a.plain_port(), 0, &warm_error);
    return made;
  }();
  return world;
}

RefPtr<IMAPMigrationConfig> Config(int security) {
  World* world = TheWorld();
  RefPtr<ServerMigrationParams> params;
  ServerMigrationParams::CreateInstance(params.Receive());
  params->destination_domain = u"tessaly.test";
  params->service_account_json_path = u"/unused/key.json";
  params->data_types = kDataTypeEmail;
  params->source_server = u"localhost";
  params->imap_server_type = u"Dovecot IMAP";
  params->imap_port = security == 1 ? world->dovecot->a.tls_port() : world->dovecot->a.plain_port();
  params->imap_security = security;
  params->imap_search_caps = 0x0F;
  RefPtr<IMAPMigrationConfig> config;
  if (FAILED(IMAPMigrationConfig::CreateInstance(params.get(), config.Receive()))) return config;
  config->AddUserInfo(Utf8ToUtf16(kUser).c_str(), Utf8ToUtf16(kPassword).c_str());
  return config;
}

void ForgetMigratedMessages() {
  CoTaskMemStringW folder;
  if (SUCCEEDED(IMAPMigrationDB::GetDbPath(folder.Receive()))) {
    IMAPMigrationDB::DeleteDb(kUser, Utf16ToUtf8(folder.get()).c_str());
  }
}

// Ours: every INBOX message translated and read; with record, each is also
// entered in the IMAP database. Answers the messages read.
int64_t ReadWithOurs(IMAPMigrationConfig* config, bool record, std::string* error) {
  const GUID guid{};
  RefPtr<IMAPEmailUploadController> controller;
  HRESULT hr = IMAPEmailUploadController::CreateInstance(u"benchuser", u"benchuser@tessaly.test", u"tessaly.test",
                                                         nullptr, &guid, nullptr, nullptr, 0, config,
                                                         controller.Receive());
  RefPtr<IMAPMigrationSupport> support;
  if (SUCCEEDED(hr)) hr = IMAPMigrationSupport::CreateInstance(support.Receive());
  RefPtr<IMigrationFolderIterator> folders;
  if (SUCCEEDED(hr)) hr = controller->GetUploadFolders(folders.Receive());
  bool has_folder = false;
  if (SUCCEEDED(hr)) hr = folders->Reset(&has_folder);
  if (FAILED(hr)) {
    *error = "ours could not open the mailbox: " + std::to_string(static_cast<uint32_t>(hr));
    return 0;
  }
  int64_t read = 0;
  std::vector<char> buffer(64 * 1024);
  while (SUCCEEDED(hr) && has_folder) {
    RefPtr<IMigrationFolder> folder;
    hr = folders->GetCurrent(folder.Receive());
    RefPtr<IMigrationMessageIterator> messages;
    if (SUCCEEDED(hr)) hr = controller->GetMessagesForUpload(folder.get(), messages.Receive());
    bool has = false;
    if (SUCCEEDED(hr)) hr = messages->Reset(&has);
    while (SUCCEEDED(hr) && has) {
      RefPtr<IMigrationMessage> message;
      hr = messages->GetCurrent(false, message.Receive());
      RefPtr<MemoryStream> mime;
      if (SUCCEEDED(hr)) hr = controller->TranslateMessage(folder.get(), message.get(), mime.Receive());
      uint32_t got = 0;
      while (SUCCEEDED(hr) && SUCCEEDED(mime->Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &got)) &&
             got > 0) {
        benchmark::DoNotOptimize(buffer.data());
      }
      if (SUCCEEDED(hr) && record) hr = support->SetPropertyGuid(message.get(), 0, &guid);
      if (SUCCEEDED(hr)) ++read;
      if (SUCCEEDED(hr)) hr = messages->MoveNext(&has);
    }
    if (SUCCEEDED(hr)) hr = folders->MoveNext(&has_folder);
  }
  if (FAILED(hr)) *error = "ours failed: " + std::to_string(static_cast<uint32_t>(hr));
  return read;
}

// The reference: one libetpan connection, SELECT, UID SEARCH ALL, one UID
// FETCH (FLAGS BODY.PEEK[]) per UID.
int64_t ReadWithBareLibetpan(uint16_t port, int security, std::string* error) {
  mailimap* imap = mailimap_new(0, nullptr);
  int r = security == 1 ? mailimap_ssl_connect(imap, "localhost", port) : mailimap_socket_connect(imap, "localhost", port);
  if (r == MAILIMAP_NO_ERROR_NON_AUTHENTICATED || r == MAILIMAP_NO_ERROR) r = mailimap_login(imap, kUser, kPassword);
  if (r == MAILIMAP_NO_ERROR) r = mailimap_select(imap, "INBOX");
  clist* uids = nullptr;
  if (r == MAILIMAP_NO_ERROR) {
    mailimap_search_key* all = mailimap_search_key_new_all();
    r = mailimap_uid_search(imap, nullptr, all, &uids);
    mailimap_search_key_free(all);
  }
  int64_t read = 0;
  for (clistiter* it = uids != nullptr ? clist_begin(uids) : nullptr; r == MAILIMAP_NO_ERROR && it != nullptr;
       it = clist_next(it)) {
    const uint32_t uid = *static_cast<uint32_t*>(clist_content(it));
    mailimap_set* set = mailimap_set_new_single(uid);
    mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att_list_empty();
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_flags());
    mailimap_fetch_type_new_fetch_att_list_add(
        type, mailimap_fetch_att_new_body_peek_section(mailimap_section_new(nullptr)));
    clist* result = nullptr;
    r = mailimap_uid_fetch(imap, set, type, &result);
    mailimap_fetch_type_free(type);
    mailimap_set_free(set);
    if (r == MAILIMAP_NO_ERROR) ++read;
    if (result != nullptr) mailimap_fetch_list_free(result);
  }
  if (uids != nullptr) mailimap_search_result_free(uids);
  if (r != MAILIMAP_NO_ERROR) *error = "libetpan failed: " + std::to_string(r);
  mailimap_logout(imap);
  mailimap_free(imap);
  return read;
}

void Report(benchmark::State& state, int64_t messages, const std::string& error) {
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  state.SetItemsProcessed(messages);
}

// Arguments: security, and whether each message is recorded.
void BM_Ours(benchmark::State& state) {
  if (!TheWorld()->ready) return state.SkipWithError(TheWorld()->error.c_str());
  RefPtr<IMAPMigrationConfig> config = Config(static_cast<int>(state.range(0)));
  const bool record = state.range(1) != 0;
  std::string error;
  int64_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ForgetMigratedMessages();
    state.ResumeTiming();
    total += ReadWithOurs(config.get(), record, &error);
  }
  Report(state, total, error);
}
BENCHMARK(BM_Ours)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(BenchAmount(2, 1));

void BM_BareLibetpan(benchmark::State& state) {
  if (!TheWorld()->ready) return state.SkipWithError(TheWorld()->error.c_str());
  const int security = static_cast<int>(state.range(0));
  std::string error;
  int64_t total = 0;
  World* world = TheWorld();
  const uint16_t port = security == 1 ? world->dovecot->a.tls_port() : world->dovecot->a.plain_port();
  for (auto _ : state) total += ReadWithBareLibetpan(port, security, &error);
  Report(state, total, error);
}
BENCHMARK(BM_BareLibetpan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(BenchAmount(2, 1));

void BM_DoveadmFetch(benchmark::State& state) {
  World* world = TheWorld();
  if (!world->ready) return state.SkipWithError(world->error.c_str());
  const std::string conf = world->dovecot->a.config_path();
  const char* argv[] = {"/usr/bin/doveadm", "-c", conf.c_str(), "fetch", "-u", kUser, "flags text",
                        "mailbox",          "INBOX", nullptr};
  int64_t total = 0;
  for (auto _ : state) {
    if (dovecot_test::RunProgram(argv, "", "") != 0) return state.SkipWithError("doveadm fetch failed");
    total += kMessages;
  }
  state.SetItemsProcessed(total);
}
BENCHMARK(BM_DoveadmFetch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(BenchAmount(2, 1));

}  // namespace

int main(int argc, char** argv) {
  const std::vector<BenchGoal> goals = {
      {"imap_fetch_plain", BenchGoal::Kind::kRate, "BM_Ours/0/0", "BM_BareLibetpan/0", 0, 0.7},
      {"imap_fetch_tls", BenchGoal::Kind::kRate, "BM_Ours/1/0", "BM_BareLibetpan/1", 0, 0.7},
      // For scale only.
      {"imap_fetch_recording_plain", BenchGoal::Kind::kRate, "BM_Ours/0/1", "BM_BareLibetpan/0", 0, 0},
      {"imap_fetch_vs_doveadm", BenchGoal::Kind::kRate, "BM_Ours/0/0", "BM_DoveadmFetch", 0, 0},
  };
  return RunBenchmarksAndReportGoals(argc, argv, goals);
}
