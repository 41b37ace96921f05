// The events client against the fake calendar API: paging, writes and their
// headers, instance URLs, instance ids, access probes, sessions and bad input.
#include <gtest/gtest.h>

#include "calclient/calendar_client_support.h"
#include "fakes/cloud/fake_cloud_paging.h"

namespace {

// The same address as kCalAlice, in the UTF-16 form the client takes. In kAliceEvents its '@' is
// written %40, as the client encodes it in the request path.
constexpr char16_t kAliceW[] = u"alice@example.test";
constexpr char kAliceEvents[] = "/calendar/v3/calendars/alice%40example.test/events";

TEST_F(CalendarClientTest, PagesOfChangesSinceATime) {
  // Three pages of 2,500 events traced frame by frame cost many times the
  // paging under test; the errors and warnings are traced still.
  trace_.Stop();
  // The fixture's capture starts again in the same folder with fewer levels. This must come before
  // the events and the client are made, or their frames would be traced.
  ASSERT_TRUE(trace_.Start(folder_.path(), kTraceLevelsWithoutFrames));
  // 1704067200 is midnight UTC on that day, the very instant sent as updatedMin below, and the
  // added hour puts the test's clock past it.
  now_ = 1704067200 + 3600;  // after 2024-01-01
  for (int i = 0; i < 2500; ++i) calendar_.AddEvent(kCalAlice, "{}");
  RefPtr<VCalConnection> client = MakeClient();
  VCalConnection::IterationData iteration;
  OwnedPtr<VCalConnection::ResponseData> page;
  std::vector<HRESULT> results;
  std::vector<size_t> counts;
  HRESULT hr = client->TryGetEntriesByUpdateMinStart(kAliceW, u"2024-01-01T00:00:00.000Z", &iteration, &page);
  // The feed is read before hr is tested because S_FALSE marks the last page, which still carries
  // events. With 2,500 events the turns yield 1000, 1000 and 500, and leaving the loop on S_FALSE
  // any earlier would lose the final 500.
  for (;;) {
    results.push_back(hr);
    CalendarFeed* feed = nullptr;
    ASSERT_EQ(S_OK, VCalConnection::GetCalendarFeed(page.get(), &feed));
    // GetCalendarFeed gives the caller a new feed to own, so each turn frees its own.
    OwnedPtr<CalendarFeed> held(feed);
    counts.push_back(feed->items.GetCount());
    if (hr != S_OK) break;
    hr = client->TryGetEntriesNext(kAliceW, &iteration, &page);
  }
  EXPECT_EQ((std::vector<HRESULT>{S_OK, S_OK, S_FALSE}), results);
  EXPECT_EQ((std::vector<size_t>{1000, 1000, 500}), counts);
  // A null token is what tells a caller holding only the iteration that no page is left.
  EXPECT_TRUE(iteration.nextPageToken.IsNull());
  const std::vector<fake_cloud::Request> requests = CalendarRequests();
  ASSERT_EQ(3u, requests.size());
  // The whole target is compared, so the order of the parameters counts as well as their values.
  // The colons of the time are sent as %3A.
  EXPECT_EQ(std::string(kAliceEvents) +
                "?showDeleted=true&maxResults=1000&updatedMin=2024-01-01T00%3A00%3A00.000Z"
                "&alwaysIncludeEmail=true&orderBy=updated&showHiddenInvitations=true",
            ClientTarget(requests[0]));
  // The filter has to be repeated with the token, which goes between updatedMin and
  // alwaysIncludeEmail. The token is the fake's own for 1000, the number of events the first page
  // delivered.
  EXPECT_EQ(std::string(kAliceEvents) +
                "?showDeleted=true&maxResults=1000&updatedMin=2024-01-01T00%3A00%3A00.000Z&pageToken=" +
                fake_cloud::EncodedPageToken(1000) +
                "&alwaysIncludeEmail=true&orderBy=updated&showHiddenInvitations=true",
            ClientTarget(requests[1]));
}

TEST_F(CalendarClientTest, PageTokenEndsAndRepeats) {
  calendar_.AddEvent(kCalAlice, "{}");
  struct Case {
    // One token is used up per page, in order, and results holds the HRESULT expected for the page
    // at the same index.
    std::vector<std::string> tokens;  // scripted tokens of the pages
    std::vector<HRESULT> results;
  };
  // In the case t1, t2, t1 the first two pages return S_OK, and the third brings back a token
  // already used, which gives HR_INVALID_DATA. Comparing with the previous token alone would miss
  // this and page for ever, so the iteration has to know all earlier tokens. The pair A, a shows
  // that case matters: a comparison ignoring case would take the second page for a repeat.
  const Case cases[] = {
      {{""}, {S_FALSE}},                            // no token
      {{"t1", ""}, {S_OK, S_FALSE}},                // an empty middle page goes on
      {{"t1", "t1"}, {S_OK, HR_INVALID_DATA}},      // the service repeats the token
      {{"t1", "t2", "t1"}, {S_OK, S_OK, HR_INVALID_DATA}},  // a cycle through another token
      {{"A", "a", ""}, {S_OK, S_OK, S_FALSE}},      // tokens are compared exactly
  };
  for (const Case& test : cases) {
    for (const std::string& token : test.tokens) calendar_.ScriptNextPageToken(kCalAlice, token);
    // Client and iteration are new for each case, because t1 occurs in several and must not count
    // as seen from an earlier one.
    RefPtr<VCalConnection> client = MakeClient();
    VCalConnection::IterationData iteration;
    OwnedPtr<VCalConnection::ResponseData> page;
    // The first call starts the iteration and seeds the list, so results.back() is valid when the
    // loop below first tests it.
    std::vector<HRESULT> results = {client->TryGetEntriesByUpdateMinStart(kAliceW, nullptr, &iteration, &page)};
    while (results.back() == S_OK) results.push_back(client->TryGetEntriesNext(kAliceW, &iteration, &page));
    EXPECT_EQ(test.results, results);
    // A repeated token leaves no page behind, so a caller cannot handle the same events twice by
    // ignoring the HRESULT.
    if (results.back() == HR_INVALID_DATA) {
      EXPECT_FALSE(page);
    }
  }
}

TEST_F(CalendarClientTest, EmptyTokenEndsPaging) {
  // The fake's reply is replaced by a page whose nextPageToken member is present but has nothing
  // in it. The client has to treat it like a missing one: S_FALSE, a filled page, and a null token
  // in the iteration.
  cloud_.Script("GET", kAliceEvents,
                fake_cloud::Response::Status(200, R"({"etag":"\"e\"","summary":"a","updated":"2024-01-01T00:00:00.000Z",)"
                                                  R"("timeZone":"UTC","items":[],"nextPageToken":""})"));
  RefPtr<VCalConnection> client = MakeClient();
  VCalConnection::IterationData iteration;
  OwnedPtr<VCalConnection::ResponseData> page;
  EXPECT_EQ(S_FALSE, client->TryGetEntriesByUpdateMinStart(kAliceW, nullptr, &iteration, &page));
  ASSERT_TRUE(page);
  EXPECT_EQ(VDSTATUS_OK, page->request_status);
  EXPECT_TRUE(iteration.nextPageToken.IsNull());
}

