// The bounds of one exchange against the fake cloud service on 127.0.0.1:
// the total deadline that ends a dripping answer, and the memory a declared
// length may claim before its bytes arrive.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/stepped_clock.h"
#include "transport_support.h"
#include "vorlix/http/overload_protection.h"

using fake_cloud::Response;

namespace {

// The process's peak resident size (kB) since the last reset.
int64_t PeakResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmHWM:") == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

bool ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.close();
  return clear.good();
}

class HttpBoundsTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    ASSERT_TRUE(cloud_.Start());
  }
  void TearDown() override {
    SetSystemClock(nullptr);
    WinHttp::SetTotalDeadlineForTesting(0, 0);
    cloud_.Stop();
    TransportTest::TearDown();
  }
  std::string Url(const std::string& path) const { return cloud_.BaseUrl() + path; }

  SteppedClock clock_;
  fake_cloud::FakeCloud cloud_;
  WinHttp client_{0};
};

// One byte every 20 ms never lets a read wait long, but the exchange as a
// whole is over at its deadline (three seconds here, with a rate so high
// that the body's size adds nothing; the drip alone would take 20 s). What
// the answer declares adds nothing either: a declared 256 MB would have
// stretched the deadline past four minutes.
TEST_F(HttpBoundsTest, DripIsCutAtTheTotalDeadline) {
  WinHttp::SetTotalDeadlineForTesting(3000, 1 << 20);
  for (const int64_t declared : {int64_t{-1}, int64_t{256} << 20}) {
    SCOPED_TRACE(declared);
    Response drip = Response::Status(200, std::string(1000, 'd'));
    drip.declared_length = declared;
    drip.body_piece_bytes = 1;
    drip.body_pause_ms = 20;
    cloud_.Script("GET", "/drip", drip);
    const size_t cut_before = TraceCount("the exchange passed its total deadline");
    const auto start = std::chrono::steady_clock::now();
    const HttpOutcome outcome = Execute(client_, Url("/drip"));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(HR_WINHTTP_TIMEOUT, outcome.hr);
    EXPECT_GE(elapsed, std::chrono::milliseconds(3000));
    EXPECT_LT(elapsed, std::chrono::milliseconds(15000));
    EXPECT_EQ(cut_before + 1, TraceCount("the exchange passed its total deadline"));
  }
}

// The deadline grows with what arrives: a body that comes steadily,
// slower than the floor alone allows (4 s against 2 s) but faster than the
// lowest rate (each 8 KB piece buys a second, and comes every half second),
// is read whole. The floor also covers the wait for the headers, so it is
// kept well above what they take under load.
TEST_F(HttpBoundsTest, DeadlineGrowsWithTheBytesReceived) {
  WinHttp::SetTotalDeadlineForTesting(2000, 8 * 1024);
  const std::string text(64 * 1024, 's');
  Response steady = Response::Status(200, text);
  steady.body_piece_bytes = 8 * 1024;
  steady.body_pause_ms = 500;
  cloud_.Script("GET", "/steady", steady);
  const HttpOutcome outcome = Execute(client_, Url("/steady"));
  ASSERT_EQ(S_OK, outcome.hr);
  EXPECT_EQ(text, outcome.body);
  EXPECT_EQ(0u, TraceCount("passed its total deadline"));
}

// A header that declares 256 MB and a body of two bytes: the buffer grows
// with what arrives, so the exchange stays far under 64 MB.
TEST_F(HttpBoundsTest, DeclaredLengthReservesNothingBeforeItsBytes) {
  Response liar = Response::Status(200, "ab");
  liar.declared_length = int64_t{256} << 20;
  cloud_.Script("GET", "/liar", liar, 3);
  ASSERT_TRUE(ResetPeakResident());
  const int64_t before = PeakResidentKb();
  ASSERT_GT(before, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(HR_WINHTTP_INVALID_SERVER_RESPONSE, Execute(client_, Url("/liar")).hr);
  EXPECT_LT(PeakResidentKb() - before, 64 * 1024);
  EXPECT_EQ(3u, TraceCount("The body was cut short after 2 bytes"));
}

// Refused connections, and connections closed without an answer, back off
// as throttling answers do (2, 4, 8, 16 seconds and up to one more), on the
// process clock: until the back-off ends no connection is even tried.
TEST_F(HttpBoundsTest, RefusedAndClosedConnectionsBackOff) {
  SetSystemClock(&clock_);
  struct Case {
    const char* name;
    std::string url;
    HRESULT hr;
  };
  Response closed = Response::Status(200);
  closed.close_without_answer = true;
  cloud_.Script("GET", "/closed", closed, 4);
  const Case cases[] = {
      {"refused", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/refused", HR_WINHTTP_NO_CONFIGURATION},
      {"closed", Url("/closed"), HR_WINHTTP_INVALID_SERVER_RESPONSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WinHttp client(0, true);
    uint32_t delay = 2;
    for (int attempt = 0; attempt < 4; ++attempt, delay *= 2) {
      const size_t requests = cloud_.RequestCount();
      EXPECT_EQ(c.hr, Execute(client, c.url).hr);
      ASSERT_NE(nullptr, client.overload_protection());
      const uint32_t wait = client.overload_protection()->GetSecondsRemaining();
      EXPECT_GE(wait, delay);
      EXPECT_LE(wait, delay + 1);
      // Sooner than that the request is refused here, nothing tried.
      EXPECT_EQ(HR_NETWORK_BUSY, Execute(client, c.url).hr);
      clock_.AdvanceSeconds(wait - 1);
      EXPECT_EQ(HR_NETWORK_BUSY, Execute(client, c.url).hr);
      clock_.AdvanceSeconds(1);
      EXPECT_EQ(requests + (c.hr == HR_WINHTTP_NO_CONFIGURATION ? 0 : 1), cloud_.RequestCount());
    }
  }
}

}  // namespace
