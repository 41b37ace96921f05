// The calendar list client against the fake calendar API: merged pages,
// failures part-way, the access check, creating and updating calendars and
// repeated page tokens.
#include <gtest/gtest.h>

#include "calclient/calendar_client_support.h"
#include "fakes/cloud/fake_cloud_paging.h"

namespace {

// Keeps the list's own order, so a comparison against the result checks the order of the merge as
// well as its content. The list pointer is read without a check, so the caller has to assert that
// it is not null first.
std::vector<std::string> Ids(const CalendarList* list) {
  std::vector<std::string> ids;
  for (uint32_t i = 0; i < list->items.GetCount(); ++i) ids.push_back(Utf16ToUtf8(list->items[i]->id.get()));
  return ids;
}

// Gives the tests a user with four calendars of different access roles, spread over more than one
// page of the fake's answers.
class CalendarListTest : public CalendarClientTest {
 protected:
  void SetUp() override {
    CalendarClientTest::SetUp();
    // With the primary calendar: A (primary), B, C, D in id order.
    calendar_.AddCalendar(kCalAlice, "b@group.test", "B", "reader");
    calendar_.AddCalendar(kCalAlice, "c@group.test", "C", "owner");
    calendar_.AddCalendar(kCalAlice, "d@group.test", "D", "writer");
    // Four calendars at two a page make two pages: A and B, then C and D.
    calendar_.SetListPageSize(2);
  }
};

TEST_F(CalendarListTest, PagesMergeSecondPageReversed) {
  RefPtr<VCalendarsConnection> client = MakeListClient();
  // The start values -1 and 99 match no expected result, so the checks below fail if the call
  // leaves either output untouched.
  int32_t auth = -1;
  VDSTATUS status = 99;
  CalendarList* list = nullptr;
  ASSERT_EQ(S_OK, client->GetCalendars(&auth, &status, &list));
  // Takes over the raw list before the first check that could leave the test, so a failed
  // assertion does not leak it.
  OwnedPtr<CalendarList> held(list);
  EXPECT_EQ(0, auth);
  EXPECT_EQ(VDSTATUS_OK, status);
  ASSERT_NE(nullptr, list);
  // The first page keeps its order (A, B) and the second comes out backwards, so C, D from the
  // service ends up as D, C. Code that relies on the service's order would break on the second
  // page.
  EXPECT_EQ((std::vector<std::string>{kCalAlice, "b@group.test", "d@group.test", "c@group.test"}), Ids(list));
  const std::vector<fake_cloud::Request> requests = CalendarRequests();
  ASSERT_EQ(2u, requests.size());
  // The first request carries no token. The second passes on the token for 2, the number of
  // calendars the first page held.
  EXPECT_EQ("/calendar/v3/users/me/calendarList", ClientTarget(requests[0]));
  EXPECT_EQ("/calendar/v3/users/me/calendarList?pageToken=" + fake_cloud::EncodedPageToken(2),
            ClientTarget(requests[1]));
}

TEST_F(CalendarListTest, RefusedSecondPageHandsOutNoList) {
  RefPtr<VCalendarsConnection> client = MakeListClient();
  // The first page passes through; the second is refused.
  cloud_.AddRoute("GET", "/calendar/v3/users/me/calendarList",
                  [](const fake_cloud::Request& request, fake_cloud::FakeCloud&) {
                    // Both pages share one path, so the query alone tells the first request from
                    // the follow-up.
                    if (request.query.find("pageToken=") != std::string::npos) {
                      return fake_cloud::Response::Status(403, "{}");
                    }
                    return fake_cloud::Response::Status(
                        200, R"({"etag":"\"1\"","items":[{"id":"x@group.test","summary":"X"}],"nextPageToken":"n"})");
                  });
  int32_t auth = -1;
  VDSTATUS status = 99;
  CalendarList* list = nullptr;
  // A refusal by the service is not a failed call: the result stays S_OK and the reason is in the
  // status. The page that did arrive is dropped, so a caller cannot mistake half a list for the
  // whole.
  ASSERT_EQ(S_OK, client->GetCalendars(&auth, &status, &list));
  EXPECT_EQ(0, auth);
  EXPECT_EQ(VDSTATUS_FORBIDDEN, status);
  EXPECT_EQ(nullptr, list);
}

