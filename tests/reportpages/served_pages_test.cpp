// The report pages as the HTTP front end serves them: each reply is its own
// page alone, whatever the server sent before on the same connection or on
// another one still being read, and every link value comes back to the
// server as the value it was built from.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dashery/http_server.h"
#include "dashery/report_page_producer.h"
#include "migration/reports/page_controller.h"
#include "migration/reports/page_url.h"
#include "migration/reports/url_split.h"
#include "platform/code_page.h"
#include "report_pages_fixture.h"

namespace {

constexpr long kClientTimeoutSeconds = 30;

// A page of `bytes` copies of one letter, "pattern.html?bytes=N&letter=L":
// larger than anything the sample's pages come to, and wrong at a glance
// when another page's bytes land in it.
HRESULT PatternPage(const PageParameters& parameters, std::string* body) {
  const auto bytes = parameters.find(u"bytes");
  const auto letter = parameters.find(u"letter");
  if (bytes == parameters.end() || letter == parameters.end() || letter->second.size() != 1) return E_INVALIDARG;
  body->assign(static_cast<size_t>(ReadDecimal(bytes->second)), static_cast<char>(letter->second[0]));
  return S_OK;
}

std::string Pattern(size_t bytes, char letter) { return std::string(bytes, letter); }

std::string PatternLink(size_t bytes, char letter) {
  return "pattern.html?bytes=" + std::to_string(bytes) + "&letter=" + std::string(1, letter);
}

size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One keep-alive connection: every request after the first goes over the
// connection the first one opened.
class KeepAliveClient {
 public:
  explicit KeepAliveClient(int port) : base_("http://127.0.0.1:" + std::to_string(port) + "/"), curl_(curl_easy_init()) {
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_);
    curl_easy_setopt(curl_, CURLOPT_PROXY, "");
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, kClientTimeoutSeconds);
  }
  ~KeepAliveClient() { curl_easy_cleanup(curl_); }
  KeepAliveClient(const KeepAliveClient&) = delete;
  KeepAliveClient& operator=(const KeepAliveClient&) = delete;

  // The status (0 when the request failed) and the body.
  long Get(const std::string& link, std::string* body) {
    body_.clear();
    const std::string url = base_ + link;
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    long status = 0;
    if (curl_easy_perform(curl_) != CURLE_OK || curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
      status = 0;
    }
    long connections = 0;
    curl_easy_getinfo(curl_, CURLINFO_NUM_CONNECTS, &connections);
    connections_ += connections;
    *body = body_;
    return status;
  }
  // How many connections the requests so far opened.
  long connections() const { return connections_; }

 private:
  std::string base_;
  CURL* curl_;
  std::string body_;
  long connections_ = 0;
};

class ServedPagesTest : public ReportPagesTest {
 protected:
  void SetUp() override {
    ReportPagesTest::SetUp();
    curl_global_init(CURL_GLOBAL_DEFAULT);
  }
  void TearDown() override {
    StopServer();
    curl_global_cleanup();
    ReportPagesTest::TearDown();
  }

  // Serves the report pages and "pattern.html"; each page's parameters, as
  // the server parsed them, are kept.
  void StartServer() {
    server_ = std::make_unique<HttpServer>(
        [this](std::u16string_view name, const PageParameters& parameters, std::string* body) -> HRESULT {
          {
            std::lock_guard<std::mutex> guard(parsed_lock_);
            parsed_ = parameters;
          }
          if (name == u"pattern.html") return PatternPage(parameters, body);
          return ProduceReportPage(name, parameters, body);
        },
        nullptr);
    std::string error;
    ASSERT_EQ(S_OK, server_->Start(0, &error)) << error;
    loop_ = std::thread([this] { loop_result_ = server_->Run(); });
  }
  void StopServer() {
    if (!server_) return;
    server_->Stop();
    if (loop_.joinable()) loop_.join();
    EXPECT_EQ(S_OK, loop_result_.load());
    server_.reset();
  }

  // The page as the controller writes it in-process into a text of its own.
  std::string PageAlone(const std::string& link) {
    std::u16string page_name;
    PageParameters parameters;
    EXPECT_EQ(S_OK, SplitUrl(Utf8ToUtf16("/" + link), &page_name, &parameters)) << link;
    PageController controller;
    std::string html;
    EXPECT_TRUE(SUCCEEDED(controller.GetPageUtf8(page_name.substr(1), parameters, &html))) << link;
    EXPECT_FALSE(html.empty()) << link;
    return html;
  }

