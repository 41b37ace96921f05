// The lab Exchange organisation: the Exchange service configured against it,
// its stores, other users' mailboxes by their rights, injected failures, bad
// files, and the global address list of its address book.
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "mapi_utilities/address_book_provider/ab_helpers.h"
#include "lab_exchange_support.h"
#include "mapi/lab/lab_organization.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi/mime/mime_tags.h"
#include "mapi_utilities/mapi_restriction.h"
#include "platform/code_page.h"
#include "platform/task_memory.h"

namespace lab_test {
// A const at namespace scope has internal linkage unless declared extern first, so this line gives
// the definition below external linkage. It stands outside the unnamed namespace because names in
// there are internal in any case.
extern const std::vector<Mailbox> kStaff;
namespace {

}
// The second member is pasted between the braces of "rights" in the organisation file. admin has
// both ways into other mailboxes, helpdesk's home logon opens a store but not its root, and alice
// and bob have no rights. Keep admin first, since a later test takes kStaff[0] as its
// administrator.
const std::vector<Mailbox> kStaff = {
    {"admin", "\"home_logon\": true, \"admin_privilege\": true"},
    {"helpdesk", "\"home_logon\": \"root_refused\", \"admin_privilege\": true"},
    {"alice", ""},
    {"bob", ""},
};
namespace {

// Makes a 16-byte provider id comparable with Row::Binary. The explicit length keeps zero bytes
// from ending the string early.
std::string Uid(const uint8_t* bytes) { return std::string(reinterpret_cast<const char*>(bytes), 16); }

// Opens the mailbox named by its legacy DN through the store's manager.
HRESULT OpenOther(IMAPISession* session, IMsgStore* own, const std::string& dn, ULONG flags,
                  RefPtr<IMsgStore>* out) {
  void* raw = nullptr;
  // The management interface is asked of a store that is already open, so the caller needs its own
  // mailbox before it can reach another.
  HRESULT hr = own->QueryInterface(IID_IExchangeManageStore, &raw);
  if (FAILED(hr)) return hr;
  RefPtr<IExchangeManageStore> manager(static_cast<IExchangeManageStore*>(raw));
  ULONG cb = 0;
  LPENTRYID id = nullptr;
  // This makes only an entry id; the mailbox is opened by the OpenMsgStore call below. The server
  // part is fixed, so the helper suits organisations on EX01. A failure of either call is returned
  // as it is, because the tests compare exact codes.
  hr = manager->CreateStoreEntryID("/cn=Configuration/cn=Servers/cn=EX01/cn=Microsoft Private MDB", dn.c_str(),
                                   flags, &cb, &id);
  if (FAILED(hr)) return hr;
  IMsgStore* store = nullptr;
  // MDB_TEMPORARY keeps the store out of the session's message store table, so opening another
  // mailbox does not change the list that OpenByProvider reads. MDB_NO_DIALOG rules out a logon
  // prompt.
  hr = session->OpenMsgStore(0, cb, id, nullptr, MDB_NO_DIALOG | MDB_WRITE | MDB_TEMPORARY | MDB_NO_MAIL, &store);
  // Freed before the result is looked at, so both outcomes release it.
  MAPIFreeBuffer(id);
  // out is left untouched on failure, and the rights test relies on that when it expects an empty
  // pointer.
  if (SUCCEEDED(hr)) *out = RefPtr<IMsgStore>(store);
  return hr;
}

// Goes through all rows and opens those whose provider matches, keeping the last one. Without a
// match it returns an empty pointer and records no failure of its own, so callers check the
// result.
RefPtr<IMsgStore> OpenByProvider(IMAPISession* session, const uint8_t* provider) {
  IMAPITable* raw = nullptr;
  EXPECT_EQ(S_OK, session->GetMsgStoresTable(0, &raw));
  RefPtr<IMAPITable> table(raw);
  LPSRowSet keep = nullptr;
  RefPtr<IMsgStore> found;
  for (const Row& row : ReadRows(table.get(), {PR_ENTRYID, PR_MDB_PROVIDER}, &keep)) {
    if (row.Binary(PR_MDB_PROVIDER) != Uid(provider)) continue;
    const std::string id = row.Binary(PR_ENTRYID);
    IMsgStore* store = nullptr;
    EXPECT_EQ(S_OK, session->OpenMsgStore(0, SizeOf(id), AsEntryId(id), nullptr, MDB_WRITE, &store));
    found = RefPtr<IMsgStore>(store);
  }
  FreeProws(keep);
  return found;
}

// Follows one profile the whole way: configuring fills the global section, logging on lists two
// stores, and a folder made in one of them must not turn up in the other.
TEST_F(LabExchangeTest, AdminProfileLogsOnAndListsMailboxAndPublicFolders) {
  WriteOrganization(kStaff);
  ASSERT_EQ(S_OK, MakeExchangeProfile("Admin", "EX01", "admin"));
  // The global section as the Exchange source reads it.
  EXPECT_EQ("EX01", SectionText("Admin", kGlobalProfileSection, PR_PROFILE_HOME_SERVER_A));
  EXPECT_EQ(LegacyDn("admin"), SectionText("Admin", kGlobalProfileSection, PR_PROFILE_USER_A));
  EXPECT_EQ("SMTP:admin@lab.example",
            SectionText("Admin", kGlobalProfileSection, PR_PROFILE_USER_SMTP_EMAIL_ADDRESS_W));
  const std::string full = SectionBinary("Admin", kGlobalProfileSection, PR_PROFILE_SERVER_FULL_VERSION);
  // ASSERT and not EXPECT, because the memcmp below reads eight bytes.
  ASSERT_EQ(8u, full.size());
  // Four 16-bit numbers, low byte first: 15 is 0F 00, 1 is 01 00, 2242 is 0x08C2 and so C2 08, and
  // 4 is 04 00.
  const uint8_t expected[8] = {15, 0, 1, 0, 0xC2, 0x08, 4, 0};  // 15.1.2242.4
  EXPECT_EQ(0, std::memcmp(full.data(), expected, 8));

  RefPtr<IMAPISession> session = Logon("Admin");
  ASSERT_TRUE(session);
  IMAPITable* raw = nullptr;
  ASSERT_EQ(S_OK, session->GetMsgStoresTable(0, &raw));
  RefPtr<IMAPITable> table(raw);
  LPSRowSet keep = nullptr;
  const std::vector<Row> rows = ReadRows(table.get(), {PR_DISPLAY_NAME_W, PR_MDB_PROVIDER, PR_DEFAULT_STORE}, &keep);
  // Stops the test before rows[0] and rows[1] are indexed if the count is different.
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ("Mailbox - User admin", rows[0].Text(PR_DISPLAY_NAME_W));
  EXPECT_EQ(Uid(kExchangePrivateStoreProvider), rows[0].Binary(PR_MDB_PROVIDER));
  EXPECT_EQ(1, rows[0].Long(PR_DEFAULT_STORE));
  EXPECT_EQ("Public Folders", rows[1].Text(PR_DISPLAY_NAME_W));
  EXPECT_EQ(Uid(kExchangePublicStoreProvider), rows[1].Binary(PR_MDB_PROVIDER));
  FreeProws(keep);

  // Each store is its local file: a folder made through the session is in
  // the admin's file, not in the public one.
  RefPtr<IMsgStore> mailbox = OpenByProvider(session.get(), kExchangePrivateStoreProvider);
  RefPtr<IMsgStore> pub = OpenByProvider(session.get(), kExchangePublicStoreProvider);
  ASSERT_TRUE(mailbox && pub);
  RefPtr<IMAPIFolder> root;
  ASSERT_EQ(S_OK, OpenRootFolder(mailbox.get(), &root));
  IMAPIFolder* child = nullptr;
  ASSERT_EQ(S_OK, root->CreateFolder(FOLDER_GENERIC, u"Admin only", nullptr, nullptr, 0, &child));
  child->Release();
  // The folder and both stores are let go before the logoff, so the test holds no reference to
  // them when it opens public.db directly below.
  root = RefPtr<IMAPIFolder>();
  mailbox = RefPtr<IMsgStore>();
  pub = RefPtr<IMsgStore>();
  EXPECT_EQ(S_OK, session->Logoff(0, 0, 0));
  IMsgStore* file = nullptr;
  ASSERT_EQ(S_OK, OpenLocalMsgStore((ExchangeFolder() + "/public.db").c_str(), 0, &file));
  RefPtr<IMsgStore> public_file(file);
  RefPtr<IMAPIFolder> public_root;
  ASSERT_EQ(S_OK, OpenRootFolder(public_file.get(), &public_root));
  IMAPIFolder* missing = nullptr;
  // With flags 0, CreateFolder fails with a collision if the name is taken. S_OK therefore proves
  // that "Admin only" was not in the public store; the new folder is then released.
  EXPECT_EQ(S_OK, public_root->CreateFolder(FOLDER_GENERIC, u"Admin only", nullptr, nullptr, 0, &missing));
  if (missing != nullptr) missing->Release();
}

// Each case logs on as one user and tries to open bob's mailbox with one set of flags. Opening the
// store and opening its root folder are checked apart, because a right can allow the first and
// refuse the second.
TEST_F(LabExchangeTest, OtherMailboxesOpenByTheirRights) {
  WriteOrganization(kStaff);
  struct Case {
    const char* user;
    ULONG flags;
    HRESULT open;
    // Looked at only when open is a success; in the refused cases the S_OK here is a filler.
    HRESULT root;
  };
  const Case cases[] = {
      {"admin", OPENSTORE_HOME_LOGON | OPENSTORE_TAKE_OWNERSHIP, S_OK, S_OK},
      {"admin", OPENSTORE_USE_ADMIN_PRIVILEGE | OPENSTORE_TAKE_OWNERSHIP, S_OK, S_OK},
      // The home logon opens a store whose IPM root does not: the fallback
      // to administrator privilege is what works.
      {"helpdesk", OPENSTORE_HOME_LOGON | OPENSTORE_TAKE_OWNERSHIP, S_OK, MAPI_E_NO_ACCESS},
      {"helpdesk", OPENSTORE_USE_ADMIN_PRIVILEGE | OPENSTORE_TAKE_OWNERSHIP, S_OK, S_OK},
      {"alice", OPENSTORE_HOME_LOGON | OPENSTORE_TAKE_OWNERSHIP, MAPI_E_FAILONEPROVIDER, S_OK},
      {"alice", OPENSTORE_USE_ADMIN_PRIVILEGE | OPENSTORE_TAKE_OWNERSHIP, MAPI_E_FAILONEPROVIDER, S_OK},
      {"alice", 0, MAPI_E_FAILONEPROVIDER, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " flags " + std::to_string(c.flags));
    // User and flags together keep the names apart, since one user comes up with several flag
    // values; the last case gives "P-alice0".
    const std::string profile = std::string("P-") + c.user + std::to_string(c.flags);
    ASSERT_EQ(S_OK, MakeExchangeProfile(profile.c_str(), "EX01", c.user));
    RefPtr<IMAPISession> session = Logon(profile.c_str());
    RefPtr<IMsgStore> own = OpenByProvider(session.get(), kExchangePrivateStoreProvider);
    ASSERT_TRUE(own);
    RefPtr<IMsgStore> other;
    // ASSERT, because the root check below uses other and needs the expected outcome first.
    ASSERT_EQ(c.open, OpenOther(session.get(), own.get(), LegacyDn("bob"), c.flags, &other));
    if (FAILED(c.open)) {
      EXPECT_FALSE(other);
      continue;
    }
    RefPtr<IMAPIFolder> root;
    EXPECT_EQ(c.root, OpenRootFolder(other.get(), &root));
  }
  // The user's own mailbox always opens; an unknown mailbox is not named.
  ASSERT_EQ(S_OK, MakeExchangeProfile("Own", "EX01", "alice"));
  RefPtr<IMAPISession> session = Logon("Own");
  RefPtr<IMsgStore> own = OpenByProvider(session.get(), kExchangePrivateStoreProvider);
  RefPtr<IMsgStore> same;
  // alice has no rights entry at all, yet her own DN opens.
  EXPECT_EQ(S_OK, OpenOther(session.get(), own.get(), LegacyDn("alice"), OPENSTORE_HOME_LOGON, &same));
  // An unknown account gives MAPI_E_NOT_FOUND, while a known mailbox that refuses the user gives
  // MAPI_E_FAILONEPROVIDER in the cases above.
  EXPECT_EQ(MAPI_E_NOT_FOUND, OpenOther(session.get(), own.get(), LegacyDn("nobody"), OPENSTORE_HOME_LOGON, &same));
}

// Users starting together open their mailboxes from the one administrator
// session at the same time: every open succeeds, the two opens of one
// mailbox share its store (what one writes the other reads at once), and
// no mailbox sees another's value.
TEST_F(LabExchangeTest, MailboxesOpenTogetherFromOneSession) {
  constexpr int kUsers = 6;
  std::vector<Mailbox> staff = {kStaff[0]};
  // user0 to user5 get no rights, so the opens below depend on the administrator's.
  for (int user = 0; user < kUsers; ++user) staff.push_back({"user" + std::to_string(user), ""});
  WriteOrganization(staff);
  ASSERT_EQ(S_OK, MakeExchangeProfile("Together", "EX01", "admin"));
  RefPtr<IMAPISession> session = Logon("Together");
  RefPtr<IMsgStore> own = OpenByProvider(session.get(), kExchangePrivateStoreProvider);
  ASSERT_TRUE(own);
  // Two opens for each user: indexes i and i + 6 name the same mailbox, so opened[2] and opened[8]
  // are both user2.
  constexpr int kOpens = 2 * kUsers;
  // Sized before the threads start. Each thread writes only its own element of the two vectors, so
  // nothing is reallocated and no lock is needed.
  std::vector<RefPtr<IMsgStore>> opened(kOpens);
  // Starting from E_FAIL makes an open that stored no result count as failed.
  std::vector<HRESULT> results(kOpens, E_FAIL);
  std::vector<std::thread> threads;
  for (int i = 0; i < kOpens; ++i) {
    // i is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      results[i] = OpenOther(session.get(), own.get(), LegacyDn("user" + std::to_string(i % kUsers)),
                             OPENSTORE_HOME_LOGON | OPENSTORE_TAKE_OWNERSHIP, &opened[i]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kOpens; ++i) ASSERT_EQ(S_OK, results[i]) << "open " << i;
  constexpr ULONG kMark = PROP_TAG(PT_LONG, 0x6701);
  // Writes all marks through the first six opens before any is read through the other six. If two
  // mailboxes shared a store, a later mark would replace an earlier one, and user0 might read 105
  // where 100 is expected.
  for (int user = 0; user < kUsers; ++user) {
    SPropValue mark{};
    mark.ulPropTag = kMark;
    mark.Value.l = 100 + user;
    ASSERT_EQ(S_OK, HrSetOneProp(opened[user].get(), &mark));
  }
  for (int user = 0; user < kUsers; ++user) {
    SCOPED_TRACE("user" + std::to_string(user));
    LPSPropValue read = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(opened[user + kUsers].get(), kMark, &read));
    EXPECT_EQ(100 + user, read->Value.l);
    MAPIFreeBuffer(read);
  }
}

// The file asks for two failures of OpenMsgStore, so three attempts must give fail, fail, success.
// Logging on and reading the stores table must not use up the count, or the first attempt would
// already succeed.
TEST_F(LabExchangeTest, InjectedFailuresComeAsOftenAsSet) {
  // The extra text starts with a comma because WriteOrganization appends it straight after another
  // member. The code 0x80004005 is the value of MAPI_E_CALL_FAILED.
  WriteOrganization(kStaff, ",\n  \"failures\": [{\"operation\": \"OpenMsgStore\", \"code\": \"0x80004005\", "
                            "\"count\": 2}]");
  ASSERT_EQ(S_OK, MakeExchangeProfile("Flaky", "EX01", "admin"));
  RefPtr<IMAPISession> session = Logon("Flaky");
  IMAPITable* raw = nullptr;
  ASSERT_EQ(S_OK, session->GetMsgStoresTable(0, &raw));
  RefPtr<IMAPITable> table(raw);
  LPSRowSet keep = nullptr;
  const std::vector<Row> rows = ReadRows(table.get(), {PR_ENTRYID}, &keep);
  ASSERT_FALSE(rows.empty());
  // Copied out of the row set, which is freed on the next line while the id is needed for all
  // three attempts.
  const std::string id = rows[0].Binary(PR_ENTRYID);
  FreeProws(keep);
  std::vector<HRESULT> results;
  for (int attempt = 0; attempt < 3; ++attempt) {
    IMsgStore* store = nullptr;
    results.push_back(session->OpenMsgStore(0, SizeOf(id), AsEntryId(id), nullptr, MDB_WRITE, &store));
    if (store != nullptr) store->Release();
  }
  EXPECT_EQ((std::vector<HRESULT>{MAPI_E_CALL_FAILED, MAPI_E_CALL_FAILED, S_OK}), results);
  // The failure's text is kept for GetLastError.
  LPMAPIERROR error = nullptr;
  // Asked after the third open succeeded, so the text must outlast a later success.
  ASSERT_EQ(S_OK, session->GetLastError(MAPI_E_CALL_FAILED, MAPI_UNICODE, &error));
  ASSERT_NE(nullptr, error);
  MAPIFreeBuffer(error);
}

// Each refused setup must return its own code and leave the user property out of the profile. The
// last part uses the lower-case name "ex01", which must reach the same organisation as "EX01".
TEST_F(LabExchangeTest, UnknownServerAndUnknownUserChangeNothing) {
  WriteOrganization(kStaff, "", /*home_server=*/false);
  GUID service{};
  // With ".json" added, the second name would lead from the exchange folder back to the existing
  // ex01.json. Expecting a network error for it checks that a server name is not followed as a
  // path.
  for (const char* server : {"EX02", "../exchange/ex01", ".ex01", ""}) {
    SCOPED_TRACE(server);
    // Length and first character tell the names apart: "Unknown 4E", "Unknown 16." and "Unknown
    // 5.". For the empty server, server[0] is the terminator, so c_str() ends after "Unknown 0".
    const std::string profile = std::string("Unknown ") + std::to_string(std::strlen(server)) + server[0];
    const HRESULT hr = MakeExchangeProfile(profile.c_str(), server, "admin", &service);
    EXPECT_EQ(*server == '\0' ? MAPI_E_UNCONFIGURED : MAPI_E_NETWORK_ERROR, hr);
    EXPECT_FALSE(SectionHas(profile.c_str(), kGlobalProfileSection, PR_PROFILE_USER_A));
    // service was set although configuring failed, so the service's own section can be checked as
    // well as the global one.
    EXPECT_FALSE(SectionHas(profile.c_str(), reinterpret_cast<const uint8_t*>(&service), PR_PROFILE_USER_A));
  }
  EXPECT_EQ(MAPI_E_NOT_FOUND, MakeExchangeProfile("Nobody", "EX01", "nobody"));
  EXPECT_FALSE(SectionHas("Nobody", kGlobalProfileSection, PR_PROFILE_USER_A));
  // A file without a home server leaves it out of the profile.
  ASSERT_EQ(S_OK, MakeExchangeProfile("NoHome", "ex01", "alice"));
  // home_server was false above, so the property must be missing, not just empty; SectionHas can
  // tell the two apart.
  EXPECT_FALSE(SectionHas("NoHome", kGlobalProfileSection, PR_PROFILE_HOME_SERVER_A));
  EXPECT_EQ(LegacyDn("alice"), SectionText("NoHome", kGlobalProfileSection, PR_PROFILE_USER_A));
}

// Puts each bad text in place of the sound file and expects the same error, no user in the
// profile, an unchanged file and a trace line that names it. The second half lets the file go bad
// under a session that is already logged on.
TEST_F(LabExchangeTest, MalformedOrganizationFileIsCorruptDataAndChangesNothing) {
  WriteOrganization(kStaff);
  // Kept so that the sound file can be put back after the loop.
  const std::string sound = ReadFile(ExchangeFolder() + "/ex01.json");
  // The texts run from no JSON at all, through wrong shapes, to entries with an odd value such as
  // "sometimes" for home_logon. The failure code 0x00000001 has its top bit clear, so as an
  // HRESULT it is no failure.
  const char* const bad[] = {
      "",
      "not json at all",
      "[1, 2, 3]",
      "{\"version\": \"15.1\", \"mailboxes\": []}",
      "{\"version\": \"15.1.2.3\", \"mailboxes\": []}",
      "{\"version\": \"15.1.2.3\", \"mailboxes\": [{\"account\": \"a\"}]}",
      "{\"version\": \"15.1.2.3\", \"mailboxes\": [{\"account\": \"a\", \"smtp\": \"a@x\", \"display_name\": \"A\", "
      "\"legacy_dn\": \"/o=x/cn=a\", \"store\": \"a.db\", \"rights\": {\"home_logon\": \"sometimes\"}}]}",
      "{\"version\": \"15.1.2.3\", \"mailboxes\": [{\"account\": \"a\", \"smtp\": \"a@x\", \"display_name\": \"A\", "
      "\"legacy_dn\": \"/o=x/cn=a\", \"store\": \"a.db\"}], \"failures\": [{\"operation\": \"OpenMsgStore\", "
      "\"code\": \"0x00000001\", \"count\": 1}]}",
      "{\"version\": \"15.1.2.3\", /* comment */ \"mailboxes\": []}",
  };
  int index = 0;
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    WriteFile("ex01.json", text);
    // Clears lines from earlier rounds, which name the same path and would satisfy the check below
    // by themselves.
    TakeTraces();
    const std::string profile = "Bad " + std::to_string(index++);
    EXPECT_EQ(MAPI_E_CORRUPT_DATA, MakeExchangeProfile(profile.c_str(), "EX01", "admin"));
    EXPECT_FALSE(SectionHas(profile.c_str(), kGlobalProfileSection, PR_PROFILE_USER_A));
    // Reading a bad file must not repair or rewrite it.
    EXPECT_EQ(text, ReadFile(ExchangeFolder() + "/ex01.json"));
    bool named = false;
    for (const std::string& line : TakeTraces()) named = named || line.find(ExchangeFolder() + "/ex01.json") != std::string::npos;
    EXPECT_TRUE(named);
  }
  // A profile set up before the file went bad cannot open its stores, and
  // says why.
  WriteFile("ex01.json", sound);
  ASSERT_EQ(S_OK, MakeExchangeProfile("Before", "EX01", "admin"));
  RefPtr<IMAPISession> session = Logon("Before");
  // Valid JSON, but without any of the members. The session is already open, so the errors
  // expected below show that the file is read again when a store or the address book is opened.
  WriteFile("ex01.json", "{}");
  IMAPITable* raw = nullptr;
  // The stores table must still be served with its rows; the bad file shows only when one of them
  // is opened.
  ASSERT_EQ(S_OK, session->GetMsgStoresTable(0, &raw));
  RefPtr<IMAPITable> table(raw);
  LPSRowSet keep = nullptr;
  const std::vector<Row> rows = ReadRows(table.get(), {PR_ENTRYID}, &keep);
  ASSERT_FALSE(rows.empty());
  const std::string id = rows[0].Binary(PR_ENTRYID);
  FreeProws(keep);
  IMsgStore* store = nullptr;
  EXPECT_EQ(MAPI_E_CORRUPT_DATA, session->OpenMsgStore(0, SizeOf(id), AsEntryId(id), nullptr, 0, &store));
  IAddrBook* book = nullptr;
  EXPECT_EQ(MAPI_E_CORRUPT_DATA, session->OpenAddressBook(0, nullptr, 0, &book));
  EXPECT_EQ(nullptr, book);
}

