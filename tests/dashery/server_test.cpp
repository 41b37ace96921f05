// The front end in-process with a page producer of the test's own: what
// reaches the producer, what never does, replies to pages that fail, a
// client that goes away, the start-up checks, the request loop's handling
// of failed waits, and the printable request text.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "dashery/http_server.h"
#include "dashery/request_loop.h"
#include "dashery_harness.h"
#include "hardening/task_watchdog.h"
#include "utilities/core/printable_text.h"
#include "platform/code_page.h"
#include "support/trace_capture.h"

namespace {

// What the producer was asked for.
struct PageRequest {
  // Both texts are converted to UTF-8 so that they compare with plain literals; the parameters are
  // kept in the bracketed form that FormatParameters gives.
  std::string name;
  std::string parameters;
};

// Fixture that runs HttpServer inside the test process: its loop runs on loop_, while the test's
// own thread acts as the client. The producer is wrapped so that its calls are recorded. Tests
// call StopServer before they read what the loop's thread wrote; the join makes that reading free
// of races.
class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    ASSERT_TRUE(trace_.Start(temp_.File("trace")));
    console_ = std::tmpfile();
    ASSERT_NE(nullptr, console_);
  }
  void TearDown() override {
    // The server goes first, because it was given console_ and its thread may still be using it,
    // and because the trace should include its last lines.
    StopServer();
    std::fclose(console_);
    trace_.Stop();
  }

  // Starts the server on a free port with the producer, serving on a thread.
  void StartServer(PageProducer producer) {
    // The request is recorded before the producer is called, so failing pages are listed too. The
    // wrapper holds its own copy of the producer, which therefore lasts as long as the server
    // does.
    server_ = std::make_unique<HttpServer>(
        [this, producer](std::u16string_view name, const PageParameters& parameters, std::string* body) {
          requests_.push_back({Utf16ToUtf8(name), Utf16ToUtf8(FormatParameters(parameters))});
          return producer(name, parameters, body);
        },
        console_);
    std::string error;
    ASSERT_EQ(S_OK, server_->Start(0, &error)) << error;
    ASSERT_NE(0, server_->port());
    // Start has already returned on the test's thread, so the port is known before the loop's
    // thread exists.
    loop_ = std::thread([this] { loop_result_ = server_->Run(); });
  }
  // May be called twice: a test stops the server early to look at the results, and TearDown then
  // finds server_ empty and returns. The loop's result is read only after the join, when it is
  // final. After this call port() must not be used, since it dereferences server_.
  void StopServer() {
    if (!server_) return;
    server_->Stop();
    if (loop_.joinable()) loop_.join();
    EXPECT_EQ(S_OK, loop_result_.load());
    server_.reset();
  }
  int port() const { return server_->port(); }

  // Declared first and so destroyed last, the watchdog outlives the other members.
  TaskWatchdog watchdog_{std::chrono::seconds(60)};
  TempFolder temp_;
  TraceCapture trace_;
  FILE* console_ = nullptr;
  std::unique_ptr<HttpServer> server_;
  std::thread loop_;
  // It starts as a failure code, so that a Run that never stored its result cannot pass the S_OK
  // check in StopServer.
  std::atomic<HRESULT> loop_result_{E_UNEXPECTED};
  std::vector<PageRequest> requests_;  // written on the loop's thread only while a request is served
};

HRESULT HelloPage(std::u16string_view, const PageParameters&, std::string* body) {
  *body = "<html>hello</html>";
  return S_OK;
}

TEST_F(HttpServerTest, TheProducerGetsThePageNameAndTheDecodedParameters) {
  StartServer(&HelloPage);
  const RawReply reply = Get(port(), "/user_list.html?show=%2540&run_id=%202&flag");
  EXPECT_EQ(200, reply.status);
  EXPECT_EQ("<html>hello</html>", reply.body);
  EXPECT_EQ("text/html; charset=utf-8", reply.Header("Content-Type"));
  StopServer();
  ASSERT_EQ(1u, requests_.size());
  EXPECT_EQ("user_list.html", requests_[0].name);
  // The parameters come out ordered by name, not in the order of the query. %2540 is decoded once
  // to %40, %202 becomes a space followed by 2, and a name without "=" gets an empty value.
  EXPECT_EQ("[flag=,run_id= 2,show=%40]", requests_[0].parameters);
}

