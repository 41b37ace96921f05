// Profiles, message services and sessions over a real profile database in a
// temporary configuration folder.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "mapi/exports/mapi_exports.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi/exports/mapi_trace.h"
#include "mapi/profile/profile_interfaces.h"
#include "mapi/pst/pst_provider.h"
#include "platform/code_page.h"
#include "support/temp_folder.h"
#include "utilities/core/holders.h"

namespace {

// Takes profiles, their message services and logon sessions from creation to deletion, with the
// configuration folder redirected to a temporary one. The fixture's helpers build on each other:
// Admin gives the administration object, MakeLocalProfile uses it to create store files and the
// services that point at them, and Logon opens a session on the result. StoreRows then reads the
// entry ids that OpenMsgStore takes. Trace lines collect in a global list, which the
// malformed-database test searches for the file's path.
std::mutex g_trace_lock;
std::vector<std::string> g_traces;
// The text is copied under the lock, because library calls made on several threads at once may
// each trace a line.
void CaptureTrace(const char* line) {
  std::lock_guard<std::mutex> guard(g_trace_lock);
  g_traces.emplace_back(line);
}

// Googletest builds a new fixture object for each test, so folder_ is fresh and no profile carries
// over from one test to the next.
class ProfileSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    // This must come before the first profile call of the test, so that the database is looked up
    // in the temporary folder and not in the user's own configuration.
    setenv("XDG_CONFIG_HOME", folder_.path().c_str(), 1);
    MAPISetTraceSink(CaptureTrace);
    std::lock_guard<std::mutex> guard(g_trace_lock);
    // The list is global and outlives the fixture, so lines from an earlier test are dropped here.
    g_traces.clear();
  }
  void TearDown() override { MAPISetTraceSink(nullptr); }

  std::string DatabasePath() const { return folder_.File("vorlix-calvane/profiles.db"); }

  // The pointer starts null, so a call that fails without writing it yields an empty RefPtr, which
  // tests can check with ASSERT_TRUE.
  RefPtr<IProfAdmin> Admin() {
    void* raw = nullptr;
    EXPECT_EQ(S_OK, MAPIAdminProfiles(0, &raw));
    return RefPtr<IProfAdmin>(static_cast<IProfAdmin*>(raw));
  }

  // Passes no column set, so it relies on the table's default columns having the Unicode name
  // first. Names come back in the table's own order.
  std::vector<std::string> ProfileNames(IProfAdmin* admin) {
    IMAPITable* raw = nullptr;
    EXPECT_EQ(S_OK, admin->GetProfileTable(0, &raw));
    RefPtr<IMAPITable> table(raw);
    LPSRowSet rows = nullptr;
    EXPECT_EQ(S_OK, HrQueryAllRows(table.get(), nullptr, nullptr, nullptr, 0, &rows));
    std::vector<std::string> names;
    // EXPECT_EQ does not stop the helper when the query fails, so the row set may still be null at
    // this point.
    for (ULONG i = 0; rows != nullptr && i < rows->cRows; ++i) {
      names.push_back(Utf16ToUtf8(rows->aRow[i].lpProps[0].Value.lpszW));
    }
    FreeProws(rows);
    return names;
  }

  // A profile with one local-store service per store file.
  void MakeLocalProfile(IProfAdmin* admin, const char* name, const std::vector<std::string>& stores) {
    // A failed ASSERT in this helper returns from the helper alone; the calling test carries on
    // with whatever was built so far.
    ASSERT_EQ(S_OK, admin->CreateProfile(name, nullptr, 0, 0));
    IMsgServiceAdmin* raw = nullptr;
    ASSERT_EQ(S_OK, admin->AdminServices(name, nullptr, 0, 0, &raw));
    RefPtr<IMsgServiceAdmin> services(raw);
    for (const std::string& path : stores) {
      IMsgStore* created = nullptr;
      // Opening with MAPI_CREATE makes the store file, and the object is released at once. Only
      // the file is needed later, when a session opens it through the service.
      ASSERT_EQ(S_OK, OpenLocalMsgStore(path.c_str(), MAPI_CREATE, &created));
      created->Release();
      GUID uid{};
      ASSERT_EQ(S_OK, services->CreateMsgServiceEx(kLocalStoreServiceName, kLocalStoreServiceName, 0, 0, &uid));
      // The property value points into this string, so it has to stay alive until
      // ConfigureMsgService has returned.
      const std::u16string wide_path = Utf8ToUtf16(path);
      SPropValue values[1]{};
      values[0].ulPropTag = PR_PST_PATH_W;
      values[0].Value.lpszW = const_cast<char16_t*>(wide_path.c_str());
      ASSERT_EQ(S_OK, services->ConfigureMsgService(&uid, 0, 0, 1, values));
    }
  }

  // The expected code lets the same helper check refused logons as well. MAPI_NEW_SESSION asks for
  // a session of its own instead of a shared one, which matters where a test logs on twice to one
  // profile and counts the logoffs.
  RefPtr<IMAPISession> Logon(const char* name, HRESULT expected = S_OK) {
    void* raw = nullptr;
    EXPECT_EQ(expected, MAPILogonEx(0, name, nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION, &raw));
    return RefPtr<IMAPISession>(static_cast<IMAPISession*>(raw));
  }

  TempFolder folder_;
};

