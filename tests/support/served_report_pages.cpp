/*
 * Walks the report pages breadth first: the server runs on a second thread while the calling
 * thread fetches a link, parses the reply and queues the links not met before. The queue holds
 * what is still to fetch, and the set holds what was ever queued, so pages that link to each other
 * do not loop. Failed checks are recorded without stopping the walk.
 */
#include "support/served_report_pages.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <set>
#include <thread>
#include <vector>

#include "dashery/http_server.h"
#include "dashery/report_page_producer.h"
#include "migration/reports/db_providers/migration_data_factory.h"
#include "support/rendered_page.h"

namespace {

// libcurl may deliver one reply in several pieces, so each is appended. Returning anything but the
// number of bytes received would make libcurl abort the transfer.
size_t CollectBody(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

std::map<std::string, std::string> ServedReportPages() {
  std::map<std::string, std::string> pages;
  RegisterDataProviders();
  HttpServer server(ProduceReportPage, nullptr);
  std::string error;
  EXPECT_EQ(S_OK, server.Start(0, &error)) << error;
  // Leaves before the thread exists, so there is nothing to stop or join on this path.
  if (!error.empty()) return pages;
  std::atomic<HRESULT> served{E_UNEXPECTED};
  std::thread loop([&] { served = server.Run(); });
  CURL* curl = curl_easy_init();
  std::string body;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  constexpr size_t kMaxPages = 500;
  std::deque<std::string> pending = {"main.html?run_id=0"};
  std::set<std::string> seen(pending.begin(), pending.end());
  while (!pending.empty() && pages.size() < kMaxPages) {
    const std::string link = pending.front();
    pending.pop_front();
    // The callback only appends, so the previous page has to be cleared first.
    body.clear();
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/" + link;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    long status = 0;
    EXPECT_EQ(CURLE_OK, curl_easy_perform(curl)) << link;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    EXPECT_EQ(200, status) << link;
    const RenderedPage page(S_OK, body);
    std::vector<std::string> targets = page.Texts("//a/@href");
    // The run selector holds bare run ids, not links: the value 3 becomes "main.html?run_id=3".
    for (const std::string& run : page.Texts("//select[@name='run_id']/option/@value")) {
      targets.push_back("main.html?run_id=" + run);
    }
    for (const std::string& target : targets) {
      // Absolute URLs are left out, and insert reports true only the first time a link is seen.
      if (target.find("://") == std::string::npos && seen.insert(target).second) pending.push_back(target);
    }
    pages[link] = body;
  }
  // Links can be left over only when the page limit ended the loop.
  EXPECT_TRUE(pending.empty()) << "more than " << kMaxPages << " pages";
  curl_easy_cleanup(curl);
  // Stop comes before join because the thread is still inside Run; the join must precede the
  // return, as the thread uses locals of this function by reference.
  server.Stop();
  loop.join();
  EXPECT_EQ(S_OK, served.load());
  return pages;
}
