// Upload throughput of the HTTP client: N bodies of 2 KB to 2 MB (fixed seed)
// posted to the fake cloud's counting sink on 127.0.0.1, by K threads that
// each own a WinHttp, against one libcurl multi handle that keeps K transfers
// in flight with the same bodies and headers, in the same run. The goal: at
// least 0.8 of the reference's bytes per second, for K = 1 and K = 8.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fakes/cloud/fake_cloud.h"
#include "platform/code_page.h"
#include "platform/task_memory.h"
#include "support/bench_goals.h"
#include "utilities/core/holders.h"
#include "utilities/stream_helpers.h"
#include "vorlix/http/http_client.h"

namespace {

constexpr int kBodies = 48;
constexpr size_t kMinBody = 2 * 1024;
constexpr size_t kMaxBody = 2 * 1024 * 1024;
constexpr char16_t kHeaders[] = u"Content-Type: application/octet-stream\r\nX-Upload-Kind: message\r\n";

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
  for (auto _ : state) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        for (size_t i = static_cast<size_t>(t); i < streams.size(); i += static_cast<size_t>(threads)) {
          uint32_t status = 0;
          char16_t* headers = nullptr;
          RefPtr<MemoryStream> body;
          const HRESULT hr = clients[static_cast<size_t>(t)]->ExecuteHttpRequestIStreamResponse(
              url.c_str(), u"POST", kHeaders, streams[i].get(), false, false, nullptr, &status, &headers,
              body.Receive(), nullptr);
          CoTaskMemFree(headers);
          if (FAILED(hr) || status != 200) failed = true;
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
  }
  if (failed) state.SkipWithError("an upload failed");
  state.SetBytesProcessed(state.iterations() * setup.total_bytes);
  state.SetItemsProcessed(state.iterations() * setup.total_bytes);
}

void BM_ReferenceUpload(benchmark::State& state) {
  Setup& setup = Shared();
  const size_t in_flight = static_cast<size_t>(state.range(0));
  CURLM* multi = curl_multi_init();
  curl_slist* headers = nullptr;
  for (const char* line : {"Content-Type: application/octet-stream", "X-Upload-Kind: message",
                           "Accept-encoding: gzip", "User-Agent: VorlixMivex/1.0.0.0 (gzip)", "Expect:", "Accept:"}) {
    headers = curl_slist_append(headers, line);
  }
  auto discard = +[](char*, size_t size, size_t count, void*) { return size * count; };
  std::vector<CURL*> handles(in_flight, nullptr);
  for (CURL*& handle : handles) {
    handle = curl_easy_init();
    curl_easy_setopt(handle, CURLOPT_URL, setup.url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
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
      while (!idle.empty() && next < setup.bodies.size()) {
        CURL* handle = idle.back();
        idle.pop_back();
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(setup.bodies[next].size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, setup.bodies[next].data());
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
        failed = failed || message->data.result != CURLE_OK;
        curl_multi_remove_handle(multi, message->easy_handle);
        idle.push_back(message->easy_handle);
      }
      start_next();
      if (running > 0 || next < setup.bodies.size()) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    } while (running > 0 || idle.size() < handles.size() || next < setup.bodies.size());
  }
  for (CURL* handle : handles) curl_easy_cleanup(handle);
  curl_slist_free_all(headers);
  curl_multi_cleanup(multi);
  if (failed) state.SkipWithError("an upload failed");
  state.SetBytesProcessed(state.iterations() * setup.total_bytes);
  state.SetItemsProcessed(state.iterations() * setup.total_bytes);
}

BENCHMARK(BM_OursUpload)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceUpload)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::vector<BenchGoal> goals = {
      {"upload_throughput_k1", BenchGoal::Kind::kRate, "BM_OursUpload/1", "BM_ReferenceUpload/1", 0, 0.8},
      {"upload_throughput_k8", BenchGoal::Kind::kRate, "BM_OursUpload/8", "BM_ReferenceUpload/8", 0, 0.8},
  };
  return RunBenchmarksAndReportGoals(argc, argv, goals);
}