// The global address list's contents table.
RefPtr<IMAPITable> GalContents(IAddrBook* book) {
  ULONG type = 0;
  IUnknown* raw = nullptr;
  // An entry id of zero bytes asks the address book for its root container.
  EXPECT_EQ(S_OK, book->OpenEntry(0, nullptr, &IID_IABContainer, MAPI_BEST_ACCESS, &type, &raw));
  EXPECT_EQ(MAPI_ABCONT, type);
  RefPtr<IABContainer> root(static_cast<IABContainer*>(raw));
  IMAPITable* table_raw = nullptr;
  EXPECT_EQ(S_OK, root->GetHierarchyTable(MAPI_UNICODE, &table_raw));
  RefPtr<IMAPITable> hierarchy(table_raw);
  LongRestriction global;
  EXPECT_EQ(S_OK, global.Initialize(PR_DISPLAY_TYPE, DT_GLOBAL));
  // TBL_BATCH lets the table put the filtering off until rows are read, so a problem with it may
  // show only in ReadRows below.
  EXPECT_EQ(S_OK, hierarchy->Restrict(global.Get(), TBL_BATCH));
  LPSRowSet keep = nullptr;
  const std::vector<Row> rows = ReadRows(hierarchy.get(), {PR_DISPLAY_TYPE, PR_ENTRYID}, &keep);
  EXPECT_EQ(1u, rows.size());
  RefPtr<IMAPITable> contents;
  // With no single global list the function returns an empty pointer, which the caller must check
  // before use.
  if (rows.size() == 1) {
    const std::string id = rows[0].Binary(PR_ENTRYID);
    // type and raw are used again; the first object already belongs to root, so overwriting the
    // pointer loses nothing.
    EXPECT_EQ(S_OK, book->OpenEntry(SizeOf(id), AsEntryId(id), nullptr, 0, &type, &raw));
    RefPtr<IABContainer> gal(static_cast<IABContainer*>(raw));
    EXPECT_EQ(S_OK, gal->GetContentsTable(MAPI_UNICODE, &table_raw));
    contents = RefPtr<IMAPITable>(table_raw);
  }
  FreeProws(keep);
  return contents;
}

