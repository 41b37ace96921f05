// Users' mailboxes: opened by distinguished name or through the GAL, the
// fall-back from a home logon to administrator privilege, refused users, the
// migration GUID on the IPM root folder, and OpenMsgStore's retries.
#include <mutex>

#include "exchange/exchange_fixture.h"
#include "mapi/lab/lab_organization.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi/profile/profile_interfaces.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "mivex/mivex.h"
#include "platform/guid.h"
#include "utilities/core/co_task_mem_string.h"

namespace exchange_test {
namespace {

// Opens users' mailboxes through Mivex against a written organisation and judges the outcome by
// return codes, trace counts and shown messages. The MailboxTest cases share one administrator
// session and store, made before each test, and hand both to OneTimeConfigForUser through Open;
// the GUID it returns is then compared with what RootGuid reads back from the opened store. The
// retry test stands on the base fixture instead, because each of its cases needs an organisation,
// profile and session of its own. It puts RecordSleep in place of the real sleep and compares the
// recorded waits.
constexpr char kFallback[] = "OpenUserMailbox with OPENSTORE_HOME_LOGON fails. Falling back";

// Held by both functions that touch g_sleeps, so a sleep recorded on another thread cannot race
// with the test taking the list.
std::mutex g_sleeps_lock;
std::vector<uint32_t> g_sleeps;

void RecordSleep(uint32_t milliseconds) {
  std::lock_guard<std::mutex> guard(g_sleeps_lock);
  g_sleeps.push_back(milliseconds);
}

// Swaps the record with an empty list under the lock, so taking the sleeps also clears them and
// the next case starts from none.
std::vector<uint32_t> TakeSleeps() {
  std::lock_guard<std::mutex> guard(g_sleeps_lock);
  std::vector<uint32_t> out;
  out.swap(g_sleeps);
  return out;
}

// The migration GUID on the store's IPM root folder, as text ("" when none).
std::string RootGuid(IMsgStore* store) {
  RefPtr<IMAPIFolder> root;
  EXPECT_EQ(S_OK, GetIPMRootFolder(store, root.Receive()));
  bool found = false;
  GUID guid{};
  // A missing property is expected to return S_OK with found left false, which tells "no GUID yet"
  // apart from a failed read. The checks are EXPECT because ASSERT cannot be used in a function
  // that returns a value.
  EXPECT_EQ(S_OK, GetPropertyGuid(root.get(), PR_MIGRATION_GUID, &found, &guid));
  return found ? GuidToText(guid) : std::string();
}

class MailboxTest : public ExchangeTest {
 protected:
  // The order matters: the organisation has to exist before the administrator logs on to it. A
  // fatal failure here makes GoogleTest skip the test body, so the tests use session_ and
  // admin_store_ without checking them.
  void SetUp() override {
    ExchangeTest::SetUp();
    WriteOrganization();
    session_ = AdminSession(&admin_store_);
    ASSERT_TRUE(session_ && admin_store_);
  }
  // The store is released before the session it was opened with, and both before the base fixture
  // takes down its own set-up.
  void TearDown() override {
    admin_store_.Release();
    session_.Release();
    ExchangeTest::TearDown();
  }

  // The same RefPtr may be passed again after a successful call; a later call that fails must
  // leave it empty, which the tests check.
  HRESULT Open(const char16_t* user, bool force_restart, RefPtr<IMsgStore>* store, GUID* guid) {
    return Mivex::OneTimeConfigForUser(user, session_.get(), admin_store_.get(), force_restart, store->Receive(),
                                       guid);
  }

