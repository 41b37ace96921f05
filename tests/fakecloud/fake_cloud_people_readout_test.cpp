// The people and contact-group read-outs: every contact the fake created for
// a user, in order, with the body as sent and the kept photo, and every group
// with its members, read by other processes without a token.
#include <json/json.h>

#include <sstream>
#include <string>

#include "fakecloud/fake_cloud_world_fixture.h"

namespace {

using fake_cloud_test::kAlice;

// Uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
// Malformed text therefore marks the test failed, but the caller still goes on with whatever was
// parsed.
Json::Value Parse(const std::string& text) {
  Json::Value value;
  std::istringstream in(text);
  std::string errors;
  EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors)) << text;
  return value;
}

TEST_F(FakeWorldTest, PeopleReadOutListsEachContactWithItsPhoto) {
  const std::string token = Token(kAlice, {fake_cloud::kScopeContacts});
  // The order of creation matters: Ann becomes people/c1 and Bo people/c2, and the photo below is
  // sent to c1 by that name.
  for (const char* name : {"Ann", "Bo"}) {
    const std::string body = std::string("{\"names\":[{\"givenName\":\"") + name + "\"}]}";
    ASSERT_EQ(200, fake_cloud_test::Send("POST", Url("/v1/people:createContact"), token, body).status) << name;
  }
  // Bytes whose base64url and base64 forms differ ("-_8" and "+/8").
  ASSERT_EQ(200, fake_cloud_test::Send("PATCH", Url("/v1/people/c1:updateContactPhoto"), token,
                                       "{\"photoBytes\":\"-_8\"}")
                     .status);

  // The user is a path segment with its "@" escaped, and the empty token shows that the read-out
  // needs no authorization.
  const fake_cloud_test::Answer answer = fake_cloud_test::Send("GET", Url("/_fake/people/alice%40fake.test"), "");
  ASSERT_EQ(200, answer.status) << answer.body;
  const Json::Value people = Parse(answer.body);
  ASSERT_TRUE(people.isArray());
  ASSERT_EQ(2u, people.size()) << answer.body;
  EXPECT_EQ("people/c1", people[0]["resourceName"].asString());
  EXPECT_EQ("Ann", people[0]["person"]["names"][0]["givenName"].asString());
  // The three characters sent stand for two bytes, 0xFB 0xFF. The read-out gives them in the
  // standard alphabet, padded to four characters.
  EXPECT_EQ("+/8=", people[0]["photo"].asString());
  EXPECT_EQ("people/c2", people[1]["resourceName"].asString());
  EXPECT_EQ("Bo", people[1]["person"]["names"][0]["givenName"].asString());
  // A contact without a photo has no such member at all, not an empty string.
  EXPECT_FALSE(people[1].isMember("photo")) << answer.body;

  // A user the service never created a contact for reads as an empty list.
  const fake_cloud_test::Answer other = fake_cloud_test::Send("GET", Url("/_fake/people/admin%40fake.test"), "");
  ASSERT_EQ(200, other.status);
  // Compared with an empty array, since a null or an object would be a different JSON value and
  // fail.
  EXPECT_EQ(Json::Value(Json::arrayValue), Parse(other.body));
}

// Covers both ways a group comes to exist: through the API with a member added, and directly in
// the world without one.
TEST_F(FakeWorldTest, GroupReadOutListsEachGroupWithItsMembers) {
  const std::string token = Token(kAlice, {fake_cloud::kScopeContacts});
  ASSERT_EQ(200, fake_cloud_test::Send("POST", Url("/v1/people:createContact"), token,
                                       "{\"names\":[{\"givenName\":\"Ann\"}]}")
                     .status);
  const fake_cloud_test::Answer created = fake_cloud_test::Send("POST", Url("/v1/contactGroups"), token,
                                                                "{\"contactGroup\":{\"name\":\"Partners\"}}");
  ASSERT_EQ(200, created.status) << created.body;
  // The name is the service's choice, so it is taken from the answer and reused both in the modify
  // path and in the check of the read-out.
  const std::string group = Parse(created.body)["resourceName"].asString();
  // Ann is the first contact of this test's own world, which is why she can be named people/c1
  // here.
  ASSERT_EQ(200, fake_cloud_test::Send("POST", Url("/v1/" + group + "/members:modify"), token,
                                       "{\"resourceNamesToAdd\":[\"people/c1\"]}")
                     .status);
  world_.people().AddGroup(kAlice, "Empty");

  const fake_cloud_test::Answer answer =
      fake_cloud_test::Send("GET", Url("/_fake/contactGroups/alice%40fake.test"), "");
  ASSERT_EQ(200, answer.status) << answer.body;
  const Json::Value groups = Parse(answer.body);
  ASSERT_TRUE(groups.isArray());
  ASSERT_EQ(2u, groups.size()) << answer.body;
  EXPECT_EQ(group, groups[0]["resourceName"].asString());
  EXPECT_EQ("Partners", groups[0]["name"].asString());
  Json::Value members(Json::arrayValue);
  members.append("people/c1");
  EXPECT_EQ(members, groups[0]["members"]);
  EXPECT_EQ("Empty", groups[1]["name"].asString());
  // A missing member would read as null and not equal an empty array, so the list has to be
  // present even when empty.
  EXPECT_EQ(Json::Value(Json::arrayValue), groups[1]["members"]);
}

}  // namespace

namespace {

// The request counts by the first segment of the path: what a watcher in
// another process follows a run by; read-outs are not counted.
TEST_F(FakeWorldTest, RequestCountsReadOutCountsEachPathsFirstSegment) {
  // Fetching this token is itself a request to the fake, and is what the "token" count below comes
  // from.
  const std::string token = Token(kAlice, {fake_cloud::kScopeContacts});
  for (const char* name : {"Ann", "Bo"}) {
    const std::string body = std::string("{\"names\":[{\"givenName\":\"") + name + "\"}]}";
    ASSERT_EQ(200, fake_cloud_test::Send("POST", Url("/v1/people:createContact"), token, body).status) << name;
  }
  (void)fake_cloud_test::Send("GET", Url("/calendar/v3/users/me/calendarList"), token);
  (void)fake_cloud_test::Send("GET", Url("/_fake/people/alice%40fake.test"), "");
  const fake_cloud_test::Answer answer = fake_cloud_test::Send("GET", Url("/_fake/request-counts"), "");
  ASSERT_EQ(200, answer.status) << answer.body;
  const Json::Value counts = Parse(answer.body);
  // Both creations count under "v1", since the segment of "/v1/people:createContact" ends at the
  // second slash. The count can be exact because each test has its own fake.
  EXPECT_EQ(2u, counts["v1"].asUInt64()) << answer.body;
  EXPECT_EQ(1u, counts["calendar"].asUInt64()) << answer.body;
  // A lower bound, so the test doesn't depend on how many token requests the helper makes.
  EXPECT_GE(counts["token"].asUInt64(), 1u) << answer.body;
  // Two read-outs were sent by now, the people one and this one, and neither may appear.
  EXPECT_FALSE(counts.isMember("_fake")) << answer.body;
}

}  // namespace
