// The destination validators against the fake cloud: the logins they make,
// the account lookups and their retries, the sample of users, the outcome
// texts, the calendar, contacts and e-mail checks and the fatal rule.
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "diagnostics/diagnostics_fixture.h"
#include "fakes/cloud/fake_cloud_contacts_feed.h"
#include "migration/engine/common_utils.h"
#include "migration/diagnostics/vcalvane_oauth_validator.h"
#include "migration/diagnostics/vcalvane_user_configuration_validator.h"
#include "secrets/pkcs12_files.h"

namespace {

// Each test here builds parameters, prepares accounts or scripted answers in the fake cloud,
// creates a validator and passes both to Run. Run connects a service account and a user list,
// attaches the two connectors to the validator and calls Validate. The outcome is then read from
// the returned code, from the validator's error description and from the requests the fake cloud
// recorded. That request log grows from run to run, so a test that counts requests again after an
// earlier run clears it first.
constexpr char kResource[] = "room1@resource.calendar.tessaly.example";

// The "sub" claim of the JWT a token request carried.
std::string SubjectOfTokenRequest(const fake_cloud::Request& request) {
  // The 10 skipped below is the length of "assertion=". The value runs to the next '&', or to the
  // end of the body when it is the last field. The claims are the middle one of the token's three
  // dot-separated parts.
  const size_t at = request.body.find("assertion=");
  if (at == std::string::npos) return std::string();
  std::string jwt = request.body.substr(at + 10);
  jwt = jwt.substr(0, jwt.find('&'));
  const size_t first = jwt.find('.');
  const size_t second = jwt.find('.', first + 1);
  std::string payload = jwt.substr(first + 1, second - first - 1);
  // A JWT is written in base64url without padding, while EVP_DecodeBlock wants the standard
  // alphabet and a length that is a multiple of four. So the two differing characters are mapped
  // back and '=' is appended: a payload of 6 characters gets two.
  for (char& c : payload) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (payload.size() % 4 != 0) payload += '=';
  // Four characters decode to three bytes, so a buffer of the payload's length is large enough.
  std::string json(payload.size(), '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(json.data()),
                                     reinterpret_cast<const unsigned char*>(payload.data()),
                                     static_cast<int>(payload.size()));
  // EVP_DecodeBlock returns a negative number for malformed input. On success its count includes
  // the zero bytes that stand for padding, so the text may end in up to two NULs; they lie behind
  // the JSON and do not disturb the search for the claim.
  if (length < 0) return std::string();
  json.resize(static_cast<size_t>(length));
  const size_t sub = json.find("\"sub\"");
  // The value starts at the first quote after the colon that follows "sub". When the claim is
  // absent, npos is handed on and the function returns an empty string, so a token without a
  // subject shows up in TokenSubjects as an empty entry.
  const size_t open = sub == std::string::npos ? sub : json.find('"', json.find(':', sub));
  if (open == std::string::npos) return std::string();
  return json.substr(open + 1, json.find('"', open + 1) - open - 1);
}

// Keeps the configuration and the connectors as members because they are handed on as raw
// pointers. They therefore outlive Run, and a test can call Validate again on the same validator
// afterwards.
class ValidatorsTest : public DiagnosticsTest {
 protected:
  // The connectors of the run, connected; the validator attached to them.
  HRESULT Run(ServerMigrationParams* params, IValidator* validator, bool error_logging) {
    // Held in a member, not a local, since the user list connector is created from its raw
    // pointer.
    config_ = Configured(params);
    if (!config_) return E_FAIL;
    ServiceAccountCredentials credentials;
    credentials.json_key_path = params->service_account_json_path;
    credentials.service_account_email = params->service_account_email;
    credentials.key_path = params->service_account_key_path;
    credentials.key_password = params->service_account_key_password;
    // A test may call Run several times. Emptying both pointers first means the null check below
    // judges what this call created, not a connector left from the run before.
    service_account_.Release();
    user_list_.Release();
    EXPECT_EQ(VCalvaneOAuthConnector::CreateInstance(credentials, service_account_.Receive()), S_OK);
    EXPECT_EQ(TestSourceUserFileConnector::CreateInstance(config_.get(), user_list_.Receive()), S_OK);
    // EXPECT_EQ records a failure but does not leave the function, so a connector that was not
    // created has to be caught here before it is dereferenced.
    if (!service_account_ || !user_list_) return E_FAIL;
    EXPECT_EQ(service_account_->Connect(), S_OK);
    EXPECT_EQ(user_list_->Connect(), S_OK);
    // Both connectors are connected by now, and both must be attached before Validate, which takes
    // only the logging switch and has no other way to receive them from this call.
    validator->AttachConnector(service_account_.get());
    validator->AttachConnector(user_list_.get());
    return validator->Validate(error_logging);
  }

