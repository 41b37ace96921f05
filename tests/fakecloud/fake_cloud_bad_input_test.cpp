// Bad input is answered 400 and never ends the server; page tokens are opaque
// texts that a client must percent-encode and send back unchanged.
#include <json/json.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakecloud/fake_cloud_world_fixture.h"
#include "fakes/cloud/fake_cloud_paging.h"

namespace {

using fake_cloud_test::kAlice;

// Feeds the fake cloud good and bad page tokens, counts and requests, first by calling its parsing
// functions and then over HTTP. A token has two forms: PageToken gives the raw text found in
// answers, EncodedPageToken the one that may stand in a query. The raw form fails there because
// decoding turns its "+" into a blank, and ReadPageToken accepts exact spellings only. The server
// tests end or mix bad requests with good ones, and /probe_204 shows that the server still answers
// after them.
TEST(PageTokenTest, TokensAreOpaqueAndOnlyTheServicesOwnAreRead) {
  for (const size_t offset : {0ul, 1ul, 250ul, 123456789ul}) {
    const std::string token = fake_cloud::PageToken(offset);
    // Each of the characters a query must carry percent-encoded.
    EXPECT_NE(std::string::npos, token.find('+')) << token;
    EXPECT_NE(std::string::npos, token.find('/')) << token;
    EXPECT_NE(std::string::npos, token.find('=')) << token;
    EXPECT_EQ(std::string::npos, fake_cloud::EncodedPageToken(offset).find_first_of("+/=")) << token;
    size_t read = 7;
    ASSERT_TRUE(fake_cloud::ReadPageToken(token, &read)) << token;
    EXPECT_EQ(offset, read);
  }
  const std::string good = fake_cloud::PageToken(40);
  std::string blank = good;
  blank[blank.find('+')] = ' ';  // a "+" the form decoding turned into a blank
  std::string other_offset = good;
  // The digits of the offset stand at positions 3 and 4, so this token claims 41 while the rest
  // was made for 40. It must be refused, which keeps clients from counting up tokens themselves.
  other_offset.replace(3, 2, "41");
  // Besides foreign forms, this tries a token one character short, one too long, and one still
  // percent-encoded. The last entry writes the offset as 040 in front of an otherwise good ending:
  // the same number, but not the text handed out.
  for (const std::string& bad : {std::string(), std::string("tok-40"), std::string("list-2"), blank,
                                 good.substr(0, good.size() - 1), good + "=", other_offset,
                                 fake_cloud::EncodedPageToken(40), std::string("Pg+040/") + good.substr(6)}) {
    size_t read = 7;
    EXPECT_FALSE(fake_cloud::ReadPageToken(bad, &read)) << bad;
    // A refused token leaves the caller's value as it was.
    EXPECT_EQ(7u, read);
  }
}

TEST(PageTokenTest, CountsAreDecimalDigitsOnly) {
  size_t value = 0;
  EXPECT_TRUE(fake_cloud::ParseCount("0", &value));
  EXPECT_EQ(0u, value);
  EXPECT_TRUE(fake_cloud::ParseCount("250", &value));
  EXPECT_EQ(250u, value);
  // Signs, blanks, exponents and hexadecimal are refused. So are ten digits, although 1234567890
  // would fit a size_t, so a long number is rejected before it can overflow.
  for (const char* bad : {"", "x", "-1", "+5", "1e3", " 5", "5 ", "0x10", "1234567890"}) {
    EXPECT_FALSE(fake_cloud::ParseCount(bad, &value)) << bad;
  }
}

TEST_F(FakeWorldTest, MalformedPagingIsRefusedWith400AndTheServerGoesOn) {
  const std::string calendar = Token(kAlice, {fake_cloud::kScopeCalendar});
  const std::string contacts = Token(kAlice, {fake_cloud::kScopeContacts});
  // Three weekly occurrences, so the request for two instances below has more to page through. The
  // returned id goes into the path.
  const std::string series =
      world_.calendar().AddEvent(kAlice, R"({"summary":"Weekly","start":{"dateTime":"2024-03-04T09:00:00Z"},)"
                                         R"("end":{"dateTime":"2024-03-04T10:00:00Z"},)"
                                         R"("recurrence":["RRULE:FREQ=WEEKLY;COUNT=3"]})");
  const std::string events = "/calendar/v3/calendars/primary/events";
  const std::string feed = "/feeds/contacts/alice%40fake.test/property-vorlix_calvane_sync";
  const std::string raw_token = fake_cloud::PageToken(0);
  struct Case {
    std::string target;
    // Points to one of the two access tokens above, which must outlive the table. Each request
    // needs the token for its own scope, or it would not test the paging checks.
    const std::string* token;
    long status;
  };
  // Routes appear with bad values and with a good one, so a 400 is due to the value and not to the
  // path or the access token. An empty pageToken is an error, not a request for the first page,
  // and start-index counts from 1, so 0 is refused.
  const Case cases[] = {
      {"/calendar/v3/users/me/calendarList?pageToken=tok-x", &calendar, 400},
      {"/calendar/v3/users/me/calendarList?pageToken=list-2", &calendar, 400},
      {"/calendar/v3/users/me/calendarList?pageToken=", &calendar, 400},
      {"/calendar/v3/users/me/calendarList?pageToken=" + fake_cloud::EncodedPageToken(0), &calendar, 200},
      {events + "?maxResults=x", &calendar, 400},
      {events + "?maxResults=-1", &calendar, 400},
      {events + "?maxResults=99999999999999999999", &calendar, 400},
      {events + "?pageToken=tok-1", &calendar, 400},
      // The token as sent by a client that did not encode it: its "+" is a blank.
      {events + "?pageToken=" + raw_token, &calendar, 400},
      {events + "?maxResults=10&pageToken=" + fake_cloud::EncodedPageToken(0), &calendar, 200},
      {events + "/" + series + "/instances?maxResults=many", &calendar, 400},
      {events + "/" + series + "/instances?maxResults=2", &calendar, 200},
      {"/v1/contactGroups?groupFields=name&page_token=groups-2", &contacts, 400},
      {"/v1/contactGroups?groupFields=name&page_token=" + fake_cloud::EncodedPageToken(0), &contacts, 200},
      {feed + "?max-results=x", &contacts, 400},
      {feed + "?start-index=0", &contacts, 400},
      {feed + "?start-index=one", &contacts, 400},
      {feed + "?start-index=1&max-results=25", &contacts, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const fake_cloud_test::Answer answer = fake_cloud_test::Send("GET", Url(c.target), *c.token);
    EXPECT_EQ(c.status, answer.status) << answer.body;
  }
  // Asked last and without an access token: the server has outlived all the refused requests.
  EXPECT_EQ(204, fake_cloud_test::Send("GET", Url("/probe_204"), "").status);
}

TEST_F(FakeWorldTest, PagesAreWalkedWithTheEncodedTokensTheyHandOut) {
  // Five events at two a page make three pages, of two, two and one.
  for (int i = 0; i < 5; ++i) world_.calendar().AddEvent(kAlice, "{\"summary\":\"e" + std::to_string(i) + "\"}");
  const std::string token = Token(kAlice, {fake_cloud::kScopeCalendar});
  std::vector<std::string> seen;
  std::string next;
  // The bound stops the test if the server hands out tokens without end; the repeated events would
  // then show in the final comparison.
  for (int page = 0; page < 10; ++page) {
    std::string target = "/calendar/v3/calendars/primary/events?maxResults=2";
    if (!next.empty()) {
      size_t offset = 0;
      // The answer carries the raw token. It is read back to its offset and written again in
      // encoded form, which stands for the same token.
      ASSERT_TRUE(fake_cloud::ReadPageToken(next, &offset)) << next;
      target += "&pageToken=" + fake_cloud::EncodedPageToken(offset);
    }
    const fake_cloud_test::Answer answer = fake_cloud_test::Send("GET", Url(target), token);
    ASSERT_EQ(200, answer.status) << answer.body;
    Json::Value parsed;
    Json::CharReaderBuilder reader;
    std::string errors;
    std::istringstream in(answer.body);
    ASSERT_TRUE(Json::parseFromStream(reader, in, &parsed, &errors));
    for (const Json::Value& item : parsed["items"]) seen.push_back(item["summary"].asString());
    // On the last page the member is missing; JsonCpp then gives a null value whose text is empty,
    // and the loop ends.
    next = parsed["nextPageToken"].asString();
    if (next.empty()) break;
  }
  // Every event once and in order, so no page overlaps the next or skips an entry.
  EXPECT_EQ((std::vector<std::string>{"e0", "e1", "e2", "e3", "e4"}), seen);
}

TEST_F(FakeWorldTest, AFaultOfARouteIsAnswered500AndTheServerGoesOn) {
  // The handler throws instead of answering. The exception has to be caught around the route and
  // turned into a 500, or it would end the server and the probe below would fail.
  world_.cloud().AddRoute("GET", "/broken",
                          [](const fake_cloud::Request&, fake_cloud::FakeCloud&) -> fake_cloud::Response {
                            throw std::out_of_range("no such element");
                          });
  EXPECT_EQ(500, fake_cloud_test::Send("GET", Url("/broken"), "").status);
  EXPECT_EQ(204, fake_cloud_test::Send("GET", Url("/probe_204"), "").status);
}

}  // namespace