TEST_F(HttpServerTest, RefusedRequestsNeverReachTheProducer) {
  StartServer(&HelloPage);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
  struct RefusedCase {
    std::string request;
    int status;
  };
  // The list covers the three grounds for refusal: escapes that are malformed or decode to NUL, a
  // foreign Host, and a method other than GET.
  const RefusedCase cases[] = {
      {"GET /main.html?run_id=%zz HTTP/1.1\r\n" + host + "\r\n", 400},
      {"GET /main.html?run_id=%00 HTTP/1.1\r\n" + host + "\r\n", 400},
      {"GET /main.html?run_id=1% HTTP/1.1\r\n" + host + "\r\n", 400},
      {"GET /main.html HTTP/1.1\r\nHost: attacker.example\r\n\r\n", 400},
      {"POST /main.html HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 405},
      {"DELETE /main.html HTTP/1.1\r\n" + host + "\r\n", 405},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(c.status, SendRaw(port(), c.request).status);
  }
  StopServer();
  // The wrapper would have recorded a call of the producer, so an empty list proves that the
  // refusals were made before it.
  EXPECT_TRUE(requests_.empty());
}

TEST_F(HttpServerTest, APageThatCannotBeProducedGets500AndServingGoesOn) {
  int calls = 0;
  // The result code alone does not decide. A failure code gives 500, and so does S_OK with an
  // empty body, while S_FALSE with text is sent as a normal page with 200.
  StartServer([&calls](std::u16string_view name, const PageParameters&, std::string* body) -> HRESULT {
    ++calls;
    if (name == u"fails.html") return E_INVALIDARG;
    if (name == u"empty.html") return S_OK;  // no text is no page either
    *body = "<html>ok</html>";
    return S_FALSE;  // an error page is still a page
  });
  for (const char* target : {"/fails.html?x=1", "/empty.html"}) {
    SCOPED_TRACE(target);
    const RawReply reply = Get(port(), target);
    EXPECT_EQ(500, reply.status);
    EXPECT_EQ("An error occurred. Please look at the Dashery trace file.", reply.body);
  }
  const RawReply after = Get(port(), "/ok.html");
  EXPECT_EQ(200, after.status);
  EXPECT_EQ("<html>ok</html>", after.body);
  StopServer();
  // Three calls for three requests show that both 500 replies came from the producer's results and
  // not from an earlier refusal. The counter is written on the loop's thread and read only after
  // the join.
  EXPECT_EQ(3, calls);
  EXPECT_EQ(2u, trace_.LinesWith("Content could not be generated.").size());
}

TEST_F(HttpServerTest, AClientThatGoesAwayIsTracedAndServingGoesOn) {
  int client = -1;
  // The producer closes the client's socket itself, on the server's thread, which fixes the
  // moment: the request has been read and the reply has not begun. No sleep or guess at timing is
  // needed.
  StartServer([&client](std::u16string_view name, const PageParameters&, std::string* body) -> HRESULT {
    if (name == u"big.html" && client >= 0) {
      // The client resets its connection while its page is being made.
      linger reset{1, 0};
      // With lingering on and a time of 0, close sends a reset instead of an orderly end, so the
      // server's sending fails and does not just fill a half-closed connection.
      setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
      close(client);
      client = -1;
      // 8 << 20 is 8,388,608 bytes, chosen large so that the reply is not simply swallowed by the
      // socket's buffers before the reset is noticed.
      body->assign(8 << 20, 'x');
      return S_OK;
    }
    *body = "<html>ok</html>";
    return S_OK;
  });
  // The connection is made by hand because the producer needs the descriptor, which SendRaw does
  // not give out. It is set after the server has started but before a request is sent, so the
  // producer sees it.
  client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  const std::string request = "GET /big.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n\r\n";
  ASSERT_EQ(static_cast<ssize_t>(request.size()), send(client, request.data(), request.size(), MSG_NOSIGNAL));
  // The next client is served once the first one's reply was given up.
  EXPECT_EQ(200, Get(port(), "/after.html").status);
  StopServer();
  // The producer sets client to -1 only in the branch that resets the connection, so this shows
  // that the branch was taken.
  EXPECT_EQ(-1, client);
  EXPECT_EQ(1u, trace_.LinesWith("The client went away before the reply was complete").size());
}

TEST_F(HttpServerTest, StartRefusesPortsOutOfRangeAndPortsInUse) {
  HttpServer first(&HelloPage, nullptr);
  std::string error;
  // Starting is enough to occupy the port; the loop of this server is never run. Its port then
  // serves as the "in use" case.
  ASSERT_EQ(S_OK, first.Start(0, &error));
  struct StartCase {
    int32_t port;
    HRESULT result;
    std::string error;
  };
  const StartCase cases[] = {
      {70000, E_INVALIDARG, "the port must lie between 0 and 65535"},
      {-1, E_INVALIDARG, "the port must lie between 0 and 65535"},
      {first.port(), E_FAIL, "in use"},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.port);
    HttpServer server(&HelloPage, nullptr);
    EXPECT_EQ(c.result, server.Start(c.port, &error));
    // Only a part of the message is compared, because the text for a busy port comes with other
    // words around it.
    EXPECT_NE(std::string::npos, error.find(c.error)) << error;
  }
}