// Both ids are raw bytes, zeros included, held in strings with their own length so that they
// survive the freeing of the row set.
struct StoreRow {
  std::string entry_id;
  std::string provider;
};

std::vector<StoreRow> StoreRows(IMAPISession* session) {
  IMAPITable* raw = nullptr;
  EXPECT_EQ(S_OK, session->GetMsgStoresTable(0, &raw));
  RefPtr<IMAPITable> table(raw);
  // An SPropTagArray is a count followed by its tags, so this array has the same layout: 2, then
  // two tags. The order of the tags fixes the order of the columns, which is why props[0] is the
  // entry id and props[1] the provider.
  ULONG buffer[3] = {2, PR_ENTRYID, PR_MDB_PROVIDER};
  LPSRowSet rows = nullptr;
  EXPECT_EQ(S_OK, HrQueryAllRows(table.get(), reinterpret_cast<SPropTagArray*>(buffer), nullptr, nullptr, 0, &rows));
  std::vector<StoreRow> out;
  for (ULONG i = 0; rows != nullptr && i < rows->cRows; ++i) {
    const SPropValue* props = rows->aRow[i].lpProps;
    EXPECT_EQ(PR_ENTRYID, props[0].ulPropTag);
    EXPECT_EQ(PR_MDB_PROVIDER, props[1].ulPropTag);
    out.push_back({std::string(reinterpret_cast<const char*>(props[0].Value.bin.lpb), props[0].Value.bin.cb),
                   std::string(reinterpret_cast<const char*>(props[1].Value.bin.lpb), props[1].Value.bin.cb)});
  }
  FreeProws(rows);
  return out;
}

// The result points into the string's buffer, so it is valid only while that string lives
// unchanged; the matching length comes from SizeOf.
const ENTRYID* AsEntryId(const std::string& bytes) { return reinterpret_cast<const ENTRYID*>(bytes.data()); }
ULONG SizeOf(const std::string& bytes) { return static_cast<ULONG>(bytes.size()); }

