// Upload throughput of the HTTP client: N bodies of 2 KB to 2 MB (fixed seed)
// posted to the fake cloud's counting sink on 127.0.0.1, by K threads that
// each own a WinHttp, against one libcurl multi handle that keeps K transfers
// in flight with the same bodies and headers, in the same run. The goal: at
// least 0.8 of the reference's bytes per second, for K = 1 and K = 8.
//
// The import case: the same bodies as MIME messages imported by K threads
// that each own a mail client with a warm token, into the fake's import
// route in discard mode, against the multi handle posting the multipart
// bodies and headers those clients sent, to the same route.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <strings.h>

#include <atomic>
#include <barrier>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "auth/auth_support.h"
#include "fakes/cloud/fake_cloud.h"
#include "fakes/cloud/fake_cloud_scopes.h"
#include "platform/code_page.h"
#include "platform/task_memory.h"
#include "support/bench_goals.h"
#include "utilities/core/holders.h"
#include "utilities/stream_helpers.h"
#include "vorlix/http/http_client.h"
#include "vorlix/mail/letro_api_connection.h"

namespace {

const int kBodies = BenchAmount(48, 6);
constexpr size_t kMinBody = 2 * 1024;
constexpr size_t kMaxBody = 2 * 1024 * 1024;
constexpr char16_t kHeaders[] = u"Content-Type: application/octet-stream\r\nX-Upload-Kind: message\r\n";
// What a mail client's token must carry: the import itself and the labels
// list it reads before its first import.
constexpr const char* kImportScopes[] = {fake_cloud::kScopeMailInsert, fake_cloud::kScopeMailLabels};

struct Setup {
  fake_cloud::FakeCloud cloud;
  std::vector<std::string> bodies;
  std::string url;
  int64_t total_bytes = 0;

  Setup() {
    std::mt19937 random(20240917);
    std::uniform_int_distribution<size_t> size(kMinBody, kMaxBody);
    for (int i = 0; i < kBodies; ++i) {
      std::string body(size(random), '\0');
      for (char& c : body) c = static_cast<char>('a' + random() % 26);
      total_bytes += static_cast<int64_t>(body.size());
      bodies.push_back(std::move(body));
    }
    if (!cloud.Start()) std::abort();
    url = cloud.BaseUrl() + "/_fake/sink/upload";
  }
};

// Worker threads that live across the timed passes, as a migration's
// uploader threads do, so no pass pays for starting threads or for caches
// of threads just started: each pass releases them all and ends when each
// has done its share.
class PassWorkers {
 public:
  PassWorkers(size_t count, std::function<void(size_t)> share)
      : share_(std::move(share)), start_(static_cast<std::ptrdiff_t>(count + 1)),
        done_(static_cast<std::ptrdiff_t>(count + 1)) {
    for (size_t t = 0; t < count; ++t) {
      threads_.emplace_back([this, t] {
        for (;;) {
          start_.arrive_and_wait();
          if (stop_) return;
          share_(t);
          done_.arrive_and_wait();
        }
      });
    }
  }
  ~PassWorkers() {
    stop_ = true;
    start_.arrive_and_wait();
    for (std::thread& thread : threads_) thread.join();
  }
  PassWorkers(const PassWorkers&) = delete;
  PassWorkers& operator=(const PassWorkers&) = delete;

  void RunPass() {
    start_.arrive_and_wait();
    done_.arrive_and_wait();
  }

