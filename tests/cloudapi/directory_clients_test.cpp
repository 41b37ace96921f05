// The groups and directory clients against the fake: the groups list and its
// failures, the group archive upload, client replacement, the users' reads
// and writes, keys in the path, and answers turned into HRESULTs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace std::string_literals;

#include "cloudapi/cloudapi_support.h"
#include "utilities/stream_helpers.h"
#include "vorlix/groups/vgroups_connection.h"
#include "vorlix/directory/vuser_connection.h"

namespace {

// The slash and the at sign are deliberate: the name has to be percent-encoded to stay one segment
// of a request path.
constexpr char kGroup[] = "staff/all@tessaly.test";

// Holds an administrator's login and one groups client at a time. The client is a raw pointer
// because CreateInstance takes its address and may replace what it points to.
class DirectoryClientTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    admin_ = MakeLogin(kAdmin);
  }
  // The groups client goes before the login it was created with, and both go before ClientTest
  // takes down the fake. A test that made no client deletes a null pointer, which does nothing.
  void TearDown() override {
    delete groups_;
    groups_ = nullptr;
    admin_.Release();
    ClientTest::TearDown();
  }

  // A null login means the administrator's. A second call in the same test replaces the held
  // client. The assertion returns only from this helper, so the test body goes on after a failure
  // here.
  void MakeGroups(const char16_t* domain, VorlixLogin* login = nullptr) {
    ASSERT_EQ(S_OK, VGroupsConnection::CreateInstance(login != nullptr ? login : admin_.get(), domain, &groups_));
  }

  // The starting values differ from those a successful call reports, so a passing check shows that
  // GetAllGroups really wrote its results.
  struct ListOutcome {
    HRESULT hr = E_FAIL;
    int32_t login_error = -1;
    VDSTATUS status = 99;
    OwnedPtr<VGroupDetailsFeed> feed;
  };
  ListOutcome List() {
    ListOutcome outcome;
    VGroupDetailsFeed* feed = nullptr;
    outcome.hr = groups_->GetAllGroups(&outcome.login_error, &feed, &outcome.status);
    // The outcome takes ownership of the feed whatever the result was, so a test that stops early
    // does not leak it.
    outcome.feed.Reset(feed);
    return outcome;
  }
  // Makes the fake answer the group list with this status and body, so a test can send replies
  // that groups added with AddGroup would not produce.
  void ScriptGroups(int status, const std::string& body) {
    cloud_.Script("GET", "/admin/directory/v1/groups", fake_cloud::Response::Status(status, body));
  }

  RefPtr<ServiceAccountLogin> admin_;
  VGroupsConnection* groups_ = nullptr;
};

// A raw ampersand would end the domain value in the query, so "a b&c.example" has to travel as
// "a%20b%26c.example". The second domain's group checks that the list is limited to the domain
// asked for.
TEST_F(DirectoryClientTest, ListsTheGroupsOfAnEncodedDomain) {
  cloud_.AddGroup("a b&c.example", "g1", "Staff", "staff@a.example");
  cloud_.AddGroup("other.example", "g2", "Other", "other@other.example");
  MakeGroups(u"a b&c.example");
  const ListOutcome outcome = List();
  ASSERT_EQ(S_OK, outcome.hr);
  EXPECT_EQ(VDSTATUS_OK, outcome.status);
  ASSERT_TRUE(outcome.feed);
  EXPECT_EQ(u"admin#directory#groups", outcome.feed->kind.view());
  ASSERT_EQ(1u, outcome.feed->groups.GetCount());
  EXPECT_EQ(u"g1", outcome.feed->groups[0]->id.view());
  EXPECT_EQ(u"Staff", outcome.feed->groups[0]->name.view());
  EXPECT_EQ(u"staff@a.example", outcome.feed->groups[0]->email.view());
  const std::vector<fake_cloud::Request> requests = RequestsTo("/admin/directory/v1/groups");
  ASSERT_EQ(1u, requests.size());
  // Only the start of the query is compared, which leaves room for further parameters after the
  // domain.
  EXPECT_EQ(0u, requests[0].query.rfind("domain=a%20b%26c.example", 0)) << requests[0].query;
  EXPECT_EQ("2.1", requests[0].HeaderValue("VData-Version"));
}