// Returns an event that the caller must own. Start and end are given in minutes since 1601 and lie
// 60 apart, so the event lasts one hour. The import flag does not change these fields; CreateEntry
// uses it to choose the endpoint. The iCalUID is the same for every event made here, so two of
// them cannot be created in one calendar.
CalendarEvent* NewEvent(bool import) {
  auto* event = new CalendarEvent();
  SetStringMember(&event->summary, u"Review");
  SetStringMember(&event->iCalUID, u"uid-1");
  DateTime start;
  start.SetMinutesSince1601(220000000);
  DateTime end;
  end.SetMinutesSince1601(220000060);
  event->SetStartDateTime(&start);
  event->SetEndDateTime(&end);
  event->import = import;
  return event;
}

TEST_F(CalendarClientTest, CreateEntryTargetsAndHeaders) {
  for (const bool import : {true, false}) {
    // Only the requests of this turn may be in the list, since the check below expects exactly
    // one.
    cloud_.ClearRequests();
    // The calendar refuses a second event with the same iCalUID.
    calendar_.ClearEvents(kCalAlice);
    RefPtr<VCalConnection> client = MakeClient();
    OwnedPtr<CalendarEvent> event(NewEvent(import));
    OwnedPtr<VCalConnection::ResponseData> response;
    ASSERT_EQ(S_OK, client->CreateEntry(kAliceW, event.get(), &response));
    EXPECT_EQ(VDSTATUS_OK, response->request_status);
    const std::vector<fake_cloud::Request> requests = CalendarRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("POST", requests[0].verb);
    // An import goes to /events/import and a plain creation to /events; the query is the same for
    // both.
    EXPECT_EQ(std::string(kAliceEvents) + (import ? "/import" : "") + "?sendUpdates=none",
              ClientTarget(requests[0]));
    EXPECT_EQ("True", requests[0].HeaderValue("X-Redirect-Calendar-Shard"));
    EXPECT_EQ("2.1", requests[0].HeaderValue("VData-Version"));
    // The client's header line ends in a blank before its line break.
    EXPECT_EQ("application/json ", requests[0].HeaderValue("Content-Type"));
    CalendarEvent* created = nullptr;
    // The event is parsed from the response body into a new object, so these checks show what the
    // service stored and not what was sent.
    ASSERT_EQ(S_OK, VCalConnection::GetCalendarEvent(response.get(), &created));
    OwnedPtr<CalendarEvent> held(created);
    EXPECT_EQ(u"Review", created->summary.view());
    EXPECT_EQ(u"uid-1", created->iCalUID.view());
  }
}