 private:
  std::function<void(size_t)> share_;
  std::barrier<> start_;
  std::barrier<> done_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

void BM_OursUpload(benchmark::State& state) {
  Setup& setup = Shared();
  const int threads = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<WinHttp>> clients;
  for (int i = 0; i < threads; ++i) clients.push_back(std::make_unique<WinHttp>(0));
  std::vector<RefPtr<MemoryStream>> streams(setup.bodies.size());
  for (size_t i = 0; i < setup.bodies.size(); ++i) {
    GetStreamFromBytes(reinterpret_cast<const BYTE*>(setup.bodies[i].data()),
                       static_cast<uint32_t>(setup.bodies[i].size()), streams[i].Receive());
  }
  const std::u16string url = Utf8ToUtf16(setup.url);
  std::atomic<bool> failed{false};
  PassWorkers workers(static_cast<size_t>(threads), [&](size_t t) {
    for (size_t i = t; i < streams.size(); i += static_cast<size_t>(threads)) {
      uint32_t status = 0;
      char16_t* headers = nullptr;
      RefPtr<MemoryStream> body;
      const HRESULT hr = clients[t]->ExecuteHttpRequestIStreamResponse(url.c_str(), u"POST", kHeaders,
                                                                     streams[i].get(), false, false, nullptr,
                                                                     &status, &headers, body.Receive(), nullptr);
      CoTaskMemFree(headers);
      if (FAILED(hr) || status != 200) failed = true;
    }
  });
  for (auto _ : state) {
    workers.RunPass();
    state.PauseTiming();
    setup.cloud.ClearRequests();
    state.ResumeTiming();
  }
  if (failed) state.SkipWithError("an upload failed");
  state.SetBytesProcessed(state.iterations() * setup.total_bytes);
  state.SetItemsProcessed(state.iterations() * setup.total_bytes);
}

// Keeps `in_flight` transfers of the bodies in flight on one multi handle,
// once per iteration; the request log is cleared between iterations. Body i
// goes with header_lines[i], or with the only entry when there is one.
void PostWithCurlMulti(benchmark::State& state, fake_cloud::FakeCloud& cloud, const std::string& url,
                       const std::vector<std::string>& bodies,
                       const std::vector<std::vector<std::string>>& header_lines, int64_t total_bytes) {
  const size_t in_flight = static_cast<size_t>(state.range(0));
  CURLM* multi = curl_multi_init();
  std::vector<curl_slist*> header_lists;
  for (const std::vector<std::string>& lines : header_lines) {
    curl_slist* headers = nullptr;
    for (const std::string& line : lines) headers = curl_slist_append(headers, line.c_str());
    header_lists.push_back(headers);
  }
  auto discard = +[](char*, size_t size, size_t count, void*) { return size * count; };
  std::vector<CURL*> handles(in_flight, nullptr);
  for (CURL*& handle : handles) {
    handle = curl_easy_init();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard);
  }
  bool failed = false;
  for (auto _ : state) {
    size_t next = 0;
    int running = 0;
    std::vector<CURL*> idle(handles.begin(), handles.end());
    auto start_next = [&] {
      while (!idle.empty() && next < bodies.size()) {
        CURL* handle = idle.back();
        idle.pop_back();
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_lists[header_lists.size() == 1 ? 0 : next]);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodies[next].size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, bodies[next].data());
        curl_multi_add_handle(multi, handle);
        ++next;
      }
    };
    start_next();
    do {
      curl_multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        long status = 0;
        curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &status);
        failed = failed || message->data.result != CURLE_OK || status != 200;
        curl_multi_remove_handle(multi, message->easy_handle);
        idle.push_back(message->easy_handle);
      }
      start_next();
      if (running > 0 || next < bodies.size()) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    } while (running > 0 || idle.size() < handles.size() || next < bodies.size());
    state.PauseTiming();
    cloud.ClearRequests();
    state.ResumeTiming();
  }
  for (CURL* handle : handles) curl_easy_cleanup(handle);
  for (curl_slist* headers : header_lists) curl_slist_free_all(headers);
  curl_multi_cleanup(multi);
  if (failed) state.SkipWithError("an upload failed");
  state.SetBytesProcessed(state.iterations() * total_bytes);
  state.SetItemsProcessed(state.iterations() * total_bytes);
}