// Separates three results: the call's HRESULT, the remote status and the presence of a feed. A 404
// is a completed call with a status and no feed, whereas a 200 whose body can't be used is a
// failed call with an OK status.
TEST_F(DirectoryClientTest, GroupListAnswers) {
  MakeGroups(u"tessaly.test");
  struct Case {
    int status;
    std::string body;
    HRESULT hr;
    VDSTATUS remote;
    bool feed;
    int groups;
    bool kind;
  };
  // One null entry fails the whole list: the fourth case yields no feed at all, not a feed with
  // the one good group. A missing "kind" is accepted and leaves that field null, as in the third
  // case.
  const Case cases[] = {
      {404, "{\"error\":{\"code\":404}}", S_OK, VDSTATUS_NOT_FOUND, false, 0, false},
      {200, "{\"kind\":\"k\",\"groups\":[]}", S_OK, VDSTATUS_OK, true, 0, true},
      {200, "{\"groups\":[{\"id\":\"1\"},{\"id\":\"2\"}]}", S_OK, VDSTATUS_OK, true, 2, false},
      {200, "{\"kind\":\"k\",\"groups\":[{\"id\":\"1\"},null]}", E_FAIL, VDSTATUS_OK, false, 0, false},
      {200, "<html>not json</html>", E_FAIL, VDSTATUS_OK, false, 0, false},
  };
  for (const Case& c : cases) {
    // A fresh client each time: the 404 would start the back-off.
    MakeGroups(u"tessaly.test");
    ScriptGroups(c.status, c.body);
    const ListOutcome outcome = List();
    // E_FAIL in the table stands for any failing HRESULT; only success is compared exactly.
    if (c.hr == S_OK) {
      EXPECT_EQ(S_OK, outcome.hr) << c.body;
    } else {
      EXPECT_TRUE(FAILED(outcome.hr)) << c.body;
    }
    EXPECT_EQ(c.remote, outcome.status) << c.body;
    // This has to be a fatal check, since the lines below read through the feed when the case
    // expects one.
    ASSERT_EQ(c.feed, static_cast<bool>(outcome.feed)) << c.body;
    if (!outcome.feed) continue;
    EXPECT_EQ(static_cast<unsigned>(c.groups), outcome.feed->groups.GetCount()) << c.body;
    EXPECT_EQ(c.kind, !outcome.feed->kind.IsNull()) << c.body;
  }
  EXPECT_FALSE(trace_.LinesWith("Get all groups failed").empty());
}

// The client does not follow nextPageToken: it sends one request, returns the first page as a
// success and leaves a warning in the trace. Code that needs the full list can't tell from the
// HRESULT that groups are missing.
TEST_F(DirectoryClientTest, AnUnreadPagingMemberIsWarnedAbout) {
  MakeGroups(u"tessaly.test");
  ScriptGroups(200, "{\"kind\":\"k\",\"groups\":[{\"id\":\"1\"}],\"nextPageToken\":\"p2\"}");
  const ListOutcome outcome = List();
  ASSERT_EQ(S_OK, outcome.hr);
  ASSERT_TRUE(outcome.feed);
  EXPECT_EQ(1u, outcome.feed->groups.GetCount());
  EXPECT_EQ(1u, RequestsTo("/admin/directory/v1/groups").size());
  EXPECT_FALSE(trace_.LinesWith("the list may be incomplete").empty());
}

TEST_F(DirectoryClientTest, GetAllGroupsWithANullOutArgumentSendsNothing) {
  cloud_.AddGroup("tessaly.test", "g1", "Staff", "staff@tessaly.test");
  MakeGroups(u"tessaly.test");
  cloud_.ClearRequests();
  // Each case leaves one out argument null; the others are cleared anyway.
  for (int null_arg = 0; null_arg < 3; ++null_arg) {
    SCOPED_TRACE(null_arg);
    int32_t login_error = 7;
    VDSTATUS status = 99;
    // An arbitrary non-null address that is never read through; it only lets the check below see
    // that the call reset the pointer to null.
    VGroupDetailsFeed* feed = reinterpret_cast<VGroupDetailsFeed*>(&status);
    EXPECT_EQ(E_INVALIDARG, groups_->GetAllGroups(null_arg == 0 ? nullptr : &login_error,
                                                  null_arg == 1 ? nullptr : &feed,
                                                  null_arg == 2 ? nullptr : &status));
    if (null_arg != 0) {
      EXPECT_EQ(0, login_error);
    }
    if (null_arg != 1) {
      EXPECT_EQ(nullptr, feed);
    }
    if (null_arg != 2) {
      EXPECT_EQ(VDSTATUS_OK, status);
    }
  }
  EXPECT_TRUE(ApiRequests().empty());
}