// Follows one event, ev1, through a refused update, an accepted one, a decline and two deletes.
// The steps build on each other: each relies on the state the step before it left in the fake. In
// all of them an HRESULT of S_OK only says that the service answered, and its verdict is in
// request_status.
TEST_F(CalendarClientTest, UpdateDeclineDelete) {
  calendar_.AddEvent(kCalAlice, R"({"id":"ev1","summary":"Old"})");
  for (int i = 0; i < 7; ++i) {
    calendar_.AddEvent(kCalAlice, R"({"id":"tmp"})");
  }
  RefPtr<VCalConnection> client = MakeClient();
  // Bring ev1 to etag "8" by seven PATCHes of the fake's own.
  for (int i = 0; i < 7; ++i) {
    OwnedPtr<VCalConnection::ResponseData> response;
    // Each decline is a PATCH that raises the etag by one, so seven of them take ev1 from "1" to
    // "8".
    ASSERT_EQ(S_OK, client->DeclineEntry(kAliceW, u"ev1", &response));
  }
  // The stale etag used next is only stale if this holds, so the test stops here otherwise.
  ASSERT_EQ("\"8\"", calendar_.Etag(kCalAlice, "ev1"));
  cloud_.ClearRequests();

  OwnedPtr<CalendarEvent> event(NewEvent(false));
  SetStringMember(&event->id, u"ev1");
  // One behind the current "8", so the If-Match condition fails and the service refuses the write.
  // The quotes are part of the etag.
  SetStringMember(&event->etag, u"\"7\"");
  OwnedPtr<VCalConnection::ResponseData> response;
  ASSERT_EQ(S_OK, client->UpdateEntry(kAliceW, event.get(), &response));
  // The refusal comes back as a status with the service's body kept, not as a failed HRESULT.
  EXPECT_EQ(VDSTATUS_CONFLICT, response->request_status);
  EXPECT_NE(std::string::npos, BodyText(response.get()).find("Precondition"));
  std::vector<fake_cloud::Request> requests = CalendarRequests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("PUT", requests[0].verb);
  EXPECT_EQ(std::string(kAliceEvents) + "/ev1?alwaysIncludeEmail=true&sendUpdates=none", ClientTarget(requests[0]));
  EXPECT_EQ("\"7\"", requests[0].HeaderValue("If-Match"));

  // Without an etag: no If-Match, and the write lands.
  OwnedPtr<CalendarEvent> fresh(NewEvent(false));
  SetStringMember(&fresh->id, u"ev1");
  ASSERT_EQ(S_OK, client->UpdateEntry(kAliceW, fresh.get(), &response));
  EXPECT_EQ(VDSTATUS_OK, response->request_status);
  EXPECT_FALSE(CalendarRequests().back().HasHeader("If-Match"));

  // An etag with a line break is refused and nothing is sent.
  OwnedPtr<CalendarEvent> hostile(NewEvent(false));
  SetStringMember(&hostile->id, u"ev1");
  // Sent as it is, the line break would end the If-Match line and turn the rest into a header of
  // its own.
  hostile->etag.Assign(u"\"1\"\r\nX-Injected: yes");
  // The count is taken beforehand because the list still holds the requests of the two updates
  // above.
  const size_t before = CalendarRequests().size();
  EXPECT_EQ(E_INVALIDARG, client->UpdateEntry(kAliceW, hostile.get(), &response));
  // The response still held the result of the update before, so this shows that a refused call
  // empties it.
  EXPECT_FALSE(response);
  EXPECT_EQ(before, CalendarRequests().size());

  cloud_.ClearRequests();
  ASSERT_EQ(S_OK, client->DeclineEntry(kAliceW, u"ev1", &response));
  requests = CalendarRequests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("PATCH", requests[0].verb);
  EXPECT_EQ(std::string(kAliceEvents) + "/ev1?alwaysIncludeEmail=true&sendUpdates=none", ClientTarget(requests[0]));
  EXPECT_FALSE(requests[0].HasHeader("If-Match"));
  // CompactJson evens out the spacing, so only the content is compared. The body lists just the
  // user's own attendee entry, and attendeesOmitted tells the service that the others were left
  // out, so that they are not taken as removed.
  const std::string decline = fake_cloud::CompactJson(requests[0].body);
  EXPECT_EQ(R"({"attendees":[{"email":"alice@example.test","responseStatus":"declined","self":true}],)"
            R"("attendeesOmitted":true})",
            decline);

  ASSERT_EQ(S_OK, client->DeleteEntry(kAliceW, u"ev1", &response));
  EXPECT_EQ(VDSTATUS_OK, response->request_status);
  // The "*" matches any current etag, so the delete goes through whatever changes were made to the
  // event before.
  EXPECT_EQ("*", CalendarRequests().back().HeaderValue("If-Match"));
  ASSERT_EQ(S_OK, client->DeleteEntry(kAliceW, u"ev1", &response));
  // Deleting an event that is already gone gives VDSTATUS_RESYNC_ALL, while reading an id that
  // never existed gives VDSTATUS_NOT_FOUND below. A caller has to tell the two apart.
  EXPECT_EQ(VDSTATUS_RESYNC_ALL, response->request_status);

  ASSERT_EQ(S_OK, client->GetEntry(kAliceW, u"nosuch", &response));
  EXPECT_EQ(VDSTATUS_NOT_FOUND, response->request_status);
  // A missing event is an ordinary answer: it has to be traced, but on no line at the error level.
  const std::vector<std::string> lines = trace_.LinesWith("status (2 VDSTATUS_NOT_FOUND)");
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) EXPECT_EQ(std::string::npos, line.find(" E:")) << line;
}

