// The mail client against the fake: the import request byte for byte, the
// label cache and label ids, label creation and its conflicts, archive mode,
// login errors, back-off, the redacted trace of a failed import, and bad
// replies and arguments.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "cloudapi/cloudapi_support.h"
#include "vorlix/mail/letro_api_connection.h"

namespace {

// Sends messages through a LetroApiConnection to a fake cloud and compares what the fake received
// and stored with what the call reported. The fixture holds one login and one client; Upload()
// makes the call and gathers its out values, while Imports() and LabelRequests() filter the
// recorded requests. The client carries state between calls, its label cache and its back-off, so
// the order of calls within a test matters. A test that needs an empty cache or no back-off calls
// MakeClient() again, while the fake and its recorded requests stay.
constexpr char kMessage[] = "From: bob@tessaly.test\r\nSubject: hello\r\n\r\nBODY-MARKER line\r\n";
// The fake records paths still encoded, so the "@" has to appear here as "%40" for the path
// comparisons to match.
const std::string kAliceSegment = "alice%40tessaly.test";

// The starting values differ from what the tests expect of a call that worked, so an out parameter
// the client failed to write shows up as a mismatch.
struct UploadOutcome {
  HRESULT hr = E_FAIL;
  int32_t login_error = -1;
  VDSTATUS status = 99;
  std::string response;
};

class MailClientTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    login_ = MakeLogin(kAlice);
  }
  void TearDown() override {
    // The client is deleted before the login it was created from is released, and both go before
    // the base class takes its own state down.
    delete client_;
    client_ = nullptr;
    login_.Release();
    ClientTest::TearDown();
  }

  // Deletes the previous client first, so a test may call this repeatedly. An ASSERT leaves only
  // the function it stands in: when creation fails, the test itself goes on with a null client_.
  void MakeClient(bool archive = false, bool log_bodies = false) {
    delete client_;
    client_ = nullptr;
    ASSERT_EQ(S_OK, LetroApiConnection::CreateInstance(login_.get(), u"alice@tessaly.test", nullptr, archive,
                                                       log_bodies, &client_));
  }

  // Calls UploadEntry and returns its out values together. With count_terminator the length is one
  // more than the text and takes in the zero byte that c_str() guarantees, so the client is handed
  // a C string with its terminator counted.
  UploadOutcome Upload(std::vector<std::u16string> labels, uint32_t flags, const std::string& message = kMessage,
                       bool count_terminator = false) {
    // The list takes over the strings and must outlive the call below, which gets only a pointer
    // from it.
    LabelList list(std::move(labels));
    UploadOutcome outcome;
    RefPtr<MemoryStream> response;
    const uint32_t length = static_cast<uint32_t>(message.size() + (count_terminator ? 1 : 0));
    outcome.hr = client_->UploadEntry(message.c_str(), length, list.get(), flags, &outcome.login_error,
                                      response.Receive(), &outcome.status);
    outcome.response = StreamText(response.get());
    return outcome;
  }

  // Listing and creating labels use the same path, so the verb tells them apart: "GET" reads the
  // list, "POST" creates a label. Only requests for Alice are found.
  std::vector<fake_cloud::Request> LabelRequests(const std::string& verb) const {
    std::vector<fake_cloud::Request> found;
    for (const fake_cloud::Request& request : RequestsTo("/letro/v1/users/" + kAliceSegment + "/labels")) {
      if (request.verb == verb) found.push_back(request);
    }
    return found;
  }
  std::vector<fake_cloud::Request> Imports() const {
    std::vector<fake_cloud::Request> found;
    for (const fake_cloud::Request& request : ApiRequests()) {
      // The prefix is exactly 15 characters long and ends before the version number, so it matches
      // the import path, the archive path that lacks "/import", and uploads for another user.
      if (request.path.compare(0, 15, "/upload/letro/v") == 0) found.push_back(request);
    }
    return found;
  }
  std::string LabelsPath() const { return "/letro/v1/users/" + kAliceSegment + "/labels"; }
  std::string ImportPath() const { return "/upload/letro/v1/users/" + kAliceSegment + "/messages/import"; }

  RefPtr<ServiceAccountLogin> login_;
  // Owned by the fixture as a plain pointer, because CreateInstance writes through its address;
  // MakeClient() and TearDown() delete it.
  LetroApiConnection* client_ = nullptr;
};

