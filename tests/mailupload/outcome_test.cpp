// The outcome of one message through the uploader, the mail client against
// the fake cloud and the upload listener: one row per scripted case, with
// the listener's calls in order, the message's row in the user's database,
// its status record, the progress events, the output messages, the stamp,
// the mbox file and what the next run offers.
#include <functional>

#include "mailupload/mail_upload_fixture.h"
#include "support/closed_port.h"

namespace {

constexpr HRESULT kTooLarge = MakeHresult(0x80041066);
constexpr HRESULT kConversionFailed = MakeHresult(0x8004106C);
constexpr HRESULT kRefused = MakeHresult(0x8004106B);
constexpr HRESULT kServerErrors = MakeHresult(0x8004106A);
constexpr HRESULT kTermsNotAccepted = MakeHresult(0x80041068);
constexpr HRESULT kConnectionError = MakeHresult(0x80072F78);

struct OutcomeCase {
  const char* name;
  // Items of the one folder; the first is the scripted one.
  int items = 1;
  HRESULT translate_result = S_OK;
  bool mbox = false;
  bool known_user = true;
  int stop_at_wait = 0;
  std::function<void(fake_cloud::FakeCloud&)> script;
  HRESULT result = S_OK;
  std::vector<std::string> calls;
  // The first item's row (-1: none) and its error code.
  int row_status = -1;
  std::string row_code;
  // The folder's state and counts in the status tree (-1: no folder).
  int folder_state = -1;
  int successes = 0;
  int failures = 0;
  std::vector<unsigned> events;
  // Output lines shown once each.
  std::vector<std::string> shown;
  bool stamped = false;
  // Retry waits of the first message.
  int waits = 0;
  bool mbox_record = false;
  // How many messages the next run offers.
  int next_offered = 0;
};

const char kStart1[] = "Start: Migrating 1 messages from folder Folder 1 for store=u1";
const char kStart2[] = "Start: Migrating 2 messages from folder Folder 1 for store=u1";

std::string FolderFailed(int failed, int total, const char* code) {
  return "Failure: Migrating " + std::to_string(failed) + " / " + std::to_string(total) +
         " messages from folder Folder 1 for store=u1 Error: " + code;
}

const char* const kSuccessEnd = "UploadEnding(0x00000000)";

std::vector<OutcomeCase> Cases() {
  std::vector<OutcomeCase> cases;
  {
    OutcomeCase c;
    c.name = "success";
    c.calls = {"UploadStarting", "FolderUploadStarting(Folder 1,1)", "Started", "Success",
               "FolderUploadEnding(0x00000000)", kSuccessEnd};
    c.row_status = 2;
    c.row_code = "";
    c.folder_state = 2;
    c.successes = 1;
    c.events = {16, 6, 0, 7, 17};
    c.shown = {kStart1, "Success: Migrated 1 messages from folder Folder 1 for store=u1"};
    c.stamped = true;
    cases.push_back(c);
  }
  for (bool mbox : {true, false}) {
    OutcomeCase c;
    c.name = mbox ? "too large, mbox on" : "too large, mbox off";
    c.translate_result = kTooLarge;
    c.mbox = mbox;
    c.calls = {"UploadStarting", "FolderUploadStarting(Folder 1,1)", "Started", "TranslationFailed(0x80041066)",
               "FolderUploadEnding(0x80041066)", "UploadEnding(0x80041066)"};
    c.row_status = 4;
    c.row_code = "0x80041066";
    c.folder_state = 3;
    c.failures = 1;
    c.events = {16, 6, 1, 7, 17};
    c.shown = {kStart1, FolderFailed(1, 1, "80041066")};
    c.mbox_record = mbox;
    c.next_offered = 1;
    cases.push_back(c);
  }
  {
    OutcomeCase c;
    c.name = "conversion failed";
    c.translate_result = kConversionFailed;
    c.mbox = true;
    c.calls = {"UploadStarting", "FolderUploadStarting(Folder 1,1)", "Started", "TranslationFailed(0x8004106c)",
               "FolderUploadEnding(0x8004106c)", "UploadEnding(0x8004106c)"};
    c.row_status = 4;
    c.row_code = "0x8004106c";
    c.folder_state = 3;
    c.failures = 1;
    c.events = {16, 6, 1, 7, 17};
    c.shown = {kStart1, FolderFailed(1, 1, "8004106c")};
    c.next_offered = 1;
    cases.push_back(c);
  }
  {
    OutcomeCase c;
    c.name = "bad request";
    c.mbox = true;
    c.script = [](fake_cloud::FakeCloud& cloud) {
      cloud.Script("POST", kImportPath, fake_cloud::Response::Status(400, "{\"error\":\"bad\"}"));
    };
    c.calls = {"UploadStarting", "FolderUploadStarting(Folder 1,1)", "Started", "UploadFailed(7,0x8004106b)",
               "FolderUploadEnding(0x8004106b)", "UploadEnding(0x8004106b)"};
    c.row_status = 4;
    c.row_code = "0x8004106b";
    c.folder_state = 3;
    c.failures = 1;
    c.events = {16, 6, 1, 7, 17};
    c.shown = {kStart1, FolderFailed(1, 1, "8004106b")};
    c.stamped = true;
    c.mbox_record = true;
    cases.push_back(c);
  }
  {
    OutcomeCase c;
    c.name = "service unavailable ten times";
    c.items = 2;
    c.script = [](fake_cloud::FakeCloud& cloud) {
      cloud.Script("POST", kImportPath, fake_cloud::Response::Status(503), 10);
    };
    c.calls = {"UploadStarting", "FolderUploadStarting(Folder 1,2)", "Started", "Fatal(0,12)=0x8004106a",
               "Started", "Success", "FolderUploadEnding(0x8004106a)", "UploadEnding(0x8004106a)"};
    c.row_status = 3;
    c.row_code = "0x8004106a";
    c.folder_state = 3;
    c.successes = 1;
    c.events = {16, 6, 0, 7, 17};
    c.shown = {kStart2, "Failure: Internal server error, please try again in a few minutes.",
               FolderFailed(1, 2, "8004106a")};
    c.waits = 9;
    c.next_offered = 1;
    cases.push_back(c);
  }
  {
    OutcomeCase c;
    c.name = "network error ten times";
    c.items = 2;
    c.script = [](fake_cloud::FakeCloud& cloud) {
      // An answer cut short: the connection closes before the body's end.
      fake_cloud::Response cut = fake_cloud::Response::Status(200, "{");
      cut.declared_length = 100;
      cloud.Script("POST", kImportPath, cut, 10);
    };
    c.result = kConnectionError;
    // Both messages are counted failed: the one the network failed and the
    // one the ended upload did not reach.
    c.calls = {"UploadStarting", "FolderUploadStarting(Folder 1,2)", "Started", "NotUploaded(0x80072f78)",
               "Started", "NotUploaded(0x80072f78)", "FolderUploadEnding(0x80072f78)", "UploadEnding(0x80072f78)"};
    c.row_status = 3;
    c.row_code = "0x80072f78";
    c.folder_state = 3;
    c.failures = 2;
    c.events = {16, 6, 1, 1, 7, 17};
    // The API host's answers were not understood: said so, not as a network
    // that cannot be reached, nor as a wrong password.
    c.shown = {kStart2, FolderFailed(2, 2, "80072f78"),
               "Failure: The service's answer was not understood for id u1@tessaly.test (Error: 80072f78)."};
    c.waits = 9;
    c.next_offered = -1;
    cases.push_back(c);
  }
  {
    OutcomeCase c;
    c.name = "terms of service";
    c.items = 2;
    c.script = [](fake_cloud::FakeCloud& cloud) {
      cloud.Script("POST", kImportPath,
                   fake_cloud::Response::Status(403, "{\"error\":\"User has not agreed to the Terms of Service.\"}"));
    };
    c.result = kTermsNotAccepted;
    c.calls = {"UploadStarting", "FolderUploadStarting(Folder 1,2)", "Started", "Fatal(0,4)=0x80041068",
               "Started", "NotUploaded(0x80041068)", "FolderUploadEnding(0x80041068)", "UploadEnding(0x80041068)"};
    c.row_status = 3;
    c.row_code = "0x80041068";
    c.folder_state = 3;
    c.failures = 1;
    c.events = {16, 6, 1, 7, 17};
    c.shown = {kStart2,
               "Failure: While migrating user=u1@tessaly.test. The user has not agreed to the Letro terms of service!",
               FolderFailed(2, 2, "80041068")};
    c.next_offered = 2;
    cases.push_back(c);
  }
  // Answers that are neither the import's answer nor a refusal the client
  // knows: the message did not go up, so it is failed (counted, the step
  // failed) and offered again; the next message still goes up.
  struct Unexpected {
    const char* name;
    const char* verb;
    const char* path;
    fake_cloud::Response answer;
    int count;
    const char* code;
  };
  const fake_cloud::Response html = fake_cloud::Response::Status(200, "<html><body>Sign in</body></html>")
                                        .WithHeader("Content-Type", "text/html");
  const Unexpected unexpected[] = {
      {"redirect on the import", "POST", kImportPath,
       fake_cloud::Response::Status(302).WithHeader("Location", "http://127.0.0.1:1/elsewhere"), 11, "80072f7c"},
      {"html page on the import", "POST", kImportPath, html, 1, "80040125"},
      {"import answered without its id", "POST", kImportPath,
       fake_cloud::Response::Status(200, "{\"kind\":\"letro#other\"}").WithHeader("Content-Type", "application/json"),
       1, "80040125"},
      {"empty body on the import", "POST", kImportPath, fake_cloud::Response::Status(200), 1, "80040125"},
  };
  for (const Unexpected& u : unexpected) {
    OutcomeCase c;
    c.name = u.name;
    c.items = 2;
    const std::string verb = u.verb, path = u.path;
    const fake_cloud::Response answer = u.answer;
    const int count = u.count;
    c.script = [verb, path, answer, count](fake_cloud::FakeCloud& cloud) { cloud.Script(verb, path, answer, count); };
    const std::string code = std::string("0x") + u.code;
    c.result = S_OK;
    c.calls = {"UploadStarting", "FolderUploadStarting(Folder 1,2)", "Started", "NotUploaded(" + code + ")",
               "Started", "Success", "FolderUploadEnding(" + code + ")", "UploadEnding(" + code + ")"};
    c.row_status = 3;
    c.row_code = code;
    c.folder_state = 3;
    c.successes = 1;
    c.failures = 1;
    c.events = {16, 6, 1, 0, 7, 17};
    c.shown = {kStart2, FolderFailed(1, 2, u.code)};
    c.next_offered = 1;
    cases.push_back(c);
  }
  {
    OutcomeCase c;
    c.name = "token refused";
    c.known_user = false;
    c.result = HR_LOGIN_FAILED;
    c.calls = {"UploadStarting", "FolderUploadStarting(Folder 1,1)", "Started", "Fatal(6,0)=0x80041001",
               "NotUploaded(0x80041001)", "FolderUploadEnding(0x80041001)", "UploadEnding(0x80041001)"};
    c.row_status = 3;
    c.row_code = "0x80041001";
    c.folder_state = 3;
    c.failures = 1;
    c.events = {16, 6, 1, 7, 17};
    c.shown = {kStart1, "Failure: Invalid username/password for id u1@tessaly.test", FolderFailed(1, 1, "80041001")};
    c.next_offered = 1;
    cases.push_back(c);
  }
  {
    OutcomeCase c;
    c.name = "stop during a retry wait";
    c.items = 2;
    c.stop_at_wait = 1;
    c.script = [](fake_cloud::FakeCloud& cloud) {
      cloud.Script("POST", kImportPath, fake_cloud::Response::Status(503), 10);
    };
    c.result = HR_RUN_HALTED;
    c.calls = {"UploadStarting", "FolderUploadStarting(Folder 1,2)", "Started", "FolderUploadEnding(0x80040113)",
               "UploadEnding(0x80040113)"};
    c.row_status = 1;
    c.row_code = "";
    c.folder_state = 3;
    c.events = {16, 6, 7, 17};
    c.shown = {kStart2, FolderFailed(2, 2, "80040113")};
    c.waits = 1;
    c.next_offered = 2;
    cases.push_back(c);
  }
  return cases;
}

class OutcomeTest : public MailUploadTest, public testing::WithParamInterface<OutcomeCase> {};

TEST_P(OutcomeTest, RecordsTheOutcome) {
  const OutcomeCase& c = GetParam();
  FLAGS_enable_mbox_logging = c.mbox;
  TestMailboxSpec spec = Mailbox(1, c.items);
  TestItemScript item;
  item.translate_result = c.translate_result;
  spec.items = {item};
  PrepareRun(spec, c.known_user);
  if (c.script) c.script(cloud_);
  timing_.stop_at_wait = c.stop_at_wait;

  const HRESULT result = Upload();
  EXPECT_EQ(ErrorCodeText(result), ErrorCodeText(c.result));
  EXPECT_EQ(calls(), c.calls);
  EXPECT_EQ(UserDb("SELECT COUNT(*) FROM Messages WHERE MessageKey = CAST('1/1' AS BLOB) AND MigrationStatus = " +
                   std::to_string(c.row_status)),
            1);
  EXPECT_EQ(UserDbText("SELECT ErrorCode FROM Messages WHERE MessageKey = CAST('1/1' AS BLOB)"), c.row_code);
  FolderMigrationStatus* folder = FolderStatus(0);
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->state(), c.folder_state);
  EXPECT_EQ(folder->success_count(), c.successes);
  EXPECT_EQ(folder->failed_count(), c.failures);
  if (c.failures > 0) {
    const std::string xml = StatusXml();
    EXPECT_NE(xml.find("<ErrorCode>" + c.row_code + "</ErrorCode>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<MessageIdType>IMAP</MessageIdType>"), std::string::npos) << xml;
  }
  EXPECT_EQ(events_.ids(), c.events);
  for (const std::string& line : c.shown) EXPECT_EQ(ShownLine(line), 1) << line;
  EXPECT_EQ(stamps_->IsStamped("1/1"), c.stamped);
  EXPECT_EQ(FirstMessageWaits(), static_cast<size_t>(c.waits));
  for (uint32_t wait : timing_.waits) EXPECT_EQ(wait % 1000, 0u) << wait;
  const std::string mbox = MboxText();
  if (c.mbox_record) {
    EXPECT_EQ(mbox.rfind("From u1@tessaly.test ", 0), 0u) << mbox;
    EXPECT_NE(mbox.find("Subject: Item 1/1 of u1"), std::string::npos);
    EXPECT_EQ(mbox.find("DROMO Version"), mbox.rfind("DROMO Version"));
  } else {
    EXPECT_EQ(mbox, "");
  }