// The second id holds '/' and '?', which unencoded would split the path and start the query early.
// As a%2Fb%3Fc it stays a single segment.
TEST_F(CalendarClientTest, InstanceUrlEncodesTheRecurringId) {
  RefPtr<VCalConnection> client = MakeClient();
  struct Case {
    const char16_t* recurring_id;
    const char* segment;
  };
  for (const Case& test : {Case{u"abc123", "abc123"}, Case{u"a/b?c", "a%2Fb%3Fc"}}) {
    cloud_.ClearRequests();
    CalendarEvent exception;
    exception.recurringEventId.Assign(test.recurring_id);
    DateTime start;
    // The flag is false for a date with a time and true for a date alone, as in the instance id
    // test below.
    ASSERT_EQ(S_OK, start.SetRFC3339Internal(u"2020-03-01T08:30:00Z", false));
    ASSERT_EQ(S_OK, exception.SetOriginalStartDateTime(&start));
    OwnedPtr<VCalConnection::ResponseData> response;
    ASSERT_EQ(S_OK, client->TryGetExceptionFromEvent(kAliceW, &exception, &response));
    const std::vector<fake_cloud::Request> requests = CalendarRequests();
    ASSERT_EQ(1u, requests.size());
    // The start goes out with milliseconds, .000Z, although the text it was parsed from had none.
    EXPECT_EQ(std::string(kAliceEvents) + "/" + test.segment +
                  "/instances?originalStart=2020-03-01T08%3A30%3A00.000Z&alwaysIncludeEmail=true",
              ClientTarget(requests[0]));
  }
}