  std::unique_ptr<HttpServer> server_;
  std::thread loop_;
  std::atomic<HRESULT> loop_result_{E_UNEXPECTED};
  // The parameters of the page asked for since the last call (none when
  // no request reached the pages).
  PageParameters TakeParsed() {
    std::lock_guard<std::mutex> guard(parsed_lock_);
    PageParameters taken;
    taken.swap(parsed_);
    return taken;
  }

  std::mutex parsed_lock_;
  PageParameters parsed_;  // written on the loop's thread
};

// Compares without printing megabytes: the sizes and the first difference.
void ExpectSameBody(const std::string& expected, const std::string& body, const std::string& what) {
  if (body == expected) return;
  size_t at = 0;
  while (at < body.size() && at < expected.size() && body[at] == expected[at]) ++at;
  ADD_FAILURE() << what << ": " << body.size() << " bytes served, " << expected.size()
                << " expected, first difference at byte " << at << ": \""
                << body.substr(at, 60) << "\" instead of \"" << expected.substr(at, 60) << "\"";
}

struct ServedCase {
  std::string link;
  long status;
  std::string body;  // the page alone
};

TEST_F(ServedPagesTest, EachServedPageIsItsOwnWhateverWasServedBefore) {
  // Pages large and small in turn, report pages, an error page in place of a
  // page, and replies that carry no page: each after one larger than itself.
  const std::string user_list = "user_list.html?run_id=0&show=all";
  const std::string failed_users = "user_list.html?run_id=2&show=fail";
  const std::string main_page = "main.html?run_id=2";
  const std::string no_page = "no_such_page.html?run_id=2";
  std::vector<ServedCase> cases = {
      {PatternLink(3 << 20, 'a'), 200, Pattern(3 << 20, 'a')},
      {user_list, 200, PageAlone(user_list)},
      {PatternLink(100, 'b'), 200, Pattern(100, 'b')},
      {main_page, 200, PageAlone(main_page)},
      {PatternLink(1 << 20, 'c'), 200, Pattern(1 << 20, 'c')},
      {no_page, 200, PageAlone(no_page)},
      {PatternLink(1 << 20, 'd'), 200, Pattern(1 << 20, 'd')},
      {"main.html?run_id=%zz", 400, kMalformedEscapeText},
      {user_list, 200, PageAlone(user_list)},
      {"pattern.html?bytes=5", 500, kPageErrorText},
      {failed_users, 200, PageAlone(failed_users)},
      {PatternLink(1, 'e'), 200, Pattern(1, 'e')},
  };
  EXPECT_NE(std::string::npos, cases[5].body.find("Invalid Page"));
  StartServer();
  KeepAliveClient same_connection(server_->port());
  // Twice over, so that every page follows every kind of reply.
  for (int round = 0; round < 2; ++round) {
    for (const ServedCase& c : cases) {
      SCOPED_TRACE(c.link + " (round " + std::to_string(round) + ")");
      std::string body;
      EXPECT_EQ(c.status, same_connection.Get(c.link, &body));
      ExpectSameBody(c.body, body, c.link);
      // Each page on a connection of its own as well.
      KeepAliveClient fresh(server_->port());
      EXPECT_EQ(c.status, fresh.Get(c.link, &body));
      ExpectSameBody(c.body, body, c.link + " (new connection)");
    }
  }
  // Refused requests and pages that failed included, every reply kept the
  // connection open for the next request.
  EXPECT_EQ(1, same_connection.connections());
}