TEST_F(ProfileSessionTest, ProfilesAreCreatedListedAndDeletedByName) {
  RefPtr<IProfAdmin> admin = Admin();
  ASSERT_TRUE(admin);
  EXPECT_EQ(S_OK, admin->CreateProfile("First", nullptr, 0, 0));
  // The last letter of this name takes three forms in this test: U+00E9 in UTF-16 here, the bytes
  // C3 A9 in the UTF-8 list, and the single byte E9 in the 8-bit name that deletes it.
  EXPECT_EQ(S_OK, admin->CreateProfile(u"Zweite \u00E9", nullptr, 0, MAPI_UNICODE));
  // An existing name (in any case) is refused with 0x80070005.
  EXPECT_EQ(static_cast<HRESULT>(0x80070005), admin->CreateProfile("FIRST", nullptr, 0, 0));
  EXPECT_EQ((std::vector<std::string>{"First", "Zweite \xC3\xA9"}), ProfileNames(admin.get()));
  // 8-bit names are Windows-1252.
  EXPECT_EQ(S_OK, admin->DeleteProfile("Zweite \xE9", 0));
  EXPECT_EQ(MAPI_E_NOT_FOUND, admin->DeleteProfile("Zweite \xE9", 0));
  EXPECT_EQ(std::vector<std::string>{"First"}, ProfileNames(admin.get()));
  // A second administration object sees the same file.
  EXPECT_EQ(std::vector<std::string>{"First"}, ProfileNames(Admin().get()));
  IMsgServiceAdmin* services = nullptr;
  EXPECT_EQ(MAPI_E_NOT_FOUND, admin->AdminServices("Missing", nullptr, 0, 0, &services));
  EXPECT_EQ(nullptr, services);
  Logon("Missing", MAPI_E_LOGON_FAILED);
}

// The file's journal mode as a connection of its own reads it.
std::string JournalModeOf(const std::string& path) {
  // Any failure leaves the mode empty, which matches neither "wal" nor "delete", so a file that
  // cannot be read fails the caller's comparison.
  sqlite3* db = nullptr;
  std::string mode;
  // Without SQLITE_OPEN_CREATE a missing file is an error instead of being created by the check
  // itself.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      // The text belongs to the statement, so it is copied before the statement is finalized.
      mode = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
  }
  // This runs after a failed open too, since SQLite normally hands back a handle even then, and
  // closing a null one does nothing.
  sqlite3_close(db);
  return mode;
}

// A profile is written through the write-ahead log (one sync per commit, not
// the rollback journal's four), also in a file an earlier release made with
// the rollback journal: that file keeps its profiles and is switched once.
TEST_F(ProfileSessionTest, TheDatabaseWritesThroughTheLogAlsoWhenAnEarlierFileHadTheJournal) {
  {
    // The block drops the administration object before the file is examined and switched through
    // other connections.
    RefPtr<IProfAdmin> admin = Admin();
    ASSERT_TRUE(admin);
    ASSERT_EQ(S_OK, admin->CreateProfile("Kept", nullptr, 0, 0));
  }
  EXPECT_EQ("wal", JournalModeOf(DatabasePath()));
  {
    // The file as the rollback journal left it (the log folded in).
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(DatabasePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr));
    // SQLite can leave write-ahead logging only when no other connection has the file open, so
    // this step also depends on the earlier object having let go of it.
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr));
    sqlite3_close(db);
  }
  ASSERT_EQ("delete", JournalModeOf(DatabasePath()));
  RefPtr<IProfAdmin> admin = Admin();
  ASSERT_TRUE(admin);
  EXPECT_EQ(std::vector<std::string>{"Kept"}, ProfileNames(admin.get()));
  EXPECT_EQ(S_OK, admin->CreateProfile("Added", nullptr, 0, 0));
  std::vector<std::string> names = ProfileNames(admin.get());
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"Added", "Kept"}), names);
  // The object is given up first, so that the mode read next is what it left in the file and not
  // something held in an open connection.
  admin.Release();
  EXPECT_EQ("wal", JournalModeOf(DatabasePath()));
  EXPECT_FALSE(std::filesystem::exists(DatabasePath() + "-journal"));
}