  // The next run, with nothing scripted, offers what did not go up or was
  // not stamped.
  task_->SetStopTask(false);
  cloud_.AddUser(Address(1));
  recorder_.Release();
  const int offered = c.next_offered < 0 ? c.items : c.next_offered;
  ASSERT_EQ(ErrorCodeText(Upload()), ErrorCodeText(S_OK)) << testing::PrintToString(calls());
  if (offered == 0) {
    EXPECT_EQ(calls(), (std::vector<std::string>{"UploadStarting", kSuccessEnd}));
  } else {
    EXPECT_EQ(calls()[1], "FolderUploadStarting(Folder 1," + std::to_string(offered) + ")");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OutcomeTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<OutcomeCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// A token endpoint that fails (5xx) refused nothing: the first request that
// needs a token (the folder's label) ends the run with a network failure for
// the step to retry, and the output says the service could not be reached.
TEST_F(MailUploadTest, UnavailableTokenEndpointIsANetworkFailure) {
  PrepareRun(Mailbox(1, 2));
  cloud_.Script("POST", "/token", fake_cloud::Response::Status(503, "<html>busy</html>"));
  EXPECT_EQ(ErrorCodeText(Upload()), ErrorCodeText(MakeHresult(0x80072EFD)));
  // Neither message was offered; both are counted failed.
  EXPECT_EQ(calls(), (std::vector<std::string>{"UploadStarting", "FolderUploadStarting(Folder 1,2)", "Started",
                                               "NotUploaded(0x80072efd)", "Started", "NotUploaded(0x80072efd)",
                                               "FolderUploadEnding(0x80072efd)", "UploadEnding(0x80072efd)"}));
  EXPECT_EQ(UserDb("SELECT COUNT(*) FROM Messages WHERE MigrationStatus = 3"), 2);
  EXPECT_EQ(ShownLine("Failure: The service could not be reached for id u1@tessaly.test (Error: 80072efd)."), 1);
  EXPECT_EQ(Shown(45), 0);
  EXPECT_EQ(cloud_.Messages(Address(1)).size(), 0u);

  // The endpoint back, the next run imports both messages.
  task_->SetStopTask(false);
  recorder_.Release();
  ASSERT_EQ(ErrorCodeText(Upload()), ErrorCodeText(S_OK));
  EXPECT_EQ(cloud_.Messages(Address(1)).size(), 2u);
}

// Into the archive no label is made: the import is the first request that
// needs a token, and a token endpoint that fails is retried like the import.
TEST_F(MailUploadTest, TokenEndpointFailuresAtTheImportAreRetriedLikeTheImport) {
  FLAGS_migrate_to_kestrum = true;
  PrepareRun(Mailbox(1, 1));
  cloud_.Script("POST", "/token", fake_cloud::Response::Status(503, "<html>busy</html>"), 2);
  const HRESULT result = Upload();
  FLAGS_migrate_to_kestrum = false;
  EXPECT_EQ(ErrorCodeText(result), ErrorCodeText(S_OK));
  EXPECT_EQ(cloud_.Messages(Address(1)).size(), 1u);
  EXPECT_EQ(FirstMessageWaits(), 2u);
  EXPECT_EQ(Shown(45), 0);
}

// Retry waits are the connection's delay: the back-off of the service's
// overload answers, growing with each one.
TEST_F(MailUploadTest, RetryWaitsFollowTheConnectionsDelay) {
  PrepareRun(Mailbox(1, 1));
  cloud_.Script("POST", kImportPath, fake_cloud::Response::Status(503), 3);
  EXPECT_EQ(Upload(), S_OK);
  ASSERT_EQ(timing_.waits.size(), 3u);
  for (size_t i = 0; i < timing_.waits.size(); ++i) EXPECT_GT(timing_.waits[i], 0u) << i;
  EXPECT_LT(timing_.waits[0], timing_.waits[2]);
  EXPECT_EQ(calls()[3], "Success");
  // Three waits, one line on the console that says the run waits, and for
  // how long.
  EXPECT_EQ(ShownLine("Info: The service does not answer or is busy; waiting " +
                      std::to_string(timing_.waits[0] / 1000) + " seconds before trying again."),
            1);
  // A busy answer does not end the streak: no other waiting line follows.
  EXPECT_EQ(output_.CountStartingWith("Info: The service does not answer or is busy"), 1);
}

// A redirect the client does not follow (307 here) fails the message at
// once, named as a redirect: no retry, no wait, never a busy service.
TEST_F(MailUploadTest, UnfollowedRedirectFailsTheMessageAtOnce) {
  PrepareRun(Mailbox(1, 2));
  fake_cloud::Response redirect = fake_cloud::Response::Status(307);
  redirect.headers.push_back({"Location", "http://127.0.0.1:1/elsewhere"});
  cloud_.Script("POST", kImportPath, redirect, 1);
  EXPECT_EQ(Upload(), S_OK);
  EXPECT_TRUE(timing_.waits.empty());
  size_t imports = 0;
  for (const fake_cloud::Request& request : cloud_.Requests()) imports += request.path == kImportPath ? 1 : 0;
  EXPECT_EQ(imports, 2u);
  EXPECT_EQ(calls()[3], "NotUploaded(0x80072f7c)");
  EXPECT_EQ(calls()[5], "Success");
  EXPECT_EQ(UserDb("SELECT COUNT(*) FROM Messages WHERE MigrationStatus = 3 AND ErrorCode = '0x80072f7c'"), 1);
  EXPECT_EQ(Shown(37), 0);
  EXPECT_EQ(ErrorCauseText(MakeHresult(0x80072F7C)), "the service answered with a redirect, which is not followed");
}

// An API host that cannot be reached: the step's tries wait by the back-off
// (2, 4, 8 ... seconds on the process clock) until the next wait would pass
// the user's bound of 15 minutes (or the setting's), then the user fails
// with the messages counted failed; the console says the bound once.
class UnreachableBoundTest : public MailUploadTest {
 protected:
  void ExpectFailureWithin(uint64_t bound_minutes, size_t expected_waits) {
    PrepareRun(Mailbox(2, 2));
    ASSERT_TRUE(SetOtherSetting(kApiBaseUrlValueName, "http://127.0.0.1:" + std::to_string(ClosedPort())));
    EXPECT_EQ(ErrorCodeText(MigrateEmailStep(10)), ErrorCodeText(HR_WINHTTP_NO_CONFIGURATION));
    ASSERT_EQ(timing_.waits.size(), expected_waits);
    uint64_t waited = 0;
    for (uint32_t wait : timing_.waits) waited += wait;
    EXPECT_LE(waited, bound_minutes * 60 * 1000);
    EXPECT_EQ(ShownLine("Info: The service cannot be reached; each user waits for it at most " +
                        std::to_string(bound_minutes) + " minutes in all, then fails."),
              1);
    // Each try said it, the last one too: no line repeats it at the bound.
    EXPECT_EQ(ShownLine("Failure: The service could not be reached for id u1@tessaly.test (Error: 80072efd)."),
              static_cast<int>(expected_waits) + 1);
    EXPECT_EQ(UserDb("SELECT COUNT(*) FROM Messages WHERE MigrationStatus = 3"), 4);
  }
};

// Without a bound the ten tries would wait 9 times, over 17 minutes.
TEST_F(UnreachableBoundTest, DefaultBoundIsFifteenMinutes) { ExpectFailureWithin(15, 8); }

TEST_F(UnreachableBoundTest, BoundIsTheSetting) {
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Create(RegistryRoot::kCurrentUser, kOtherSettingsRegistryKey, &key), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDword(kUnreachableWaitMinutesSetting.value_name, 1), ERROR_SUCCESS);
  ExpectFailureWithin(1, 4);
}

}  // namespace
