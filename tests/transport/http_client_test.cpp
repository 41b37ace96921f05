// The HTTP client against the fake cloud service on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/pieced_stream.h"
#include "transport_support.h"
#include "utilities/date_time.h"
#include "utilities/threading/peer_wait.h"
#include "vorlix/http/overload_protection.h"

using fake_cloud::Framing;
using fake_cloud::GzipForm;
using fake_cloud::Response;

namespace {

// Starts a fake service for each test and points one client at it. GoogleTest builds a new fixture
// object per test, so connections and throttling events held by client_ do not carry over. Members
// are destroyed in reverse order, so client_ goes before the service it talks to; keep them
// declared this way round.
class HttpClientTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // service.
    ASSERT_TRUE(cloud_.Start());
  }
  std::string Url(const std::string& path) const { return cloud_.BaseUrl() + path; }

  fake_cloud::FakeCloud cloud_;
  WinHttp client_{0};
};

TEST_F(HttpClientTest, PeerGetsHttp11TheCallersLinesOurHeadersAndTheExactBody) {
  cloud_.Script("POST", "/upload", Response::Status(201, "made"));
  // The length is given because a plain C string would end at the inner NUL. The text has 24
  // characters, so 25 also takes in the literal's own terminator and the body ends in a second
  // zero byte.
  const std::string body("exact body\r\n\0with a zero", 25);
  // The middle header line ends in a lone line feed. It must still be split off as a header of its
  // own, or X-Last would be lost in its value.
  const HttpOutcome outcome =
      Execute(client_, Url("/upload"), u"POST", u"X-First: 1\r\nX-Login: lone-lf\nX-Last: 3\r\n", &body);
  ASSERT_EQ(S_OK, outcome.hr);
  EXPECT_EQ(201u, outcome.status);
  EXPECT_EQ("made", outcome.body);
  ASSERT_EQ(1u, cloud_.RequestCount());
  const fake_cloud::Request request = cloud_.Requests()[0];
  EXPECT_EQ("HTTP/1.1", request.version);
  EXPECT_EQ(body, request.body);
  EXPECT_EQ("lone-lf", request.HeaderValue("X-Login"));
  EXPECT_EQ("gzip", request.HeaderValue("Accept-encoding"));
  EXPECT_EQ("VorlixMivex/1.0.0.0 (gzip)", request.HeaderValue("User-Agent"));
  EXPECT_FALSE(request.HasHeader("Expect"));
  // libcurl adds Accept, and a form Content-Type on a POST, unless it is told not to. The peer
  // should see only what the caller or this client chose.
  EXPECT_FALSE(request.HasHeader("Accept"));
  EXPECT_FALSE(request.HasHeader("Content-Type"));
  // The caller's lines first and in order, then the generated ones.
  std::vector<std::string> names;
  // Headers outside these two groups, such as Host, are left out so that the comparison is about
  // the order of the caller's lines and the generated one after them.
  for (const fake_cloud::Header& header : request.headers) {
    if (header.name.rfind("X-", 0) == 0 || header.name == "Accept-encoding") names.push_back(header.name);
  }
  EXPECT_EQ((std::vector<std::string>{"X-First", "X-Login", "X-Last", "Accept-encoding"}), names);
}