// The deletion is carried out when the last of two sessions leaves. The count goes from 2 to 1 at
// the first logoff, stays at 1 when the same session logs off again, and reaches 0 with the second
// session. Until then the name cannot be reused.
TEST_F(ProfileSessionTest, ProfileDeletedWhileLoggedOnGoesAtTheLastLogoff) {
  RefPtr<IProfAdmin> admin = Admin();
  MakeLocalProfile(admin.get(), "Busy", {folder_.File("a.db")});
  RefPtr<IMAPISession> first = Logon("Busy");
  RefPtr<IMAPISession> second = Logon("Busy");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(S_OK, admin->DeleteProfile("Busy", 0));
  // Out of the table at once, no new logon, but the sessions still work.
  EXPECT_TRUE(ProfileNames(admin.get()).empty());
  // The returned pointer is not needed; the helper itself checks that the logon is refused.
  Logon("Busy", MAPI_E_LOGON_FAILED);
  EXPECT_EQ(1u, StoreRows(first.get()).size());
  // The name stays taken until the data is gone.
  EXPECT_EQ(MAPI_E_NO_ACCESS, admin->CreateProfile("Busy", nullptr, 0, 0));
  EXPECT_EQ(S_OK, first->Logoff(0, 0, 0));
  EXPECT_EQ(S_OK, first->Logoff(0, 0, 0));  // a second logoff of one session counts once
  EXPECT_EQ(MAPI_E_NO_ACCESS, admin->CreateProfile("Busy", nullptr, 0, 0));
  EXPECT_EQ(S_OK, second->Logoff(0, 0, 0));
  // Now the profile and its services are gone, and the name is free.
  EXPECT_EQ(S_OK, admin->CreateProfile("Busy", nullptr, 0, 0));
  // The new profile has the old name but no services, so an empty store table proves that the old
  // service went with the old data.
  RefPtr<IMAPISession> fresh = Logon("Busy");
  EXPECT_TRUE(StoreRows(fresh.get()).empty());
}