TEST(RequestLoopTest, FailedWaitsPauseAndFiftyInARowEndTheLoop) {
  struct LoopCase {
    const char* name;
    std::vector<bool> waits;  // the outcome of each wait; the loop is stopped after the last
    HRESULT result;
    size_t pauses;
  };
  const std::vector<bool> forty_nine_failures(49, false);
  // 49 failures, one success and 49 failures make 99 waits. Without a reset of the count at the
  // success, the fiftieth failure would end the loop with E_FAIL.
  std::vector<bool> recovered = forty_nine_failures;
  recovered.push_back(true);
  recovered.insert(recovered.end(), forty_nine_failures.begin(), forty_nine_failures.end());
  // Fifty failures give only 49 pauses, because the last one ends the loop without sleeping. The
  // stop is requested at that same moment, yet E_FAIL is expected, so the count must be checked
  // before the stop. In the recovered case the final failure still pauses, which makes 98.
  const LoopCase cases[] = {
      {"no failure", {true, true, true}, S_OK, 0},
      {"49 failures, then a request, then 49 more", recovered, S_OK, 98},
      {"50 failures in a row", std::vector<bool>(50, false), E_FAIL, 49},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.name);
    size_t waits = 0;
    std::vector<uint32_t> pauses;
    RequestLoopHooks hooks;
    // The scripted outcomes are used up one by one, and the stop hook turns true after the last,
    // so a loop that ignored it would read past the end of the list.
    hooks.wait_once = [&] { return c.waits[waits++]; };
    hooks.stop_requested = [&] { return waits == c.waits.size(); };
    hooks.sleep = [&](uint32_t milliseconds) { pauses.push_back(milliseconds); };
    EXPECT_EQ(c.result, RunRequestLoop(hooks));
    EXPECT_EQ(c.waits.size(), waits);
    // Compares the number of pauses and their length at once: each must be 100 milliseconds.
    EXPECT_EQ(std::vector<uint32_t>(c.pauses, 100), pauses);
  }
}

TEST(PrintableTextTest, ControlAndDirectionCharactersAreEscapedAndLinesCut) {
  struct TextCase {
    std::u16string text;
    size_t limit;
    std::u16string printable;
  };
  const TextCase cases[] = {
      {u"plain text, ünïcode", 1024, u"plain text, ünïcode"},
      {u"\x1b[2Jclear\a\r\n", 1024, u"\\x1b[2Jclear\\x07\\x0d\\x0a"},
      {std::u16string(u"nul\0end", 7), 1024, u"nul\\x00end"},
      {u"del\x7f", 1024, u"del\\x7f"},
      // C1 controls: CSI, NEL; Latin-1 letters stay.
      {u"\u009b2J\u0085\u00e9", 1024, u"\\x9b2J\\x85\u00e9"},
      // Bidirectional overrides, embeddings, isolates and marks.
      {u"a\u202eb\u202ac\u2066d\u2069e\u200f\u061c", 1024,
       u"a\\u202eb\\u202ac\\u2066d\\u2069e\\u200f\\u061c"},
      {u"ab\u202e", 7, u"ab"},
      {u"ab\u202e", 8, u"ab\\u202e"},
      {std::u16string(2000, u'a'), 1024, std::u16string(1024, u'a')},
      // An escape that does not fit is left out whole.
      {u"ab\x1b", 5, u"ab"},
      {u"ab\x1b", 6, u"ab\\x1b"},
  };
  for (const TextCase& c : cases) {
    // The trace shows the expected printable text and not the input, whose control characters
    // would otherwise reach the test's own output.
    SCOPED_TRACE(Utf16ToUtf8(c.printable));
    EXPECT_EQ(c.printable, MakePrintable(c.text, c.limit));
  }
}

}  // namespace