TEST(VCalConnectionInstanceId, Forms) {
  // 2020-03-01 in minutes since 1601.
  DateTime day;
  ASSERT_EQ(S_OK, day.SetRFC3339Internal(u"2020-03-01", true));
  int32_t minutes = 0;
  ASSERT_EQ(S_OK, day.GetMinutesSince1601(&minutes));
  struct Case {
    bool all_day;
    int32_t offset;
    int32_t date;
    const char16_t* zone;
    HRESULT hr;
    const char16_t* id;
  };
  // The second case reads 570 minutes as 09:30 local time. Berlin is one hour ahead of UTC on 1
  // March, so the id ends in T083000Z. An all-day id holds the date alone, so its date must fall
  // on a whole day, and 30 minutes past midnight is refused. An unknown zone fails too, because
  // the local time cannot be turned into UTC.
  const Case cases[] = {
      {true, 0, minutes, u"UTC", S_OK, u"abc_20200301"},
      {false, 570, minutes, u"Europe/Berlin", S_OK, u"abc_20200301T083000Z"},
      {true, 0, minutes + 30, u"UTC", E_INVALIDARG, nullptr},
      {false, 570, minutes, u"Mars/Base", E_FAIL, nullptr},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(Utf16ToUtf8(test.zone) + " " + std::to_string(test.offset));
    CoTaskMemStringW id;
    EXPECT_EQ(test.hr, VCalConnection::BuildInstanceId(test.all_day, u"abc", test.offset, test.date, test.zone,
                                                       id.Receive()));
    // A null id in the table means that the call must fail and leave the output null.
    if (test.id != nullptr) {
      ASSERT_FALSE(id.IsNull());
      EXPECT_EQ(std::u16string(test.id), id.get());
    } else {
      EXPECT_TRUE(id.IsNull());
    }
  }
}

TEST_F(CalendarClientTest, AccessProbe) {
  RefPtr<VCalConnection> client = MakeClient();
  struct Case {
    int status;
    // How many replies with this status are queued; 0 lets the fake answer by itself. For 401
    // there are two, so that a second attempt is refused as well.
    int count;
    bool access;
  };
  // Only 401, 403 and 404 count as no access. A 500 says nothing about the user's rights, so the
  // probe still reports access.
  for (const Case& test : {Case{200, 0, true}, Case{500, 1, true}, Case{404, 1, false}, Case{403, 1, false},
                           Case{401, 2, false}}) {
    if (test.count > 0) {
      cloud_.Script("GET", "/calendar/v3/calendars/primary/events", fake_cloud::Response::Status(test.status),
                    test.count);
    }
    // Starting from the opposite value makes the test fail if CheckAccess leaves the output
    // untouched.
    bool access = !test.access;
    EXPECT_EQ(S_OK, client->CheckAccess(&access)) << test.status;
    EXPECT_EQ(test.access, access) << test.status;
  }
}

TEST_F(CalendarClientTest, RefusedLoginSendsNothing) {
  // The user's domain is not the one the service account is registered for. Creating the client
  // still succeeds, and the refusal shows only when a call needs the login.
  RefPtr<VCalConnection> client = MakeClient(kCalOutsider);
  bool access = true;
  EXPECT_EQ(S_OK, client->CheckAccess(&access));
  EXPECT_FALSE(access);
  OwnedPtr<VCalConnection::ResponseData> response;
  ASSERT_EQ(S_OK, client->GetEntry(kAliceW, u"ev1", &response));
  // A refused login is reported in auth_status on a response without a body, while the call itself
  // returns S_OK. Callers must look at this before asking for a feed, which fails with E_FAIL
  // here.
  EXPECT_EQ(kLoginErrorServiceAccountNotAuthorized, response->auth_status);
  EXPECT_EQ(15u, response->request_status);
  EXPECT_FALSE(response->response_body);
  CalendarFeed* feed = nullptr;
  EXPECT_EQ(E_FAIL, VCalConnection::GetCalendarFeed(response.get(), &feed));
  // CalendarRequests leaves out the token endpoint, so attempts to log in do not count here.
  EXPECT_TRUE(CalendarRequests().empty());
}