TEST_F(MailClientTest, ImportRequestIsBuiltByteForByte) {
  MakeClient();
  // The terminator is counted here, yet the expected body below holds the message without a zero
  // byte, so the client has to drop it.
  const UploadOutcome outcome = Upload({}, 0, kMessage, true);
  ASSERT_EQ(S_OK, outcome.hr);
  EXPECT_EQ(0, outcome.login_error);
  EXPECT_EQ(VDSTATUS_OK, outcome.status);
  EXPECT_NE(std::string::npos, outcome.response.find("\"threadId\""));
  const std::vector<fake_cloud::Request> imports = Imports();
  ASSERT_EQ(1u, imports.size());
  const fake_cloud::Request& request = imports[0];
  EXPECT_EQ("POST", request.verb);
  EXPECT_EQ(ImportPath(), request.path);
  // The login adds its quota parameter after the client's own.
  EXPECT_EQ(0u, request.query.rfind("uploadType=multipart&internalDateSource=dateHeader&quotaUser=", 0))
      << request.query;
  EXPECT_EQ("2.1", request.HeaderValue("VData-Version"));
  std::smatch match;
  const std::string content_type = request.HeaderValue("Content-Type");
  // The boundary differs from upload to upload, so it is captured from the header and used to
  // build the expected body. The space after the closing quote may be there or not.
  ASSERT_TRUE(std::regex_match(content_type, match, std::regex("multipart/related; boundary=\"([0-9A-F]{32})\" ?")))
      << content_type;
  const std::string boundary = match[1];
  // Delimiter and header lines end in a space before their CR LF, and the comparison depends on
  // it. With no labels and no flags the JSON part is just "{}".
  const std::string expected = "--" + boundary + " \r\n" + "Content-Type: application/json; charset=UTF-8 \r\n\r\n" +
                               "{}" + "\r\n\r\n" + "--" + boundary + " \r\n" +
                               "Content-Type: message/rfc822 \r\n\r\n" + kMessage + "\r\n\r\n" + "--" + boundary +
                               "-- \r\n";
  EXPECT_EQ(expected, request.body);
  const std::vector<fake_cloud::StoredMessage> stored = cloud_.Messages(kAlice);
  ASSERT_EQ(1u, stored.size());
  // The CR LF before the close delimiter belongs to it.
  EXPECT_EQ(std::string(kMessage) + "\r\n", stored[0].bytes);
  EXPECT_TRUE(stored[0].label_ids.empty());
  EXPECT_FALSE(stored[0].deleted);

  // A second upload gets a boundary of its own.
  ASSERT_EQ(S_OK, Upload({}, 0).hr);
  EXPECT_EQ(std::string::npos, Imports()[1].HeaderValue("Content-Type").find(boundary));
}

// A client writes each import's body into the room of the last one (kept
// up to a size): every body must still be exactly its own message, whether
// it follows a larger one, one too large to keep, or a smaller one.
TEST_F(MailClientTest, EachImportSendsExactlyItsOwnMessage) {
  MakeClient();
  const std::string header = "From: bob@tessaly.test\r\nSubject: size\r\n\r\n";
  // The order matters: "short" after 300 KiB would show a leftover tail of "a" bytes if the old
  // length survived, the 9 MiB message is the one too large to keep, and the 500 KiB one has to
  // grow the room again after a small message.
  const std::vector<std::string> messages = {
      header + std::string(300 * 1024, 'a'), header + "short", header + std::string(9 * 1024 * 1024, 'b'),
      header + std::string(1024, 'c'), header + std::string(500 * 1024, 'd'), std::string(kMessage)};
  for (const std::string& message : messages) ASSERT_EQ(S_OK, Upload({}, 0, message).hr);
  const std::vector<fake_cloud::Request> imports = Imports();
  ASSERT_EQ(messages.size(), imports.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    std::smatch match;
    const std::string content_type = imports[i].HeaderValue("Content-Type");
    ASSERT_TRUE(std::regex_search(content_type, match, std::regex("boundary=\"([0-9A-F]{32})\""))) << content_type;
    const std::string boundary = match[1];
    const std::string expected = "--" + boundary + " \r\nContent-Type: application/json; charset=UTF-8 \r\n\r\n{}" +
                                 "\r\n\r\n--" + boundary + " \r\nContent-Type: message/rfc822 \r\n\r\n" +
                                 messages[i] + "\r\n\r\n--" + boundary + "-- \r\n";
    // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not megabytes of
    // message text.
    EXPECT_TRUE(expected == imports[i].body) << "import " << i << ": " << imports[i].body.size() << " bytes sent, "
                                             << expected.size() << " expected";
  }
  const std::vector<fake_cloud::StoredMessage> stored = cloud_.Messages(kAlice);
  ASSERT_EQ(messages.size(), stored.size());
  for (size_t i = 0; i < messages.size(); ++i) EXPECT_TRUE(messages[i] + "\r\n" == stored[i].bytes) << i;
}

