// Every route of the fake demands its service's scope: a token granted every
// other scope gets 403, one granted that scope gets the route's answer.
#include <string>
#include <vector>

#include "fakecloud/fake_cloud_world_fixture.h"

namespace {

using fake_cloud_test::kAdmin;
using fake_cloud_test::kAlice;

// Kept by hand: a scope added to the fake must be added here too, or the refused tokens below no
// longer hold every other scope.
const std::vector<std::string> kEveryScope = {
    fake_cloud::kScopeMailInsert, fake_cloud::kScopeMailLabels,    fake_cloud::kScopeGroupsRead,
    fake_cloud::kScopeGroupsArchive, fake_cloud::kScopeDirectoryUser, fake_cloud::kScopeCalendar,
    fake_cloud::kScopeContacts,
};

// Compares by text. A scope that isn't in kEveryScope would remove nothing, and the caller would
// get the full set back.
std::vector<std::string> AllBut(const std::string& scope) {
  std::vector<std::string> others;
  for (const std::string& entry : kEveryScope) {
    if (entry != scope) others.push_back(entry);
  }
  return others;
}

// The boundary must stay in step with the "--b" lines of kMultipart.
constexpr char kMultipartType[] = "multipart/related; boundary=b";
// Two parts, an empty JSON object for the metadata and then the message itself; "--b--" closes the
// body.
constexpr char kMultipart[] =
    "--b\r\nContent-Type: application/json\r\n\r\n{}\r\n--b\r\nContent-Type: message/rfc822\r\n\r\n"
    "Subject: scoped\r\n\r\nbody\r\n--b--\r\n";

TEST_F(FakeWorldTest, EveryRouteRefusesATokenWithoutItsServicesScope) {
  // The archive case posts to this group's address, and the last check reads its archive.
  world_.cloud().AddGroup(fake_cloud_test::kDomain, "g1", "Team", "team@fake.test");
  struct Case {
    const char* name;
    const char* user;
    const char* verb;
    std::string target;
    std::string body;
    std::string content_type;
    // The one scope the route asks for: left out of the first token and the only one in the
    // second.
    const char* scope;
  };
  // The directory and group routes run as the administrator, the rest as Alice on her own data, so
  // that the user is entitled in each case and the scope alone decides.
  const Case cases[] = {
      {"mail labels", kAlice, "GET", "/letro/v1/users/alice%40fake.test/labels", "", "application/json",
       fake_cloud::kScopeMailLabels},
      {"mail import", kAlice, "POST", "/upload/letro/v1/users/alice%40fake.test/messages/import?uploadType=multipart",
       kMultipart, kMultipartType, fake_cloud::kScopeMailInsert},
      {"groups of a domain", kAdmin, "GET", "/admin/directory/v1/groups?domain=fake.test", "", "application/json",
       fake_cloud::kScopeGroupsRead},
      {"group archive", kAdmin, "POST", "/upload/groups/v1/groups/team%40fake.test/archive?uploadType=media",
       "Subject: x\r\n\r\ny", "message/rfc822", fake_cloud::kScopeGroupsArchive},
      {"directory user", kAdmin, "GET", "/admin/directory/v1/users/alice%40fake.test", "", "application/json",
       fake_cloud::kScopeDirectoryUser},
      {"calendar list", kAlice, "GET", "/calendar/v3/users/me/calendarList", "", "application/json",
       fake_cloud::kScopeCalendar},
      {"calendar events", kAlice, "GET", "/calendar/v3/calendars/primary/events", "", "application/json",
       fake_cloud::kScopeCalendar},
      {"contact groups", kAlice, "GET", "/v1/contactGroups?groupFields=name", "", "application/json",
       fake_cloud::kScopeContacts},
      {"contact creation", kAlice, "POST", "/v1/people:createContact", "{\"names\":[{\"givenName\":\"Ann\"}]}",
       "application/json", fake_cloud::kScopeContacts},
      {"contacts feed", kAlice, "GET", "/feeds/contacts/alice%40fake.test/property-vorlix_calvane_sync", "",
       "application/atom+xml", fake_cloud::kScopeContacts},
      {"contacts feed groups", kAlice, "GET", "/feeds/groups/alice%40fake.test/property-vorlix_calvane_sync", "",
       "application/atom+xml", fake_cloud::kScopeContacts},
  };
  // Both requests of a case are identical except for the token, so the step from 403 to 200 can be
  // put down to the scope. The refused one goes first, and anything it stored would show in the
  // counts after the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fake_cloud_test::Answer refused =
        fake_cloud_test::Send(c.verb, Url(c.target), Token(c.user, AllBut(c.scope)), c.body, c.content_type);
    EXPECT_EQ(403, refused.status) << refused.body;
    const fake_cloud_test::Answer granted =
        fake_cloud_test::Send(c.verb, Url(c.target), Token(c.user, {c.scope}), c.body, c.content_type);
    EXPECT_EQ(200, granted.status) << granted.body;
  }
  // Nothing refused was kept: one import, one contact, one archived message.
  EXPECT_EQ(1u, world_.cloud().Messages(kAlice).size());
  // One means the granted creation was kept and the refused one was not; zero or two would reveal
  // the opposite mistake.
  EXPECT_EQ(1u, world_.people().ContactBodies(kAlice).size());
  EXPECT_EQ(1u, world_.cloud().GroupArchive("team@fake.test").size());
}

TEST_F(FakeWorldTest, AdministratorRoutesRefuseAUserWithTheirScope) {
  // This token holds every scope, so the refusals below can only come from who the user is.
  const std::string token = Token(kAlice, kEveryScope);
  EXPECT_EQ(403, fake_cloud_test::Send("GET", Url("/admin/directory/v1/users/alice%40fake.test"), token).status);
  EXPECT_EQ(403, fake_cloud_test::Send("GET", Url("/admin/directory/v1/groups?domain=fake.test"), token).status);
  // A user's own mail, read with a token granted for another user.
  EXPECT_EQ(403, fake_cloud_test::Send("GET", Url("/letro/v1/users/alice%40fake.test/labels"),
                                       Token(kAdmin, kEveryScope))
                     .status);
  // No token, or one the service never granted.
  EXPECT_EQ(401, fake_cloud_test::Send("GET", Url("/calendar/v3/users/me/calendarList"), "").status);
  // An unknown token gives 401, like a missing one, whereas the known but insufficient tokens
  // above give 403.
  EXPECT_EQ(401, fake_cloud_test::Send("GET", Url("/v1/contactGroups"), "fake.0123").status);
}

}  // namespace