// Sends a GET of the link on a new connection, whose receive buffer is
// small when asked; the reply is left to be read. -1 when that fails.
int SendRequest(int port, const std::string& link, bool small_receive_buffer) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (small_receive_buffer) {
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  }
  timeval timeout{static_cast<time_t>(kClientTimeoutSeconds), 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  const std::string request =
      "GET /" + link + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

// Waits until the reply has begun to arrive: its page has been made.
bool ReplyBegun(int fd) {
  char first = 0;
  return recv(fd, &first, 1, MSG_PEEK) == 1;
}

// Reads until the server closes, then closes; the body after the headers.
std::string ReadBodyAndClose(int fd) {
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  const size_t end = data.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : data.substr(end + 4);
}

TEST_F(ServedPagesTest, APageStillBeingSentKeepsItsBytesWhileOthersAreServed) {
  // The slow page is more than the sockets between the two ends hold, and
  // nothing of it is read until the other page has been made: the server
  // still has most of it to send then. The other page is larger than what
  // the sockets took of the slow one, so it would show in the bytes still to
  // send if it were written over them.
  constexpr size_t kSlowBytes = 16 << 20;
  constexpr size_t kOtherBytes = 8 << 20;
  const std::string user_list = "user_list.html?run_id=0&show=all";
  const std::string user_list_alone = PageAlone(user_list);
  StartServer();
  const int slow = SendRequest(server_->port(), PatternLink(kSlowBytes, 's'), true);
  ASSERT_GE(slow, 0);
  ASSERT_TRUE(ReplyBegun(slow));
  const int other = SendRequest(server_->port(), PatternLink(kOtherBytes, 't'), false);
  if (other < 0) close(slow);
  ASSERT_GE(other, 0);
  // Both are read at once from here on, so that neither idles.
  EXPECT_TRUE(ReplyBegun(other));
  std::string slow_body;
  std::thread slow_reader([&slow_body, slow] { slow_body = ReadBodyAndClose(slow); });
  const std::string other_body = ReadBodyAndClose(other);
  slow_reader.join();
  ExpectSameBody(Pattern(kOtherBytes, 't'), other_body, "the other page");
  ExpectSameBody(Pattern(kSlowBytes, 's'), slow_body, "the slow page");
  // The server goes on serving pages whole.
  KeepAliveClient after(server_->port());
  std::string body;
  EXPECT_EQ(200, after.Get(user_list, &body));
  ExpectSameBody(user_list_alone, body, user_list);
}

// The values a link carries, from a LinkValue through the link builder to
// the server's parsing of the request.
TEST_F(ServedPagesTest, LinkValuesComeBackToTheServerAsTheyWereBuilt) {
  const std::u16string texts[] = {
      u"",
      u"plain-._~",
      u"a b",
      u"50%off&show=all#x@example.com",
      u"=?&;/\\:+,",
      u"<img src=x onerror=\"document.title='x'\">",
      u"%41%zz%",
      u"tab\tline\nend",
      u"J\u00f6rg M\u00fcller",
      u"\u20ac \u4e2d\u6587 \U0001F600",
      u"trailing ",
  };
  StartServer();
  KeepAliveClient client(server_->port());
  // One set of values for all links, each row changing its own, as a table
  // builds them; every value follows a longer one.
  LinkValues values({{kParamRunId, u"2"}, {kParamShow, u"fail"}});
  std::string url;
  std::u16string previous = u"a value longer than any of the others, so that a shorter one follows it";
  for (const std::u16string& text : texts) {
    SCOPED_TRACE(Utf16ToUtf8(text));
    for (const LinkKey key : {LinkKey::kUserId, LinkKey::kErrorId}) {
      values[key].Assign(previous);
      values[key].Assign(text);
    }
    previous = text;
    for (const ReportPage page : {ReportPage::kUserSummary, ReportPage::kErrorUserSummary}) {
      BuildPageUrl(page, values, &url);
      // The link is ASCII with nothing a query or a path would split on.
      for (const char c : url) EXPECT_TRUE(c > 32 && c < 127 && c != '#') << url;
      std::string body;
      EXPECT_NE(0, client.Get(url, &body)) << url;
      const PageParameters parsed = TakeParsed();
      EXPECT_EQ(1u, parsed.count(kParamUserId)) << url;
      EXPECT_EQ(text, GetUserId(parsed)) << url;
      EXPECT_EQ(2, GetRunId(parsed)) << url;
      if (page == ReportPage::kUserSummary) {
        EXPECT_EQ(u"fail", GetShow(parsed)) << url;
      } else {
        EXPECT_EQ(text, GetErrorId(parsed)) << url;
      }
      // The link built from the page's parameters is the same link.
      EXPECT_EQ(Utf8ToUtf16(url), BuildPageUrl(page, parsed)) << url;
    }
  }
  // Numbers are written as the readers read them back.
  for (const int32_t number : {0, -1, 7, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(number);
    values[LinkKey::kRunId].Assign(number);
    values[LinkKey::kFolderId].Assign(number);
    BuildPageUrl(ReportPage::kFolderDetails, values, &url);
    std::string body;
    EXPECT_NE(0, client.Get(url, &body)) << url;
    const PageParameters parsed = TakeParsed();
    EXPECT_EQ(number, GetRunId(parsed)) << url;
    EXPECT_EQ(number, GetFolderId(parsed)) << url;
  }
}

}  // namespace