// A token handed back at once (A, A) or after another (A, B, A) would ask for
// the same pages for ever.
TEST_F(CalendarListTest, RepeatedPageTokensFail) {
  struct Case {
    std::vector<std::string> tokens;
  };
  // With "same" twice, the second answer repeats the token just used. With A, B, A the repeat
  // shows only against the first page, so comparing with the previous token alone would miss it.
  for (const Case& test : {Case{{"same", "same"}}, Case{{"A", "B", "A"}}}) {
    SCOPED_TRACE(test.tokens.size());
    // Requests are counted per case below, so those of the case before have to go.
    cloud_.ClearRequests();
    RefPtr<VCalendarsConnection> client = MakeListClient();
    for (const std::string& token : test.tokens) {
      cloud_.Script("GET", "/calendar/v3/users/me/calendarList",
                    fake_cloud::Response::Status(200, R"({"etag":"\"1\"","items":[{"id":"x@group.test",)"
                                                      R"("summary":"X"}],"nextPageToken":")" + token + "\"}"));
    }
    int32_t auth = -1;
    VDSTATUS status = 99;
    CalendarList* list = nullptr;
    // Unlike a refusal by the service, this is a failed call, and the pages read so far are not
    // handed out.
    EXPECT_EQ(HR_INVALID_DATA, client->GetCalendars(&auth, &status, &list));
    EXPECT_EQ(nullptr, list);
    // One request per scripted answer: two for the first case, three for the second. The repeated
    // token is not sent again.
    EXPECT_EQ(test.tokens.size(), CalendarRequests().size());
  }
}

TEST_F(CalendarListTest, CheckCalendarAccess) {
  RefPtr<VCalendarsConnection> client = MakeListClient();
  struct Case {
    const char16_t* id;
    bool access;
  };
  // A reader has no access in this sense, while a writer and an owner have. The id of C is given
  // in other letter case and must still match. An id that is not in the list is a plain "no", not
  // an error.
  for (const Case& test : {Case{u"b@group.test", false}, Case{u"C@Group.Test", true}, Case{u"d@group.test", true},
                           Case{u"unknown@group.test", false}}) {
    // Starts as the opposite of the expected answer, so a call that writes nothing is caught.
    bool access = !test.access;
    EXPECT_EQ(S_OK, client->CheckCalendarAccess(test.id, &access));
    EXPECT_EQ(test.access, access) << Utf16ToUtf8(test.id);
  }
  // When the list itself cannot be read, the service's status comes back as the call's result, and
  // the flag is still set to false rather than left at true.
  cloud_.Script("GET", "/calendar/v3/users/me/calendarList", fake_cloud::Response::Status(404, "{}"));
  bool access = true;
  EXPECT_EQ(MakeHresult(0x80041192), client->CheckCalendarAccess(u"c@group.test", &access));
  EXPECT_FALSE(access);
  EXPECT_EQ(E_INVALIDARG, client->CheckCalendarAccess(u"", &access));
}