// Follows one service through its life: created, found in the table, its section written and read,
// given a file, and deleted. The uid read from the table is the key to each later step.
TEST_F(ProfileSessionTest, ServicesSectionsAndProviders) {
  RefPtr<IProfAdmin> admin = Admin();
  ASSERT_EQ(S_OK, admin->CreateProfile("Svc", nullptr, 0, 0));
  IMsgServiceAdmin* raw = nullptr;
  ASSERT_EQ(S_OK, admin->AdminServices("Svc", nullptr, 0, 0, &raw));
  RefPtr<IMsgServiceAdmin> services(raw);
  EXPECT_EQ(MAPI_E_NOT_FOUND, services->CreateMsgService("NO SUCH SERVICE", "x", 0, 0));
  ASSERT_EQ(S_OK, services->CreateMsgService(kPstServiceName, kPstServiceName, 0, 0));
  // The service table names it; the 8-bit name column converts.
  IMAPITable* table_raw = nullptr;
  ASSERT_EQ(S_OK, services->GetMsgServiceTable(0, &table_raw));
  RefPtr<IMAPITable> table(table_raw);
  ULONG columns[3] = {2, PR_SERVICE_UID, PR_SERVICE_NAME_A};
  LPSRowSet rows = nullptr;
  ASSERT_EQ(S_OK, HrQueryAllRows(table.get(), reinterpret_cast<SPropTagArray*>(columns), nullptr, nullptr, 0, &rows));
  ASSERT_EQ(1u, rows->cRows);
  // The size is asserted because the next steps copy exactly 16 bytes into a GUID.
  ASSERT_EQ(16u, rows->aRow[0].lpProps[0].Value.bin.cb);
  EXPECT_STREQ("MSPST MS", rows->aRow[0].lpProps[1].Value.lpszA);
  GUID uid{};
  // The uid is copied out before FreeProws releases the memory it lies in.
  std::memcpy(&uid, rows->aRow[0].lpProps[0].Value.bin.lpb, 16);
  FreeProws(rows);

  // The service's section: written through one object, read through another;
  // a read-only section refuses changes.
  IProfSect* section_raw = nullptr;
  ASSERT_EQ(S_OK, services->OpenProfileSection(&uid, nullptr, MAPI_MODIFY | MAPI_FORCE_ACCESS, &section_raw));
  RefPtr<IProfSect> section(section_raw);
  // This value serves twice: it is written through the modifiable section and later offered to the
  // read-only one, which must refuse it.
  SPropValue old{};
  old.ulPropTag = PR_SERVICE_OLD_W;
  old.Value.lpszW = const_cast<char16_t*>(u"Old Service");
  EXPECT_EQ(S_OK, HrSetOneProp(section.get(), &old));
  ASSERT_EQ(S_OK, services->OpenProfileSection(&uid, nullptr, 0, &section_raw));
  RefPtr<IProfSect> reader(section_raw);
  LPSPropValue value = nullptr;
  ASSERT_EQ(S_OK, HrGetOneProp(reader.get(), PR_SERVICE_OLD_W, &value));
  EXPECT_EQ(u"Old Service", std::u16string(value->Value.lpszW));
  MAPIFreeBuffer(value);
  EXPECT_EQ(MAPI_E_NO_ACCESS, HrSetOneProp(reader.get(), &old));
  SPropTagArray drop{1, {PR_SERVICE_OLD_W}};
  EXPECT_EQ(S_OK, section->DeleteProps(&drop, nullptr));
  // The reader was opened before the deletion and still reports the property as gone, so a section
  // reads current data and not a copy taken when it was opened.
  EXPECT_EQ(MAPI_E_NOT_FOUND, HrGetOneProp(reader.get(), PR_SERVICE_OLD_W, &value));

  // No store until the service has its file; then one provider row.
  EXPECT_EQ(MAPI_E_INVALID_PARAMETER, services->ConfigureMsgService(&uid, 0, 0, 0, nullptr));
  SPropValue path{};
  path.ulPropTag = PR_PST_PATH_A;
  // The file does not exist, yet configuring succeeds and a provider row appears: the path is
  // stored without the store being opened.
  path.Value.lpszA = const_cast<char*>("/nowhere/archive.pst");
  ASSERT_EQ(S_OK, services->ConfigureMsgService(&uid, 0, 0, 1, &path));
  ASSERT_EQ(S_OK, services->GetProviderTable(0, &table_raw));
  table = RefPtr<IMAPITable>(table_raw);
  ULONG count = 0;
  EXPECT_EQ(S_OK, table->GetRowCount(0, &count));
  EXPECT_EQ(1u, count);
  // The provider's row names its service.
  ULONG provider_columns[2] = {1, PR_SERVICE_NAME_W};
  ASSERT_EQ(S_OK, HrQueryAllRows(table.get(), reinterpret_cast<SPropTagArray*>(provider_columns), nullptr, nullptr,
                                 0, &rows));
  ASSERT_EQ(1u, rows->cRows);
  ASSERT_EQ(PR_SERVICE_NAME_W, rows->aRow[0].lpProps[0].ulPropTag);
  EXPECT_EQ(u"MSPST MS", std::u16string(rows->aRow[0].lpProps[0].Value.lpszW));
  FreeProws(rows);
  EXPECT_EQ(S_OK, services->DeleteMsgService(&uid));
  EXPECT_EQ(MAPI_E_NOT_FOUND, services->DeleteMsgService(&uid));
  // The table is fetched again after the deletion; its count falls from 1 to 0, so the provider
  // goes together with its service.
  ASSERT_EQ(S_OK, services->GetProviderTable(0, &table_raw));
  table = RefPtr<IMAPITable>(table_raw);
  EXPECT_EQ(S_OK, table->GetRowCount(0, &count));
  EXPECT_EQ(0u, count);
}