// Two ways to get S_OK without a feed. An account the fake doesn't know fails at login, so no list
// request goes out and login_error is set. A known user who is no administrator logs in, and the
// service itself refuses with FORBIDDEN.
TEST_F(DirectoryClientTest, LoginErrorOrNonAdministratorGivesNoFeed) {
  RefPtr<ServiceAccountLogin> nobody = MakeLogin("nobody@tessaly.test");
  MakeGroups(u"tessaly.test", nobody.get());
  const ListOutcome outcome = List();
  EXPECT_EQ(S_OK, outcome.hr);
  EXPECT_NE(0, outcome.login_error);
  EXPECT_FALSE(outcome.feed);
  EXPECT_TRUE(RequestsTo("/admin/directory/v1/groups").empty());

  RefPtr<ServiceAccountLogin> alice = MakeLogin(kAlice);
  MakeGroups(u"tessaly.test", alice.get());
  const ListOutcome refused = List();
  EXPECT_EQ(S_OK, refused.hr);
  EXPECT_EQ(VDSTATUS_FORBIDDEN, refused.status);
  EXPECT_FALSE(refused.feed);
}

TEST_F(DirectoryClientTest, UploadIsStoredByteExactInTheGroupArchive) {
  cloud_.AddGroup("tessaly.test", "g1", "Staff", kGroup);
  MakeGroups(u"tessaly.test");
  // The s suffix keeps the full length past the embedded NUL; a plain C string would end there.
  // The NUL and the 0xff byte would reveal any text handling on the way to the archive.
  const std::string message = "From: a@tessaly.test\r\nSubject: post\r\n\r\nline one\r\n\0binary\xff"s;
  RefPtr<MemoryStream> stream;
  ASSERT_EQ(S_OK, GetStreamFromBytes(reinterpret_cast<const BYTE*>(message.data()),
                                     static_cast<uint32_t>(message.size()), stream.Receive()));
  int32_t login_error = -1;
  VDSTATUS status = 99;
  RefPtr<MemoryStream> response;
  ASSERT_EQ(S_OK, groups_->UploadEmail(u"staff/all@tessaly.test", stream.get(), &login_error, &status,
                                       response.Receive()));
  EXPECT_EQ(0, login_error);
  EXPECT_EQ(VDSTATUS_OK, status);
  EXPECT_NE(std::string::npos, StreamText(response.get()).find("SUCCESS"));
  EXPECT_EQ(std::vector<std::string>{message}, cloud_.GroupArchive(kGroup));
  const std::vector<fake_cloud::Request> requests = ApiRequests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("/upload/groups/v1/groups/staff%2Fall%40tessaly.test/archive", requests[0].path);
  // "message/rfc822" is 14 characters long, so parameters after the media type don't matter.
  EXPECT_EQ("message/rfc822", requests[0].HeaderValue("Content-Type").substr(0, 14));

  // An unknown group: the status comes back, the failure is traced.
  ASSERT_EQ(S_OK, groups_->UploadEmail(u"missing@tessaly.test", stream.get(), &login_error, &status,
                                       response.Receive()));
  EXPECT_EQ(VDSTATUS_NOT_FOUND, status);
  EXPECT_FALSE(trace_.LinesWith("Email upload failed").empty());

  // Emptying the log here lets the last check cover just the rejected calls below, after the two
  // uploads that did go out.
  cloud_.ClearRequests();
  // Percent-encoding leaves dots as they are, so "." and ".." would be resolved as path steps and
  // an empty name would drop the segment. They have to be refused before a request is built.
  for (const char16_t* address : {u".", u"..", u""}) {
    EXPECT_EQ(E_INVALIDARG, groups_->UploadEmail(address, stream.get(), &login_error, &status, response.Receive()));
  }
  EXPECT_EQ(E_INVALIDARG, groups_->UploadEmail(nullptr, stream.get(), &login_error, &status, response.Receive()));
  EXPECT_EQ(E_INVALIDARG, groups_->UploadEmail(u"g@t.test", nullptr, &login_error, &status, response.Receive()));
  EXPECT_EQ(E_INVALIDARG, groups_->UploadEmail(u"g@t.test", stream.get(), nullptr, &status, response.Receive()));
  EXPECT_TRUE(ApiRequests().empty());
}