// Looks alice up by address, turns her row's id back into a DN, then goes the other way: builds
// ids from DNs and opens them.
TEST_F(LabExchangeTest, GlobalAddressListRowsAndExchangeEntryIds) {
  WriteOrganization(kStaff);
  ASSERT_EQ(S_OK, MakeExchangeProfile("Book", "EX01", "admin"));
  RefPtr<IMAPISession> session = Logon("Book");
  IAddrBook* raw = nullptr;
  ASSERT_EQ(S_OK, session->OpenAddressBook(0, nullptr, 0, &raw));
  RefPtr<IAddrBook> book(raw);
  RefPtr<IMAPITable> gal = GalContents(book.get());
  ASSERT_TRUE(gal);
  StringRestriction by_smtp;
  ASSERT_EQ(S_OK, by_smtp.Initialize(PR_SMTP_ADDRESS_W, u"ALICE@lab.example"));
  ASSERT_EQ(S_OK, gal->Restrict(by_smtp.Get(), TBL_BATCH));
  LPSRowSet keep = nullptr;
  const std::vector<Row> rows =
      ReadRows(gal.get(), {PR_ENTRYID, PR_ACCOUNT_W, PR_SMTP_ADDRESS_W, PR_EMAIL_ADDRESS_W}, &keep);
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("alice", rows[0].Text(PR_ACCOUNT_W));
  EXPECT_EQ("alice@lab.example", rows[0].Text(PR_SMTP_ADDRESS_W));
  EXPECT_EQ(LegacyDn("alice"), rows[0].Text(PR_EMAIL_ADDRESS_W));
  // The row's entry id is the Exchange layout, and reads back to its DN.
  const std::string row_id = rows[0].Binary(PR_ENTRYID);
  // Only borrows the bytes of row_id, which must stay alive through the call below.
  SBinary row_binary{SizeOf(row_id), reinterpret_cast<LPBYTE>(const_cast<char*>(row_id.data()))};
  char16_t* dn = nullptr;
  ASSERT_EQ(S_OK, TryGetExchangeAddressFromExchangeAbEntryID(&row_binary, &dn));
  EXPECT_EQ(LegacyDn("alice"), Utf16ToUtf8(dn));
  // The DN comes back in task memory, so it is released with CoTaskMemFree and not with
  // MAPIFreeBuffer.
  CoTaskMemFree(dn);
  FreeProws(keep);

  // An id built by the migration opens to the mailbox's SMTP address.
  SBinary built{};
  ASSERT_EQ(S_OK, CreateExchangeABEntryID(Utf8ToUtf16(LegacyDn("bob")).c_str(), false, &built));
  ULONG type = 0;
  IUnknown* user_raw = nullptr;
  ASSERT_EQ(S_OK, book->OpenEntry(built.cb, reinterpret_cast<const ENTRYID*>(built.lpb), nullptr, 0, &type,
                                  &user_raw));
  RefPtr<IMailUser> user(static_cast<IMailUser*>(user_raw));
  EXPECT_EQ(MAPI_MAILUSER, type);
  EXPECT_EQ("bob@lab.example", ObjectText(user.get(), PR_SMTP_ADDRESS_W));
  // The id's bytes are an array the caller owns and frees with delete[]. This must happen before
  // built is filled again below.
  delete[] built.lpb;
  // Building an id only encodes the DN, so it works for an account that does not exist; the lookup
  // in OpenEntry is what fails.
  ASSERT_EQ(S_OK, CreateExchangeABEntryID(Utf8ToUtf16(LegacyDn("nobody")).c_str(), false, &built));
  EXPECT_EQ(MAPI_E_NOT_FOUND, book->OpenEntry(built.cb, reinterpret_cast<const ENTRYID*>(built.lpb), nullptr, 0,
                                              &type, &user_raw));
  delete[] built.lpb;

  // Starts as false so that a true result can only come from the call; the next test starts from
  // true for the same reason.
  bool has = false;
  EXPECT_EQ(S_OK, HasExchangeServiceAddreesBook(book.get(), &has));
  EXPECT_TRUE(has);
}

// The counterpart to the check above: the address book opens for a profile with only a PST
// service, but no Exchange book is found in it.
TEST_F(LabExchangeTest, PstOnlyProfileHasNoExchangeAddressBook) {
  MakePstProfile("Archive", "dist-list.pst");
  RefPtr<IMAPISession> session = Logon("Archive");
  IAddrBook* raw = nullptr;
  ASSERT_EQ(S_OK, session->OpenAddressBook(0, nullptr, 0, &raw));
  RefPtr<IAddrBook> book(raw);
  bool has = true;
  EXPECT_EQ(S_OK, HasExchangeServiceAddreesBook(book.get(), &has));
  EXPECT_FALSE(has);
  // A null address book is refused as a bad argument, and has must not be turned to true on that
  // path.
  EXPECT_EQ(E_INVALIDARG, HasExchangeServiceAddreesBook(nullptr, &has));
  EXPECT_FALSE(has);
}

}  // namespace
}  // namespace lab_test