TEST_F(MailClientTest, LabelNamesAndFlagsBecomeLabelIds) {
  cloud_.AddLabel(kAlice, "Work");
  // The two labels differ only in case. The client matches names without case, so they compete for
  // one name, and the cases below expect the first one listed to win.
  const std::string work_upper = cloud_.AddLabel(kAlice, "WORK");
  MakeClient();
  struct Case {
    std::vector<std::u16string> labels;
    uint32_t flags;
    std::vector<std::string> ids;
  };
  // Each element pairs a label with its id in second; index 0 is "Work", the label added first.
  const std::string work = cloud_.Labels(kAlice)[0].second;
  // Ids from label names come before ids from flags, and an id named by both appears once: "inbox"
  // with 0x01 gives a single INBOX. Flag ids have a fixed order that is not the bit order: 0x10
  // alone gives UNREAD, the fifth bit, but UNREAD is fourth in the 0x3F case. System names match
  // in any case and are sent in capitals.
  const Case cases[] = {
      {{u"inbox"}, 0x01, {"INBOX"}},
      {{u"Inbox"}, 0, {"INBOX"}},
      {{u"spam", u"Category_Social"}, 0, {"SPAM", "CATEGORY_SOCIAL"}},
      {{}, 0x3F, {"INBOX", "SENT", "STARRED", "UNREAD", "TRASH", "DRAFT"}},
      {{u"work", u"Important"}, 0x10, {work, "IMPORTANT", "UNREAD"}},
      {{u"WORK"}, 0, {work}},
  };
  for (const Case& c : cases) {
    const UploadOutcome outcome = Upload(c.labels, c.flags);
    ASSERT_EQ(S_OK, outcome.hr);
    ASSERT_EQ(VDSTATUS_OK, outcome.status);
    // The newest message is the one just uploaded, and comparing whole vectors checks the order of
    // the ids as well.
    EXPECT_EQ(c.ids, cloud_.Messages(kAlice).back().label_ids);
  }
  EXPECT_NE(work, work_upper);
  // The list was read once; nothing was created.
  EXPECT_EQ(1u, LabelRequests("GET").size());
  EXPECT_TRUE(LabelRequests("POST").empty());
  // The JSON part names the ids.
  EXPECT_NE(std::string::npos, Imports()[0].body.find("\"labelIds\""));
}

TEST_F(MailClientTest, UnknownUserLabelIsCreatedOnceThenCached) {
  MakeClient();
  ASSERT_EQ(S_OK, Upload({u"Projects"}, 0x01).hr);
  ASSERT_EQ(S_OK, Upload({u"projects"}, 0).hr);
  const std::vector<fake_cloud::Request> posts = LabelRequests("POST");
  ASSERT_EQ(1u, posts.size());
  // The label keeps the spelling of the first upload. The spaces around the colon are the JSON
  // writer's own formatting, so a change of writer settings would break this check.
  EXPECT_NE(std::string::npos, posts[0].body.find("\"name\" : \"Projects\""));
  EXPECT_EQ(1u, LabelRequests("GET").size());
  ASSERT_EQ(1u, cloud_.Labels(kAlice).size());
  const std::string id = cloud_.Labels(kAlice)[0].second;
  const std::vector<fake_cloud::StoredMessage> stored = cloud_.Messages(kAlice);
  ASSERT_EQ(2u, stored.size());
  // The id from the creation reply is used in the same upload, ahead of the flag's INBOX; the
  // second upload gets it from the cache despite the lower-case name.
  EXPECT_EQ((std::vector<std::string>{id, "INBOX"}), stored[0].label_ids);
  EXPECT_EQ(std::vector<std::string>{id}, stored[1].label_ids);
}

