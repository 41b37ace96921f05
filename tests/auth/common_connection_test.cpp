// The request loop of the common connection against the fake, with a test
// authoriser that records every pass: version and If-Match headers, session
// ids from 302 answers, re-authorisation after 401, the redirect limit and
// the authoriser's login errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/auth_support.h"
#include "platform/wide_text.h"
#include "utilities/core/task_mem_text.h"

namespace {

// Hands every pass through unchanged and records its kind and URL; a login
// error, when set, is reported instead.
class RecordingLogin : public VorlixLogin {
 public:
  // The pass is recorded before the login error is looked at, so a refused request still counts.
  // The error travels through login_error while the call itself returns S_OK, and the out strings
  // are then left unset.
  HRESULT TryAuthorizeRequest(uint32_t pass_kind, uint32_t /*service_number*/, const char16_t* /*verb*/,
                              const char16_t* url, const char16_t* /*account*/, const char16_t* headers,
                              MemoryStream* /*request_body*/, char16_t** out_url, char16_t** out_headers,
                              int32_t* login_error) override {
    pass_kinds.push_back(pass_kind);
    urls.push_back(Utf16ToUtf8(url));
    *login_error = login_error_to_report;
    if (login_error_to_report != 0) return S_OK;
    CoTaskMemStrDup(url, out_url);
    // The added line lets a test see that the headers sent are the ones the login returned. The
    // incoming headers must end in a line break, or X-Signed would run into the last of them.
    const std::u16string signed_headers = std::u16string(headers) + u"X-Signed: yes\r\n";
    return CoTaskMemStrDup(signed_headers.c_str(), out_headers);
  }
  HRESULT GetAuthenticationEmailId(char16_t** email) override { return CoTaskMemStrDup(u"alice@tessaly.test", email); }
  HRESULT GetStoreOwnerEmailId(char16_t** email) override { return GetAuthenticationEmailId(email); }

  // One entry for each pass, in step with urls until a test clears one of them. The login outlives
  // a replaced connection, so its records carry on.
  std::vector<uint32_t> pass_kinds;
  std::vector<std::string> urls;
  int32_t login_error_to_report = 0;
};

// Joins a connection, the recording login and a route that answers 200 "items" once the scripted
// answers are used up. connection_ is an owning raw pointer: a test that wants a fresh connection
// deletes it and makes another, and TearDown deletes the last one.
class CommonConnectionTest : public CloudTest {
 protected:
  void SetUp() override {
    // The base comes first because it starts the fake cloud, which the route needs and whose
    // address Url() returns.
    CloudTest::SetUp();
    login_.Attach(new RecordingLogin());
    ASSERT_EQ(S_OK, CommonConnection::CreateInstance(login_.get(), 3, 0, false, false, nullptr, &connection_));
    // The empty verb lets the one route answer GET, POST, PUT, PATCH and DELETE alike.
    cloud_.AddRoute("", "/api/items", [](const fake_cloud::Request&, fake_cloud::FakeCloud&) {
      return fake_cloud::Response::Status(200, "items");
    });
  }
  void TearDown() override {
    // The connection goes while the fake cloud is still running and login_ still holds its login.
    delete connection_;
    connection_ = nullptr;
    CloudTest::TearDown();
  }

  std::string Url() const { return cloud_.BaseUrl() + "/api/items"; }
  // Queues one answer ahead of the route's own; several calls are answered in the order they were
  // made. An empty location leaves the header out, which RedirectFailures relies on.
  void Script(int status, const std::string& body = std::string(), const std::string& location = std::string()) {
    fake_cloud::Response response = fake_cloud::Response::Status(status, body);
    if (!location.empty()) response.WithHeader("Location", location);
    cloud_.Script("", "/api/items", response);
  }