TEST_F(CalendarClientTest, ICalUidPagingStopsAtTheFirstPage) {
  // 1001 matching events are one more than the page of 1000 holds, so the service offers a second
  // page. The client does not fetch it: the caller gets 1000 events and S_OK, and only the trace
  // line tells that the result is cut short.
  for (int i = 0; i < 1001; ++i) calendar_.AddEvent(kCalAlice, R"({"iCalUID":"shared"})");
  calendar_.AddEvent(kCalAlice, R"({"iCalUID":"other"})");
  RefPtr<VCalConnection> client = MakeClient();
  OwnedPtr<VCalConnection::ResponseData> response;
  ASSERT_EQ(S_OK, client->GetEntriesByICalUid(kAliceW, u"shared", &response));
  CalendarFeed* feed = nullptr;
  ASSERT_EQ(S_OK, VCalConnection::GetCalendarFeed(response.get(), &feed));
  OwnedPtr<CalendarFeed> held(feed);
  EXPECT_EQ(1000u, feed->items.GetCount());
  EXPECT_FALSE(trace_.LinesWith("Encountered paging in ICalUid request").empty());
  EXPECT_EQ(1u, CalendarRequests().size());
}

TEST_F(CalendarClientTest, SessionIdFromRedirect) {
  RefPtr<VCalConnection> client = MakeClient();
  // The redirect leads back to the same path with a vsessionid. The client follows it, which makes
  // two requests, and keeps s1 for later calls.
  cloud_.Script("GET", std::string(kAliceEvents) + "/ev1",
                fake_cloud::Response::Status(302).WithHeader(
                    "Location", cloud_.BaseUrl() + std::string(kAliceEvents) + "/ev1?vsessionid=s1&x=1"));
  OwnedPtr<VCalConnection::ResponseData> response;
  ASSERT_EQ(S_OK, client->GetEntry(kAliceW, u"ev1", &response));
  std::vector<fake_cloud::Request> requests = CalendarRequests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ("s1", fake_cloud::QueryValue(requests[1].query, "vsessionid"));
  CoTaskMemStringW session;
  ASSERT_EQ(S_OK, client->TryGetSessionId(session.Receive()));
  EXPECT_EQ(std::u16string(u"s1"), session.get());
  // A session id set by the caller replaces the one learned from the redirect and goes out with
  // the next request.
  ASSERT_EQ(S_OK, client->UpdateSessionId(u"s2"));
  ASSERT_EQ(S_OK, client->GetEntry(kAliceW, u"ev1", &response));
  EXPECT_EQ("s2", fake_cloud::QueryValue(CalendarRequests().back().query, "vsessionid"));
}