// A body in pieces (kept and borrowed, empty ones among them, pieces smaller
// and larger than libcurl's send buffer) reaches the peer as one body with
// its length, as a body in one block does.
TEST_F(HttpClientTest, BodyInPiecesArrivesWholeWithItsLength) {
  std::string large(300 * 1024, '\0');
  // The pattern repeats every 23 bytes, which divides no power of two, so a buffer-sized block
  // that is lost, doubled or moved changes the body.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 23);
  const std::string small("\r\n\0x", 4);
  struct Case {
    const char* name;
    std::vector<std::pair<bool, std::string>> pieces;  // kept by the stream?, bytes
  };
  const Case cases[] = {
      {"head, message, tail", {{true, "--head\r\n"}, {false, large}, {true, "\r\n--tail--\r\n"}}},
      {"many small, empty among them", {{false, small}, {true, ""}, {false, "b"}, {false, ""}, {true, small}}},
      {"two large", {{false, large}, {true, large}}},
      {"only empty pieces", {{true, ""}, {false, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases leave their requests in the service; without this the count of one and the
    // index 0 below would not mean this case.
    cloud_.ClearRequests();
    RefPtr<PiecedStream> body;
    ASSERT_EQ(S_OK, PiecedStream::CreateInstance(body.Receive()));
    std::string whole;
    // The pieces are bound by reference on purpose: a borrowed piece points into the table, which
    // outlives the request. A copy made per iteration would be gone before the body is sent.
    for (const auto& [kept, bytes] : c.pieces) {
      ASSERT_EQ(S_OK, kept ? body->AppendCopy(bytes)
                           : body->AppendBorrowed(bytes.data(), static_cast<uint32_t>(bytes.size())));
      whole += bytes;
    }
    cloud_.Script("POST", "/pieces", Response::Status(201, "made"));
    const HttpOutcome outcome = ExecuteWithStream(client_, Url("/pieces"), u"POST", nullptr, body.get());
    ASSERT_EQ(S_OK, outcome.hr);
    EXPECT_EQ(201u, outcome.status);
    ASSERT_EQ(1u, cloud_.RequestCount());
    const fake_cloud::Request request = cloud_.Requests()[0];
    EXPECT_EQ("POST", request.verb);
    // The length is known before sending, so the body goes out with Content-Length and not
    // chunked. The case with only empty pieces must still announce "0".
    EXPECT_EQ(std::to_string(whole.size()), request.HeaderValue("Content-Length"));
    EXPECT_FALSE(request.HasHeader("Transfer-Encoding"));
    EXPECT_FALSE(request.HasHeader("Expect"));
    // Compared as a bool so that a failure prints the two sizes and not hundreds of kilobytes of
    // body.
    EXPECT_TRUE(whole == request.body) << whole.size() << " bytes sent, " << request.body.size() << " received";
  }
}

// A kept-alive connection the peer closed is found dead only when the next
// request is on it: libcurl sends that request again on a new connection,
// and a body in pieces must then start again from its first byte.
TEST_F(HttpClientTest, BodyInPiecesIsSentAgainWholeWhenTheKeptConnectionDied) {
  std::string message(200 * 1024, 'm');
  message += "end";
  RefPtr<PiecedStream> body;
  ASSERT_EQ(S_OK, PiecedStream::CreateInstance(body.Receive()));
  ASSERT_EQ(S_OK, body->AppendCopy("head\r\n"));
  ASSERT_EQ(S_OK, body->AppendBorrowed(message.data(), static_cast<uint32_t>(message.size())));
  ASSERT_EQ(S_OK, body->AppendCopy("\r\ntail"));
  const std::string whole = "head\r\n" + message + "\r\ntail";

  // The path has no scripted answer and gets a 404, which still counts as S_OK here: only a
  // working connection is needed.
  ASSERT_EQ(S_OK, Execute(client_, Url("/warm")).hr);  // opens the connection kept for the POST
  Response dropped = Response::Status(200);
  dropped.close_without_answer = true;
  // Answers scripted for the same path are used in order: the first closes the connection without
  // a word, the second answers the request when it is sent again.
  cloud_.Script("POST", "/pieces", dropped);
  cloud_.Script("POST", "/pieces", Response::Status(201, "made"));
  const HttpOutcome outcome = ExecuteWithStream(client_, Url("/pieces"), u"POST", nullptr, body.get());
  ASSERT_EQ(S_OK, outcome.hr);
  EXPECT_EQ(201u, outcome.status);
  EXPECT_EQ("made", outcome.body);
  const std::vector<fake_cloud::Request> requests = cloud_.Requests();
  ASSERT_EQ(3u, requests.size());
  // The shared id proves that the POST first went out on the kept connection; without that the
  // test would not reach the resend at all. The new id after it is the second try.
  EXPECT_EQ(requests[0].connection_id, requests[1].connection_id);
  EXPECT_NE(requests[1].connection_id, requests[2].connection_id);
  // Both tries must carry the full body. A stream not taken back to its start would leave the
  // second one short or empty.
  for (size_t i = 1; i < 3; ++i) EXPECT_TRUE(whole == requests[i].body) << "request " << i;
}

TEST_F(HttpClientTest, PathAndQueryAreSentAsGiven) {
  // libcurl normally folds "/b/../" away and would send "/a/c/". The dots, the escapes %2F and %41
  // and the plus sign must all reach the peer untouched, since the server may give them a meaning
  // of its own.
  const std::string path = "/a/b/../c/%2Fd";
  EXPECT_EQ(S_OK, Execute(client_, Url(path + "?q=%41+b&x=/../")).hr);
  ASSERT_EQ(1u, cloud_.RequestCount());
  EXPECT_EQ(path + "?q=%41+b&x=/../", cloud_.Requests()[0].target);
}

TEST_F(HttpClientTest, GzipAnswersAreInflatedWhateverTheCaseOfTheHeader) {
  const std::string text(100000, 'z');
  // Here the service packs the body itself. The cases below pack it by hand with GzipBytes so that
  // they can choose the spelling of the header.
  Response gzip = Response::Status(200, text);
  gzip.gzip = GzipForm::kWhole;
  cloud_.Script("GET", "/gzip", gzip);
  HttpOutcome outcome = Execute(client_, Url("/gzip"));
  ASSERT_EQ(S_OK, outcome.hr);
  EXPECT_EQ(text, outcome.body);

  // A legal lower-case header name is gzip too; "X-Content-Encoding" is not.
  cloud_.Script("GET", "/lower", Response::Status(200, fake_cloud::GzipBytes("small")).WithHeader("content-encoding", "gzip"));
  outcome = Execute(client_, Url("/lower"));
  ASSERT_EQ(S_OK, outcome.hr);
  EXPECT_EQ("small", outcome.body);
  // Content codings ignore case too.
  cloud_.Script("GET", "/upper",
                Response::Status(200, fake_cloud::GzipBytes("upper")).WithHeader("Content-Encoding", "GZIP"));
  outcome = Execute(client_, Url("/upper"));
  ASSERT_EQ(S_OK, outcome.hr);
  EXPECT_EQ("upper", outcome.body);
  const std::string packed = fake_cloud::GzipBytes("kept");
  cloud_.Script("GET", "/other", Response::Status(200, packed).WithHeader("X-Content-Encoding", "gzip"));
  outcome = Execute(client_, Url("/other"));
  ASSERT_EQ(S_OK, outcome.hr);
  // The packed bytes come back as they were sent, because nothing declared them as gzip to the
  // client.
  EXPECT_EQ(packed, outcome.body);
}

TEST_F(HttpClientTest, RedirectIsReturnedWithItsHeadersAndNotFollowed) {
  cloud_.Script("GET", "/moved", Response::Status(302).WithHeader("Location", Url("/elsewhere?vsessionid=7")));
  HttpOutcome outcome = Execute(client_, Url("/moved"));
  ASSERT_EQ(S_OK, outcome.hr);
  EXPECT_EQ(302u, outcome.status);
  // The caller gets the raw header block, status line first, and can read the target from it. The
  // single request counted below shows that the client did not go there.
  EXPECT_NE(std::string::npos, outcome.headers.find("Location: " + Url("/elsewhere?vsessionid=7") + "\r\n"));
  EXPECT_EQ(0u, outcome.headers.find("HTTP/1.1 302"));
  EXPECT_EQ(1u, cloud_.RequestCount());

  // A status such as 404 is an answer, not a failure: hr tells only whether the exchange worked,
  // and the caller has to look at the status too.
  outcome = Execute(client_, Url("/nothing-here"));
  EXPECT_EQ(S_OK, outcome.hr);
  EXPECT_EQ(404u, outcome.status);
}

TEST_F(HttpClientTest, BodyFramings) {
  struct Case {
    const char* name;
    Response response;
    HRESULT hr;
    std::string body;
  };
  // Nine bytes arrive where ten were declared. In this and each other failing case the expected
  // body is empty, so a caller never takes part of an answer for the whole.
  Response short_body = Response::Status(200, "123456789");
  short_body.declared_length = 10;
  Response chunked = Response::Status(200, std::string(70000, 'c'));
  chunked.framing = Framing::kChunked;
  Response no_length = Response::Status(200, "until the connection closes");
  no_length.framing = Framing::kNoLength;
  Response cut = Response::Status(200, std::string(5000, 'g'));
  cut.gzip = GzipForm::kCutShort;
  // Bytes after the end of the gzip data are ignored and the answer succeeds, unlike gzip data
  // that stops too early.
  Response trailing = Response::Status(200, "inflated");
  trailing.gzip = GzipForm::kTrailingBytes;
  // Closed before the last chunk; a declared length with a blank after it.
  Response chunked_cut = Response::Status(200, std::string(70000, 'c'));
  chunked_cut.framing = Framing::kChunked;
  chunked_cut.declared_length = 70001;
  // Ten bytes come against a declared "20 ". The blank must not make the client overlook the
  // mismatch, which it reports with a trace line of its own, different from that of the other
  // short bodies.
  const Response blank_length =
      Response::Status(200, "0123456789").WithHeader("Content-Length", "20 ").WithHeader("Connection", "close");
  const Case cases[] = {
      {"short", short_body, HR_WINHTTP_INVALID_SERVER_RESPONSE, ""},
      {"chunked", chunked, S_OK, std::string(70000, 'c')},
      {"nolength", no_length, S_OK, "until the connection closes"},
      {"empty", Response::Status(200), S_OK, ""},
      {"cut", cut, HR_WINHTTP_INVALID_SERVER_RESPONSE, ""},
      {"trailing", trailing, S_OK, "inflated"},
      {"chunkedcut", chunked_cut, HR_WINHTTP_INVALID_SERVER_RESPONSE, ""},
      {"blanklength", blank_length, HR_WINHTTP_INVALID_SERVER_RESPONSE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Script("GET", std::string("/") + c.name, c.response);
    const HttpOutcome outcome = Execute(client_, Url(std::string("/") + c.name));
    EXPECT_EQ(c.hr, outcome.hr);
    EXPECT_EQ(c.body, outcome.body);
  }
  // The counts tie each failure to its cause: 9 bytes is the short body and 70000 the chunked one
  // that lost its last chunk.
  EXPECT_EQ(1u, TraceCount("The body was cut short after 9 bytes"));
  EXPECT_EQ(1u, TraceCount("Content-length is 20 but read 10 bytes"));
  EXPECT_EQ(1u, TraceCount("The body was cut short after 70000 bytes"));
}

// The body is read after the call that set the request up has returned: the
// read's deadline and the body cap must still be the configured ones.
TEST_F(HttpClientTest, SlowBodyIsReadWholeWithTheRequestsOwnSettings) {
  // The setting is stored before the configuration is reset, so that the next read picks it up: 7
  // seconds shows as 7000ms in the trace line checked below.
  SetOtherDword(u"ReceiveTimeoutSeconds", 7);
  MorvaConfig::ResetForTesting();
  std::string text(200 * 1024, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 23);
  Response slow = Response::Status(200, text);
  slow.body_pause_ms = 60;
  cloud_.Script("POST", "/slow-body", slow);
  const std::string upload(20000, 'u');
  const auto start = std::chrono::steady_clock::now();
  const HttpOutcome outcome = Execute(client_, Url("/slow-body"), u"POST", nullptr, &upload);
  ASSERT_EQ(S_OK, outcome.hr);
  EXPECT_EQ(200u, outcome.status);
  EXPECT_EQ(text, outcome.body);
  // A pause before each of the seven pieces: the body really came in slowly.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(7 * 60));
  EXPECT_EQ(1u, TraceCount("WinHttpReadData waiting, timeout 7000ms."));
  EXPECT_EQ(upload, cloud_.Requests()[0].body);
}

TEST_F(HttpClientTest, BodiesOverTheCapFailWithoutGrowingWithoutEnd) {
  WinHttp::SetMaxBodyBytesForTesting(1 << 20);
  Response huge = Response::Status(200, "x");
  // The answer declares 2^40 bytes and holds one. The client must refuse it and neither reserve
  // that much nor wait for it.
  huge.declared_length = int64_t{1} << 40;
  cloud_.Script("GET", "/huge", huge);
  EXPECT_EQ(HR_WINHTTP_INVALID_SERVER_RESPONSE, Execute(client_, Url("/huge")).hr);

  // 64 MB of zeros pack to far less than the 1 MB cap, so the cap has to be applied to the
  // inflated bytes, not only to those received.
  Response bomb = Response::Status(200, std::string(size_t{64} << 20, '\0'));
  bomb.gzip = GzipForm::kWhole;
  cloud_.Script("GET", "/bomb", bomb);
  EXPECT_EQ(HR_WINHTTP_INVALID_SERVER_RESPONSE, Execute(client_, Url("/bomb")).hr);

  // One byte over the cap fails, while the body of exactly 1048576 bytes further down passes: the
  // cap itself is still allowed.
  Response plain = Response::Status(200, std::string((1 << 20) + 1, 'p'));
  cloud_.Script("GET", "/plain", plain);
  EXPECT_EQ(HR_WINHTTP_INVALID_SERVER_RESPONSE, Execute(client_, Url("/plain")).hr);

  cloud_.Script("GET", "/fits", Response::Status(200, std::string(1 << 20, 'f')));
  EXPECT_EQ(S_OK, Execute(client_, Url("/fits")).hr);
}

TEST_F(HttpClientTest, SmallSendTimeOutUpToTheSmallSendSize) {
  // The limit is inclusive: 16384 bytes still get the short time-out of 70 seconds, one byte more
  // gets 900 seconds.
  const std::string at_size(16384, 's');
  const std::string over_size(16385, 'l');
  EXPECT_EQ(S_OK, Execute(client_, Url("/small"), u"POST", nullptr, &at_size).hr);
  EXPECT_EQ(1u, TraceCount("WinHttpSendRequest waiting, timeout 70000ms."));
  EXPECT_EQ(0u, TraceCount("WinHttpSendRequest waiting, timeout 900000ms."));
  EXPECT_EQ(S_OK, Execute(client_, Url("/large"), u"POST", nullptr, &over_size).hr);
  EXPECT_EQ(1u, TraceCount("WinHttpSendRequest waiting, timeout 900000ms."));
  EXPECT_EQ(over_size, cloud_.Requests()[1].body);
}

// Resolving and connecting share one time-out: the largest resolve time-out
// plus the connect time-out is capped, not wrapped to a negative sum.
TEST_F(HttpClientTest, LargestResolveTimeOutKeepsTheConnectTimeOutLarge) {
  // 4294967295 seconds are over four million million milliseconds, far past 2147483647, the
  // largest signed 32-bit value, which is where the sum has to stop.
  SetOtherDword(u"ResolveTimeoutSeconds", 0xFFFFFFFF);
  MorvaConfig::ResetForTesting();
  EXPECT_EQ(S_OK, Execute(client_, Url("/connect")).hr);
  EXPECT_EQ(1u, TraceCount("Resolve and connect timeout 2147483647ms."));
}

TEST_F(HttpClientTest, AnswerLaterThanTheHeadersTimeOutIsATimeOut) {
  SetOtherDword(u"ReceiveHeadersTimeoutSeconds", 1);
  MorvaConfig::ResetForTesting();
  Response slow = Response::Status(200, "late");
  slow.delay_ms = 4000;
  cloud_.Script("GET", "/slow", slow);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HR_WINHTTP_TIMEOUT, Execute(client_, Url("/slow")).hr);
  // The bound lies below the 4000 ms the answer takes, so passing it shows that the client gave up
  // by itself and did not first wait for the late answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
  EXPECT_EQ(1u, TraceCount("WinHttpReceiveResponse timeout (1000ms) expired."));
}

// The work a caller hands over while it waits on the answer runs once the
// request is out: libcurl is held while the hand-over runs, so the peer can
// have the whole body then only if all of it was sent before.
TEST_F(HttpClientTest, HandOverRunsOnceTheWholeRequestIsOut) {
  Response late = Response::Status(200, "late");
  late.delay_ms = 200;
  cloud_.Script("POST", "/upload", late);
  // With a body of 4 MB, a hand-over that ran too early would find the peer still short of bytes.
  const std::string body(4u << 20, 'b');
  int hand_overs = 0;
  bool whole_at_hand_over = false;
  HttpOutcome outcome;
  {
    // The callback is in force only inside this block, so it covers this one request. It must run
    // exactly once, which the counter checks afterwards.
    ScopedPeerWait during([&] {
      ++hand_overs;
      // Bytes already sent may not have been read by the peer yet, so the callback polls for them.
      // The ten-second limit turns a request that never completes into a failed check instead of a
      // hang.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (cloud_.RequestCount() == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      whole_at_hand_over = cloud_.RequestCount() == 1 && cloud_.Requests()[0].body.size() == body.size();
    });
    outcome = Execute(client_, Url("/upload"), u"POST", nullptr, &body);
  }
  ASSERT_EQ(S_OK, outcome.hr);
  EXPECT_EQ("late", outcome.body);
  EXPECT_EQ(1, hand_overs);
  EXPECT_TRUE(whole_at_hand_over);
}

TEST_F(HttpClientTest, TwentyThrottlingAnswersRefuseTheNextRequest) {
  // Thirty answers are scripted though only twenty are used, so a 21st request that did go out
  // would get another 503 with S_OK. The refusal can then come only from the client, and the count
  // of 20 confirms it.
  cloud_.Script("GET", "/busy", Response::Status(503), 30);
  for (int i = 0; i < 20; ++i) {
    const HttpOutcome outcome = Execute(client_, Url("/busy"));
    ASSERT_EQ(S_OK, outcome.hr);
    ASSERT_EQ(503u, outcome.status);
    EXPECT_TRUE(outcome.throttling_event);
  }
  EXPECT_EQ(HR_NETWORK_BUSY, Execute(client_, Url("/busy")).hr);
  EXPECT_EQ(20u, cloud_.RequestCount());
}

TEST_F(HttpClientTest, ThrottlingEventsByStatusAndFrontEndServer) {
  struct Case {
    int status;
    const char* header;
    const char* value;
    bool event;
  };
  // 429, 500 and 503 count by their status alone. A 502 counts only when the Server header, in
  // either case of its name, shows Tavik; another server, a header merely ending in "Server" or a
  // 200 does not. All rows share one client, and twenty events make it refuse requests, so the
  // five events here must not grow to that number.
  const Case cases[] = {
      {429, "X-Any", "1", true},         {500, "X-Any", "1", true},         {503, "Server", "Tavik/2", true},
      {502, "Server", "Tavik/1.0", true}, {502, "server", "Tavik/1.0", true}, {502, "Server", "Other/1", false},
      {502, "X-Server", "Tavik/1", false}, {200, "Server", "Tavik/1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.header);
    cloud_.Script("GET", "/event", Response::Status(c.status).WithHeader(c.header, c.value));
    const HttpOutcome outcome = Execute(client_, Url("/event"));
    ASSERT_EQ(S_OK, outcome.hr);
    EXPECT_EQ(static_cast<uint32_t>(c.status), outcome.status);
    EXPECT_EQ(c.event, outcome.throttling_event);
  }
}

TEST_F(HttpClientTest, BadInputIsRefusedBeforeAnythingIsSent) {
  // Starts at a value the client would not set by itself, so the 0 checked after the first call
  // proves that the output is cleared even when the input is refused.
  uint32_t status = 7;
  char16_t* headers = nullptr;
  RefPtr<MemoryStream> body;
  EXPECT_EQ(E_INVALIDARG, client_.ExecuteHttpRequestIStreamResponse(nullptr, u"GET", nullptr, nullptr, false, true,
                                                                    nullptr, &status, &headers, body.Receive(),
                                                                    nullptr));
  EXPECT_EQ(0u, status);
  const std::u16string url = Utf8ToUtf16(Url("/x"));
  // Here the status pointer is missing and in the next call the body pointer: the client insists
  // on both.
  EXPECT_EQ(E_INVALIDARG, client_.ExecuteHttpRequestIStreamResponse(url.c_str(), u"GET", nullptr, nullptr, false,
                                                                    true, nullptr, nullptr, &headers, body.Receive(),
                                                                    nullptr));
  EXPECT_EQ(E_INVALIDARG, client_.ExecuteHttpRequestIStreamResponse(url.c_str(), u"GET", nullptr, nullptr, false,
                                                                    true, nullptr, &status, &headers, nullptr,
                                                                    nullptr));
  EXPECT_EQ(HR_WINHTTP_INVALID_URL, Execute(client_, "not a url").hr);
  EXPECT_EQ(HR_WINHTTP_INVALID_URL, Execute(client_, "http://").hr);
  EXPECT_EQ(HR_WINHTTP_UNRECOGNIZED_SCHEME, Execute(client_, "ftp://127.0.0.1/file").hr);
  // Plain http leaves this machine never: refused before any name lookup.
  EXPECT_EQ(HR_WINHTTP_UNRECOGNIZED_SCHEME, Execute(client_, "http://cloud.example/api").hr);
  EXPECT_EQ(HR_WINHTTP_UNRECOGNIZED_SCHEME, Execute(client_, "http://10.0.0.1/api").hr);
  // Only the two http addresses outside this machine give this line; the ftp one is refused for
  // its scheme without it.
  EXPECT_EQ(2u, TraceCount("Refusing non https url"));
  EXPECT_EQ(0u, cloud_.RequestCount());
  // None of the refusals opened a session, so bad input leaves the client as it was.
  EXPECT_FALSE(client_.IsOpen());

  // Plain http to the loopback address is the exception, which the other tests here rely on, and
  // it is noted in the trace with its URL.
  EXPECT_EQ(S_OK, Execute(client_, Url("/loopback")).hr);
  EXPECT_EQ(1u, TraceCount("Using non https url " + Url("/loopback")));
}

TEST_F(HttpClientTest, SecureDataTraceLeavesTheBearerTokenOut) {
  const HttpOutcome outcome = Execute(client_, Url("/auth"), u"GET", u"Authorization: Bearer tok\nX-After: 1\r\n");
  ASSERT_EQ(S_OK, outcome.hr);
  EXPECT_EQ("Bearer tok", cloud_.Requests()[0].HeaderValue("Authorization"));
  EXPECT_EQ(1u, TraceCount("HttpRequest header."));
  EXPECT_EQ(1u, TraceCount("Authorization: Bearer "));
  // The token must appear nowhere in the trace, so keep these letters out of the path and the
  // other headers of this test. The line after it is still traced, which shows that the cut ends
  // with the header line, even at a lone line feed.
  EXPECT_EQ(0u, TraceCount("tok"));
  EXPECT_EQ(1u, TraceCount("X-After: 1"));
}

TEST_F(HttpClientTest, RequestsShareAConnectionUntilTheSessionCloses) {
  // 503 answers are used because each adds one throttling event, which makes it visible whether
  // the count outlives the session.
  cloud_.Script("GET", "/busy", Response::Status(503), 2);
  EXPECT_EQ(S_OK, Execute(client_, Url("/busy")).hr);
  EXPECT_EQ(S_OK, Execute(client_, Url("/busy")).hr);
  ASSERT_NE(nullptr, client_.overload_protection());
  EXPECT_EQ(2u, client_.overload_protection()->event_count());
  EXPECT_TRUE(client_.IsOpen());
  EXPECT_EQ(S_OK, client_.CloseHttpSession());
  EXPECT_FALSE(client_.IsOpen());
  cloud_.Script("GET", "/again", Response::Status(503));
  EXPECT_EQ(S_OK, Execute(client_, Url("/again")).hr);
  const std::vector<fake_cloud::Request> requests = cloud_.Requests();
  ASSERT_EQ(3u, requests.size());
  EXPECT_EQ(requests[0].connection_id, requests[1].connection_id);
  EXPECT_NE(requests[1].connection_id, requests[2].connection_id);
  // Closing the session drops the connection but not the throttling history: two events before it
  // and one after it make three.
  EXPECT_EQ(3u, client_.overload_protection()->event_count());
}

TEST(IsNetworkErrorTest, ExactlyTheNineCodes) {
  const uint32_t network[] = {0x80070036, 0x80072EE0, 0x80072EE2, 0x80072EE7, 0x80072EEC,
                              0x80072EF1, 0x80072EFD, 0x80072EFE, 0x80072F78};
  for (const uint32_t code : network) EXPECT_TRUE(IsNetworkError(MakeHresult(code))) << std::hex << code;
  // Several of these sit beside or between listed codes: 0x80072EE5 and 0x80072EE6 lie between
  // 0x80072EE2 and 0x80072EE7, and 0x80072EFC is just below 0x80072EFD. A check by range would
  // wrongly accept them.
  const uint32_t others[] = {0x80072EFC, 0x80072EE5, 0x80072EE6, 0x80072F8F, 0x80072F7D, 0x80004005, 0, 1};
  for (const uint32_t code : others) EXPECT_FALSE(IsNetworkError(MakeHresult(code))) << std::hex << code;
}

TEST(ServerDateHeaderTest, ReadsTheDateLineAlsoWhenItIsLast) {
  DateTime expected;
  ASSERT_EQ(S_OK, expected.SetRFC850(u"Sun, 06 Nov 2016 08:49:37 GMT"));
  struct Case {
    const char16_t* headers;
    bool found;
  };
  // The first block ends right after the date, with no line end to search for; the second spells
  // the name in lower case. Both must be found.
  const Case cases[] = {
      {u"HTTP/1.1 200 OK\r\nServer: x\r\nDate: Sun, 06 Nov 2016 08:49:37 GMT", true},
      {u"HTTP/1.1 200 OK\r\ndate: Sun, 06 Nov 2016 08:49:37 GMT\r\n\r\n", true},
      // "X-Date:" is another header.
      {u"HTTP/1.1 200 OK\r\nX-Date: Sun, 06 Nov 2016 08:49:37 GMT\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    DateTime date;
    const HRESULT hr = WinHttp::GetServerDateHeader(c.headers, &date);
    EXPECT_EQ(c.found, SUCCEEDED(hr)) << Utf16ToUtf8(c.headers);
    // The date is compared only on success, since the test expects nothing of its value after a
    // failure.
    if (c.found) {
      EXPECT_EQ(expected.value(), date.value());
    }
  }
  DateTime date;
  EXPECT_EQ(E_INVALIDARG, WinHttp::GetServerDateHeader(nullptr, &date));
  EXPECT_EQ(E_INVALIDARG, WinHttp::GetServerDateHeader(u"Date: x", nullptr));
}

}  // namespace