// A store can be opened by the wrapped id from the session's table or by the provider's shorter id
// inside it. Both must lead to the same record key, and the two stores must keep different keys.
TEST_F(ProfileSessionTest, TwoStoresOpenByWrappedAndProviderIdsThatCompareEqual) {
  RefPtr<IProfAdmin> admin = Admin();
  MakeLocalProfile(admin.get(), "Two", {folder_.File("one.db"), folder_.File("two.db")});
  RefPtr<IMAPISession> session = Logon("Two");
  ASSERT_TRUE(session);
  const std::vector<StoreRow> rows = StoreRows(session.get());
  ASSERT_EQ(2u, rows.size());
  const std::string local(reinterpret_cast<const char*>(kLocalStoreProvider), 16);
  std::vector<std::string> record_keys;
  for (const StoreRow& row : rows) {
    EXPECT_EQ(local, row.provider);
    // The provider's own id is the wrapped id's tail.
    const std::string provider_id = row.entry_id.substr(row.entry_id.size() - 36);
    ULONG same = 0;
    EXPECT_EQ(S_OK, session->CompareEntryIDs(SizeOf(row.entry_id), AsEntryId(row.entry_id), SizeOf(provider_id),
                                             AsEntryId(provider_id), 0, &same));
    EXPECT_EQ(1u, same);
    // The order matters to the checks after the loop: the first store fills record_keys 0 and 1,
    // the second fills 2 and 3.
    for (const std::string& id : {row.entry_id, provider_id}) {
      IMsgStore* raw = nullptr;
      ASSERT_EQ(S_OK, session->OpenMsgStore(0, SizeOf(id), AsEntryId(id), nullptr, MDB_WRITE, &raw));
      RefPtr<IMsgStore> store(raw);
      LPSPropValue key = nullptr;
      ASSERT_EQ(S_OK, HrGetOneProp(store.get(), PR_RECORD_KEY, &key));
      record_keys.emplace_back(reinterpret_cast<const char*>(key->Value.bin.lpb), key->Value.bin.cb);
      MAPIFreeBuffer(key);
    }
  }
  // Each store's two ids open the same file; the two stores differ.
  ASSERT_EQ(4u, record_keys.size());
  EXPECT_EQ(record_keys[0], record_keys[1]);
  EXPECT_EQ(record_keys[2], record_keys[3]);
  EXPECT_NE(record_keys[0], record_keys[2]);
  // The flag starts at 1 where 0 is expected, and at 0 in the loop where 1 is expected, so a call
  // that leaves it untouched fails either way.
  ULONG same = 1;
  EXPECT_EQ(S_OK, session->CompareEntryIDs(SizeOf(rows[0].entry_id), AsEntryId(rows[0].entry_id),
                                           SizeOf(rows[1].entry_id), AsEntryId(rows[1].entry_id), 0, &same));
  EXPECT_EQ(0u, same);

  // A folder's id opens through the session, from whichever store holds it.
  IMsgStore* raw = nullptr;
  ASSERT_EQ(S_OK, session->OpenMsgStore(0, SizeOf(rows[1].entry_id), AsEntryId(rows[1].entry_id), nullptr,
                                        MDB_WRITE, &raw));
  RefPtr<IMsgStore> second(raw);
  ULONG type = 0;
  IUnknown* root_raw = nullptr;
  // An empty entry id asks the store for its root folder.
  ASSERT_EQ(S_OK, second->OpenEntry(0, nullptr, nullptr, MAPI_MODIFY, &type, &root_raw));
  RefPtr<IMAPIFolder> root(static_cast<IMAPIFolder*>(root_raw));
  IMAPIFolder* child_raw = nullptr;
  // The folder is created in the second store alone, so the session has to find the right store
  // from the folder's id.
  ASSERT_EQ(S_OK, root->CreateFolder(FOLDER_GENERIC, u"Only here", nullptr, nullptr, 0, &child_raw));
  RefPtr<IMAPIFolder> child(child_raw);
  LPSPropValue id = nullptr;
  ASSERT_EQ(S_OK, HrGetOneProp(child.get(), PR_ENTRYID, &id));
  IUnknown* opened = nullptr;
  EXPECT_EQ(S_OK, session->OpenEntry(id->Value.bin.cb, reinterpret_cast<const ENTRYID*>(id->Value.bin.lpb),
                                     nullptr, 0, &type, &opened));
  EXPECT_EQ(MAPI_FOLDER, type);
  if (opened != nullptr) opened->Release();
  MAPIFreeBuffer(id);
  // This has the length of a provider id, so it must be refused for its content. Opening it as a
  // store and opening it as an entry give different errors.
  const std::string junk(36, 'x');
  EXPECT_EQ(MAPI_E_INVALID_ENTRYID, session->OpenMsgStore(0, SizeOf(junk), AsEntryId(junk), nullptr, 0, &raw));
  EXPECT_EQ(MAPI_E_UNKNOWN_ENTRYID, session->OpenEntry(SizeOf(junk), AsEntryId(junk), nullptr, 0, &type, &opened));
}