  RefPtr<VCalvaneOAuthValidator> OAuthValidator(int32_t data_types, const char16_t* administrator) {
    RefPtr<VCalvaneOAuthValidator> validator;
    // The bit mask becomes three separate switches in the order e-mail, calendar, contacts. With
    // kDataTypeEmail alone the arguments are true, false, false.
    EXPECT_EQ(VCalvaneOAuthValidator::CreateInstance((data_types & kDataTypeEmail) != 0,
                                                     (data_types & kDataTypeCalendar) != 0,
                                                     (data_types & kDataTypeContacts) != 0, administrator,
                                                     Domain().c_str(), false, validator.Receive()),
              S_OK);
    return validator;
  }
  RefPtr<VCalvaneUserConfigurationValidator> UserValidator(const char16_t* administrator) {
    RefPtr<VCalvaneUserConfigurationValidator> validator;
    EXPECT_EQ(VCalvaneUserConfigurationValidator::CreateInstance(administrator, Domain().c_str(), validator.Receive()),
              S_OK);
    return validator;
  }
  static std::u16string Admin() { return Utf8ToUtf16(kAdministrator); }
  static std::u16string Domain() { return Utf8ToUtf16(kEngineDomain); }

  // Comparing the result with a list checks who logged in, how often and in which order, because
  // there is one entry for each token request.
  std::vector<std::string> TokenSubjects() const {
    std::vector<std::string> subjects;
    for (const fake_cloud::Request& request : RequestsUnder("/token")) subjects.push_back(SubjectOfTokenRequest(request));
    return subjects;
  }
  std::string DirectoryPath(const std::string& address) const {
    std::string encoded = address;
    encoded.replace(encoded.find('@'), 1, "%40");
    return "/admin/directory/v1/users/" + encoded;
  }

