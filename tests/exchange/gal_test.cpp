// The global address list: a user's mailbox by SMTP address or account,
// users it cannot tell, and its dump into the trace once per process.
#include <chrono>
#include <future>
#include <thread>

#include "exchange/exchange_fixture.h"
#include "mapi/lab/lab_organization.h"
#include "mapi/profile/profile_interfaces.h"
#include "mivex/mivex.h"
#include "utilities/core/co_task_mem_string.h"

namespace exchange_test {
namespace {

constexpr char kNotInGal[] = "Failure: Please check if the given Microsoft® Exchange user=";

TEST_F(ExchangeTest, MailboxDnBySmtpAddressOrAccountWithoutCase) {
  WriteOrganization();
  RefPtr<IMAPISession> session = AdminSession();
  ASSERT_TRUE(session);
  const struct {
    const char16_t* user;
    const char* account;
  } cases[] = {
      {u"jdoe@corp.example", "jdoe"},
      {u"JDOE", "jdoe"},
      {u"ASmith@Corp.Example", "asmith"},
      {u"shared1", "shared1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.user));
    const size_t traced = TraceCount("Mailbox DN:" + LegacyDn(c.account) + ":");
    CoTaskMemStringW dn;
    ASSERT_EQ(S_OK, Mivex::GetMailboxDN(c.user, session.get(), &dn));
    EXPECT_EQ(LegacyDn(c.account), Utf16ToUtf8(dn.get()));
    EXPECT_EQ(traced + 1, TraceCount("Mailbox DN:" + LegacyDn(c.account) + ":"));
  }
  // An account is not matched by its address's local part, nor an address
  // by the account.
  CoTaskMemStringW dn;
  EXPECT_EQ(MIVEX_E_GAL_USER_NOT_FOUND, Mivex::GetMailboxDN(u"jdoe@other.example", session.get(), &dn));
  EXPECT_TRUE(dn.IsNull());
  // Five lookups and the dump that the failed one started each read the
  // address book's hierarchy.
  EXPECT_EQ(6u, TraceCount("AB Display Type DT_GLOBAL"));
  EXPECT_EQ(1u, TraceCount("Found Total 6 GAL entries"));
}

TEST_F(ExchangeTest, UsersTheGalCannotTellAreReportedAndTheGalDumpedOnce) {
  WriteOrganization();
  RefPtr<IMAPISession> session = AdminSession();
  ASSERT_TRUE(session);
  CoTaskMemStringW dn;
  EXPECT_EQ(MIVEX_E_GAL_USER_NOT_UNIQUE, Mivex::GetMailboxDN(u"shared@corp.example", session.get(), &dn));
  EXPECT_TRUE(output_.Shows(std::string(kNotInGal) +
                            "shared@corp.example is a valid primary user in GAL, not an alias, and not hidden."));
  // A name no entry answers to is not found, which is another failure than
  // a name two entries answer to; both are reported alike.
  EXPECT_EQ(MIVEX_E_GAL_USER_NOT_FOUND, Mivex::GetMailboxDN(u"nobody", session.get(), &dn));
  EXPECT_EQ(2, MessageCount(kNotInGal));
  // The dump lists every entry with its three texts, once.
  EXPECT_EQ(1u, TraceCount("Found Total 6 GAL entries"));
  EXPECT_EQ(1u, TraceCount("GAL Entry:1 => Account:admin: Email:admin@corp.example: DN:" + LegacyDn("admin") + ":"));
  EXPECT_EQ(1u, TraceCount("GAL Entry:6 => Account:shared2: Email:shared@corp.example: DN:" + LegacyDn("shared2")));
}

TEST_F(ExchangeTest, ManyThreadsFailingAtOnceDumpTheGalOnce) {
  WriteOrganization();
  RefPtr<IMAPISession> session = AdminSession();
  ASSERT_TRUE(session);
  constexpr int kThreads = 8;
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  std::vector<std::future<HRESULT>> results;
  for (int i = 0; i < kThreads; ++i) {
    results.push_back(std::async(std::launch::async, [&session, start] {
      start.wait();
      CoTaskMemStringW dn;
      return Mivex::GetMailboxDN(u"shared@corp.example", session.get(), &dn);
    }));
  }
  go.set_value();
  for (std::future<HRESULT>& result : results) {
    // The watchdog: a lookup that hangs fails the test instead.
    ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(60)));
    EXPECT_EQ(MIVEX_E_GAL_USER_NOT_UNIQUE, result.get());
  }
  EXPECT_EQ(kThreads, MessageCount(kNotInGal));
  EXPECT_EQ(1u, TraceCount("Found Total"));
}

TEST_F(ExchangeTest, GalArgumentsAreChecked) {
  WriteOrganization();
  RefPtr<IMAPISession> session = AdminSession();
  ASSERT_TRUE(session);
  CoTaskMemStringW dn;
  RefPtr<IMAPITable> table;
  EXPECT_EQ(E_INVALIDARG, Mivex::GetMailboxDN(u"", session.get(), &dn));
  EXPECT_EQ(E_INVALIDARG, Mivex::GetMailboxDN(nullptr, session.get(), &dn));
  EXPECT_EQ(E_INVALIDARG, Mivex::GetMailboxDN(u"jdoe", nullptr, &dn));
  EXPECT_EQ(E_INVALIDARG, Mivex::GetMailboxDN(u"jdoe", session.get(), nullptr));
  EXPECT_EQ(E_INVALIDARG, Mivex::TryCreateABContentsTable(nullptr, table.Receive()));
  EXPECT_EQ(E_INVALIDARG, Mivex::TryCreateABContentsTable(session.get(), nullptr));
  EXPECT_EQ(E_INVALIDARG, Mivex::PrintGAL(nullptr));
  EXPECT_EQ(0, MessageCount(kNotInGal));
}

}  // namespace
}  // namespace exchange_test
