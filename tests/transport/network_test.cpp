// Network configurations, proxies and TLS end to end against the fake cloud.
#include <gtest/gtest.h>

#include <memory>

#include "transport_support.h"

using fake_cloud::Response;

namespace {

// Sends real requests through WinHttp to local fake servers and judges them by the result code,
// the requests each server saw and the trace lines. Each request works through the candidates of
// NetworkConfig until one succeeds, and that index is remembered for the next request. Proxy
// settings therefore have to be stored before the first request, or the candidates cleared after a
// change.
class NetworkTest : public TransportTest {
 protected:
  std::unique_ptr<Config> ConfigAt(size_t index) {
    Config* copy = nullptr;
    EXPECT_EQ(S_OK, NetworkConfig::GetConfig(index, &copy));
    return std::unique_ptr<Config>(copy);
  }
};

TEST_F(NetworkTest, TrustedTestAuthorityCarriesTheRequest) {
  fake_cloud::FakeCloud cloud;
  fake_cloud::Options options;
  options.tls = true;
  ASSERT_TRUE(cloud.Start(options));
  cloud.Script("GET", "/secure", Response::Status(200, "over tls"));
  // The fake server's certificate is signed by this authority. Without this line the request
  // fails, as the next test shows.
  WinHttp::SetCaFileForTesting(std::string(FAKE_CLOUD_CERT_DIR) + "/test_ca.pem");
  WinHttp client(0);
  const HttpOutcome outcome = Execute(client, cloud.BaseUrl() + "/secure");
  ASSERT_EQ(S_OK, outcome.hr);
  EXPECT_EQ(200u, outcome.status);
  EXPECT_EQ("over tls", outcome.body);
  EXPECT_EQ(0u, TraceCount("Using non https url"));
}

TEST_F(NetworkTest, UntrustedCertificateFailsEveryCandidateWithTheCertificateDetails) {
  fake_cloud::FakeCloud cloud;
  fake_cloud::Options options;
  options.tls = true;
  ASSERT_TRUE(cloud.Start(options));
  WinHttp client(0);
  // The caller gets only the general code for having run out of candidates; the certificate's
  // fault appears in the trace alone.
  EXPECT_EQ(HR_WINHTTP_NO_CONFIGURATION, Execute(client, cloud.BaseUrl() + "/secure").hr);
  // The handshake fails before any HTTP is sent, so the server counts no request.
  EXPECT_EQ(0u, cloud.RequestCount());
  EXPECT_EQ(1u, TraceCount("Secure connection failure. Status: 0x00010000. Info 0x00000008"));
  EXPECT_EQ(1u, TraceCount("WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA: The function is unfamiliar"));
  EXPECT_EQ(1u, TraceCount("CN=127.0.0.1,O=Mivex Tests"));
  EXPECT_EQ(1u, TraceCount("CN=Mivex Test CA,O=Mivex Tests"));
  EXPECT_EQ(1u, TraceCount("Valid from: 2000-01-01T00:00:00Z"));
}

TEST_F(NetworkTest, RefusedPortFailsAfterEachCandidateOnce) {
  WinHttp client(0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/nobody";
  EXPECT_EQ(HR_WINHTTP_NO_CONFIGURATION, Execute(client, url).hr);
  // Candidates: the user's (direct) and auto-detection, which cannot work.
  ASSERT_EQ(2u, NetworkConfig::GetConfigCount());
  // One failure per candidate: the direct one cannot connect, and auto-detection gives up before
  // it sends anything.
  EXPECT_EQ(1u, TraceCount("WinHttpSendRequest failed with 0x80072efd"));
  EXPECT_EQ(1u, TraceCount("WinHttpGetProxyForUrl auto-detect failed with"));
  EXPECT_EQ(-1, NetworkConfig::GetLastWorkingIndex());
}

TEST_F(NetworkTest, ProxyAtAClosedPortIsSkippedAndDirectIsRemembered) {
  fake_cloud::FakeCloud cloud;
  ASSERT_TRUE(cloud.Start());
  SetProxyString(false, u"ProxyServer", "127.0.0.1:" + std::to_string(ClosedPort()));
  WinHttp client(0);
  ASSERT_EQ(S_OK, Execute(client, cloud.BaseUrl() + "/through").hr);
  const int32_t remembered = NetworkConfig::GetLastWorkingIndex();
  // Index 0 is the user's dead proxy, so the candidate that worked must come later.
  ASSERT_GE(remembered, 1);
  const std::unique_ptr<Config> config = ConfigAt(static_cast<size_t>(remembered));
  EXPECT_EQ(u"winhttp", config->name);
  EXPECT_TRUE(config->proxy.empty());
  EXPECT_FALSE(config->auto_detect);
  // The next request starts with the remembered configuration.
  ASSERT_EQ(S_OK, Execute(client, cloud.BaseUrl() + "/again").hr);
  // Still one failure after two requests. Had the second started again at index 0, the dead proxy
  // would have been tried twice.
  EXPECT_EQ(1u, TraceCount("WinHttpSendRequest failed with"));
  EXPECT_EQ(2u, cloud.RequestCount());
}

TEST_F(NetworkTest, ProxySeesTheAbsoluteTargetUnlessTheHostIsBypassed) {
  fake_cloud::FakeCloud origin;
  fake_cloud::FakeCloud proxy;
  ASSERT_TRUE(origin.Start());
  ASSERT_TRUE(proxy.Start());
  // The https entry names a different port, so picking the wrong entry for this http URL would
  // miss the proxy.
  SetProxyString(false, u"ProxyServer", "https=127.0.0.1:1;http=127.0.0.1:" + std::to_string(proxy.port()));
  WinHttp client(0);
  const std::string url = origin.BaseUrl() + "/via/proxy?q=1";
  ASSERT_EQ(S_OK, Execute(client, url).hr);
  ASSERT_EQ(1u, proxy.RequestCount());
  // A proxy receives the full URL as its target, whereas the direct request further down carries
  // only path and query.
  EXPECT_EQ(url, proxy.Requests()[0].target);
  EXPECT_TRUE(proxy.Requests()[0].absolute_form);
  EXPECT_EQ("/via/proxy", proxy.Requests()[0].path);
  // The fake proxy answers by itself and forwards nothing.
  EXPECT_EQ(0u, origin.RequestCount());

  // A bypassed host goes direct through the same candidate.
  SetProxyString(false, u"ProxyBypass", "*.example;127.0.0.*");
  // Drops the candidates detected before the bypass list was stored, so that the next request
  // detects them afresh.
  NetworkConfig::Clear();
  ASSERT_EQ(S_OK, Execute(client, url).hr);
  EXPECT_EQ(1u, proxy.RequestCount());
  ASSERT_EQ(1u, origin.RequestCount());
  EXPECT_EQ("/via/proxy?q=1", origin.Requests()[0].target);
  // Index 0 is still the candidate with the proxy: the bypass is decided per URL inside it, not by
  // falling through to a direct candidate.
  EXPECT_EQ(0, NetworkConfig::GetLastWorkingIndex());
}

}  // namespace