TEST_F(ProfileSessionTest, AMissingStoreFileLeavesAnExtendedError) {
  RefPtr<IProfAdmin> admin = Admin();
  MakeLocalProfile(admin.get(), "Lost", {folder_.File("lost.db")});
  // The file goes after the profile is complete, so logon and the store table still work, and the
  // failure appears when the store is opened.
  std::filesystem::remove(folder_.File("lost.db"));
  RefPtr<IMAPISession> session = Logon("Lost");
  const std::vector<StoreRow> rows = StoreRows(session.get());
  ASSERT_EQ(1u, rows.size());
  IMsgStore* raw = nullptr;
  const HRESULT hr = session->OpenMsgStore(0, SizeOf(rows[0].entry_id), AsEntryId(rows[0].entry_id), nullptr, 0, &raw);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(nullptr, raw);
  LPMAPIERROR error = nullptr;
  // The session keeps the text for the code it last failed with, so the same hr is passed back.
  // The caller frees the result with MAPIFreeBuffer.
  ASSERT_EQ(S_OK, session->GetLastError(hr, MAPI_UNICODE, &error));
  ASSERT_NE(nullptr, error);
  EXPECT_NE(std::u16string::npos, std::u16string(error->lpszError).find(u"could not be opened"));
  MAPIFreeBuffer(error);
  // Another code has no text.
  ASSERT_EQ(S_OK, session->GetLastError(MAPI_E_NO_ACCESS, 0, &error));
  // The variable still held the freed pointer before the call, so a null here was written by
  // GetLastError, which succeeds even without a text.
  EXPECT_EQ(nullptr, error);
}