  RefPtr<RecordingLogin> login_;
  CommonConnection* connection_ = nullptr;
};

// Index of the first header of that name in the request, or -1.
int HeaderIndex(const fake_cloud::Request& request, const std::string& name) {
  for (size_t i = 0; i < request.headers.size(); ++i) {
    if (request.headers[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

TEST_F(CommonConnectionTest, VersionAndIfMatchHeadersOfEachForm) {
  struct Case {
    int form;
    const char16_t* verb;
    bool force;
    const char* version;  // nullptr: no version header
    bool if_match;
  };
  // Form 0 sends neither header. The other forms send If-Match for DELETE, and forms 2 and 3 also
  // for another verb when force is set: POST with force has it, POST without does not.
  const Case cases[] = {
      {0, u"DELETE", false, nullptr, false}, {0, u"GET", false, nullptr, false},
      {1, u"DELETE", false, "2.1", true},    {1, u"POST", false, "2.1", false},
      {2, u"DELETE", false, "3.0", true},    {3, u"DELETE", false, "3.0", true},
      {2, u"POST", true, "3.0", true},       {3, u"POST", true, "3.0", true},
      {3, u"POST", false, "3.0", false},     {2, u"PUT", false, "3.0", false},
  };
  for (const Case& c : cases) {
    // The log is emptied for each case, so the count of 1 and the first entry belong to this case
    // alone.
    cloud_.ClearRequests();
    const RequestOutcome outcome = Send(connection_, c.form, c.verb, Url(), c.force);
    const std::string label = "form " + std::to_string(c.form) + " " + Utf16ToUtf8(c.verb);
    ASSERT_EQ(S_OK, outcome.hr) << label;
    EXPECT_EQ(VDSTATUS_OK, outcome.status) << label;
    ASSERT_EQ(1u, cloud_.RequestCount()) << label;
    const fake_cloud::Request request = cloud_.Requests()[0];
    EXPECT_EQ("yes", request.HeaderValue("X-Signed")) << label;
    const int version = HeaderIndex(request, "VData-Version");
    const int if_match = HeaderIndex(request, "If-Match");
    if (c.version == nullptr) {
      EXPECT_EQ(-1, version) << label;
    } else {
      EXPECT_EQ(c.version, request.HeaderValue("VData-Version")) << label;
    }
    if (c.if_match) {
      EXPECT_EQ("*", request.HeaderValue("If-Match")) << label;
      // A missing If-Match would have index -1 and fail here as well, since the version header was
      // just found at 0 or later.
      EXPECT_GT(if_match, version) << label << ": If-Match comes after the version header";
    } else {
      EXPECT_EQ(-1, if_match) << label;
    }
  }
}

TEST_F(CommonConnectionTest, ExtraHeadersFollowTheVersionHeaders) {
  // Force is set so that the PATCH carries an If-Match to compare with. Without one its index
  // would be -1, and X-Extra would pass at any position.
  const RequestOutcome outcome = Send(connection_, 2, u"PATCH", Url(), true, u"X-Extra: 1\r\n");
  ASSERT_EQ(S_OK, outcome.hr);
  EXPECT_EQ(200u, outcome.http_status);
  EXPECT_EQ("items", outcome.body);
  const fake_cloud::Request request = cloud_.Requests()[0];
  EXPECT_GT(HeaderIndex(request, "X-Extra"), HeaderIndex(request, "If-Match"));
}

TEST_F(CommonConnectionTest, SessionIdFromTheLocationOfA302) {
  struct Case {
    const char* location_query;
    const char* stored;
    const char* sent;
  };
  const Case cases[] = {
      {"vsessionid=abc&x=1", "abc", "vsessionid=abc"},
      {"x=1&vsessionid=abc", "abc", "vsessionid=abc"},
      // The id comes encoded and is encoded again when sent: stored decoded,
      // it goes out exactly as it came instead of as "a%252Bb".
      {"vsessionid=a%2Bb", "a+b", "vsessionid=a%2Bb"},
  };
  for (const Case& c : cases) {
    // The session id lives in the connection, so each case starts with a new one; otherwise the id
    // of the case before would already be on the first request.
    delete connection_;
    connection_ = nullptr;
    ASSERT_EQ(S_OK, CommonConnection::CreateInstance(login_.get(), 3, 0, false, false, nullptr, &connection_));
    cloud_.ClearRequests();
    // Only the first request meets the 302; the second falls through to the route's 200, which
    // gives two requests and VDSTATUS_OK.
    Script(302, "", cloud_.BaseUrl() + "/elsewhere?" + c.location_query);
    const RequestOutcome outcome = Send(connection_, 0, u"GET", Url());
    ASSERT_EQ(S_OK, outcome.hr) << c.location_query;
    EXPECT_EQ(VDSTATUS_OK, outcome.status);
    const std::vector<fake_cloud::Request> requests = cloud_.Requests();
    ASSERT_EQ(2u, requests.size()) << c.location_query;
    // The next pass goes to the caller's URL, not to the Location.
    EXPECT_EQ("/api/items", requests[0].target);
    EXPECT_EQ(std::string("/api/items?") + c.sent, requests[1].target) << c.location_query;
    char16_t* stored = nullptr;
    ASSERT_EQ(S_OK, connection_->TryGetSessionId(&stored));
    EXPECT_EQ(c.stored, Utf16ToUtf8(stored));
    // The stored id is handed out as a task-memory copy that the caller frees.
    CoTaskMemFree(stored);
    // Later requests carry it too.
    ASSERT_EQ(S_OK, Send(connection_, 1, u"GET", Url()).hr);
    EXPECT_EQ(std::string("/api/items?") + c.sent, cloud_.Requests().back().target);
  }
}

TEST_F(CommonConnectionTest, SessionIdKeptAndReplaced) {
  // Starts as a non-null value so that the check below proves the call cleared the out, not that
  // it was null all along.
  char16_t* stored = reinterpret_cast<char16_t*>(1);
  EXPECT_EQ(S_FALSE, connection_->TryGetSessionId(&stored));
  EXPECT_EQ(nullptr, stored);
  EXPECT_EQ(E_INVALIDARG, connection_->UpdateSessionId(nullptr));
  ASSERT_EQ(S_OK, connection_->UpdateSessionId(u"s 1"));
  // The URL already has a query, so the id is joined with "&" instead of "?", and the space in "s
  // 1" goes out as %20.
  ASSERT_EQ(S_OK, Send(connection_, 0, u"GET", Url() + "?a=b").hr);
  EXPECT_EQ("/api/items?a=b&vsessionid=s%201", cloud_.Requests().back().target);
  // The login is given the URL with the session id already in it, so it authorises the same
  // address that is sent.
  EXPECT_EQ("http://127.0.0.1:" + std::to_string(cloud_.port()) + "/api/items?a=b&vsessionid=s%201",
            login_->urls.back());
}

TEST_F(CommonConnectionTest, PassKindsAfter401And302) {
  struct Case {
    const char* name;
    std::vector<int> answers;  // scripted in order; then the route's 200
    std::vector<uint32_t> kinds;
    VDSTATUS status;
    const char* body;
  };
  // Kind 0 is a normal pass and kind 1 the one after a 401. A 401 on a kind 1 pass ends the
  // request, while a 302 starts again at kind 0. In the last case the 401 leads to 1, the 302 back
  // to 0, the next 401 to 1 again, and the fourth answer is final.
  const Case cases[] = {
      {"401 then 200", {401}, {0, 1}, VDSTATUS_OK, "items"},
      {"401, 401", {401, 401}, {0, 1}, VDSTATUS_DENIED, "second"},
      {"401, 302, 401, 401", {401, 302, 401, 401}, {0, 1, 0, 1}, VDSTATUS_DENIED, "fourth"},
  };
  const char* bodies[] = {"first", "second", "third", "fourth"};
  for (const Case& c : cases) {
    login_->pass_kinds.clear();
    cloud_.ClearRequests();
    for (size_t i = 0; i < c.answers.size(); ++i) {
      // Each body names its place in the script, so the outcome shows which answer was returned.
      // The Location has no vsessionid, which shows that a 302 without one is followed too.
      Script(c.answers[i], bodies[i], c.answers[i] == 302 ? cloud_.BaseUrl() + "/x" : std::string());
    }
    const RequestOutcome outcome = Send(connection_, 1, u"GET", Url());
    // A refusal by the server is no failure of the call: hr stays S_OK and the 401 shows up as
    // VDSTATUS_DENIED.
    ASSERT_EQ(S_OK, outcome.hr) << c.name;
    EXPECT_EQ(0, outcome.login_error) << c.name;
    EXPECT_EQ(c.kinds, login_->pass_kinds) << c.name;
    EXPECT_EQ(c.kinds.size(), cloud_.RequestCount()) << c.name;
    EXPECT_EQ(c.status, outcome.status) << c.name;
    EXPECT_EQ(c.body, outcome.body) << c.name;
  }
  EXPECT_FALSE(trace_.LinesWith("Auth token expired or bad password.").empty());
}

TEST_F(CommonConnectionTest, RedirectFailures) {
  // Without a Location the 302 cannot be followed, and the request fails after a single pass.
  Script(302, "no location");
  EXPECT_EQ(E_FAIL, Send(connection_, 0, u"GET", Url()).hr);
  EXPECT_EQ(1u, cloud_.RequestCount());

  // Ten 302 answers in a row are followed; the eleventh fails the request.
  cloud_.ClearRequests();
  fake_cloud::Response redirect = fake_cloud::Response::Status(302);
  redirect.WithHeader("Location", cloud_.BaseUrl() + "/x?vsessionid=loop");
  // Ten redirects and then the route's 200 make 11 requests, the longest chain that still
  // succeeds.
  cloud_.Script("", "/api/items", redirect, 10);
  RequestOutcome outcome = Send(connection_, 0, u"GET", Url());
  EXPECT_EQ(S_OK, outcome.hr);
  EXPECT_EQ(11u, cloud_.RequestCount());

  cloud_.ClearRequests();
  // The ten answers above are used up, so exactly eleven are queued now. The eleventh request gets
  // a 302 as well and no twelfth is sent; the count is 11 in both runs, and the HRESULT tells them
  // apart.
  cloud_.Script("", "/api/items", redirect, 11);
  outcome = Send(connection_, 3, u"GET", Url());
  EXPECT_EQ(MakeHresult(0x80072F7C), outcome.hr);
  EXPECT_EQ(11u, cloud_.RequestCount());
  EXPECT_EQ("", outcome.body);
  EXPECT_FALSE(trace_.LinesWith("Giving up after 10 redirects").empty());
}

TEST_F(CommonConnectionTest, StatusOutsideTheMappedRangeFails) {
  // 506 is the first code above the range HttpStatusToVDataStatus accepts. The caller gets its
  // E_INVALIDARG, and neither the code nor the body "odd" is passed on.
  Script(506, "odd");
  const RequestOutcome outcome = Send(connection_, 2, u"GET", Url());
  EXPECT_EQ(E_INVALIDARG, outcome.hr);
  EXPECT_EQ(0u, outcome.http_status);
  EXPECT_EQ("", outcome.body);
}

TEST_F(CommonConnectionTest, LoginErrorStopsTheRequest) {
  login_->login_error_to_report = 15;
  const RequestOutcome outcome = Send(connection_, 2, u"POST", Url());
  EXPECT_EQ(S_OK, outcome.hr);
  EXPECT_EQ(15, outcome.login_error);
  // RequestOutcome starts its status at 99, so VDSTATUS_OK here means that the connection wrote
  // the out even though nothing was sent.
  EXPECT_EQ(VDSTATUS_OK, outcome.status);
  EXPECT_EQ("", outcome.body);
  EXPECT_EQ(0u, cloud_.RequestCount());
}

TEST_F(CommonConnectionTest, ArgumentsAndInitialisation) {
  CommonConnection* made = nullptr;
  EXPECT_EQ(E_INVALIDARG, CommonConnection::CreateInstance(nullptr, 0, 0, false, false, nullptr, &made));
  // 15 is the first value refused for the second argument; 14 is accepted below.
  EXPECT_EQ(E_INVALIDARG, CommonConnection::CreateInstance(login_.get(), 15, 0, false, false, nullptr, &made));
  EXPECT_EQ(E_INVALIDARG, CommonConnection::CreateInstance(login_.get(), 0, 0, false, false, nullptr, nullptr));
  EXPECT_EQ(nullptr, made);
  ASSERT_EQ(S_OK, CommonConnection::CreateInstance(login_.get(), 14, 8, false, true, u"agent", &made));
  // A connection the out already holds is replaced.
  ASSERT_EQ(S_OK, CommonConnection::CreateInstance(login_.get(), 0, 0, true, false, nullptr, &made));
  // CreateInstance has already initialised the connection, and a second Initialize is refused.
  EXPECT_EQ(E_FAIL, made->Initialize(login_.get(), 0, false, nullptr));
  delete made;

  int32_t login_error = 0;
  VDSTATUS status = 0;
  RefPtr<MemoryStream> body;
  CoTaskMemStringW headers;
  const std::u16string url = Utf8ToUtf16(Url());
  // The null headers are what is refused here. The next call passes empty headers instead, so that
  // its null login_error out is the fault under test.
  EXPECT_EQ(E_INVALIDARG, connection_->ExecuteHttpRequest(u"GET", url.c_str(), nullptr, nullptr, nullptr,
                                                          &login_error, &status, body.Receive(), headers.Receive(),
                                                          nullptr));
  EXPECT_EQ(E_INVALIDARG, connection_->ExecuteHttpRequestVersion2(u"GET", url.c_str(), nullptr, u"", nullptr,
                                                                  nullptr, &status, body.Receive(),
                                                                  headers.Receive()));
  // Both calls were turned down before anything went out.
  EXPECT_EQ(0u, cloud_.RequestCount());
  EXPECT_EQ(0u, connection_->GetThrottleDelaySeconds());
  EXPECT_EQ(S_OK, connection_->CloseConnection());
}

TEST_F(CommonConnectionTest, NetworkFailureComesBackUnchanged) {
  delete connection_;
  connection_ = nullptr;
  ASSERT_EQ(S_OK, CommonConnection::CreateInstance(login_.get(), 3, 0, false, false, nullptr, &connection_));
  const RequestOutcome outcome =
      Send(connection_, 0, u"GET", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/api/items");
  // No network configuration reached the peer; returned as it is, no retry.
  EXPECT_EQ(HR_WINHTTP_NO_CONFIGURATION, outcome.hr);
  // One recorded pass means that the failure led to no further authorisation, unlike a 401 or a
  // 302.
  EXPECT_EQ(1u, login_->pass_kinds.size());
}

}  // namespace
