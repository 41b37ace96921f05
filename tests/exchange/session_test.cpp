// The administrator session: temporary and named profiles, the server's
// distinguished name, the reports of a failed profile, and the checks of the
// arguments before any call into the store library.
#include <regex>

#include "exchange/exchange_fixture.h"
#include "mapi/lab/lab_organization.h"
#include "mapi/profile/profile_interfaces.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mivex/mivex.h"
#include "utilities/core/co_task_mem_string.h"

namespace exchange_test {
namespace {

// Makes administrator sessions through Mivex, with a temporary or a named profile, and checks what
// each run leaves behind. The tests write an organisation first, since profiles and logons refer
// to its servers and users, and then compare the list from Profiles() around the call. Trace
// counts tell how many profiles and sessions were really made. The last test goes the other way:
// it unbinds the store library so that refusals by the argument checks can be told from calls that
// got through.
std::string ServerDn() {
  CoTaskMemStringW dn;
  EXPECT_EQ(S_OK, Mivex::GetServerDN(&dn));
  return Utf16ToUtf8(dn.get());
}

TEST_F(ExchangeTest, TemporaryProfileLogsOnAndLeavesNoProfileBehind) {
  WriteOrganization();
  // Compared again after the logon: the temporary profile has to be gone by the time the session
  // is returned, not only when it ends.
  const std::vector<std::string> before = Profiles();
  RefPtr<IMsgStore> store;
  RefPtr<IMAPISession> session = AdminSession(&store);
  ASSERT_TRUE(session && store);
  EXPECT_EQ(before, Profiles());
  // GetServerDN is given neither server nor session, so it is asked after the administrator
  // session has been made.
  EXPECT_EQ("/cn=Configuration/cn=Servers/cn=EX01/cn=Microsoft Private MDB", ServerDn());
  EXPECT_EQ(1u, TraceCount("Configuring Message Service"));
  EXPECT_EQ(1u, TraceCount("Creating admin session"));
  // The deleted profile's session still works.
  RefPtr<IMsgStore> again;
  EXPECT_EQ(S_OK, Mivex::OpenPrimaryStore(session.get(), again.Receive()));
  EXPECT_EQ(S_OK, session->Logoff(0, 0, 0));
}

// Killed runs leave their temporary profiles behind: the next run made for
// a server and administrator deletes them, and leaves other profiles alone.
TEST_F(ExchangeTest, LeftoverTemporaryProfilesGoAtTheNextRun) {
  WriteOrganization();
  ASSERT_EQ(S_OK, Mivex::CreateExchangeProfile(u"Corp Admin", u"EX01", u"admin"));
  // Imitates two killed runs: the profiles are made under temporary names, but nobody logs on with
  // them or deletes them.
  for (int i = 0; i < 2; ++i) {
    CoTaskMemStringW left;
    ASSERT_EQ(S_OK, Mivex::CreateTemporaryAdminProfileName(&left));
    ASSERT_EQ(S_OK, Mivex::CreateExchangeProfile(left.get(), u"EX01", u"admin"));
  }
  // "Corp Admin" and the two leftovers.
  ASSERT_EQ(3u, Profiles().size());
  RefPtr<IMsgStore> store;
  RefPtr<IMAPISession> session = AdminSession(&store);
  ASSERT_TRUE(session && store);
  EXPECT_EQ(std::vector<std::string>{"Corp Admin"}, Profiles());
  // One trace for each leftover deleted, and none for "Corp Admin".
  EXPECT_EQ(2u, TraceCount("a killed run left behind."));
  // Starts at -1 so that the 0 below proves the call wrote the count; the session above had
  // already deleted both profiles.
  int deleted = -1;
  EXPECT_EQ(S_OK, Mivex::DeleteLeftoverAdminProfiles(&deleted));
  EXPECT_EQ(0, deleted);
  EXPECT_EQ(S_OK, session->Logoff(0, 0, 0));
}

TEST_F(ExchangeTest, TemporaryProfileNamesAreNewEachTime) {
  CoTaskMemStringW first, second;
  ASSERT_EQ(S_OK, Mivex::CreateTemporaryAdminProfileName(&first));
  ASSERT_EQ(S_OK, Mivex::CreateTemporaryAdminProfileName(&second));
  // regex_match has to match the whole name, so text before or after the braces would fail. The
  // hexadecimal digits must be upper case.
  const std::regex shape("Migration Admin Access \\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
  EXPECT_TRUE(std::regex_match(Utf16ToUtf8(first.get()), shape)) << Utf16ToUtf8(first.get());
  EXPECT_NE(Utf16ToUtf8(first.get()), Utf16ToUtf8(second.get()));
}

TEST_F(ExchangeTest, NamedProfileIsUsedAndKept) {
  WriteOrganization();
  ASSERT_EQ(S_OK, Mivex::CreateExchangeProfile(u"Corp Admin", u"EX01", u"admin"));
  RefPtr<IMAPISession> session;
  RefPtr<IMsgStore> store;
  // With a profile name given, server and administrator may both be null, because the profile
  // already holds them.
  ASSERT_EQ(S_OK, Mivex::ConfigureAdmin(u"Corp Admin", nullptr, nullptr, session.Receive(), store.Receive()));
  EXPECT_TRUE(store);
  EXPECT_EQ(std::vector<std::string>{"Corp Admin"}, Profiles());
  EXPECT_EQ(1u, TraceCount("Configuring Message Service")) << "only the profile made above";
  // Without the store asked for, only the session comes back.
  RefPtr<IMAPISession> bare;
  EXPECT_EQ(S_OK, Mivex::ConfigureAdmin(u"Corp Admin", nullptr, nullptr, bare.Receive(), nullptr));
  EXPECT_TRUE(bare);
  EXPECT_EQ(std::vector<std::string>{"Corp Admin"}, Profiles());
}

TEST_F(ExchangeTest, FailedAdministratorSessionsReportAndLeaveNoProfile) {
  struct Case {
    const char* name;
    const char16_t* server;
    const char16_t* admin;
    std::string extra;
    HRESULT expected;
    // Which of the two reports counted below must be shown once more: 10 or 32, or 0 for neither.
    unsigned message;
  };
  // The first two cases fail while the profile is being made. The third injects one OpenMsgStore
  // failure with the code of MAPI_E_FAILONEPROVIDER, which the call must hand on unchanged.
  const Case cases[] = {
      {"unknown server", u"NOPE", u"admin", "", MAPI_E_NETWORK_ERROR, 10},
      {"unknown administrator", u"EX01", u"nobody", "", MAPI_E_NOT_FOUND, 32},
      // The logon works, the administrator's store does not open: the
      // temporary profile still goes.
      {"store refused after the logon", u"EX01", u"admin",
       ",\n  \"failures\": [{\"operation\": \"OpenMsgStore\", \"code\": \"0x8004011D\", \"count\": 1}]",
       MAPI_E_FAILONEPROVIDER, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LabOptions options;
    options.extra = c.extra;
    WriteOrganization(options);
    const std::vector<std::string> before = Profiles();
    // Messages add up over the cases, so each case compares with the count at its own start. The
    // unknown administrator, for example, must find the connection report of the case before it
    // and add none.
    const int shown10 = MessageCount("Failure: Not able to connect to specified Server.");
    const int shown32 = MessageCount("Failure: Cannot create the Microsoft® Exchange profile");
    RefPtr<IMAPISession> session;
    RefPtr<IMsgStore> store;
    EXPECT_EQ(c.expected, Mivex::ConfigureAdmin(nullptr, c.server, c.admin, session.Receive(), store.Receive()));
    // Both results stay empty even in the case where the logon itself worked, so a caller has
    // nothing to release after a failure.
    EXPECT_FALSE(session);
    EXPECT_FALSE(store);
    EXPECT_EQ(before, Profiles());
    EXPECT_EQ(shown10 + (c.message == 10 ? 1 : 0), MessageCount("Failure: Not able to connect to specified Server."));
    // Both reports are checked in every case, so a wrong one is noticed as well as a missing one.
    EXPECT_EQ(shown32 + (c.message == 32 ? 1 : 0),
              MessageCount("Failure: Cannot create the Microsoft® Exchange profile"));
  }
}

TEST_F(ExchangeTest, ProfileDeletionPassesNotFoundOn) {
  WriteOrganization();
  // A missing profile is not treated as already deleted; callers that do not mind have to accept
  // MAPI_E_NOT_FOUND themselves.
  EXPECT_EQ(MAPI_E_NOT_FOUND, Mivex::DeleteProfile(u"No Such Profile"));
  ASSERT_EQ(S_OK, Mivex::CreateExchangeProfile(u"Gone", u"EX01", u"admin"));
  EXPECT_EQ(S_OK, Mivex::DeleteProfile(u"Gone"));
  EXPECT_TRUE(Profiles().empty());
}

TEST_F(ExchangeTest, ArgumentsAreCheckedBeforeTheLibraryIsCalled) {
  // Unbound, a call that got past its checks would answer E_UNEXPECTED.
  ASSERT_EQ(S_OK, MapiCleanup(&init_flags_));
  RefPtr<IMAPISession> session;
  RefPtr<IMsgStore> store;
  // A braced list is evaluated from left to right, so the index printed below names the call. An
  // empty profile name counts as none: ConfigureAdmin then needs both server and administrator,
  // and is refused when either is null or empty.
  const HRESULT results[] = {
      Mivex::CreateExchangeProfile(nullptr, u"EX01", u"admin"),
      Mivex::CreateExchangeProfile(u"P", nullptr, u"admin"),
      Mivex::CreateExchangeProfile(u"P", u"EX01", u""),
      Mivex::DeleteProfile(u""),
      Mivex::DeleteProfile(nullptr),
      Mivex::ConfigureAdmin(u"P", u"EX01", u"admin", nullptr, store.Receive()),
      Mivex::ConfigureAdmin(nullptr, u"EX01", u"", session.Receive(), nullptr),
      Mivex::ConfigureAdmin(u"", nullptr, u"admin", session.Receive(), nullptr),
      Mivex::CreateTemporaryAdminProfileName(nullptr),
      Mivex::GetServerName(nullptr, nullptr),
      Mivex::GetAllProfiles(nullptr),
  };
  for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(E_INVALIDARG, results[i]) << "call " << i;
  // The counter-check: with good arguments the same functions do reach the unbound library, so the
  // refusals above came from the checks.
  EXPECT_EQ(E_UNEXPECTED, Mivex::CreateExchangeProfile(u"P", u"EX01", u"admin"));
  EXPECT_EQ(E_UNEXPECTED, Mivex::ConfigureAdmin(u"P", nullptr, nullptr, session.Receive(), nullptr));
}

}  // namespace
}  // namespace exchange_test