void BM_ReferenceUpload(benchmark::State& state) {
  Setup& setup = Shared();
  PostWithCurlMulti(state, setup.cloud, setup.url, setup.bodies,
                    {{"Content-Type: application/octet-stream", "X-Upload-Kind: message", "Accept-encoding: gzip",
                      "User-Agent: VorlixMivex/1.0.0.0 (gzip)", "Expect:", "Accept:"}},
                    setup.total_bytes);
}

// The mail clients' world: a settings store and data folder of its own, the
// fake's token endpoint knowing the service account, its key file, and the
// import route discarding what it stores. The messages are the upload
// bodies behind a small header block; one sequential pass of a client
// records the exact multipart bodies, URL and headers the reference posts.
struct ImportSetup {
  TempFolder folder;
  fake_cloud::FakeCloud cloud;
  std::string key_path;
  std::vector<std::string> messages;
  std::vector<std::string> posted_bodies;
  std::vector<std::vector<std::string>> posted_headers;  // one list a body: each has its boundary
  std::string posted_url;
  int64_t total_bytes = 0;

  ImportSetup() {
    if (!folder.ok()) std::abort();
    SetRegistryFileForTesting(RegistryRoot::kCurrentUser, folder.File("user/registry"));
    SetRegistryFileForTesting(RegistryRoot::kLocalMachine, folder.File("machine/registry"));
    setenv("XDG_DATA_HOME", folder.File("data").c_str(), 1);
    MorvaConfig::ResetForTesting();
    NetworkConfig::Clear();
    if (!cloud.Start()) std::abort();
    RegistryKey key;
    if (RegistryKey::Create(RegistryRoot::kCurrentUser, kOtherSettingsRegistryKey, &key) != ERROR_SUCCESS ||
        key.SetString(kApiBaseUrlValueName, Utf8ToUtf16(cloud.BaseUrl())) != ERROR_SUCCESS ||
        key.SetString(kOAuthTokenUrlValueName, Utf8ToUtf16(cloud.TokenUrl())) != ERROR_SUCCESS) {
      std::abort();
    }
    fake_cloud::ServiceAccount account;
    account.email = kServiceAccount;
    account.public_key_pem = KeyPem(AccountKey(), PemForm::kPublic);
    account.domains = {kDomain};
    account.scopes.assign(std::begin(kImportScopes), std::end(kImportScopes));
    if (!cloud.RegisterServiceAccount(account)) std::abort();
    cloud.AddUser(kAlice);
    cloud.SetDiscardMessages(true);
    key_path = folder.File("key.json");
    JsonKeyFields fields;
    fields.private_key = KeyPem(AccountKey(), PemForm::kPkcs8);
    std::ofstream(key_path) << JsonKeyText(fields);

    for (const std::string& body : Shared().bodies) {
      messages.push_back("From: bob@tessaly.test\r\nSubject: bench\r\n\r\n" + body);
      total_bytes += static_cast<int64_t>(messages.back().size());
    }
    std::unique_ptr<LetroApiConnection> client = NewClient();
    for (const std::string& message : messages) {
      cloud.ClearRequests();
      if (!Import(client.get(), message)) std::abort();
      for (const fake_cloud::Request& request : cloud.Requests()) {
        if (request.path.compare(0, 15, "/upload/letro/v") != 0) continue;
        posted_bodies.push_back(request.body);
        posted_url = cloud.BaseUrl() + request.path + "?" + request.query;
        std::vector<std::string>& lines = posted_headers.emplace_back();
        for (const fake_cloud::Header& header : request.headers) {
          const char* name = header.name.c_str();
          if (strcasecmp(name, "Host") == 0 || strcasecmp(name, "Content-Length") == 0) continue;
          lines.push_back(header.name + ": " + header.value);
        }
        lines.push_back("Expect:");
        if (!request.HasHeader("Accept")) lines.push_back("Accept:");
      }
    }
    cloud.ClearRequests();
    if (posted_bodies.size() != messages.size()) std::abort();
    // The timed passes copy no body into the fake's log, ours and the
    // reference's alike.
    cloud.SetLogBodies(false);
  }

