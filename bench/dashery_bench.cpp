// The report server under load: the largest pages of a run of 10,000 users
// through the real front end, one keep-alive client, against static pages of
// the same server measured first in the same run (each page against a static
// copy of its own bytes); and the user list in a
// headless browser, from the navigation's start to its load event and to the
// first frame laid out after it, against its static copy, beside a small
// page. The data is made once
// under the build folder: a master database made by the writer with its rows
// bulk-inserted in one transaction, and each user's database a hard link to
// one template.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "browser_load_time.h"
#include "dashery/http_server.h"
#include "dashery/report_page_producer.h"
#include "migration_db/db_objects/db_connection.h"
#include "migration/reports/db_providers/migration_data_factory.h"
#include "migration_db/master_migration_db.h"
#include "migration_db/migration_db.h"
#include "migration_db/migration_user_db.h"
#include "platform/code_page.h"
#include "platform/known_folders.h"
#include "platform/task_memory.h"
#include "support/bench_goals.h"
#include "utilities/core/co_task_mem_string.h"
#include "migration_db/migration_master_db_i.h"
#include "platform/ref_counted.h"

namespace {

const int kUsers = BenchAmount(10000, 100);
constexpr int kItemsPerUser = 100;  // 1,000,000 mail items in run 2's roll-ups

std::string UserName(int i) { return "user" + std::to_string(i) + "@bench.example"; }

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// The users of both runs, their roll-ups and, for every tenth user, one to
// three error codes; all in one transaction.
bool InsertRows(const std::string& master_path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(master_path.c_str(), &db) != SQLITE_OK) return false;
  bool ok = Exec(db, "BEGIN");
  sqlite3_stmt* user = nullptr;
  sqlite3_stmt* error = nullptr;
  ok = ok && sqlite3_prepare_v2(db,
                                "INSERT INTO MigrationUsers (MigrationId, Username, MigrationStatus, EmailTotalCount, "
                                "EmailSuccessCount, EmailFailCount, EmailFailPermanent, CalTotalCount, "
                                "CalSuccessCount, CalFailCount, CalFailPermanent, ContactTotalCount, "
                                "ContactSuccessCount, ContactFailCount, ContactFailPermanent, EmailMigStartTime, "
                                "EmailMigEndTime, ErrorCode) VALUES (?, ?, 1, ?, ?, ?, 0, 10, 10, 0, 0, 5, 5, 0, 0, "
                                "1700000000, 1700000100, ?)",
                                -1, &user, nullptr) == SQLITE_OK;
  ok = ok && sqlite3_prepare_v2(db,
                                "INSERT INTO MigrationUserErrors (MigrationId, ErrorCode, Username, NumOccurances) "
                                "VALUES (?, ?, ?, ?)",
                                -1, &error, nullptr) == SQLITE_OK;
  static const char* const kCodes[] = {"0x80041066", "0x8004106a", "0x80070005"};
  for (int run = 1; ok && run <= 2; ++run) {
    for (int i = 0; ok && i < kUsers; ++i) {
      const std::string name = UserName(i);
      const bool failing = i % 10 == 0;
      const int items = run == 2 ? kItemsPerUser : kItemsPerUser / 2;
      const int failed = failing ? 3 : 0;
      sqlite3_bind_int(user, 1, run);
      sqlite3_bind_text(user, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(user, 3, items);
      sqlite3_bind_int(user, 4, items - failed);
      sqlite3_bind_int(user, 5, failed);
      if (failing) {
        sqlite3_bind_text(user, 6, kCodes[i % 3], -1, SQLITE_STATIC);
      } else {
        sqlite3_bind_null(user, 6);
      }
      ok = sqlite3_step(user) == SQLITE_DONE && sqlite3_reset(user) == SQLITE_OK;
      for (int c = 0; ok && failing && c <= (i / 10) % 3; ++c) {
        sqlite3_bind_int(error, 1, run);
        sqlite3_bind_text(error, 2, kCodes[c], -1, SQLITE_STATIC);
        sqlite3_bind_text(error, 3, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(error, 4, 1 + c);
        ok = sqlite3_step(error) == SQLITE_DONE && sqlite3_reset(error) == SQLITE_OK;
      }
    }
  }
  for (int c = 0; ok && c < 3; ++c) {
    const std::string sql = std::string("INSERT INTO Errors VALUES ('") + kCodes[c] +
                            "', 1, 'Bench error', 'An error of the bench data')";
    ok = Exec(db, sql.c_str());
  }
  sqlite3_finalize(user);
  sqlite3_finalize(error);
  ok = ok && Exec(db, "UPDATE Migrations SET EndTime = StartTime + 3600") && Exec(db, "COMMIT");
  sqlite3_close(db);
  return ok;
}

// Whether the data made at `done` is older than one of the report view files
// beside this program: the views and indexes of the master database are made
// with it, so data made before the files changed measures the old ones.
bool OlderThanTheViewFiles(const std::string& done) {
  std::string program;
  if (FAILED(GetProgramPath(&program))) return true;
  std::error_code error;
  const auto made = std::filesystem::last_write_time(done, error);
  if (error) return true;
  for (int32_t i = 0; GetReportViewFileName(i) != nullptr; ++i) {
    const std::filesystem::path file = std::filesystem::path(program).parent_path() / GetReportViewFileName(i);
    const auto changed = std::filesystem::last_write_time(file, error);
    if (error || changed > made) return true;
  }
  return false;
}

// Makes the data once; later runs find it, until the view files change.
bool PrepareData() {
  const std::string base = DASHERY_BENCH_DATA;
  setenv("XDG_DATA_HOME", (base + "/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
  setenv("TZ", "UTC", 1);
  const std::string done = base + "/complete";
  if (access(done.c_str(), F_OK) == 0 && !OlderThanTheViewFiles(done)) return true;
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base + "/share");
  std::filesystem::create_directories(base + "/config");
  CoTaskMemStringW folder;
  if (FAILED(MigrationDb::GetMigrationDbPath(folder.Receive()))) return false;
  {
    RefPtr<IMigrationMasterDb> master;
    int32_t run = 0;
    if (FAILED(MasterMigrationDbImpl::CreateInstance(master.Receive())) ||
        FAILED(master->AddMigration(u"Bench run 1", 1700000000, &run)) ||
        FAILED(master->AddMigration(u"Bench run 2", 1700100000, &run))) {
      return false;
    }
  }
  const std::string folder_path = Utf16ToUtf8(folder.get());
  if (!InsertRows(folder_path + "/" + Utf16ToUtf8(kMasterDbFileName))) return false;
  // One template user database; every user's file is a hard link to it.
  {
    RefPtr<IMigrationUserDb> user;
    if (FAILED(MigrationUserDbImpl::CreateInstance(folder.get(), u"template@bench.example", user.Receive()))) {
      return false;
    }
  }
  CoTaskMemStringW template_name;
  char* template_path = nullptr;
  if (FAILED(MigrationDb::GetDbName(u"template@bench.example", template_name.Receive())) ||
      FAILED(MigrationDb::GetDbFileName(folder.get(), template_name.get(), &template_path))) {
    return false;
  }
  const std::string template_file = template_path;
  CoTaskMemFree(template_path);
  for (int i = 0; i < kUsers; ++i) {
    CoTaskMemStringW name;
    char* path = nullptr;
    if (FAILED(MigrationDb::GetDbName(Utf8ToUtf16(UserName(i)).c_str(), name.Receive())) ||
        FAILED(MigrationDb::GetDbFileName(folder.get(), name.get(), &path))) {
      return false;
    }
    const int linked = link(template_file.c_str(), path);
    CoTaskMemFree(path);
    if (linked != 0) return false;
  }
  return std::fopen(done.c_str(), "w") != nullptr;
}

size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The static twins of the report pages: a copy's name and the page it holds.
const std::pair<const char16_t*, const char*> kStaticTwins[] = {
    {u"static_users.html", "user_list.html?run_id=2&show=all"},
    {u"static_users_fail.html", "user_list.html?run_id=2&show=fail"},
    {u"static_main.html", "main.html?run_id=2"},
};

// The server on a bench thread and one keep-alive client.
class BenchServer {
 public:
  BenchServer() {
    RegisterDataProviders();
    server_ = std::make_unique<HttpServer>(
        [this](std::u16string_view name, const PageParameters& parameters, std::string* body) -> HRESULT {
          const auto copy = statics_.find(std::u16string(name));
          if (copy != statics_.end()) {
            *body = copy->second;
            return S_OK;
          }
          return ProduceReportPage(name, parameters, body);
        },
        nullptr);
    std::string error;
    if (FAILED(server_->Start(0, &error))) {
      std::fprintf(stderr, "the bench server cannot start: %s\n", error.c_str());
      std::exit(1);
    }
    thread_ = std::thread([this] { server_->Run(); });
    curl_ = curl_easy_init();
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl_, CURLOPT_PROXY, "");
    // Each report page measured has a twin: the same bytes served by the
    // same server as a static file, made once here.
    statics_[u"static_small.html"].assign(2048, 'x');
    for (const auto& [copy, link] : kStaticTwins) statics_[copy] = Fetch(link);
  }
  ~BenchServer() {
    curl_easy_cleanup(curl_);
    server_->Stop();
    thread_.join();
  }

  // The page's text, until the next fetch. The client receives into the
  // same buffer every time, so that its memory is not what is measured.
  const std::string& Fetch(const std::string& link) {
    received_.clear();
    const std::string url = Url(link);
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &received_);
    long status = 0;
    if (curl_easy_perform(curl_) != CURLE_OK || curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
        status != 200) {
      std::fprintf(stderr, "GET %s failed (%ld)\n", link.c_str(), status);
      std::exit(1);
    }
    return received_;
  }

  std::string Url(const std::string& link) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + "/" + link;
  }