  RefPtr<ServerMigrationConfig> config_;
  RefPtr<VCalvaneOAuthConnector> service_account_;
  RefPtr<TestSourceUserFileConnector> user_list_;
};

TEST_F(ValidatorsTest, BothKeyFormsLogInAsTheAdministratorAndThenAsTheUser) {
  const std::string p12 = folder_.File("account.p12");
  ASSERT_TRUE(WritePkcs12File(p12, AccountKey(), "key secret", Pkcs12Cipher::kAes));
  for (const bool key_file : {false, true}) {
    SCOPED_TRACE(key_file ? "key file" : "JSON");
    cloud_.ClearRequests();
    RefPtr<ServerMigrationParams> params = DiagnosticsParams(KnownUsers(1));
    if (key_file) {
      // With the JSON path empty, the e-mail address, the key file and its password are the
      // credentials that Run passes on.
      params->service_account_json_path.clear();
      params->service_account_email = Utf8ToUtf16(kServiceAccount);
      params->service_account_key_path = Utf8ToUtf16(p12);
      params->service_account_key_password = u"key secret";
    }
    RefPtr<VCalvaneOAuthValidator> validator = OAuthValidator(kDataTypeEmail, Admin().c_str());
    EXPECT_EQ(Run(params.get(), validator.get(), false), S_OK);
    EXPECT_EQ(TextOf(validator->GetErrorDescription()), "Success");
    // Exactly two logins are expected, the administrator's first and the user's second. A repeated
    // login, or one in the other order, would fail the comparison.
    EXPECT_EQ(TokenSubjects(), (std::vector<std::string>{kAdministrator, Address(1)}));
  }
}

// The unknown u9 stands before the known u2, so the validators must report a failure although
// another user of the list is fine. Their lines differ in spacing: one blank after the address
// from the first validator, two from the second.
TEST_F(ValidatorsTest, AMissingUserGetsALineFromBothValidators) {
  AddDestinationUser(Address(2));
  RefPtr<ServerMigrationParams> params = DiagnosticsParams(u"u9,u2");
  const std::string missing = "u9@tessaly.test";
  RefPtr<VCalvaneOAuthValidator> oauth = OAuthValidator(kDataTypeEmail, Admin().c_str());
  EXPECT_EQ(Run(params.get(), oauth.get(), false), MakeHresult(0x80041007));
  EXPECT_EQ(TextOf(oauth->GetErrorDescription()), missing + " " + MessageOf(MakeHresult(0x80041007)) + "\r\n");
  EXPECT_EQ(MessageOf(MakeHresult(0x80041007)), "The destination account does not exist or was deleted.");

  RefPtr<VCalvaneUserConfigurationValidator> users = UserValidator(Admin().c_str());
  EXPECT_EQ(Run(params.get(), users.get(), false), MakeHresult(0x80041007));
  EXPECT_EQ(TextOf(users->GetErrorDescription()), missing + "  " + MessageOf(MakeHresult(0x80041007)) + "\r\n");
}

// A user list may name a destination user without a domain; the migration
// writes to that user at the run's domain, so that is the account checked.
TEST_F(ValidatorsTest, ABareUserNameIsCheckedAtTheRunsDomain) {
  AddDestinationUser(Address(1));
  AddDestinationUser(Address(2));
  // One entry is a bare name and the other a full address, so both forms are tried in the same
  // list.
  RefPtr<ServerMigrationParams> params = DiagnosticsParams(u"u1," + Utf8ToUtf16(Address(2)));
  RefPtr<VCalvaneOAuthValidator> oauth = OAuthValidator(kDataTypeEmail, Admin().c_str());
  EXPECT_EQ(Run(params.get(), oauth.get(), false), S_OK);
  EXPECT_EQ(TextOf(oauth->GetErrorDescription()), "Success");
  // There is no login as the second user: once u1 has passed, this validator asks for no further
  // user's token.
  EXPECT_EQ(TokenSubjects(), (std::vector<std::string>{kAdministrator, Address(1)}));
  EXPECT_EQ(RequestsUnder(DirectoryPath(Address(1))).size(), 1u);

  // The run above already looked up u1. Without clearing, the count for that path below would be 2
  // instead of 1.
  cloud_.ClearRequests();
  RefPtr<VCalvaneUserConfigurationValidator> users = UserValidator(Admin().c_str());
  EXPECT_EQ(Run(params.get(), users.get(), true), S_OK);
  EXPECT_EQ(TextOf(users->GetErrorDescription()), "Success");
  // Two lookups in total and one at each expected address leave no room for a lookup of the bare
  // name in another form.
  EXPECT_EQ(DirectoryLookups(), 2u);
  EXPECT_EQ(RequestsUnder(DirectoryPath(Address(1))).size(), 1u);
  EXPECT_EQ(RequestsUnder(DirectoryPath(Address(2))).size(), 1u);
}

// All twelve users exist, so no failure can influence the count. With logging off the lookups stop
// at 10, with logging on they reach 12.
TEST_F(ValidatorsTest, ErrorLoggingChecksEveryUserInsteadOfTheFirstTen) {
  RefPtr<ServerMigrationParams> params = DiagnosticsParams(KnownUsers(12));
  for (const auto& [logging, lookups] : {std::pair{false, 10u}, std::pair{true, 12u}}) {
    cloud_.ClearRequests();
    RefPtr<VCalvaneUserConfigurationValidator> users = UserValidator(Admin().c_str());
    EXPECT_EQ(Run(params.get(), users.get(), logging), S_OK);
    EXPECT_EQ(DirectoryLookups(), lookups) << logging;
  }
}

TEST_F(ValidatorsTest, UsersFailingWithOneCodeGetOneTextAndDifferentCodesGetALineEach) {
  // Three unknown users.
  RefPtr<ServerMigrationParams> params = DiagnosticsParams(u"x1,x2,x3");
  RefPtr<VCalvaneUserConfigurationValidator> users = UserValidator(Admin().c_str());
  // All three fail with the same code, so the description is a single general text with one
  // reason, and x1, x2 and x3 are not named.
  EXPECT_EQ(Run(params.get(), users.get(), true), MakeHresult(0x80041007));
  EXPECT_EQ(TextOf(users->GetErrorDescription()),
            Utf16ToUtf8(kAllUsersFailingText) + "\r\nError reported: " + MessageOf(MakeHresult(0x80041007)));

  // One unknown user, one the directory refuses as a bad request.
  cloud_.Script("GET", DirectoryPath("x2@tessaly.test"), fake_cloud::Response::Status(400, "{\"error\":{}}"));
  // The scripted 400 applies only to the path of x2; x1 is still simply unknown. That yields two
  // different codes in one run.
  params = DiagnosticsParams(u"x1,x2");
  users = UserValidator(Admin().c_str());
  // The returned code is that of x2, although x1 fails first in the list. The description still
  // carries both reasons, in list order.
  EXPECT_EQ(Run(params.get(), users.get(), true), MakeHresult(0x80041197));
  EXPECT_EQ(TextOf(users->GetErrorDescription()),
            "x1@tessaly.test  " + MessageOf(MakeHresult(0x80041007)) + "\r\nx2@tessaly.test  " +
                MessageOf(MakeHresult(0x80041197)) + "\r\n");
}

TEST_F(ValidatorsTest, AResourceCalendarWithoutAdministratorIsRefused) {
  RefPtr<ServerMigrationParams> params = DiagnosticsParams(Utf8ToUtf16(kResource));
  // The administrator is removed from the parameters as well as from the validators, which are
  // created with an empty name below.
  params->destination_admin.clear();
  RefPtr<VCalvaneOAuthValidator> oauth = OAuthValidator(kDataTypeCalendar, u"");
  EXPECT_EQ(Run(params.get(), oauth.get(), false), MakeHresult(0x80042081));
  EXPECT_EQ(TextOf(oauth->GetErrorDescription()), MessageOf(MakeHresult(0x80042081)));
  RefPtr<VCalvaneUserConfigurationValidator> users = UserValidator(u"");
  EXPECT_EQ(Run(params.get(), users.get(), false), MakeHresult(0x80042081));
  // The log is not cleared between the two runs, so these zero counts cover both validators: the
  // refusal comes before any login or lookup.
  EXPECT_EQ(DirectoryLookups(), 0u);
  EXPECT_TRUE(RequestsUnder("/token").empty());
}

// A calendar the migration cannot write is a failure, also for a resource.
TEST_F(ValidatorsTest, AResourceCalendarWithoutAccessFails) {
  // Only another account may write to this calendar. The administrator the run acts as is not on
  // its list, which is what makes the check fail.
  calendar_->AddResourceCalendar(kResource, {"someone@tessaly.test"});
  RefPtr<ServerMigrationParams> params = DiagnosticsParams(Utf8ToUtf16(kResource), kDataTypeCalendar);
  RefPtr<VCalvaneOAuthValidator> oauth = OAuthValidator(kDataTypeCalendar, Admin().c_str());
  EXPECT_EQ(Run(params.get(), oauth.get(), false), MakeHresult(0x8004119E));
  EXPECT_EQ(TextOf(oauth->GetErrorDescription()),
            "Calendar migration: " + MessageOf(MakeHresult(0x8004119E)) + "\r\n");
  // The second validator also reports the missing calendar access, with the same code, and not
  // just the state of accounts.
  RefPtr<VCalvaneUserConfigurationValidator> users = UserValidator(Admin().c_str());
  EXPECT_EQ(Run(params.get(), users.get(), false), MakeHresult(0x8004119E));

  // A resource the administrator may write passes.
  const char16_t* writable = u"room2@resource.calendar.tessaly.example";
  calendar_->AddResourceCalendar(Utf16ToUtf8(writable), {kAdministrator});
  params = DiagnosticsParams(writable, kDataTypeCalendar);
  oauth = OAuthValidator(kDataTypeCalendar, Admin().c_str());
  EXPECT_EQ(Run(params.get(), oauth.get(), false), S_OK);
  // A run in which everything passes is described by the single word, without the "Calendar
  // migration: " prefix that the failing run above shows.
  EXPECT_EQ(TextOf(oauth->GetErrorDescription()), "Success");
}

TEST_F(ValidatorsTest, TheAccountLookupAsksAgainAfterTwoAndFourSeconds) {
  RefPtr<ServerMigrationParams> params = DiagnosticsParams(KnownUsers(1));
  // The first two lookups are answered with 503 and the third normally. So the run waits 2000 ms,
  // asks, waits 4000 ms, asks again and succeeds: two waits, three lookups.
  cloud_.Script("GET", DirectoryPath(Address(1)), fake_cloud::Response::Status(503, "{}"), 2);
  RefPtr<VCalvaneUserConfigurationValidator> users = UserValidator(Admin().c_str());
  EXPECT_EQ(Run(params.get(), users.get(), false), S_OK);
  EXPECT_EQ(Waits(), (std::vector<uint32_t>{2000, 4000}));
  EXPECT_EQ(DirectoryLookups(), 3u);
  EXPECT_EQ(TextOf(users->GetErrorDescription()), "Success");

  // A third "unavailable" is taken as it is: no fourth lookup.
  cloud_.ClearRequests();
  cloud_.Script("GET", DirectoryPath(Address(1)),
                fake_cloud::Response::Status(503, "{\"error\":{\"message\":\"Backend Error\"}}"), 3);
  users = UserValidator(Admin().c_str());
  // Now the third answer is a 503 too, and its code becomes the result of the run.
  EXPECT_EQ(Run(params.get(), users.get(), false), MakeHresult(0x8004119C));
  EXPECT_EQ(DirectoryLookups(), 3u);
}

TEST_F(ValidatorsTest, CancelEndsTheWaitOfTheAccountLookupEarly) {
  ValidationState::SetWaitHookForTesting(nullptr);  // a real wait
  RefPtr<ServerMigrationParams> params = DiagnosticsParams(KnownUsers(1));
  cloud_.Script("GET", DirectoryPath(Address(1)), fake_cloud::Response::Status(503, "{}"), 3);
  RefPtr<VCalvaneUserConfigurationValidator> users = UserValidator(Admin().c_str());
  // The cancel comes once the first lookup has reached the service, however
  // slowly the run got there: the run is then in (or about to start) its
  // two-second wait, which the cancel must end well before its time.
  std::atomic<std::chrono::steady_clock::time_point::rep> cancelled_at{0};
  std::thread canceller([this, &users, &cancelled_at] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The sixty-second limit lets this thread finish even if no lookup ever arrives; otherwise the
    // join below would hang the test.
    while (DirectoryLookups() == 0 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The time is taken before Cancel is called, so the measured span includes the call itself. It
    // is stored as a plain tick count in an atomic because the main thread reads it.
    cancelled_at = std::chrono::steady_clock::now().time_since_epoch().count();
    users->Cancel();
  });
  const HRESULT hr = Run(params.get(), users.get(), false);
  const auto ended = std::chrono::steady_clock::now();
  // The thread uses locals of this test by reference, and destroying a std::thread that is still
  // joinable ends the program. So the join comes before any check, and the end time is taken
  // before the join so as not to include it.
  canceller.join();
  EXPECT_EQ(hr, E_ABORT);
  EXPECT_EQ(TextOf(users->GetErrorDescription()), MessageOf(E_ABORT));
  const std::chrono::steady_clock::time_point cancelled{std::chrono::steady_clock::duration(cancelled_at.load())};
  // The limit must stay below the two-second wait. If the cancel came 5 ms after the lookup and
  // did not end the wait, about 1995 ms would still pass and the check would fail.
  EXPECT_LT(ended - cancelled, std::chrono::milliseconds(1800));
  // A second lookup would mean that the cancelled wait was followed by a retry.
  EXPECT_EQ(DirectoryLookups(), 1u);
}

TEST_F(ValidatorsTest, TheEmailCheckSendsTheTestTextAndTakesTheRefusalAsSuccess) {
  RefPtr<ServerMigrationParams> params = DiagnosticsParams(KnownUsers(1));
  RefPtr<VCalvaneOAuthValidator> oauth = OAuthValidator(kDataTypeEmail, Admin().c_str());
  EXPECT_EQ(Run(params.get(), oauth.get(), false), S_OK);
  EXPECT_EQ(TextOf(oauth->GetErrorDescription()), "Success");
  // 58 bytes with the terminator, which the client does not send.
  EXPECT_EQ(sizeof(kValidationMessageText), 58u);
  const std::vector<fake_cloud::Request> imports = RequestsUnder("/upload/letro/v1/users/");
  ASSERT_EQ(imports.size(), 1u);
  const std::string sent = std::string("Content-Type: message/rfc822 \r\n\r\n") + kValidationMessageText + "\r\n";
  // The text is searched for within the body, not compared with all of it, so whatever surrounds
  // it in the upload does not matter.
  EXPECT_NE(imports[0].body.find(sent), std::string::npos) << imports[0].body;
  // The refused message must leave nothing in the user's mailbox.
  EXPECT_TRUE(cloud_.Messages(Address(1)).empty());
  EXPECT_EQ(trace_.LinesWith("Email migration: Success").size(), 1u);
}

TEST_F(ValidatorsTest, AFailingEmailCheckLeavesOnlyItsLine) {
  RefPtr<ServerMigrationParams> params = DiagnosticsParams(KnownUsers(1));
  const std::string import = "/upload/letro/v1/users/u1%40tessaly.test/messages/import";
  // Not every refusal counts as success: this 403 is a failure. The script covers twenty requests,
  // so repeated attempts would meet the same answer.
  cloud_.Script("POST", import, fake_cloud::Response::Status(403, "{\"error\":{\"message\":\"Denied\"}}"), 20);
  RefPtr<VCalvaneOAuthValidator> oauth = OAuthValidator(kDataTypeEmail, Admin().c_str());
  const HRESULT hr = Run(params.get(), oauth.get(), false);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(TextOf(oauth->GetErrorDescription()), "Email migration: " + MessageOf(hr) + "\r\n");
}

TEST_F(ValidatorsTest, EveryCheckOfTheSelectedTypesWritesItsLine) {
  RefPtr<ServerMigrationParams> params = DiagnosticsParams(KnownUsers(1));
  const int32_t all = kDataTypeEmail | kDataTypeCalendar | kDataTypeContacts;
  // The people probe refused as denied: a failure among successes.
  cloud_.Script("GET", "/v1/people/1", fake_cloud::Response::Status(401, "{}"), 5);
  RefPtr<VCalvaneOAuthValidator> oauth = OAuthValidator(all, Admin().c_str());
  const HRESULT hr = Run(params.get(), oauth.get(), false);
  EXPECT_TRUE(FAILED(hr));
  // The lines come as calendar, contacts, e-mail, whatever the order in the mask. Once one check
  // fails, the successful ones are listed too, and the returned code stays that of the contacts
  // failure although the e-mail check after it succeeds.
  EXPECT_EQ(TextOf(oauth->GetErrorDescription()), "Calendar migration: Success\r\nContacts migration: " +
                                                     MessageOf(hr) + "\r\nEmail migration: Success\r\n");
}

// With the older contacts feed switched on, the contacts check reads a
// fixed test entry, whose absence proves the feed was reached.
TEST_F(ValidatorsTest, TheOlderContactsFeedIsCheckedThroughItsTestEntry) {
  fake_cloud::ContactsFeedService feed(&cloud_);
  RefPtr<ServerMigrationParams> params = DiagnosticsParams(KnownUsers(1), kDataTypeContacts);
  feed.AddUser(Address(1));
  // Two settings are needed: the feed's base address, pointed at the fake cloud, and the registry
  // switch below, which makes the check use the feed.
  SetOtherString(kContactsFeedBaseUrlValueName, cloud_.BaseUrl());
  RegistryKey switches;
  ASSERT_EQ(ERROR_SUCCESS, RegistryKey::Create(RegistryRoot::kCurrentUser, kContactsSyncRegistryKey, &switches));
  ASSERT_EQ(ERROR_SUCCESS, switches.SetDword(u"UseLegacyContactsAPI", 1));
  RefPtr<VCalvaneOAuthValidator> oauth = OAuthValidator(kDataTypeContacts, Admin().c_str());
  EXPECT_EQ(Run(params.get(), oauth.get(), false), S_OK);
  EXPECT_EQ(TextOf(oauth->GetErrorDescription()), "Success");
  const std::vector<fake_cloud::Request> reads = RequestsUnder("/feeds/contacts/");
  // An assertion that ends the test, since the lines below index the first element.
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].path, "/feeds/contacts/u1%40tessaly.test/property-vorlix_calvane_sync/base12345");
  // The feed replaces the people service for this check; it is not asked in addition.
  EXPECT_TRUE(RequestsUnder("/v1/people/").empty());

  // A refusal as forbidden is fatal.
  cloud_.Script("GET", reads[0].path, fake_cloud::Response::Status(403, "forbidden"), 5);
  oauth = OAuthValidator(kDataTypeContacts, Admin().c_str());
  const HRESULT hr = Run(params.get(), oauth.get(), false);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(TextOf(oauth->GetErrorDescription()), "Contacts migration: " + MessageOf(hr) + "\r\n");
}

TEST_F(ValidatorsTest, TheUserConfigurationValidatorReportsOnlyItsOwnRun) {
  // u1 exists and u2 does not, so the first run fails on u2 alone.
  RefPtr<ServerMigrationParams> params = DiagnosticsParams(KnownUsers(1) + u",u2");
  RefPtr<VCalvaneUserConfigurationValidator> users = UserValidator(Admin().c_str());
  EXPECT_EQ(Run(params.get(), users.get(), false), MakeHresult(0x80041007));
  // The missing user appears: the next run finds no failure.
  AddDestinationUser(Address(2));
  // Validate is called directly on the same validator, whose connectors are still attached. The
  // first pass shows that the earlier failure is forgotten, the second that a successful run
  // leaves nothing behind either.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(users->Validate(false), S_OK);
    EXPECT_EQ(TextOf(users->GetErrorDescription()), "Success");
  }
}

}  // namespace
