// Answer delays per route, and the server program's flags that set them, the
// scripted failures, the account and the users.
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "fakecloud/fake_cloud_world_fixture.h"

namespace {

// Sets just the verb and path, which is all the delay rules below are matched on; no server is
// started for it.
fake_cloud::Request RequestFor(const std::string& verb, const std::string& path) {
  fake_cloud::Request request;
  request.verb = verb;
  request.path = path;
  return request;
}

TEST(AnswerDelayTest, RulesPickTheirRoutesAndDrawWithinTheirBounds) {
  fake_cloud::FakeCloud cloud;
  // Equal bounds leave nothing to draw, so the delay can be compared exactly.
  cloud.SetAnswerDelay("POST", "/upload/*", 20, 20);
  // An empty verb makes the rule apply to requests of any verb.
  cloud.SetAnswerDelay("", "/calendar/*", 5, 15);
  cloud.SetAnswerDelay("", "/calendar/v3/users/me/calendarList", 0, 0);  // the later rule wins
  EXPECT_EQ(20, cloud.AnswerDelay(RequestFor("POST", "/upload/letro/v1/users/a/messages/import")));
  // The path fits the upload rule but the verb doesn't, so no delay applies.
  EXPECT_EQ(0, cloud.AnswerDelay(RequestFor("GET", "/upload/letro/v1/users/a/messages/import")));
  EXPECT_EQ(0, cloud.AnswerDelay(RequestFor("GET", "/calendar/v3/users/me/calendarList")));
  EXPECT_EQ(0, cloud.AnswerDelay(RequestFor("GET", "/v1/contactGroups")));
  std::set<int> drawn;
  // With 11 possible values, 200 even draws miss a given bound with a chance of (10/11)^200, about
  // 5 in a billion, so the checks for 5 and 15 below are practically stable.
  for (int i = 0; i < 200; ++i) {
    const int delay = cloud.AnswerDelay(RequestFor("GET", "/calendar/v3/calendars/primary/events"));
    EXPECT_GE(delay, 5);
    EXPECT_LE(delay, 15);
    drawn.insert(delay);
  }
  // Both bounds are reached and the draws vary.
  EXPECT_EQ(5, *drawn.begin());
  // The set is sorted, so its first and last elements are the smallest and largest delays drawn.
  EXPECT_EQ(15, *drawn.rbegin());
  EXPECT_GT(drawn.size(), 5u);
}

TEST_F(FakeWorldTest, ADelayedRouteAnswersNoSoonerThanItsDelay) {
  world_.cloud().SetAnswerDelay("GET", "/probe_204", 150, 150);
  const fake_cloud_test::Answer delayed = fake_cloud_test::Send("GET", Url("/probe_204"), "");
  EXPECT_EQ(204, delayed.status);
  // Only the lower bound is checked, since a busy machine may add time of its own. The client's
  // clock runs around the whole transfer, so the delay falls inside it.
  EXPECT_GE(delayed.seconds, 0.150);
}

// Parsing alone is tested here. The key file named doesn't have to exist, because it is not read
// until the flags are applied.
TEST(ServerFlagsTest, FlagsAreReadOrRefusedByName) {
  fake_cloud::ServerFlags flags;
  std::string error;
  ASSERT_TRUE(fake_cloud::ParseServerFlags(
      {"--service-account", "m@p.test", "--key-file", "key.pem", "--domain", "d.test", "--scope", "s1", "--user",
       "a@d.test", "--administrator", "admin@d.test", "--delay", "POST:/upload/*=20", "--delay", "/calendar/*=5-15",
       "--fail", "GET:/probe_204=503x2", "--group", "sales@d.test", "--group", "Team 01=team01@d.test",
       "--resource-calendar", "room1@resource.d.test", "--print-urls", "--tls"},
      &flags, &error))
      << error;
  EXPECT_EQ("m@p.test", flags.account.email);
  EXPECT_EQ("key.pem", flags.key_file);
  EXPECT_EQ(std::vector<std::string>{"d.test"}, flags.account.domains);
  EXPECT_EQ(std::vector<std::string>{"s1"}, flags.account.scopes);
  EXPECT_EQ(std::vector<std::string>{"a@d.test"}, flags.users);
  EXPECT_EQ(std::vector<std::string>{"admin@d.test"}, flags.administrators);
  ASSERT_EQ(2u, flags.delays.size());
  EXPECT_EQ("POST", flags.delays[0].verb);
  EXPECT_EQ("/upload/*", flags.delays[0].pattern);
  EXPECT_EQ(20, flags.delays[0].min_ms);
  EXPECT_EQ(20, flags.delays[0].max_ms);
  EXPECT_EQ("", flags.delays[1].verb);
  EXPECT_EQ(5, flags.delays[1].min_ms);
  EXPECT_EQ(15, flags.delays[1].max_ms);
  ASSERT_EQ(1u, flags.failures.size());
  EXPECT_EQ("GET", flags.failures[0].verb);
  EXPECT_EQ("/probe_204", flags.failures[0].path);
  // "503x2" splits at the x into the status and the number of times it is answered.
  EXPECT_EQ(503, flags.failures[0].status);
  EXPECT_EQ(2, flags.failures[0].count);
  ASSERT_EQ(2u, flags.groups.size());
  // Without a name the local part names the group.
  EXPECT_EQ("sales", flags.groups[0].name);
  EXPECT_EQ("sales@d.test", flags.groups[0].email);
  EXPECT_EQ("Team 01", flags.groups[1].name);
  EXPECT_EQ("team01@d.test", flags.groups[1].email);
  EXPECT_EQ(std::vector<std::string>{"room1@resource.d.test"}, flags.resource_calendars);
  // These two flags take no value, so "--tls" is not swallowed as the argument of "--print-urls".
  EXPECT_TRUE(flags.print_urls);
  EXPECT_TRUE(flags.tls);

  // Each entry breaks one rule: a missing value, an unknown flag, an account without its key, a
  // delay that is absent, not a number, reversed (30-10) or without a leading slash, a status of
  // "abc" or 42, a count of zero, and addresses lacking a name, a local part or a domain.
  const std::vector<std::vector<std::string>> bad = {
      {"--user"},
      {"--unknown", "x"},
      {"--service-account", "m@p.test"},  // without its key
      {"--delay", "/upload/*"},
      {"--delay", "/upload/*=x"},
      {"--delay", "/upload/*=30-10"},
      {"--delay", "upload=5"},
      {"--fail", "/probe_204=abc"},
      {"--fail", "/probe_204=503x0"},
      {"--fail", "/probe_204=42"},
      {"--group", "sales"},
      {"--group", "=sales@d.test"},
      {"--group", "Sales=@d.test"},
      {"--group", "Sales=sales@"},
      {"--resource-calendar", "room1"},
  };
  for (const std::vector<std::string>& args : bad) {
    fake_cloud::ServerFlags refused;
    // Flags and message are new for each case, so text left by an earlier refusal can't satisfy
    // the check that a reason was given.
    std::string message;
    EXPECT_FALSE(fake_cloud::ParseServerFlags(args, &refused, &message)) << args[0];
    EXPECT_FALSE(message.empty());
  }
}

TEST(ServerFlagsTest, AppliedFlagsMakeAServiceThatAnswersAsTold) {
  const std::string key_file = testing::TempDir() + "fake_cloud_flags_key.pem";
  {
    // The inner scope closes the stream, which flushes the key to disk before ApplyServerFlags
    // reads it.
    std::ofstream out(key_file);
    out << fake_cloud_test::AccountPublicPem();
  }
  fake_cloud::ServerFlags flags;
  std::string error;
  // The account, domain and users match those of the shared client, because TokenFor signs as
  // kAccount with the key whose public half was just written.
  ASSERT_TRUE(fake_cloud::ParseServerFlags({"--service-account", fake_cloud_test::kAccount, "--key-file", key_file,
                                            "--domain", fake_cloud_test::kDomain, "--user", fake_cloud_test::kAlice,
                                            "--administrator", fake_cloud_test::kAdmin, "--fail",
                                            "GET:/probe_204=503x2", "--group", "Sales=sales@fake.test", "--group",
                                            "other@elsewhere.test", "--resource-calendar", "room1@resource.fake.test"},
                                           &flags, &error))
      << error;
  fake_cloud::FakeCloudWorld world;
  ASSERT_TRUE(fake_cloud::ApplyServerFlags(flags, &world, &error)) << error;
  // The base URL is read after Start, since the port is not known before then.
  ASSERT_TRUE(world.cloud().Start());
  const std::string base = world.cloud().BaseUrl();
  EXPECT_EQ(503, fake_cloud_test::Send("GET", base + "/probe_204", "").status);
  EXPECT_EQ(503, fake_cloud_test::Send("GET", base + "/probe_204", "").status);
  // The script's two uses are spent by the requests above, so this third one reaches the route
  // itself. Another request to this path in between would shift the results.
  EXPECT_EQ(204, fake_cloud_test::Send("GET", base + "/probe_204", "").status);
  // The administrator reads a user from the directory, as the diagnostics do.
  const std::string admin =
      fake_cloud_test::TokenFor(world.cloud(), fake_cloud_test::kAdmin, {fake_cloud::kScopeDirectoryUser});
  ASSERT_FALSE(admin.empty());
  const fake_cloud_test::Answer user =
      fake_cloud_test::Send("GET", base + "/admin/directory/v1/users/alice%40fake.test", admin);
  EXPECT_EQ(200, user.status);
  // The search runs over raw text, so it relies on the fake writing its JSON without a space after
  // the colon.
  EXPECT_NE(std::string::npos, user.body.find("\"primaryEmail\":\"alice@fake.test\"")) << user.body;
  // The administrator lists the domain's groups (another domain's stay out)
  // and writes into the resource calendar; a user may not.
  const std::string groups_token =
      fake_cloud_test::TokenFor(world.cloud(), fake_cloud_test::kAdmin, {fake_cloud::kScopeGroupsRead});
  const fake_cloud_test::Answer groups = fake_cloud_test::Send(
      "GET", base + "/admin/directory/v1/groups?domain=" + std::string(fake_cloud_test::kDomain), groups_token);
  EXPECT_EQ(200, groups.status);
  EXPECT_NE(std::string::npos, groups.body.find("\"email\":\"sales@fake.test\"")) << groups.body;
  EXPECT_NE(std::string::npos, groups.body.find("\"name\":\"Sales\"")) << groups.body;
  // The group at elsewhere.test was accepted by the flags, so its absence shows the filter by
  // domain and not a refused group.
  EXPECT_EQ(std::string::npos, groups.body.find("other@elsewhere.test")) << groups.body;
  const std::string events = base + "/calendar/v3/calendars/room1%40resource.fake.test/events";
  const std::string admin_calendar =
      fake_cloud_test::TokenFor(world.cloud(), fake_cloud_test::kAdmin, {fake_cloud::kScopeCalendar});
  const std::string alice_calendar =
      fake_cloud_test::TokenFor(world.cloud(), fake_cloud_test::kAlice, {fake_cloud::kScopeCalendar});
  EXPECT_EQ(200, fake_cloud_test::Send("GET", events, admin_calendar).status);
  // Alice's token has the calendar scope, yet she gets 404 and not 403: to her the resource
  // calendar looks as if it didn't exist.
  EXPECT_EQ(404, fake_cloud_test::Send("GET", events, alice_calendar).status);
  // An unregistered room gives the administrator 404 too, so the 200 above comes from the flag and
  // not from a rule that admits administrators to any address.
  EXPECT_EQ(404, fake_cloud_test::Send("GET", base + "/calendar/v3/calendars/room2%40resource.fake.test/events",
                                       admin_calendar)
                     .status);
  // Each service's URL, under the name of its setting.
  const std::vector<std::pair<std::string, std::string>> urls = world.ServiceUrls();
  // The vectors are compared in order as well as by content. Only the token URL has a path of its
  // own; the others are the plain base.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"ApiBaseUrl", base},       {"OAuthTokenUrl", base + "/token"},  {"CalendarApiBaseUrl", base},
      {"PeopleApiBaseUrl", base}, {"ContactsFeedBaseUrl", base}};
  EXPECT_EQ(expected, urls);

  fake_cloud::ServerFlags bad_key;
  // Parsing succeeds although the file is missing; the failure is expected from ApplyServerFlags,
  // with the path in its message.
  ASSERT_TRUE(fake_cloud::ParseServerFlags({"--service-account", "m@p.test", "--key-file", key_file + ".missing"},
                                           &bad_key, &error));
  // A separate world keeps this failure apart from the service already running above.
  fake_cloud::FakeCloudWorld other;
  EXPECT_FALSE(fake_cloud::ApplyServerFlags(bad_key, &other, &error));
  EXPECT_NE(std::string::npos, error.find(".missing"));
}

}  // namespace