// A failed CreateInstance must leave the caller's pointer as it was, so the old client remains
// usable; a successful one puts the new client in its place.
TEST_F(DirectoryClientTest, CreateInstanceReplacesAHeldClientOnlyOnSuccess) {
  MakeGroups(u"first.example");
  VGroupsConnection* first = groups_;
  EXPECT_EQ(E_INVALIDARG, VGroupsConnection::CreateInstance(admin_.get(), nullptr, &groups_));
  EXPECT_EQ(first, groups_);
  EXPECT_EQ(E_INVALIDARG, VGroupsConnection::CreateInstance(nullptr, u"x.example", &groups_));
  EXPECT_EQ(first, groups_);
  MakeGroups(u"second.example");
  // Comparing with the first pointer would prove nothing, as a new object may get the old address.
  // The domain in the query below shows which client answered.
  ASSERT_NE(nullptr, groups_);
  List();
  const std::vector<fake_cloud::Request> requests = RequestsTo("/admin/directory/v1/groups");
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ(0u, requests[0].query.rfind("domain=second.example", 0));
  EXPECT_EQ(0u, groups_->GetRetryDelaySeconds());
}

// Adds a users client on the same administrator's login. It is released before the base class
// releases that login.
class UserClientTest : public DirectoryClientTest {
 protected:
  void SetUp() override {
    DirectoryClientTest::SetUp();
    VUserConnection* users = nullptr;
    // A fatal failure in SetUp makes the test framework skip the test body, so tests can use
    // users_ without checking it.
    ASSERT_EQ(S_OK, VUserConnection::CreateInstance(admin_.get(), &users));
    users_.Attach(users);
  }
  void TearDown() override {
    users_.Release();
    DirectoryClientTest::TearDown();
  }
  RefPtr<VUserConnection> users_;
};

// Writes a user, reads the same bytes back, then tries keys that could change the path. Passing
// null for the headers is allowed, as the first call shows.
TEST_F(UserClientTest, ReadsAndWritesUsersWithEncodedKeys) {
  const std::string json = "{\"primaryEmail\":\"bob@tessaly.test\",\"suspended\":false}";
  RefPtr<MemoryStream> body;
  ASSERT_EQ(S_OK, GetStreamFromBytes(reinterpret_cast<const BYTE*>(json.data()), static_cast<uint32_t>(json.size()),
                                     body.Receive()));
  int32_t login_error = -1;
  VDSTATUS status = 99;
  RefPtr<MemoryStream> response;
  CoTaskMemStringW headers;
  ASSERT_EQ(S_OK, users_->PutUser(u"bob@tessaly.test", body.get(), &login_error, &status, nullptr, response.Receive()));
  EXPECT_EQ(VDSTATUS_OK, status);
  EXPECT_EQ(json, cloud_.DirectoryUser(kBob));
  ASSERT_EQ(S_OK, users_->GetUser(u"bob@tessaly.test", &login_error, &status, headers.Receive(), response.Receive()));
  EXPECT_EQ(VDSTATUS_OK, status);
  EXPECT_EQ(json, StreamText(response.get()));
  EXPECT_FALSE(headers.IsNull());

  // A key that would reach another resource stays one segment.
  cloud_.ClearRequests();
  // Unencoded, the slash would start a new segment and the question mark a query. As "a%2Fb%3Fc"
  // the key remains one segment, and the service just finds no such user.
  ASSERT_EQ(S_OK, users_->GetUser(u"a/b?c", &login_error, &status, nullptr, response.Receive()));
  EXPECT_EQ(VDSTATUS_NOT_FOUND, status);
  ASSERT_EQ(1u, ApiRequests().size());
  EXPECT_EQ("/admin/directory/v1/users/a%2Fb%3Fc", ApiRequests()[0].path);
  HRESULT meaning = E_FAIL;
  ASSERT_EQ(S_OK, VUserConnection::GetHresultFromResponse(login_error, status, response.get(), &meaning));
  EXPECT_EQ(MakeHresult(0x80041007), meaning);

  cloud_.ClearRequests();
  EXPECT_EQ(E_INVALIDARG, users_->GetUser(u"..", &login_error, &status, nullptr, response.Receive()));
  EXPECT_EQ(E_INVALIDARG, users_->GetUser(u".", &login_error, &status, nullptr, response.Receive()));
  EXPECT_EQ(E_INVALIDARG, users_->GetUser(u"", &login_error, &status, nullptr, response.Receive()));
  EXPECT_EQ(E_INVALIDARG, users_->GetUser(nullptr, &login_error, &status, nullptr, response.Receive()));
  // A key that is no address is refused for writing with E_FAIL, not E_INVALIDARG, and still
  // before anything is sent. GetUser above does send such a key.
  EXPECT_EQ(E_FAIL, users_->PutUser(u"not an address", body.get(), &login_error, &status, nullptr,
                                    response.Receive()));
  EXPECT_EQ(E_INVALIDARG, users_->PutUser(u"bob@tessaly.test", nullptr, &login_error, &status, nullptr,
                                          response.Receive()));
  EXPECT_TRUE(ApiRequests().empty());
}