 private:
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
  CURL* curl_ = nullptr;
  std::map<std::u16string, std::string> statics_;
  std::string received_;
};

BenchServer* g_server = nullptr;

// Counters: load_ms, the median run's time from the navigation's start to
// the load event; shown_ms, to the end of the layout of the first frame
// after it, which is when the reader sees the page.
void BM_Browser(benchmark::State& state, const std::string& link) {
  const std::string url = g_server->Url(link);
  const std::string profile = std::string(DASHERY_BENCH_DATA) + "/browser-profile";
  std::vector<BrowserLoadTimes> runs;
  for (auto _ : state) {
    BrowserLoadTimes times;
    if (!MeasureBrowserLoad(url, profile, &times)) {
      state.SkipWithError("headless chromium did not load the page");
      return;
    }
    runs.push_back(times);
  }
  std::sort(runs.begin(), runs.end(),
            [](const BrowserLoadTimes& a, const BrowserLoadTimes& b) { return a.shown_ms < b.shown_ms; });
  const BrowserLoadTimes& median = runs[runs.size() / 2];
  state.SetItemsProcessed(state.iterations());
  state.counters["load_ms"] = median.load_ms;
  state.counters["shown_ms"] = median.shown_ms;
}

void BM_Page(benchmark::State& state, const std::string& link) {
  std::vector<double> times;
  size_t bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    bytes = g_server->Fetch(link).size();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  state.SetItemsProcessed(state.iterations());
  state.counters["p50_ms"] = times[times.size() / 2];
  state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  state.counters["bytes"] = static_cast<double>(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (!PrepareData()) {
    std::fprintf(stderr, "the bench data cannot be made under %s\n", DASHERY_BENCH_DATA);
    return 1;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  BenchServer server;
  g_server = &server;
  // The static pages first, then the report pages.
  const std::pair<const char*, const char*> pages[] = {
      {"BM_Static/small", "static_small.html"},
      {"BM_Static/users", "static_users.html"},
      {"BM_Static/users_fail", "static_users_fail.html"},
      {"BM_Static/main", "static_main.html"},
      {"BM_Page/users_all_run2", "user_list.html?run_id=2&show=all"},
      {"BM_Page/users_all_run0", "user_list.html?run_id=0&show=all"},
      {"BM_Page/users_fail_run2", "user_list.html?run_id=2&show=fail"},
      {"BM_Page/main_run2", "main.html?run_id=2"},
  };
  for (const auto& [name, link] : pages) {
    benchmark::RegisterBenchmark(name, &BM_Page, std::string(link))->Unit(benchmark::kMillisecond)->MinTime(BenchAmount(2.0, 0.01))->UseRealTime();
  }
  // The browser: a small page (the browser's own start and end), the list
  // of all users as a static file, then as the report page.
  const std::pair<const char*, const char*> browser_pages[] = {
      {"BM_Browser/small", "static_small.html"},
      {"BM_Browser/static_users", "static_users.html"},
      {"BM_Browser/users_all_run2", "user_list.html?run_id=2&show=all"},
  };
  for (const auto& [name, link] : browser_pages) {
    benchmark::RegisterBenchmark(name, &BM_Browser, std::string(link))
        ->Unit(benchmark::kMillisecond)
        ->Iterations(BenchAmount(3, 1))
        ->UseRealTime();
  }
  const int result = RunBenchmarksAndReportGoals(
      argc, argv,
      {{"users_all_vs_static", BenchGoal::Kind::kRate, "BM_Page/users_all_run2", "BM_Static/users", 0, 0.03},
       {"users_run0_vs_run2", BenchGoal::Kind::kRate, "BM_Page/users_all_run0", "BM_Page/users_all_run2", 0, 0.4},
       // Each page's slowest answers (p99) against what its static twin,
       // the same bytes from the same server, typically costs (its median):
       // a ratio that holds on a slower machine as on a faster one, where a
       // budget in milliseconds does not. The twin's own p99 is no measure:
       // a fetch of under a millisecond has a tail of the machine's
       // scheduling alone, which moved it tenfold between quiet runs. Each
       // goal leaves the lowest of the figures measured on a quiet 8-core
       // machine of 2.45 GHz, whole or pinned to 2 cores, about twice its
       // room (0.066, 0.016, 0.0035). The main page is a few kilobytes of
       // roll-ups over every user: its twin costs next to nothing, hence its
       // small ratio.
       {"users_all_p99_vs_static", BenchGoal::Kind::kCounterRatio, "BM_Page/users_all_run2", "BM_Static/users", 0,
        0.033, "p99_ms", "p50_ms"},
       {"users_fail_p99_vs_static", BenchGoal::Kind::kCounterRatio, "BM_Page/users_fail_run2",
        "BM_Static/users_fail", 0, 0.008, "p99_ms", "p50_ms"},
       {"main_p99_vs_static", BenchGoal::Kind::kCounterRatio, "BM_Page/main_run2", "BM_Static/main", 0, 0.0018,
        "p99_ms", "p50_ms"},
       // The list of all users laid out in the browser against the same
       // bytes as a static file: what the report server adds to the
       // reader's wait, on any machine (laying out 10,000 rows takes
       // seconds on two cores, a budget in milliseconds measured the
       // machine). The lowest of the same quiet figures, 0.86 (they ran
       // from 0.86 to 1.32: the browser's own layout time varies that
       // much), leaves about twice its room.
       {"browser_users_all_vs_static", BenchGoal::Kind::kCounterRatio, "BM_Browser/users_all_run2",
        "BM_Browser/static_users", 0, 0.43, "shown_ms"}});
  g_server = nullptr;
  return result;
}
