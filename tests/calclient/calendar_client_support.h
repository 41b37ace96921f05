// The calendar clients' world: the login tests' fake cloud with its calendar
// API, a service-account login for Alice with the calendar scope, the
// calendar API base pointed at the fake, and the requests as the fake
// received them.
#pragma once

#include <string>
#include <vector>

#include "auth/auth_support.h"
#include "fakes/cloud/fake_cloud_calendar.h"
#include "platform/wide_text.h"
#include "vorlix/vcal_connection.h"
#include "vorlix/vcalendars_connection.h"

inline constexpr char kCalAlice[] = "alice@example.test";
inline constexpr char kCalBob[] = "bob@example.test";
inline constexpr char kCalOutsider[] = "mallory@elsewhere.test";

class CalendarClientTest : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    fake_cloud::ServiceAccount account;
    account.email = kServiceAccount;
    account.public_key_pem = KeyPem(AccountKey(), PemForm::kPublic);
    account.domains = {"example.test"};
    account.scopes = {kCalendarScope};
    ASSERT_TRUE(cloud_.RegisterServiceAccount(account));
    calendar_.AddUser(kCalAlice);
    calendar_.AddUser(kCalBob);
    cloud_.AddUser(kCalOutsider);
    // Only the calendar base points at the fake: the general API base
    // keeps a host that cannot be reached.
    SetOtherString(kApiBaseUrlValueName, "https://unreachable.invalid");
    SetOtherString(kCalendarApiBaseUrlValueName, cloud_.BaseUrl());
  }

  RefPtr<ServiceAccountLogin> MakeLogin(const std::string& user) {
    const std::string key = folder_.File("key.json");
    JsonKeyFields fields;
    fields.private_key = KeyPem(AccountKey(), PemForm::kPkcs8);
    WriteTextFile(key, JsonKeyText(fields));
    ServiceAccountLogin* login = nullptr;
    EXPECT_EQ(S_OK, ServiceAccountLogin::CreateInstance(Utf8ToUtf16(key).c_str(), &login));
    RefPtr<ServiceAccountLogin> held(login);
    if (login == nullptr) return held;
    login->SetClockForTesting([this] { return now_.load(); });
    EXPECT_EQ(S_OK, login->SetScope(Utf8ToUtf16(kCalendarScope).c_str()));
    EXPECT_EQ(S_OK, login->SetUserEmail(Utf8ToUtf16(user).c_str()));
    return held;
  }

  RefPtr<VCalConnection> MakeClient(const std::string& user = kCalAlice) {
    login_ = MakeLogin(user);
    VCalConnection* client = nullptr;
    EXPECT_EQ(S_OK, VCalConnection::CreateInstance(login_.get(), u"calclient-test", &client));
    return RefPtr<VCalConnection>(client);
  }
  RefPtr<VCalendarsConnection> MakeListClient(const std::string& user = kCalAlice) {
    login_ = MakeLogin(user);
    VCalendarsConnection* client = nullptr;
    EXPECT_EQ(S_OK, VCalendarsConnection::CreateInstance(login_.get(), &client));
    return RefPtr<VCalendarsConnection>(client);
  }

  // The calendar API's requests in order (the token endpoint left out).
  std::vector<fake_cloud::Request> CalendarRequests() const {
    std::vector<fake_cloud::Request> found;
    for (const fake_cloud::Request& request : cloud_.Requests()) {
      if (request.path.rfind("/calendar/", 0) == 0) found.push_back(request);
    }
    return found;
  }

  // The raw target without the transport's own query keys ("vsessionid",
  // "quotaUser").
  static std::string ClientTarget(const fake_cloud::Request& request) {
    const size_t question = request.target.find('?');
    if (question == std::string::npos) return request.target;
    std::string kept;
    std::string query = request.target.substr(question + 1);
    size_t start = 0;
    while (start <= query.size()) {
      size_t end = query.find('&', start);
      if (end == std::string::npos) end = query.size();
      const std::string pair = query.substr(start, end - start);
      if (pair.rfind("vsessionid=", 0) != 0 && pair.rfind("quotaUser=", 0) != 0) {
        kept += (kept.empty() ? "" : "&") + pair;
      }
      start = end + 1;
    }
    return request.target.substr(0, question) + (kept.empty() ? "" : "?" + kept);
  }

  static std::string BodyText(const VCalConnection::ResponseData* response) {
    return response == nullptr ? std::string() : StreamText(response->response_body.get());
  }

  fake_cloud::CalendarService calendar_{&cloud_};
  RefPtr<ServiceAccountLogin> login_;
};
