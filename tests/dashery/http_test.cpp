// The HTTP interface of the running program, over raw sockets: who is
// served, which methods, what a request target may reach, malformed
// escapes, failing pages, what reaches the console, and idle connections.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "dashery_harness.h"

namespace {

// Fixture that runs a real server process. GoogleTest builds a new fixture object for each test,
// so tests share neither report data, nor a port, nor console output. server_ is declared after
// harness_ and is therefore destroyed first, while the folders it runs in still exist.
class DasheryHttpTest : public ::testing::Test {
 protected:
  // The order matters: the server is started on sample data that is already written, and port 0
  // lets the system choose a free port. The number is known only from the serving line, so it must
  // be read before the first request. A failed assertion here skips the test body, but TearDown
  // still runs.
  void SetUp() override {
    ASSERT_TRUE(harness_.WriteSample());
    ASSERT_TRUE(harness_.StartDashery(&server_, {"-port=0"}));
    port_ = harness_.WaitForServingPort(server_);
    ASSERT_NE(0, port_);
  }
  void TearDown() override {
    // The console test stops the server itself to read its output, so only a server that is still
    // running is stopped here. Expecting exit code 0 makes a clean end part of the tests that
    // leave the stop to the fixture.
    if (server_.running()) {
      EXPECT_EQ(0, harness_.Stop(&server_));
    }
  }

  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  // Called after refused or failing requests, to show that the process outlived them and still
  // renders a real page.
  void ExpectServing() const {
    const RawReply reply = Get(port_, "/main.html?run_id=0");
    EXPECT_EQ(200, reply.status);
    EXPECT_NE(std::string::npos, reply.body.find("<title>Summary View for Migration"));
  }