TEST_F(MailClientTest, CreateLabelOutcomes) {
  MakeClient();
  int32_t login_error = -1;
  VDSTATUS status = 99;
  // A system name is refused without a request.
  ASSERT_EQ(S_OK, client_->CreateLabel(u"Starred", &login_error, &status));
  EXPECT_EQ(VDSTATUS_BAD_REQUEST, status);
  // Only a POST is ruled out. The call did read the label list, which is why "Late", added next,
  // is missing from the cache and can run into a conflict.
  EXPECT_TRUE(LabelRequests("POST").empty());

  // The label appeared on the service after the cache was filled: 409, one
  // refresh, the conflict handed back; the next upload finds it.
  const std::string late = cloud_.AddLabel(kAlice, "Late");
  ASSERT_EQ(S_OK, client_->CreateLabel(u"Late", &login_error, &status));
  EXPECT_EQ(VDSTATUS_CONFLICT, status);
  EXPECT_EQ(0, login_error);
  EXPECT_EQ(2u, LabelRequests("GET").size());
  ASSERT_EQ(S_OK, Upload({u"late"}, 0).hr);
  EXPECT_EQ(std::vector<std::string>{late}, cloud_.Messages(kAlice).back().label_ids);
  // Still the one POST that ended in the conflict: the refresh after it put "Late" into the cache,
  // so this upload needed neither a creation nor a third listing.
  EXPECT_EQ(1u, LabelRequests("POST").size());
  EXPECT_EQ(2u, LabelRequests("GET").size());

  // A cached name: nothing sent.
  ASSERT_EQ(S_OK, client_->CreateLabel(u"LATE", &login_error, &status));
  EXPECT_EQ(VDSTATUS_OK, status);
  EXPECT_EQ(1u, LabelRequests("POST").size());

  // The service answers with a name the cache already holds.
  cloud_.Script("POST", LabelsPath(),
                fake_cloud::Response::Status(200, "{\"id\":\"Label_99\",\"name\":\"late\"}"));
  // The name in the reply counts, not the one asked for: "late" equals the cached "Late" without
  // case, so the call fails although the service answered 200.
  EXPECT_EQ(E_FAIL, client_->CreateLabel(u"Renamed", &login_error, &status));

  // Another status is handed back.
  cloud_.Script("POST", LabelsPath(), fake_cloud::Response::Status(500, "oops"));
  ASSERT_EQ(S_OK, client_->CreateLabel(u"Broken", &login_error, &status));
  EXPECT_EQ(VDSTATUS_INTERNAL_SERVER_ERROR, status);

  EXPECT_EQ(E_INVALIDARG, client_->CreateLabel(nullptr, &login_error, &status));
  EXPECT_EQ(E_INVALIDARG, client_->CreateLabel(u"x", nullptr, &status));
  EXPECT_EQ(E_INVALIDARG, client_->CreateLabel(u"x", &login_error, nullptr));
}

TEST_F(MailClientTest, ArchiveModeInsertsDeletedAndCreatesNoLabel) {
  const std::string work = cloud_.AddLabel(kAlice, "Work");
  MakeClient(true);
  int32_t login_error = -1;
  VDSTATUS status = 99;
  ASSERT_EQ(S_OK, client_->CreateLabel(u"Anything", &login_error, &status));
  EXPECT_EQ(VDSTATUS_NOT_SUPPORTED, status);
  // Archive mode refuses before the label list is read, so not even a GET is sent, and the refusal
  // arrives as a status with S_OK.
  EXPECT_TRUE(ApiRequests().empty());

  // "Unknown" has no label on the service and is left out of the import without an error, while
  // "work" still finds the existing label, giving its id and INBOX.
  const UploadOutcome outcome = Upload({u"Unknown", u"work"}, 0x01);
  ASSERT_EQ(S_OK, outcome.hr);
  ASSERT_EQ(VDSTATUS_OK, outcome.status);
  const std::vector<fake_cloud::Request> imports = Imports();
  ASSERT_EQ(1u, imports.size());
  // Archive mode posts to the plain messages path, without the "/import" that ImportPath() ends
  // in.
  EXPECT_EQ("/upload/letro/v1/users/" + kAliceSegment + "/messages", imports[0].path);
  EXPECT_EQ(0u, imports[0].query.rfind("deleted=true&uploadType=multipart&internalDateSource=dateHeader&", 0))
      << imports[0].query;
  EXPECT_TRUE(LabelRequests("POST").empty());
  const std::vector<fake_cloud::StoredMessage> stored = cloud_.Messages(kAlice);
  ASSERT_EQ(1u, stored.size());
  EXPECT_TRUE(stored[0].deleted);
  EXPECT_EQ((std::vector<std::string>{work, "INBOX"}), stored[0].label_ids);
}