  // A client for Alice with its own login; one import warms its token.
  std::unique_ptr<LetroApiConnection> NewClient() {
    ServiceAccountLogin* raw = nullptr;
    if (ServiceAccountLogin::CreateInstance(Utf8ToUtf16(key_path).c_str(), &raw) != S_OK) std::abort();
    RefPtr<ServiceAccountLogin> login;
    login.Attach(raw);
    std::string scopes;
    for (const char* scope : kImportScopes) scopes += (scopes.empty() ? "" : " ") + std::string(scope);
    if (login->SetScope(Utf8ToUtf16(scopes).c_str()) != S_OK ||
        login->SetUserEmail(Utf8ToUtf16(kAlice).c_str()) != S_OK) {
      std::abort();
    }
    LetroApiConnection* client = nullptr;
    if (LetroApiConnection::CreateInstance(login.get(), u"alice@tessaly.test", nullptr, false, false, &client) !=
        S_OK) {
      std::abort();
    }
    std::unique_ptr<LetroApiConnection> held(client);
    if (!Import(held.get(), messages.front())) std::abort();
    return held;
  }

  static bool Import(LetroApiConnection* client, const std::string& message) {
    DynamicArray<const char16_t*> no_labels;
    int32_t login_error = 0;
    VDSTATUS status = 0;
    RefPtr<MemoryStream> response;
    const HRESULT hr = client->UploadEntry(message.data(), static_cast<uint32_t>(message.size()), &no_labels, 0,
                                           &login_error, response.Receive(), &status);
    return hr == S_OK && login_error == 0 && status == VDSTATUS_OK;
  }
};

ImportSetup& SharedImport() {
  static ImportSetup setup;
  return setup;
}

void BM_OursImport(benchmark::State& state) {
  ImportSetup& setup = SharedImport();
  const size_t threads = static_cast<size_t>(state.range(0));
  std::vector<std::unique_ptr<LetroApiConnection>> clients;
  for (size_t i = 0; i < threads; ++i) clients.push_back(setup.NewClient());
  setup.cloud.ClearRequests();
  std::atomic<bool> failed{false};
  PassWorkers workers(threads, [&](size_t t) {
    for (size_t i = t; i < setup.messages.size(); i += threads) {
      if (!ImportSetup::Import(clients[t].get(), setup.messages[i])) failed = true;
    }
  });
  for (auto _ : state) {
    workers.RunPass();
    state.PauseTiming();
    setup.cloud.ClearRequests();
    state.ResumeTiming();
  }
  if (failed) state.SkipWithError("an import failed");
  state.SetBytesProcessed(state.iterations() * setup.total_bytes);
  state.SetItemsProcessed(state.iterations() * setup.total_bytes);
}

void BM_ReferenceImport(benchmark::State& state) {
  ImportSetup& setup = SharedImport();
  PostWithCurlMulti(state, setup.cloud, setup.posted_url, setup.posted_bodies, setup.posted_headers,
                    setup.total_bytes);
}

BENCHMARK(BM_OursUpload)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceUpload)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursImport)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceImport)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::vector<BenchGoal> goals = {
      {"upload_throughput_k1", BenchGoal::Kind::kRate, "BM_OursUpload/1", "BM_ReferenceUpload/1", 0, 0.8},
      {"upload_throughput_k8", BenchGoal::Kind::kRate, "BM_OursUpload/8", "BM_ReferenceUpload/8", 0, 0.8},
      {"import_throughput_k1", BenchGoal::Kind::kRate, "BM_OursImport/1", "BM_ReferenceImport/1", 0, 0.8},
      {"import_throughput_k8", BenchGoal::Kind::kRate, "BM_OursImport/8", "BM_ReferenceImport/8", 0, 0.8},
  };
  return RunBenchmarksAndReportGoals(argc, argv, goals);
}
