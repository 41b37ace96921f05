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
#include "vorlix/calendar/vcal_connection.h"
#include "vorlix/calendar/vcalendars_connection.h"

inline constexpr char kCalAlice[] = "alice@example.test";
inline constexpr char kCalBob[] = "bob@example.test";
inline constexpr char kCalOutsider[] = "mallory@elsewhere.test";

class CalendarClientTest : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    RegisterAccountFor("example.test", {kCalendarScope});
    calendar_.AddUser(kCalAlice);
    calendar_.AddUser(kCalBob);
    cloud_.AddUser(kCalOutsider);
    // Only the calendar base points at the fake: the general API base
    // keeps a host that cannot be reached.
    SetOtherString(kApiBaseUrlValueName, "https://unreachable.invalid");
    SetOtherString(kCalendarApiBaseUrlValueName, cloud_.BaseUrl());
  }

  RefPtr<ServiceAccountLogin> MakeLogin(const std::string& user) { return MakeScopedLogin(user, kCalendarScope); }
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
  std::vector<fake_cloud::Request> CalendarRequests() const { return RequestsUnder("/calendar/"); }

  static std::string BodyText(const VCalConnection::ResponseData* response) {
    return response == nullptr ? std::string() : StreamText(response->response_body.get());
  }

  fake_cloud::CalendarService calendar_{&cloud_};
  RefPtr<ServiceAccountLogin> login_;
};