TEST_F(MailClientTest, UserAddressIsPercentEncodedInThePath) {
  cloud_.AddUser("o'neil+x@tessaly.test");
  login_ = MakeLogin("o'neil+x@tessaly.test");
  // Created directly because MakeClient() always passes Alice's address. No client exists yet at
  // this point, so nothing is overwritten, and TearDown() deletes this one.
  ASSERT_EQ(S_OK, LetroApiConnection::CreateInstance(login_.get(), u"o'neil+x@tessaly.test", nullptr, false, false,
                                                     &client_));
  ASSERT_EQ(S_OK, Upload({}, 0).hr);
  ASSERT_EQ(1u, Imports().size());
  // The apostrophe becomes %27, the plus %2B and the at sign %40, while letters and the dot stay
  // as they are.
  EXPECT_EQ("/upload/letro/v1/users/o%27neil%2Bx%40tessaly.test/messages/import", Imports()[0].path);
  EXPECT_EQ(1u, cloud_.Messages("o'neil+x@tessaly.test").size());
}

TEST_F(MailClientTest, LoginErrorSendsNothing) {
  login_ = MakeLogin("nobody@tessaly.test");
  // Creation succeeds with a login the service does not know; the failure appears only when a call
  // needs the login.
  MakeClient();
  const UploadOutcome outcome = Upload({u"Work"}, 0x01);
  // A login failure is reported through login_error while the HRESULT stays S_OK, so a caller has
  // to look at both.
  EXPECT_EQ(S_OK, outcome.hr);
  EXPECT_NE(0, outcome.login_error);
  EXPECT_TRUE(ApiRequests().empty());
  // Starts at 0 here, so the check for a value other than 0 proves that the call wrote it.
  int32_t login_error = 0;
  VDSTATUS status = 99;
  EXPECT_EQ(S_OK, client_->CreateLabel(u"Work", &login_error, &status));
  EXPECT_NE(0, login_error);
  EXPECT_TRUE(ApiRequests().empty());
}

TEST_F(MailClientTest, ThrottlingAnswersGiveARetryDelay) {
  MakeClient();
  ASSERT_EQ(S_OK, Upload({}, 0).hr);
  EXPECT_EQ(0u, client_->GetRetryDelaySeconds());
  cloud_.Script("POST", ImportPath(), fake_cloud::Response::Status(429, "slow down"), 50);
  // The number of 429 answers needed before a delay appears is left open. The loop stops at the
  // first delay, at a refused upload or after 50 tries, which is as many answers as were scripted.
  for (int i = 0; i < 50 && client_->GetRetryDelaySeconds() == 0; ++i) {
    const UploadOutcome outcome = Upload({}, 0);
    if (FAILED(outcome.hr)) break;  // the protection refuses before sending
  }
  EXPECT_GT(client_->GetRetryDelaySeconds(), 0u);
}

// A client whose connection was never made.
class UnconnectedClient : public LetroApiConnection {
 public:
  // Default construction bypasses CreateInstance, which leaves the object without a connection.
  UnconnectedClient() = default;
};

TEST_F(MailClientTest, WithoutAConnectionNothingIsSentAndNoDelayIsGiven) {
  // The literal has its top bit set and is therefore unsigned; the cast turns it into the negative
  // value of a failed HRESULT.
  constexpr HRESULT kNoConnection = static_cast<HRESULT>(0x8007139F);
  UnconnectedClient client;
  EXPECT_EQ(0u, client.GetRetryDelaySeconds());
  EXPECT_EQ(kNoConnection, client.CloseConnection());
  LabelList labels({u"Work"});
  int32_t login_error = -1;
  VDSTATUS status = 99;
  RefPtr<MemoryStream> response;
  // The array's size includes the terminating zero, and subtracting one leaves the message alone.
  EXPECT_EQ(kNoConnection, client.UploadEntry(kMessage, static_cast<uint32_t>(sizeof(kMessage) - 1), labels.get(),
                                              0x01, &login_error, response.Receive(), &status));
  EXPECT_EQ(kNoConnection, client.CreateLabel(u"Work", &login_error, &status));
  // Asked again after the refused calls: they must not count towards a back-off.
  EXPECT_EQ(0u, client.GetRetryDelaySeconds());
  EXPECT_TRUE(ApiRequests().empty());
}