// The session id comes from the Location line only, whatever the case of its
// name, and from the query's own "vsessionid" parameter only.
TEST_F(CalendarClientTest, SessionIdOnlyFromTheLocationLine) {
  const std::string path = std::string(kAliceEvents) + "/ev1";
  const std::string target = cloud_.BaseUrl() + path;
  struct Case {
    const char* name;
    fake_cloud::Response redirect;
    const char* session;
  };
  // Each case defeats a looser search. Content-Location stands first, so looking for "Location:"
  // anywhere in the headers would find the wrong line. In the last case "vsessionid=evil" is also
  // the tail of "xvsessionid=evil", so the name has to match from the start of a parameter to
  // yield "real".
  const Case cases[] = {
      {"lower-case name", fake_cloud::Response::Status(302).WithHeader("location", target + "?vsessionid=low"), "low"},
      {"content-location first",
       fake_cloud::Response::Status(302)
           .WithHeader("Content-Location", target + "?vsessionid=evil")
           .WithHeader("Location", target + "?vsessionid=good"),
       "good"},
      {"longer parameter name",
       fake_cloud::Response::Status(302).WithHeader("Location", target + "?xvsessionid=evil&vsessionid=real"), "real"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The client remembers its session id, so a new one is needed for each case to start without
    // any.
    RefPtr<VCalConnection> client = MakeClient();
    cloud_.ClearRequests();
    cloud_.Script("GET", path, test.redirect);
    OwnedPtr<VCalConnection::ResponseData> response;
    ASSERT_EQ(S_OK, client->GetEntry(kAliceW, u"ev1", &response));
    const std::vector<fake_cloud::Request> requests = CalendarRequests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(test.session, fake_cloud::QueryValue(requests[1].query, "vsessionid"));
  }
}

TEST_F(CalendarClientTest, BadInputAndClosedClient) {
  RefPtr<VCalConnection> client = MakeClient();
  OwnedPtr<VCalConnection::ResponseData> response;
  EXPECT_EQ(E_INVALIDARG, client->GetEntry(u"", u"ev1", &response));
  EXPECT_EQ(E_INVALIDARG, client->GetEntry(kAliceW, u"", &response));
  EXPECT_EQ(E_INVALIDARG, client->GetEntry(kAliceW, u"ev1", nullptr));
  EXPECT_EQ(E_INVALIDARG, client->DeleteEntry(nullptr, u"ev1", &response));
  // "." and ".." are left as they are by percent-encoding and would move the
  // request (a DELETE with "If-Match: *" among them) to another resource.
  OwnedPtr<CalendarEvent> climbing(NewEvent(false));
  SetStringMember(&climbing->id, u"..");
  CalendarEvent exception;
  exception.recurringEventId.Assign(u".");
  DateTime start;
  ASSERT_EQ(S_OK, start.SetRFC3339Internal(u"2020-03-01T08:30:00Z", false));
  ASSERT_EQ(S_OK, exception.SetOriginalStartDateTime(&start));
  // Both forms are tried as the event id and as the calendar id, since each becomes a path segment
  // of its own.
  for (const char16_t* id : {u".", u".."}) {
    SCOPED_TRACE(Utf16ToUtf8(id));
    EXPECT_EQ(E_INVALIDARG, client->DeleteEntry(kAliceW, id, &response));
    EXPECT_EQ(E_INVALIDARG, client->GetEntry(kAliceW, id, &response));
    EXPECT_EQ(E_INVALIDARG, client->DeclineEntry(kAliceW, id, &response));
    EXPECT_EQ(E_INVALIDARG, client->DeleteEntry(id, u"ev1", &response));
    EXPECT_EQ(E_INVALIDARG, client->CreateEntry(id, climbing.get(), &response));
    VCalConnection::IterationData iteration;
    EXPECT_EQ(E_INVALIDARG, client->TryGetEntriesByUpdateMinStart(id, nullptr, &iteration, &response));
  }
  // Here the dots arrive inside an event, as its id or its recurringEventId, and not as an
  // argument, so these two calls need the check as well.
  EXPECT_EQ(E_INVALIDARG, client->UpdateEntry(kAliceW, climbing.get(), &response));
  EXPECT_EQ(E_INVALIDARG, client->TryGetExceptionFromEvent(kAliceW, &exception, &response));
  // Nothing may have been sent by any call so far, which also covers the empty and null arguments
  // above.
  EXPECT_TRUE(CalendarRequests().empty());

  ASSERT_EQ(S_OK, client->CloseConnection());
  // The arguments are valid, so the closed connection is the only reason for the failure.
  EXPECT_EQ(HR_INVALID_STATE, client->GetEntry(kAliceW, u"ev1", &response));
  bool access = false;
  EXPECT_EQ(HR_INVALID_STATE, client->CheckAccess(&access));
  EXPECT_TRUE(CalendarRequests().empty());
}

TEST_F(CalendarClientTest, PageThatIsNotJsonAndUnavailableService) {
  RefPtr<VCalConnection> client = MakeClient();
  VCalConnection::IterationData iteration;
  OwnedPtr<VCalConnection::ResponseData> page;
  cloud_.Script("GET", kAliceEvents, fake_cloud::Response::Status(200, "<html>not json</html>"));
  // The status is 200, so the failure comes from reading the body: a page must parse before it is
  // handed out, and the output stays empty.
  EXPECT_TRUE(FAILED(client->TryGetEntriesByUpdateMinStart(kAliceW, nullptr, &iteration, &page)));
  EXPECT_FALSE(page);
  cloud_.Script("GET", kAliceEvents, fake_cloud::Response::Status(503));
  // A new iteration keeps the failed one above from affecting this call.
  VCalConnection::IterationData second;
  // S_FALSE ends the paging here although no events came. It does not by itself mean that all
  // changes were read, so a caller has to check request_status on the page before relying on the
  // result.
  EXPECT_EQ(S_FALSE, client->TryGetEntriesByUpdateMinStart(kAliceW, nullptr, &second, &page));
  ASSERT_TRUE(page);
  EXPECT_EQ(VDSTATUS_SERVICE_UNAVAIL, page->request_status);
}

}  // namespace