// Each thread runs the whole life of its own profile and store file, so the threads share the
// profile database but no names. Failed steps are counted in an atomic and asserted once at the
// end.
TEST_F(ProfileSessionTest, TwentyFiveThreadsUseTemporaryProfilesAtOnce) {
  constexpr int kThreads = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  std::promise<void> all_done;
  std::atomic<int> finished{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const std::string name = "Temporary " + std::to_string(i);
      auto check = [&](bool ok) {
        if (!ok) ++failures;
      };
      void* raw = nullptr;
      check(MAPIAdminProfiles(0, &raw) == S_OK);
      RefPtr<IProfAdmin> admin(static_cast<IProfAdmin*>(raw));
      if (admin) {
        const std::string store_path = folder_.File("store" + std::to_string(i) + ".db");
        IMsgStore* created = nullptr;
        check(OpenLocalMsgStore(store_path.c_str(), MAPI_CREATE, &created) == S_OK);
        if (created != nullptr) created->Release();
        check(admin->CreateProfile(name.c_str(), nullptr, 0, 0) == S_OK);
        IMsgServiceAdmin* services_raw = nullptr;
        check(admin->AdminServices(name.c_str(), nullptr, 0, 0, &services_raw) == S_OK);
        RefPtr<IMsgServiceAdmin> services(services_raw);
        GUID uid{};
        if (services) {
          check(services->CreateMsgServiceEx(kLocalStoreServiceName, nullptr, 0, 0, &uid) == S_OK);
          SPropValue path{};
          path.ulPropTag = PR_PST_PATH_A;
          path.Value.lpszA = const_cast<char*>(store_path.c_str());
          check(services->ConfigureMsgService(&uid, 0, 0, 1, &path) == S_OK);
        }
        void* session_raw = nullptr;
        check(MAPILogonEx(0, name.c_str(), nullptr, MAPI_EXTENDED, &session_raw) == S_OK);
        RefPtr<IMAPISession> session(static_cast<IMAPISession*>(session_raw));
        if (session) {
          const std::vector<StoreRow> rows = StoreRows(session.get());
          check(rows.size() == 1);
          if (rows.size() == 1) {
            IMsgStore* store = nullptr;
            check(session->OpenMsgStore(0, SizeOf(rows[0].entry_id), AsEntryId(rows[0].entry_id), nullptr,
                                        MDB_WRITE, &store) == S_OK);
            if (store != nullptr) store->Release();
          }
          // The profile is deleted while its session is still on, so its data goes at the logoff
          // that follows. The empty name list at the end of the test depends on this.
          check(admin->DeleteProfile(name.c_str(), 0) == S_OK);
          check(session->Logoff(0, 0, 0) == S_OK);
        }
      }
      // The increment returns a different number to each thread, so just the one that reaches 25
      // sets the promise; setting it twice would throw.
      if (++finished == kThreads) all_done.set_value();
    });
  }
  // The watchdog: fail rather than hang.
  const bool in_time = all_done.get_future().wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  if (!in_time) {
    ADD_FAILURE() << "threads did not finish";
    for (auto& thread : threads) thread.detach();
    return;
  }
  // The threads are joined before the counter is read, so each thread's failures are included.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_TRUE(ProfileNames(Admin().get()).empty());
}

TEST_F(ProfileSessionTest, MalformedDatabaseIsCorruptDataAndLeftAsItIs) {
  struct Case {
    const char* label;
    std::function<void(const std::string&)> make;
  };
  const std::vector<Case> cases = {
      {"not SQLite", [](const std::string& path) { std::ofstream(path) << "this is no database at all, just text"; }},
      {"foreign SQLite",
       [](const std::string& path) {
         sqlite3* db = nullptr;  // a sound SQLite file, but not a profile database
         sqlite3_open(path.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE info(key TEXT, value TEXT); INSERT INTO info VALUES('format', 'other')",
                      nullptr, nullptr, nullptr);
         sqlite3_close(db);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case has its own configuration folder, which replaces the one chosen in SetUp, so the
    // first case's file cannot affect the second.
    TempFolder config;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    // The malformed file is planted before the library runs, so its directory has to be made by
    // hand.
    std::filesystem::create_directories(config.File("vorlix-calvane"));
    const std::string path = config.File("vorlix-calvane/profiles.db");
    c.make(path);
    // The file is read in binary, so that the later comparison covers each byte as stored.
    auto read_all = [&] {
      std::ifstream in(path, std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      return bytes.str();
    };
    const std::string before = read_all();
    {
      // The lock is held for the clearing only. CaptureTrace takes the same mutex, so a line
      // traced during the calls below would deadlock if the guard were still held.
      std::lock_guard<std::mutex> guard(g_trace_lock);
      g_traces.clear();
    }
    void* raw = nullptr;
    EXPECT_EQ(MAPI_E_CORRUPT_DATA, MAPIAdminProfiles(0, &raw));
    EXPECT_EQ(nullptr, raw);
    EXPECT_EQ(MAPI_E_CORRUPT_DATA, MAPILogonEx(0, "Any", nullptr, 0, &raw));
    EXPECT_TRUE(before == read_all());
    // The calls are over, so the lock can now be held while the lines are searched. One line
    // naming the file's path is enough.
    std::lock_guard<std::mutex> guard(g_trace_lock);
    bool named = false;
    for (const std::string& line : g_traces) named = named || line.find(path) != std::string::npos;
    EXPECT_TRUE(named);
  }
}

}  // namespace