TEST_F(MailClientTest, FailedImportIsTracedWithoutTheMessageBody) {
  MakeClient();
  cloud_.Script("POST", ImportPath(), fake_cloud::Response::Status(500, "<html>down</html>"));
  UploadOutcome outcome = Upload({}, 0);
  ASSERT_EQ(S_OK, outcome.hr);
  EXPECT_EQ(VDSTATUS_INTERNAL_SERVER_ERROR, outcome.status);
  EXPECT_FALSE(trace_.LinesWith("Request:").empty());
  EXPECT_FALSE(trace_.LinesWith("Content-Type: application/json; charset=UTF-8").empty());
  // The trace keeps the message's own headers and cuts only what follows their empty line, so the
  // subject is found and BODY-MARKER is not.
  EXPECT_FALSE(trace_.LinesWith("Subject: hello").empty());
  EXPECT_FALSE(trace_.LinesWith("##REDACTED MESSAGE BODY##").empty());
  EXPECT_TRUE(trace_.LinesWith("BODY-MARKER").empty());

  // A message without an empty line cannot be shown; the import's own
  // status still comes back. (A new client: the first one backs off.)
  MakeClient();
  cloud_.Script("POST", ImportPath(), fake_cloud::Response::Status(500, "<html>down</html>"));
  outcome = Upload({}, 0, "Subject: no body\r\nX-Marker: HEADER-ONLY");
  EXPECT_EQ(S_OK, outcome.hr);
  EXPECT_EQ(VDSTATUS_INTERNAL_SERVER_ERROR, outcome.status);
  EXPECT_FALSE(trace_.LinesWith("could not be shown").empty());
}

TEST_F(MailClientTest, RequestBodiesLoggedByTheConnectionAreNotTracedAgain) {
  MakeClient(false, true);
  cloud_.Script("POST", ImportPath(), fake_cloud::Response::Status(500, "down"));
  ASSERT_EQ(S_OK, Upload({}, 0).hr);
  // The marker is missing because the client writes no trace of the request at all when the
  // connection already logs bodies.
  EXPECT_TRUE(trace_.LinesWith("##REDACTED MESSAGE BODY##").empty());
}

TEST_F(MailClientTest, LabelListFailuresAreStatusesAndImportNothing) {
  MakeClient();
  // An error page is a status, not a JSON failure; nothing is imported.
  cloud_.Script("GET", LabelsPath(), fake_cloud::Response::Status(503, "<html><body>Unavailable</body></html>"));
  UploadOutcome outcome = Upload({u"Work"}, 0x01);
  EXPECT_EQ(S_OK, outcome.hr);
  EXPECT_EQ(VDSTATUS_SERVICE_UNAVAIL, outcome.status);
  EXPECT_TRUE(Imports().empty());

  // An empty list: status 12 on every call, the list asked each time. (A
  // new client: the first one backs off after the 503.)
  MakeClient();
  cloud_.Script("GET", LabelsPath(), fake_cloud::Response::Status(200, "{\"labels\":[]}"), 2);
  // The fake still holds the listing made by the first client, so the count is taken relative to
  // this point.
  const size_t lists_before = LabelRequests("GET").size();
  int32_t login_error = -1;
  VDSTATUS status = 99;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(S_OK, client_->CreateLabel(u"Work", &login_error, &status));
    EXPECT_EQ(VDSTATUS_SERVICE_UNAVAIL, status);
  }
  // Two calls made two listings: an empty list is not kept as a filled cache, otherwise the second
  // call would send nothing.
  EXPECT_EQ(lists_before + 2, LabelRequests("GET").size());
  EXPECT_TRUE(LabelRequests("POST").empty());
  EXPECT_TRUE(Imports().empty());
}