TEST_F(CalendarListTest, CreateAndUpdateBodies) {
  RefPtr<VCalendarsConnection> client = MakeListClient();
  Calendar given;
  SetStringMember(&given.summary, u"Team");
  // The description and the time zone are set here but must be missing from the body compared
  // below, which does carry "hidden" and "selected" although neither is set here.
  SetStringMember(&given.description, u"not sent");
  SetStringMember(&given.timeZone, u"Europe/Berlin");
  int32_t auth = -1;
  VDSTATUS status = 99;
  Calendar* created = nullptr;
  ASSERT_EQ(S_OK, client->CreateCalendar(&given, &auth, &status, &created));
  OwnedPtr<Calendar> held(created);
  ASSERT_NE(nullptr, created);
  EXPECT_EQ(u"Team", created->summary.view());
  std::vector<fake_cloud::Request> requests = CalendarRequests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("POST", requests[0].verb);
  EXPECT_EQ("/calendar/v3/calendars", ClientTarget(requests[0]));
  // Exactly these members and values (the writer's layout aside).
  EXPECT_EQ(fake_cloud::CompactJson(R"({"summary":"Team","hidden":false,"selected":true})"),
            fake_cloud::CompactJson(requests[0].body));

  // Puts a calendar with the old name into the fake, so that the effect of the update can be read
  // back at the end.
  calendar_.AddCalendar(kCalAlice, "team@example.test", "Old", "owner");
  Calendar update;
  SetStringMember(&update.id, u"team@example.test");
  SetStringMember(&update.summary, u"Team");
  Calendar* updated = nullptr;
  ASSERT_EQ(S_OK, client->UpdateCalendar(&update, &auth, &status, &updated));
  OwnedPtr<Calendar> held_update(updated);
  EXPECT_EQ(VDSTATUS_OK, status);
  // The log still holds the POST from above, so the update is the last entry, not the first.
  requests = CalendarRequests();
  EXPECT_EQ("PUT", requests.back().verb);
  // The id becomes one path segment, with its "@" escaped as %40.
  EXPECT_EQ("/calendar/v3/calendars/team%40example.test", ClientTarget(requests.back()));
  // An update writes a member that was not set as null, whereas creating left out even a
  // description that was set.
  EXPECT_NE(std::string::npos, fake_cloud::CompactJson(requests.back().body).find("\"description\":null"))
      << requests.back().body;
  // Reads the fake's stored calendar, so the update is checked by its effect as well as by its
  // request.
  EXPECT_NE(std::string::npos, calendar_.CalendarJson("team@example.test").find("\"summary\":\"Team\""));
}

TEST_F(CalendarListTest, BadInputAndClosedClient) {
  RefPtr<VCalendarsConnection> client = MakeListClient();
  int32_t auth = 0;
  VDSTATUS status = 0;
  CalendarList* list = nullptr;
  EXPECT_EQ(E_INVALIDARG, client->GetCalendars(&auth, &status, nullptr));
  EXPECT_EQ(E_INVALIDARG, client->CreateCalendar(nullptr, &auth, &status, nullptr));
  // A calendar id of "." or ".." would move the request to another resource.
  for (const char16_t* id : {u".", u".."}) {
    Calendar climbing;
    climbing.id.Assign(id);
    Calendar* updated = nullptr;
    EXPECT_EQ(E_INVALIDARG, client->UpdateCalendar(&climbing, &auth, &status, &updated)) << Utf16ToUtf8(id);
    EXPECT_EQ(nullptr, updated);
  }
  // Closing succeeds once; after that a call with valid arguments is refused because of the
  // client's state.
  ASSERT_EQ(S_OK, client->CloseConnection());
  EXPECT_EQ(HR_INVALID_STATE, client->GetCalendars(&auth, &status, &list));
  // Covers the whole test: neither the bad arguments nor the call on the closed client led to a
  // request.
  EXPECT_TRUE(CalendarRequests().empty());
}

TEST_F(CalendarListTest, ServiceStatusesAndUnparsablePage) {
  RefPtr<VCalendarsConnection> client = MakeListClient();
  int32_t auth = -1;
  VDSTATUS status = 99;
  CalendarList* list = nullptr;
  // An error status from the service arrives as S_OK with a status and no list.
  cloud_.Script("GET", "/calendar/v3/users/me/calendarList", fake_cloud::Response::Status(503));
  EXPECT_EQ(S_OK, client->GetCalendars(&auth, &status, &list));
  EXPECT_EQ(VDSTATUS_SERVICE_UNAVAIL, status);
  EXPECT_EQ(nullptr, list);
  // Here the service reports success but the body cannot be read. No service status describes
  // that, so the call itself has to fail.
  cloud_.Script("GET", "/calendar/v3/users/me/calendarList", fake_cloud::Response::Status(200, "not json"));
  EXPECT_TRUE(FAILED(client->GetCalendars(&auth, &status, &list)));
  EXPECT_EQ(nullptr, list);
}

}  // namespace