// The refusal arrives as a remote status on a successful call, so a caller must pass the answer
// through GetHresultFromResponse to get an error code.
TEST_F(UserClientTest, NonAdministratorIsForbidden) {
  RefPtr<ServiceAccountLogin> alice = MakeLogin(kAlice);
  VUserConnection* users = nullptr;
  ASSERT_EQ(S_OK, VUserConnection::CreateInstance(alice.get(), &users));
  RefPtr<VUserConnection> held;
  held.Attach(users);
  int32_t login_error = -1;
  VDSTATUS status = 99;
  RefPtr<MemoryStream> response;
  ASSERT_EQ(S_OK, held->GetUser(u"bob@tessaly.test", &login_error, &status, nullptr, response.Receive()));
  EXPECT_EQ(VDSTATUS_FORBIDDEN, status);
  HRESULT meaning = S_OK;
  ASSERT_EQ(S_OK, VUserConnection::GetHresultFromResponse(login_error, status, response.get(), &meaning));
  EXPECT_EQ(MakeHresult(0x80041010), meaning);
}

// The function's return value tells whether the answer could be interpreted; the out argument
// carries what the answer means. Both are checked for each row.
TEST(GetHresultFromResponseTest, AnswersStandForHresults) {
  struct Case {
    int32_t login_error;
    VDSTATUS status;
    const char* body;  // nullptr: no body
    HRESULT call;
    HRESULT meaning;
  };
  // A login error decides before the status: 6 with an OK status gives 0x80041007. For BAD_REQUEST
  // the body's reason has no effect, as "forbidden" there gives 0x80041197, the same as other
  // text. A missing body is accepted with an OK status or a login error, but gives E_INVALIDARG
  // for a server error.
  const Case cases[] = {
      {6, VDSTATUS_OK, nullptr, S_OK, MakeHresult(0x80041007)},
      {0, VDSTATUS_OK, nullptr, S_OK, S_OK},
      {0, VDSTATUS_NOT_FOUND, "{\"message\": \"Resource Not Found: userKey\"}", S_OK, MakeHresult(0x80041007)},
      {0, VDSTATUS_NOT_FOUND, "{\"reason\": \"notFound\"}", S_OK, MakeHresult(0x80041007)},
      {0, VDSTATUS_FORBIDDEN, "{\"reason\": \"forbidden\"}", S_OK, MakeHresult(0x80041010)},
      {0, VDSTATUS_DENIED, "{\"message\":\"Invalid Credentials\"}", S_OK, MakeHresult(0x80041008)},
      {0, VDSTATUS_BAD_REQUEST, "something else", S_OK, MakeHresult(0x80041197)},
      {0, VDSTATUS_BAD_REQUEST, "{\"reason\":\"forbidden\"}", S_OK, MakeHresult(0x80041197)},
      {0, VDSTATUS_SERVER_ERROR, "", S_OK, S_OK},
      {0, VDSTATUS_SERVER_ERROR, nullptr, E_INVALIDARG, S_OK},
  };
  for (const Case& c : cases) {
    RefPtr<MemoryStream> body;
    // A null text leaves the stream pointer null, while "" makes an existing, empty stream; the
    // last two rows depend on that difference.
    if (c.body != nullptr) {
      ASSERT_EQ(S_OK, GetStreamFromBytes(reinterpret_cast<const BYTE*>(c.body),
                                         static_cast<uint32_t>(std::strlen(c.body)), body.Receive()));
    }
    // No row expects E_UNEXPECTED, so a match shows the out argument was written, even in the row
    // where the call itself fails.
    HRESULT meaning = E_UNEXPECTED;
    EXPECT_EQ(c.call, VUserConnection::GetHresultFromResponse(c.login_error, c.status, body.get(), &meaning))
        << (c.body != nullptr ? c.body : "(none)");
    EXPECT_EQ(c.meaning, meaning) << (c.body != nullptr ? c.body : "(none)");
  }
}

}  // namespace