TEST_F(MailClientTest, BadRepliesAndArguments) {
  MakeClient();
  cloud_.Script("GET", LabelsPath(), fake_cloud::Response::Status(200, "{\"labels\":[{\"name\":\"NoId\"}]}"));
  // An upload without labels or flags still needs a readable label list, so a label lacking its id
  // stops it before the import.
  EXPECT_EQ(E_INVALIDARG, Upload({}, 0).hr);
  cloud_.Script("GET", LabelsPath(), fake_cloud::Response::Status(200, "not json"));
  // Only failure is required, since the exact code comes from reading the JSON. The list was asked
  // for again, so the failed reading before it left no cache behind.
  EXPECT_TRUE(FAILED(Upload({}, 0).hr));
  EXPECT_TRUE(Imports().empty());

  // Drops the two listings above, so the empty check further down speaks only for the argument
  // checks, each of which passes exactly one null.
  cloud_.ClearRequests();
  LabelList none({});
  int32_t login_error = 0;
  VDSTATUS status = 0;
  RefPtr<MemoryStream> response;
  EXPECT_EQ(E_INVALIDARG, client_->UploadEntry(nullptr, 3, none.get(), 0, &login_error, response.Receive(), &status));
  EXPECT_EQ(E_INVALIDARG, client_->UploadEntry("abc", 3, nullptr, 0, &login_error, response.Receive(), &status));
  EXPECT_EQ(E_INVALIDARG, client_->UploadEntry("abc", 3, none.get(), 0, nullptr, response.Receive(), &status));
  EXPECT_EQ(E_INVALIDARG, client_->UploadEntry("abc", 3, none.get(), 0, &login_error, nullptr, &status));
  EXPECT_EQ(E_INVALIDARG, client_->UploadEntry("abc", 3, none.get(), 0, &login_error, response.Receive(), nullptr));
  EXPECT_TRUE(ApiRequests().empty());

  LetroApiConnection* client = nullptr;
  EXPECT_EQ(E_INVALIDARG, LetroApiConnection::CreateInstance(nullptr, u"a@b.c", nullptr, false, false, &client));
  EXPECT_EQ(E_INVALIDARG, LetroApiConnection::CreateInstance(login_.get(), u"", nullptr, false, false, &client));
  EXPECT_EQ(E_INVALIDARG, LetroApiConnection::CreateInstance(login_.get(), nullptr, nullptr, false, false, &client));
  EXPECT_EQ(E_INVALIDARG, LetroApiConnection::CreateInstance(login_.get(), u"a@b.c", nullptr, false, false, nullptr));
  // None of the refused creations may leave a client behind in the out pointer.
  EXPECT_EQ(nullptr, client);
}

TEST(RedactMessageBodyTest, KeepsHeadersAndReplacesTheMessageBody) {
  const std::string head = "--B \r\nContent-Type: application/json; charset=UTF-8 \r\n\r\n{}\r\n\r\n--B \r\n";
  struct Case {
    std::string body;
    HRESULT hr;
    std::string text;
  };
  const std::string part = head + "Content-Type: message/rfc822 \r\n\r\n";
  // The first text ends after the marker, without the closing delimiter. In the second case the
  // only empty line after the message's headers belongs to the delimiter, so no body start is
  // found. The third lacks the message/rfc822 header, and in the fourth another line follows that
  // header where the empty line should be.
  const Case cases[] = {
      {part + "Subject: s\r\n\r\nsecret\r\n\r\n--B-- \r\n", S_OK,
       part + "Subject: s\r\n\r\n##REDACTED MESSAGE BODY##\r\n"},
      {part + "Subject: s\r\nX: y\r\n\r\n--B-- \r\n", E_FAIL, ""},
      {head + "secret\r\n\r\n--B-- \r\n", E_FAIL, ""},
      {head + "Content-Type: message/rfc822 \r\nX\r\n\r\n--B-- \r\n", E_FAIL, ""},
  };
  for (const Case& c : cases) {
    RefPtr<MemoryStream> stream;
    ASSERT_EQ(S_OK, GetStreamFromBytes(reinterpret_cast<const BYTE*>(c.body.data()),
                                       static_cast<uint32_t>(c.body.size()), stream.Receive()));
    char* text = nullptr;
    EXPECT_EQ(c.hr, LetroApiConnection::RedactMessageBody(stream.get(), &text)) << c.body;
    // A failed call is expected to give no text; null is compared as an empty string.
    EXPECT_EQ(c.text, text == nullptr ? "" : std::string(text)) << c.body;
    // The caller owns the returned text and frees it with the COM allocator, which accepts null
    // after a failure.
    CoTaskMemFree(text);
  }
}

}  // namespace