  RefPtr<IMAPISession> session_;
  RefPtr<IMsgStore> admin_store_;
};

TEST_F(MailboxTest, DistinguishedNameEntriesOpenWithoutTheGal) {
  const std::u16string entry = u"DN:" + WideText(LegacyDn("jdoe"));
  RefPtr<IMsgStore> store;
  GUID guid{};
  ASSERT_EQ(S_OK, Open(entry.c_str(), false, &store, &guid));
  EXPECT_TRUE(store);
  // A name looked up through the GAL leaves this trace once, as the home logon test shows, so a
  // count of zero means the lookup was bypassed.
  EXPECT_EQ(0u, TraceCount("Mailbox DN:"));
  EXPECT_EQ(0u, TraceCount(kFallback));
  // "DN:" alone is a name like any other: looked up, and not found.
  EXPECT_EQ(MIVEX_E_GAL_USER_NOT_FOUND, Open(u"DN:", false, &store, &guid));
  EXPECT_FALSE(store);
  EXPECT_TRUE(output_.Shows(
      "Failure: Please check if the given Microsoft® Exchange user=DN: is a valid primary user in GAL, not an "
      "alias, and not hidden."));
}

// The trace counts add up within the test: jdoe's home logon works and leaves the fall-back count
// at 0, then asmith's is refused and raises it to 1. No failure message may appear, since the
// second attempt succeeds.
TEST_F(MailboxTest, HomeLogonFallsBackToAdministratorPrivilege) {
  RefPtr<IMsgStore> store;
  GUID guid{};
  ASSERT_EQ(S_OK, Open(u"jdoe@corp.example", false, &store, &guid));
  EXPECT_EQ(0u, TraceCount(kFallback));
  EXPECT_EQ(1u, TraceCount("Mailbox DN:" + LegacyDn("jdoe") + ":"));
  ASSERT_EQ(S_OK, Open(u"asmith", false, &store, &guid));
  EXPECT_TRUE(store);
  EXPECT_EQ(1u, TraceCount(kFallback));
  EXPECT_EQ(0, MessageCount("Failure: The specified Microsoft® Exchange admin"));
}

TEST_F(MailboxTest, RefusedMailboxReportsTheUser) {
  RefPtr<IMsgStore> store;
  GUID guid{};
  // Set to something other than zero so that the check below proves the failed call cleared the
  // GUID.
  guid.Data1 = 7;
  EXPECT_EQ(MAPI_E_FAILONEPROVIDER, Open(u"denied", false, &store, &guid));
  EXPECT_FALSE(store);
  EXPECT_EQ(0u, guid.Data1);
  // The refusal is reported after the fall-back was tried as well, not at the first failed logon.
  EXPECT_EQ(1u, TraceCount(kFallback));
  EXPECT_TRUE(output_.Shows(
      "Failure: The specified Microsoft® Exchange admin does not have sufficient permission to open the mailbox for "
      "user=denied"));
}

TEST_F(MailboxTest, MigrationGuidIsWrittenOnceAndReplacedOnForcedRestart) {
  RefPtr<IMsgStore> store;
  GUID first{};
  ASSERT_EQ(S_OK, Open(u"jdoe", false, &store, &first));
  EXPECT_FALSE(GuidToText(first) == GuidToText(GUID{}));
  EXPECT_EQ(GuidToText(first), RootGuid(store.get()));
  EXPECT_EQ(1u, TraceCount("GUID=" + GuidToText(first) + " for user :jdoe:"));
  // Without a forced restart the GUID found on the root folder is returned, so a later run
  // recognises the mailbox as the one it began with.
  GUID second{};
  ASSERT_EQ(S_OK, Open(u"jdoe", false, &store, &second));
  EXPECT_EQ(GuidToText(first), GuidToText(second));
  GUID restarted{};
  // A forced restart makes a new GUID and stores it over the old one, hence the second comparison
  // with the root folder.
  ASSERT_EQ(S_OK, Open(u"jdoe", true, &store, &restarted));
  EXPECT_NE(GuidToText(first), GuidToText(restarted));
  EXPECT_EQ(GuidToText(restarted), RootGuid(store.get()));
  // Another user's mailbox has a GUID of its own.
  GUID other{};
  ASSERT_EQ(S_OK, Open(u"asmith", false, &store, &other));
  EXPECT_NE(GuidToText(restarted), GuidToText(other));
}

TEST_F(MailboxTest, MailboxArgumentsAreChecked) {
  RefPtr<IMsgStore> store;
  GUID guid{};
  // Each refused call here breaks a single argument and keeps the others usable, so E_INVALIDARG
  // can be put down to that argument.
  EXPECT_EQ(E_INVALIDARG, Open(u"", false, &store, &guid));
  EXPECT_EQ(E_INVALIDARG, Open(nullptr, false, &store, &guid));
  EXPECT_EQ(E_INVALIDARG, Open(u"jdoe", false, &store, nullptr));
  EXPECT_EQ(E_INVALIDARG, Mivex::OneTimeConfigForUser(u"jdoe", nullptr, admin_store_.get(), false, store.Receive(),
                                                      &guid));
  EXPECT_EQ(E_INVALIDARG, Mivex::OneTimeConfigForUser(u"jdoe", session_.get(), nullptr, false, store.Receive(),
                                                      &guid));
  EXPECT_EQ(E_INVALIDARG, Mivex::OpenUserMailbox(u"", 0, store.Receive(), session_.get(), admin_store_.get()));
  EXPECT_EQ(E_INVALIDARG,
            Mivex::OpenUserMailbox(u"/o=x", 0, nullptr, session_.get(), admin_store_.get()));
  EXPECT_EQ(E_INVALIDARG, Mivex::OpenMsgStore(session_.get(), nullptr, 0, store.Receive()));
  EXPECT_EQ(E_INVALIDARG, Mivex::OpenStoreByUid(session_.get(), nullptr, store.Receive()));
  // None of the refused calls got as far as the address lookup.
  EXPECT_EQ(0u, TraceCount("Mailbox DN:"));
  // The public folders need no mailbox name: past the checks, this
  // organisation has none.
  EXPECT_EQ(MAPI_E_NOT_FOUND,
            Mivex::OpenUserMailbox(u"", OPENSTORE_PUBLIC, store.Receive(), session_.get(), admin_store_.get()));
}

// The entry id of the session's private store.
std::string PrivateStoreId(IMAPISession* session) {
  RefPtr<IMAPITable> table;
  EXPECT_EQ(S_OK, session->GetMsgStoresTable(0, table.Receive()));
  // The order of the columns fixes the indexes used below: props[0] is the entry id and props[1]
  // the provider.
  SizedSPropTagArray<2> columns{2, {PR_ENTRYID, PR_MDB_PROVIDER}};
  SRowSetPtr rows;
  EXPECT_EQ(S_OK, MAPISubsystem::Functions().HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0,
                                                             rows.Receive()));
  // The failed expectations above do not end the function, so a missing row set has to be caught
  // here.
  for (ULONG i = 0; rows.get() != nullptr && i < rows.get()->cRows; ++i) {
    const SPropValue* props = rows.get()->aRow[i].lpProps;
    // The provider is a 16-byte binary identifier, compared as raw bytes; rows of other providers
    // are passed over.
    if (std::memcmp(props[1].Value.bin.lpb, kExchangePrivateStoreProvider, 16) != 0) continue;
    // Copied with its explicit length, because an entry id is binary and may contain zero bytes.
    // The copy also outlives the row set.
    return std::string(reinterpret_cast<const char*>(props[0].Value.bin.lpb), props[0].Value.bin.cb);
  }
  // No private store was found; the caller asserts that the id is not empty.
  return std::string();
}

TEST_F(ExchangeTest, OpenMsgStoreRetriesCallFailuresWithGrowingSleeps) {
  struct Case {
    const char* name;
    int failures;
    int32_t max_attempts;
    HRESULT expected;
    std::vector<uint32_t> sleeps;
  };
  // Each wait is 500 ms longer than the one before, up to 2000. With two failures, the first
  // attempt fails and waits 500, the second fails and waits 1000, and the third opens the store.
  // With three attempts and five failures there are two waits, as nothing is slept after the last
  // attempt.
  const Case cases[] = {
      {"two failures, then the store", 2, 10, S_OK, {500, 1000}},
      {"one attempt only", 2, 1, MAPI_E_CALL_FAILED, {}},
      {"no attempt is still one", 1, 0, MAPI_E_CALL_FAILED, {}},
      {"sleeps capped at two seconds", 6, 10, S_OK, {500, 1000, 1500, 2000, 2000, 2000}},
      {"attempts run out", 5, 3, MAPI_E_CALL_FAILED, {500, 1000}},
  };
  // The waits are recorded instead of slept; the case with six failures alone would otherwise take
  // nine seconds.
  SetMivexSleep(&RecordSleep);
  int profile = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LabOptions options;
    // Each case writes a new organisation file, whose injected failures
    // count afresh.
    options.extra = ",\n  \"failures\": [{\"operation\": \"OpenMsgStore\", \"code\": \"0x80004005\", \"count\": " +
                    std::to_string(c.failures) + "}],\n  \"case\": " + std::to_string(profile);
    WriteOrganization(options);
    // The counter goes up here, after its old value went into the organisation file, so the first
    // case is number 0 there and uses the profile "Retry 1".
    const std::u16string name = u"Retry " + WideText(std::to_string(++profile));
    ASSERT_EQ(S_OK, Mivex::CreateExchangeProfile(name.c_str(), u"EX01", u"admin"));
    RefPtr<IMAPISession> session = Logon(name);
    ASSERT_TRUE(session);
    // The id comes from the table of stores, not from opening one, so the injected OpenMsgStore
    // failures are left for the call under test.
    std::string id = PrivateStoreId(session.get());
    ASSERT_FALSE(id.empty());
    FLAGS_max_openmsgstore_retries = c.max_attempts;
    // Drops sleeps recorded while the session was being prepared.
    TakeSleeps();
    // Points into id without copying, so id has to stay alive and unchanged until the call
    // returns.
    const SBinary entry_id{static_cast<uint32_t>(id.size()), reinterpret_cast<BYTE*>(id.data())};
    RefPtr<IMsgStore> store;
    EXPECT_EQ(c.expected, Mivex::OpenMsgStore(session.get(), &entry_id, MDB_WRITE, store.Receive()));
    EXPECT_EQ(SUCCEEDED(c.expected), static_cast<bool>(store));
    EXPECT_EQ(c.sleeps, TakeSleeps());
  }
  // Each final failure traced the session's extended error, all five fields.
  EXPECT_EQ(3u, TraceCount("IMAPISession::OpenMsgStore failed with error: version=0"));
  EXPECT_EQ(3u, TraceCount("Component=vxmapi"));
  EXPECT_EQ(3u, TraceCount("LowLevelError=0"));
  EXPECT_EQ(3u, TraceCount("Context=0"));
}

}  // namespace
}  // namespace exchange_test