  DasheryHarness harness_;
  ChildProcess server_;
  int port_ = 0;
};

TEST_F(DasheryHttpTest, OnlyTheMachinesOwnHostIsServed) {
  struct HostCase {
    std::string request;
    int status;
    bool our_body;  // the library answers an HTTP/1.1 request without Host itself
  };
  const std::string port = std::to_string(port_);
  const HostCase cases[] = {
      {"GET /main.html?run_id=0 HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n", 400, true},
      {"GET /main.html?run_id=0 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_ + 1) + "\r\n\r\n", 400, true},
      {"GET /main.html?run_id=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400, true},
      {"GET /main.html?run_id=0 HTTP/1.0\r\n\r\n", 400, true},
      {"GET /main.html?run_id=0 HTTP/1.1\r\n\r\n", 400, false},
      // A second Host header is refused, whichever of the two is ours.
      {"GET /main.html?run_id=0 HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nHost: evil.example\r\n\r\n", 400, true},
      {"GET /main.html?run_id=0 HTTP/1.1\r\nHost: evil.example\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", 400, true},
      {"GET /main.html?run_id=0 HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nhost: 127.0.0.1:" + port + "\r\n\r\n",
       400, true},
      {"GET /main.html?run_id=0 HTTP/1.1\r\nHost: localhost:" + port + "\r\nConnection: close\r\n\r\n", 200, false},
      {"GET /main.html?run_id=0 HTTP/1.1\r\nHost: LocalHost:" + port + "\r\nConnection: close\r\n\r\n", 200, false},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.request);
    const RawReply reply = SendRaw(port_, c.request);
    ASSERT_TRUE(reply.received);
    EXPECT_EQ(c.status, reply.status);
    // For the HTTP/1.1 request without Host the reply text belongs to the library, and the two
    // accepted requests return a page, so only the status is compared for those three.
    if (c.our_body) {
      EXPECT_EQ("Bad Request - Invalid Hostname", reply.body);
      EXPECT_EQ("text/html; charset=utf-8", reply.Header("Content-Type"));
    }
  }
  ExpectServing();
}

TEST_F(DasheryHttpTest, OtherMethodsGet405WithAllowAndNoBody) {
  for (const char* method : {"POST", "HEAD", "PUT", "DELETE"}) {
    SCOPED_TRACE(method);
    // The five announced bytes are really sent, so the server is refusing a complete request and
    // not waiting for the rest of one.
    const RawReply reply = SendRaw(port_, std::string(method) + " /main.html?run_id=0 HTTP/1.1\r\nHost: " + Host() +
                                              "\r\nContent-Length: 5\r\n\r\nhello");
    ASSERT_TRUE(reply.received);
    EXPECT_EQ(405, reply.status);
    EXPECT_EQ("GET", reply.Header("Allow"));
    EXPECT_EQ("", reply.body);
    // A reply to HEAD may state the length that another method's body would have, so a length of 0
    // is demanded only for the other three methods.
    if (std::string(method) != "HEAD") {
      EXPECT_EQ("0", reply.Header("Content-Length"));
    }
  }
  ExpectServing();
}

TEST_F(DasheryHttpTest, ARequestTargetReachesNothingButThePages) {
  // The targets go out exactly as written; a browser would fold the "/../" parts away before
  // sending. The last two show that only the bare "/" redirects: with a query, or as "//", it is
  // an unknown page.
  for (const char* target : {"/../migration_db.db", "/%2e%2e/%2e%2e/etc/passwd", "/main.html/../x",
                             "/../mivex/migration_db_v2/migration_db.db", "/?x=1", "//"}) {
    SCOPED_TRACE(target);
    const RawReply reply = Get(port_, target);
    // An unknown page is answered with 200 as well, so the status proves nothing and the body has
    // to be examined. "SQLite format" begins the header of an SQLite database file, and "root:" is
    // what an /etc/passwd file would show.
    EXPECT_EQ(200, reply.status);
    EXPECT_NE(std::string::npos, reply.body.find("<title>Invalid Page")) << reply.body;
    EXPECT_EQ(std::string::npos, reply.body.find("SQLite format")) << reply.body;
    EXPECT_EQ(std::string::npos, reply.body.find("root:")) << reply.body;
  }
}

TEST_F(DasheryHttpTest, TheRootLeadsToTheMainPage) {
  const RawReply reply = Get(port_, "/");
  EXPECT_EQ(302, reply.status);
  EXPECT_EQ("/main.html?run_id=0", reply.Header("Location"));
  EXPECT_EQ("", reply.body);
  // The Location value is a path without a host, so it can be passed on unchanged as the next
  // target.
  const RawReply followed = Get(port_, reply.Header("Location"));
  EXPECT_EQ(200, followed.status);
  EXPECT_NE(std::string::npos, followed.body.find("<title>Summary View for Migration"));
}

TEST_F(DasheryHttpTest, MalformedEscapesGet400WithoutAPage) {
  // The cases are digits that are not hexadecimal, a percent sign at the end, an encoded NUL, an
  // escape with one digit, and a bad escape in a parameter's name instead of its value.
  for (const char* target : {"/main.html?run_id=%zz", "/main.html?run_id=0%", "/main.html?run_id=%00",
                             "/main.html?run_id=%4", "/main.html?%zz=0"}) {
    SCOPED_TRACE(target);
    const RawReply reply = Get(port_, target);
    EXPECT_EQ(400, reply.status);
    EXPECT_EQ("Bad Request - Malformed escape in the request", reply.body);
  }
  // Nothing was rendered: the console shows no request line for them.
  EXPECT_EQ(std::string::npos, server_.Stdout().find("Url path"));
  ExpectServing();
}

TEST_F(DasheryHttpTest, EscapesAreDecodedOnce) {
  // One decoding turns %2540 into %40, which the error page echoes. A second pass would turn that
  // into "@" and the text would not match.
  const RawReply reply = Get(port_, "/user_list.html?run_id=0&show=%2540");
  EXPECT_EQ(200, reply.status);
  EXPECT_NE(std::string::npos,
            reply.body.find("Invalid parameters [run_id=0,show=%40] for page user_list.html"))
      << reply.body;
}

TEST_F(DasheryHttpTest, APageThatFailsGets500AndTheServerGoesOn) {
  // The 500 reply holds a fixed sentence that points to the trace file; the cause of the failure
  // is not told to the client.
  const RawReply failed = Get(port_,
                              "/message_deatils.html?run_id=2&show=fail&user_id=bob%40example.com&folder_id=1"
                              "&folder_type=3&message_id=1");
  EXPECT_EQ(500, failed.status);
  EXPECT_EQ("An error occurred. Please look at the Dashery trace file.", failed.body);
  EXPECT_EQ("text/html; charset=utf-8", failed.Header("Content-Type"));
  ExpectServing();
  // The same process answered both.
  EXPECT_TRUE(server_.running());
}

TEST_F(DasheryHttpTest, RequestLinesOnTheConsoleAreMadePrintable) {
  // Decoded, the query holds ESC, "[2J", BEL and DEL. On the console the three control characters
  // must appear as \x1b, \x07 and \x7f, while the printable "[2J" stays as it is.
  ASSERT_EQ(200, Get(port_, "/main.html?run_id=0%1B%5B2J%07&x=%7F").status);
  ASSERT_EQ(200, Get(port_, "/main.html?run_id=0&long=" + std::string(3000, 'a')).status);
  ASSERT_EQ(200, Get(port_, "/main.html").status);
  // The output is read only after the process has ended, so that the captured file is complete and
  // the count of lines below is final.
  EXPECT_EQ(0, harness_.Stop(&server_));
  const std::string console = server_.Stdout();
  EXPECT_NE(std::string::npos,
            console.find("Url path : /main.html ; Url parameters : [run_id=0\\x1b[2J\\x07,x=\\x7f]\n"))
      << console;
  for (const char raw : {'\x1b', '\x07', '\x7f'}) EXPECT_EQ(std::string::npos, console.find(raw));
  // The long query's line is cut at 1,024 characters.
  const size_t long_line = console.find("[long=");
  ASSERT_NE(std::string::npos, long_line);
  // If no newline comes before the long line, rfind returns npos and adding 1 wraps to 0, the
  // start of the output. The difference taken next is the line's length without its newline.
  const size_t line_start = console.rfind('\n', long_line) + 1;
  EXPECT_EQ(1024u, console.find('\n', long_line) - line_start);
  // A request without a query writes no line: two request lines in all.
  size_t lines = 0;
  for (size_t at = console.find("Url path"); at != std::string::npos; at = console.find("Url path", at + 1)) ++lines;
  EXPECT_EQ(2u, lines);
}

TEST_F(DasheryHttpTest, AConnectionIsKeptForTheNextRequest) {
  const std::string request = "GET /main.html?run_id=2 HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n";
  const std::string last = "GET /main.html?run_id=1 HTTP/1.1\r\nHost: " + Host() + "\r\nConnection: close\r\n\r\n";
  // Both requests are sent in one call, and the reply checked is the first one's, as "Run Id 2"
  // shows. It must carry no Connection header, which in HTTP/1.1 means that the connection stays
  // open; only the second request asks for the close.
  const RawReply reply = SendRaw(port_, request + last);
  EXPECT_EQ(200, reply.status);
  EXPECT_EQ("<none>", reply.Header("Connection"));
  EXPECT_NE(std::string::npos, reply.body.find("Run Id 2"));
}

// 64 connections that idle (more than the old limit) do not keep another
// client waiting, and the server closes idle connections within seconds.
TEST_F(DasheryHttpTest, IdleConnectionsNeitherBlockNewClientsNorStayOpen) {
  std::vector<int> idle;
  for (int i = 0; i < 64; ++i) {
    const int fd = ConnectLoopback(port_);
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  // The time is taken while all 64 idle connections are still open, so a server that served them
  // in turn would miss the two seconds.
  const auto start = std::chrono::steady_clock::now();
  ExpectServing();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // Each idle connection ends from the server's side (end of stream) well
  // before the old 30 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  size_t closed = 0;
  // One deadline is shared by all the sockets, so the loop waits about 15 seconds at worst and not
  // 15 for each socket.
  for (const int fd : idle) {
    pollfd entry{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    char byte = 0;
    // Only a recv of 0, the end of the stream, counts as closed by the server; a time-out, stray
    // data or a reset does not. Once the deadline has passed, the remaining time is negative,
    // which poll would take as waiting for ever, so it is raised to 0 and the socket is just
    // checked.
    if (poll(&entry, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) == 1 && recv(fd, &byte, 1, 0) == 0) {
      ++closed;
    }
    close(fd);
  }
  EXPECT_EQ(idle.size(), closed);
  ExpectServing();
}

}  // namespace
