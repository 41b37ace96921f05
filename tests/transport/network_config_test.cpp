// Candidate configurations from the stored proxy settings, duplicates, the
// remembered index, and the Windows proxy and bypass lists.
#include <gtest/gtest.h>

#include <memory>

#include "transport_support.h"
#include "vorlix/http/proxy_list.h"

namespace {

// Checks how stored proxy settings become an ordered list of candidate configurations, and how a
// proxy is then picked for a URL. The fixture's tests write settings first and detect afterwards,
// because detection works on what is stored at that moment. Detectors, candidates and the
// remembered index are reached through static calls of NetworkConfig, so they belong to no single
// object. The tests without the fixture check Config comparison and ChooseProxyForUrl on plain
// values.
class NetworkConfigTest : public TransportTest {
 protected:
  // Add takes the pointer's address and nulls it on success, so the detector is no longer this
  // method's to delete. The user's detector goes in first, which puts its candidate ahead of the
  // machine's. Settings must be stored before this call.
  void DetectWithBothDetectors() {
    ProxyDetector* user = new IEProxyDetector();
    ProxyDetector* machine = new DefaultProxyDetector();
    ASSERT_EQ(S_OK, NetworkConfig::Add(&user));
    ASSERT_EQ(S_OK, NetworkConfig::Add(&machine));
    EXPECT_EQ(nullptr, user);
    ASSERT_EQ(S_OK, NetworkConfig::Detect());
  }
  // "name:flags:proxy" of each candidate, in order.
  std::vector<std::string> Candidates() {
    std::vector<std::string> list;
    for (size_t i = 0; i < NetworkConfig::GetConfigCount(); ++i) {
      Config* copy = nullptr;
      EXPECT_EQ(S_OK, NetworkConfig::GetConfig(i, &copy));
      // GetConfig hands out a copy that the caller must free.
      std::unique_ptr<Config> config(copy);
      list.push_back(Utf16ToUtf8(config->name) + ":" + (config->auto_detect ? "auto" : "-") + ":" +
                     Utf16ToUtf8(config->proxy));
    }
    return list;
  }
};

TEST_F(NetworkConfigTest, AutoDetectOnlyAndNoMachineProxy) {
  SetProxyDword(false, u"AutoDetect", 1);
  DetectWithBothDetectors();
  // No unnamed candidates follow: the user's entry already covers auto-detection and the machine's
  // empty entry already means a direct connection.
  EXPECT_EQ((std::vector<std::string>{"IE:auto:", "winhttp:-:"}), Candidates());
}

TEST_F(NetworkConfigTest, NothingStoredLeavesDirectAndAutoDetect) {
  DetectWithBothDetectors();
  // The machine's entry is also direct and differs from the user's only by name, so it is dropped
  // as a duplicate. Auto-detection is still missing from the list and is appended without a name.
  EXPECT_EQ((std::vector<std::string>{"IE:-:", ":auto:"}), Candidates());
}

TEST_F(NetworkConfigTest, ProxiesDifferingInCaseAreDuplicates) {
  SetProxyString(false, u"ProxyServer", "Proxy.Example:8080");
  SetProxyString(true, u"ProxyServer", "proxy.example:8080");
  DetectWithBothDetectors();
  // The machine's proxy differs only in case and vanishes. Neither fallback is covered yet, so
  // both are appended, auto-detection before direct.
  EXPECT_EQ((std::vector<std::string>{"IE:-:Proxy.Example:8080", ":auto:", ":-:"}), Candidates());
}

TEST_F(NetworkConfigTest, UnreadableUserSettingsLeaveTheMachineCandidate) {
  SetProxyString(false, u"AutoDetect", "yes");  // the wrong type
  SetProxyString(true, u"ProxyServer", "proxy.example:3128");
  SetProxyString(true, u"ProxyBypass", "<local>");
  DetectWithBothDetectors();
  // The failed user detector adds nothing, yet Detect as a whole succeeds. Here the direct
  // fallback comes before auto-detection, the reverse of the order when the user's settings were
  // readable.
  EXPECT_EQ((std::vector<std::string>{"winhttp:-:proxy.example:3128", ":-:", ":auto:"}), Candidates());
  Config* copy = nullptr;
  // The bypass list is not part of the Candidates text, so it needs a look of its own.
  ASSERT_EQ(S_OK, NetworkConfig::GetConfig(0, &copy));
  std::unique_ptr<Config> config(copy);
  EXPECT_EQ(u"<local>", config->bypass);
}

TEST_F(NetworkConfigTest, CorruptStoreFailsTheDetector) {
  std::string user_file;
  // Kept so that the real location can be put back at the end of the test.
  ASSERT_EQ(S_OK, GetRegistryFilePath(RegistryRoot::kCurrentUser, &user_file));
  SetProxyDword(false, u"AutoDetect", 1);
  SetRegistryFileForTesting(RegistryRoot::kCurrentUser, folder_.path());  // a folder, not a file
  IEProxyDetector detector;
  // A junk non-null value shows that a failing Detect clears its output; the pointer is never
  // dereferenced.
  Config* config = reinterpret_cast<Config*>(0x1);
  EXPECT_TRUE(FAILED(detector.Detect(&config)));
  EXPECT_EQ(nullptr, config);
  SetRegistryFileForTesting(RegistryRoot::kCurrentUser, user_file);
}

TEST_F(NetworkConfigTest, RememberedIndexIsForgottenByADetection) {
  DetectWithBothDetectors();
  Config* copy = nullptr;
  // S_FALSE passes a SUCCEEDED check, so callers must look for S_OK or a null pointer before using
  // the result.
  EXPECT_EQ(S_FALSE, NetworkConfig::TryGetLastWorkingConfig(&copy));
  EXPECT_EQ(nullptr, copy);
  // With nothing stored there are two candidates, so 2 is the first index out of range.
  EXPECT_EQ(E_INVALIDARG, NetworkConfig::SetLastWorkingConfig(2));
  ASSERT_EQ(S_OK, NetworkConfig::SetLastWorkingConfig(1));
  ASSERT_EQ(S_OK, NetworkConfig::TryGetLastWorkingConfig(&copy));
  std::unique_ptr<Config> remembered(copy);
  EXPECT_TRUE(remembered->auto_detect);
  // A new detection may reorder the candidates, so an old index could point at the wrong one; -1
  // means none is remembered.
  ASSERT_EQ(S_OK, NetworkConfig::Detect());
  EXPECT_EQ(-1, NetworkConfig::GetLastWorkingIndex());
  EXPECT_EQ(E_INVALIDARG, NetworkConfig::TryGetLastWorkingConfig(nullptr));
  ProxyDetector* none = nullptr;
  EXPECT_EQ(E_INVALIDARG, NetworkConfig::Add(&none));
}

TEST(ConfigTest, EqualityIgnoresNameAndCaseAndTreatsEmptyAlike) {
  Config first;
  first.name = u"IE";
  first.proxy = u"Host:80";
  first.bypass = u"<LOCAL>";
  Config second;
  second.proxy = u"host:80";
  second.bypass = u"<local>";
  bool equal = false;
  ASSERT_EQ(S_OK, first.IsEqual(&second, &equal));
  EXPECT_TRUE(equal);
  second.auto_detect = true;
  ASSERT_EQ(S_OK, first.IsEqual(&second, &equal));
  EXPECT_FALSE(equal);
  // Undone so that the PAC address is the only difference left in the next comparison.
  second.auto_detect = false;
  second.pac_url = u"http://pac.example/proxy.pac";
  ASSERT_EQ(S_OK, first.IsEqual(&second, &equal));
  EXPECT_FALSE(equal);
  EXPECT_EQ(E_INVALIDARG, first.IsEqual(nullptr, &equal));
  Config* copy = nullptr;
  ASSERT_EQ(S_OK, second.CopyTo(&copy));
  std::unique_ptr<Config> held(copy);
  EXPECT_EQ(second.pac_url, held->pac_url);
  EXPECT_EQ(second.proxy, held->proxy);
}

TEST(ProxyListTest, ProxyPerSchemeAndBypass) {
  struct Case {
    const char16_t* proxy;
    const char16_t* bypass;
    const char* scheme;
    const char* host;
    const char* expected;
  };
  // An empty expected string means a direct connection. An entry without a scheme serves any
  // scheme lacking its own, as everything:3128 does for https, while http=web:80 alone leaves
  // https direct. The <local> mark covers names without a dot, such as intranet. The pattern
  // *.example needs the dot, so the bare host example still uses the proxy.
  const Case cases[] = {
      {u"proxy:8080", u"", "https", "cloud.example", "http://proxy:8080"},
      {u"http=web:80;https=secure:443", u"", "https", "cloud.example", "http://secure:443"},
      {u"http=web:80;https=secure:443", u"", "http", "cloud.example", "http://web:80"},
      {u"http=web:80", u"", "https", "cloud.example", ""},
      {u"ftp=f:21 everything:3128", u"", "https", "cloud.example", "http://everything:3128"},
      {u"proxy:8080", u"<local>", "https", "intranet", ""},
      {u"proxy:8080", u"<local>", "https", "cloud.example", "http://proxy:8080"},
      {u"proxy:8080", u"*.EXAMPLE; 10.*", "https", "Cloud.Example", ""},
      {u"proxy:8080", u"*.example;10.*", "https", "10.1.2.3", ""},
      {u"proxy:8080", u"*.example;10.*", "https", "example", "http://proxy:8080"},
      {u"proxy:8080", u"*", "https", "anything", ""},
      {u"", u"", "https", "cloud.example", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, ChooseProxyForUrl(c.proxy, c.bypass, c.scheme, c.host))
        << Utf16ToUtf8(c.proxy) << " | " << Utf16ToUtf8(c.bypass) << " | " << c.host;
  }
}

}  // namespace
