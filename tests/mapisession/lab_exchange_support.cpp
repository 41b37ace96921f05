/*
 * Builds a small Exchange organisation on disk for a test and reads back what the MAPI layer makes
 * of it. SetUp points the config and data variables into the test's own folder, WriteOrganization
 * then puts the stores and the JSON file there, a profile is configured against that server, and
 * Logon opens a session on the profile. Trace lines collect in one list shared by the whole
 * process. The table readers hand out rows that still point into the row set given to the caller,
 * so that set may be freed only after the last read.
 */
#include "lab_exchange_support.h"

#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mapi/objects/mapi_tags.h"
#include "mapi/exports/mapi_trace.h"
#include "mapi/pst/pst_provider.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "platform/code_page.h"
#include "platform/registry.h"
#include "support/store_library.h"

namespace lab_test {

namespace {
// Guards g_traces, because tests open stores from several threads and the sink may then be called
// from any of them.
std::mutex g_trace_lock;
std::vector<std::string> g_traces;

std::string Lower(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}
}  // namespace

void CaptureTrace(const char* line) {
  std::lock_guard<std::mutex> guard(g_trace_lock);
  g_traces.emplace_back(line);
}

// Swapping under the lock hands over the lines and empties the list in one step, so a line is
// returned once. A test can call this to discard old lines, act, and call it again to see what
// came since.
std::vector<std::string> TakeTraces() {
  std::lock_guard<std::mutex> guard(g_trace_lock);
  std::vector<std::string> out;
  out.swap(g_traces);
  return out;
}

void LabExchangeTest::SetUp() {
  ASSERT_TRUE(folder_.ok());
  // The last argument 1 replaces a value already in the environment, so settings of the
  // developer's machine do not leak into the test.
  setenv("XDG_CONFIG_HOME", folder_.File("config").c_str(), 1);
  setenv("XDG_DATA_HOME", folder_.File("data").c_str(), 1);
  std::filesystem::create_directories(ExchangeFolder());
  MAPISetTraceSink(CaptureTrace);
  // Drops lines that an earlier test in the same process left behind.
  TakeTraces();
}

void LabExchangeTest::TearDown() { MAPISetTraceSink(nullptr); }

// The base part comes first because it checks the folder that the later steps use. The machine
// registry root is redirected before the library is installed and loaded, so whatever those two
// steps read or write there lands in the test's file.
void BoundLabExchangeTest::SetUp() {
  LabExchangeTest::SetUp();
  ASSERT_TRUE(capture_.Start(folder_.File("trace")));
  // The helpers allocate through the bound library.
  SetRegistryFileForTesting(RegistryRoot::kLocalMachine, folder_.File("trace/registry"));
  ASSERT_EQ(ERROR_SUCCESS, InstallStoreLibrary(VXMAPI_LIBRARY));
  ASSERT_EQ(S_OK, MAPISubsystem::LoadMAPIFunctions());
}

// Unloads the functions while the capture is still running and leaves the base part, which removes
// the trace sink, for last.
void BoundLabExchangeTest::TearDown() {
  MAPISubsystem::UnloadFunctions();
  capture_.Stop();
  SetRegistryFileForTesting(RegistryRoot::kLocalMachine, "");
  LabExchangeTest::TearDown();
}

// The reference that QueryInterface adds passes to the returned RefPtr, so there is no Release
// here. raw starts null, so a failed query is recorded and gives an empty pointer.
RefPtr<IMAPISupport> BoundLabExchangeTest::SupportOf(IMAPISession* session) {
  void* raw = nullptr;
  EXPECT_EQ(S_OK, session->QueryInterface(IID_IMAPISupport, &raw));
  return RefPtr<IMAPISupport>(static_cast<IMAPISupport*>(raw));
}

void LabExchangeTest::WriteFile(const std::string& name, const std::string& text) {
  // Replaces the whole file, byte for byte. The temporary stream closes at the end of the
  // statement, so the text is on disk before the caller's next step reads it.
  std::ofstream(ExchangeFolder() + "/" + name, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string LabExchangeTest::ReadFile(const std::string& path) const {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// For "alice" in "Lab" this gives "/o=Lab/ou=Exchange Administrative
// Group/cn=Recipients/cn=alice".
std::string LegacyDn(const std::string& account, const std::string& organization) {
  return "/o=" + organization + "/ou=Exchange Administrative Group/cn=Recipients/cn=" + account;
}

std::string Smtp(const std::string& account, const std::string& organization) {
  return account + "@" + Lower(organization) + ".example";
}

void LabExchangeTest::WriteOrganization(const std::vector<Mailbox>& mailboxes, const std::string& extra,
                                        bool home_server, const std::string& server,
                                        const std::string& organization) {
  std::string json = "{\n  \"version\": \"15.1.2242.4\",\n";
  if (home_server) json += "  \"home_server\": \"" + server + "\",\n";
  json += "  \"mailboxes\": [\n";
  std::vector<std::string> stores;
  for (size_t i = 0; i < mailboxes.size(); ++i) {
    const Mailbox& mailbox = mailboxes[i];
    stores.push_back(mailbox.account + ".db");
    json += "    {\"account\": \"" + mailbox.account + "\", \"smtp\": \"" + Smtp(mailbox.account, organization) +
            "\", \"display_name\": \"User " + mailbox.account + "\", \"legacy_dn\": \"" +
            LegacyDn(mailbox.account, organization) +
            "\", \"store\": \"" + mailbox.account + ".db\", \"rights\": {" + mailbox.rights + "}}";
    // JSON allows no trailing comma, so the last entry goes without: with four mailboxes, indexes
    // 0 to 2 get one and index 3 does not.
    json += i + 1 < mailboxes.size() ? ",\n" : "\n";
  }
  // extra follows the closing brace of "public_folders" directly, so a text that is not empty must
  // begin with its own comma.
  json += "  ],\n  \"public_folders\": {\"store\": \"public.db\"}" + extra + "\n}\n";
  stores.push_back("public.db");
  for (const std::string& name : stores) {
    const std::string path = ExchangeFolder() + "/" + name;
    // A store that exists is kept with its contents, which lets a second organisation in the
    // folder use the same public.db.
    if (std::filesystem::exists(path)) continue;
    IMsgStore* raw = nullptr;
    ASSERT_EQ(S_OK, OpenLocalMsgStore(path.c_str(), MAPI_CREATE, &raw));
    RefPtr<IMsgStore> store(raw);
    ULONG count = 0;
    LPSPropValue values = nullptr;
    LPMAPIERROR error = nullptr;
    // Gives the new store its IPM subtree, whose entry id OpenRootFolder later looks up.
    ASSERT_EQ(S_OK, HrValidateIPMSubtree(store.get(), 0, &count, &values, &error));
    MAPIFreeBuffer(values);
    MAPIFreeBuffer(error);
  }
  // Written last: if a store cannot be made, the ASSERT above returns before this call writes a
  // file that names it.
  WriteFile(Lower(server) + ".json", json);
}

RefPtr<IProfAdmin> LabExchangeTest::Admin() {
  void* raw = nullptr;
  EXPECT_EQ(S_OK, MAPIAdminProfiles(0, &raw));
  return RefPtr<IProfAdmin>(static_cast<IProfAdmin*>(raw));
}

// The steps before the last use EXPECT because gtest's ASSERT macros cannot be used in a function
// that returns a value. When configuring fails, the profile and its service stay in place, so a
// test can check what was written to them.
HRESULT LabExchangeTest::MakeExchangeProfile(const char* profile, const char* server, const char* user,
                                             GUID* service) {
  RefPtr<IProfAdmin> admin = Admin();
  EXPECT_EQ(S_OK, admin->CreateProfile(profile, nullptr, 0, 0));
  IMsgServiceAdmin* raw = nullptr;
  EXPECT_EQ(S_OK, admin->AdminServices(profile, nullptr, 0, 0, &raw));
  RefPtr<IMsgServiceAdmin> services(raw);
  GUID uid{};
  EXPECT_EQ(S_OK, services->CreateMsgServiceEx(kExchangeServiceName, kExchangeServiceName, 0, 0, &uid));
  // Handed out before configuring, so the caller has the service's id even when
  // ConfigureMsgService fails.
  if (service != nullptr) *service = uid;
  // values[1] points into this string, so it must live until ConfigureMsgService returns. For user
  // "admin" it holds "=admin".
  const std::string name = std::string("=") + user;
  SPropValue values[3]{};
  values[0].ulPropTag = PR_PROFILE_UNRESOLVED_SERVER_A;
  values[0].Value.lpszA = const_cast<char*>(server);
  values[1].ulPropTag = PR_PROFILE_UNRESOLVED_NAME_A;
  values[1].Value.lpszA = const_cast<char*>(name.c_str());
  values[2].ulPropTag = PR_PROFILE_CONNECT_FLAGS;
  values[2].Value.l = 4;
  return services->ConfigureMsgService(&uid, 0, 0, 3, values);
}

void LabExchangeTest::MakePstProfile(const char* profile, const std::string& fixture) {
  // The environment variable wins over the path compiled in under the same name.
  const char* shared = std::getenv("MIVEX_SHARED_FIXTURES");
  const std::string source = std::string(shared != nullptr ? shared : MIVEX_SHARED_FIXTURES) + "/pst/" + fixture;
  const std::string copy = folder_.File(std::string(profile) + "-" + fixture);
  std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing);
  // copy_file carries the permissions over too, so a read-only fixture would give a read-only
  // copy; this makes the copy writable for its owner.
  std::filesystem::permissions(copy, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  RefPtr<IProfAdmin> admin = Admin();
  ASSERT_EQ(S_OK, admin->CreateProfile(profile, nullptr, 0, 0));
  IMsgServiceAdmin* raw = nullptr;
  ASSERT_EQ(S_OK, admin->AdminServices(profile, nullptr, 0, 0, &raw));
  RefPtr<IMsgServiceAdmin> services(raw);
  GUID uid{};
  ASSERT_EQ(S_OK, services->CreateMsgServiceEx(kPstServiceName, kPstServiceName, 0, 0, &uid));
  SPropValue path{};
  path.ulPropTag = PR_PST_PATH_A;
  path.Value.lpszA = const_cast<char*>(copy.c_str());
  ASSERT_EQ(S_OK, services->ConfigureMsgService(&uid, 0, 0, 1, &path));
}

// MAPI_NEW_SESSION keeps the test from sharing a session already open in the process, and
// MAPI_EXPLICIT_PROFILE makes MAPI use the named profile and not the default one.
RefPtr<IMAPISession> LabExchangeTest::Logon(const char* profile) {
  void* raw = nullptr;
  EXPECT_EQ(S_OK, MAPILogonEx(0, profile, nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_EXPLICIT_PROFILE, &raw));
  return RefPtr<IMAPISession>(static_cast<IMAPISession*>(raw));
}

namespace {
// section must point at 16 bytes, since it is read as a GUID. If the service admin cannot be had,
// the failure is recorded and an empty pointer returned, which the callers turn into "" or false.
RefPtr<IProfSect> OpenSection(IProfAdmin* admin, const char* profile, const uint8_t* section) {
  IMsgServiceAdmin* raw = nullptr;
  EXPECT_EQ(S_OK, admin->AdminServices(profile, nullptr, 0, 0, &raw));
  RefPtr<IMsgServiceAdmin> services(raw);
  IProfSect* section_raw = nullptr;
  if (services) {
    EXPECT_EQ(S_OK, services->OpenProfileSection(reinterpret_cast<const GUID*>(section), nullptr, 0, &section_raw));
  }
  return RefPtr<IProfSect>(section_raw);
}
}  // namespace

std::string LabExchangeTest::SectionText(const char* profile, const uint8_t* section, ULONG tag) {
  RefPtr<IProfAdmin> admin = Admin();
  RefPtr<IProfSect> object = OpenSection(admin.get(), profile, section);
  return object ? ObjectText(object.get(), tag) : std::string();
}

std::string LabExchangeTest::SectionBinary(const char* profile, const uint8_t* section, ULONG tag) {
  RefPtr<IProfAdmin> admin = Admin();
  RefPtr<IProfSect> object = OpenSection(admin.get(), profile, section);
  return object ? ObjectBinary(object.get(), tag) : std::string();
}

// Tells a missing property from an empty one, which SectionText and SectionBinary both report as
// "".
bool LabExchangeTest::SectionHas(const char* profile, const uint8_t* section, ULONG tag) {
  RefPtr<IProfAdmin> admin = Admin();
  RefPtr<IProfSect> object = OpenSection(admin.get(), profile, section);
  LPSPropValue value = nullptr;
  const bool has = object && SUCCEEDED(HrGetOneProp(object.get(), tag, &value));
  MAPIFreeBuffer(value);
  return has;
}

std::string Row::Text(ULONG tag) const {
  for (const SPropValue& value : values) {
    // The whole tag must match, type included. MAPI marks a column without a value by changing its
    // type to PT_ERROR, so such a column gives "".
    if (value.ulPropTag == tag && PROP_TYPE(tag) == PT_UNICODE) return Utf16ToUtf8(value.Value.lpszW);
  }
  return std::string();
}
std::string Row::Binary(ULONG tag) const {
  for (const SPropValue& value : values) {
    if (value.ulPropTag == tag && PROP_TYPE(tag) == PT_BINARY) {
      // Built from the stored length, so zero bytes inside an id are kept.
      return std::string(reinterpret_cast<const char*>(value.Value.bin.lpb), value.Value.bin.cb);
    }
  }
  return std::string();
}
LONG Row::Long(ULONG tag, LONG fallback) const {
  for (const SPropValue& value : values) {
    if (value.ulPropTag == tag) return value.Value.l;
  }
  return fallback;
}

std::vector<Row> ReadRows(IMAPITable* table, const std::vector<ULONG>& columns, LPSRowSet* keep) {
  // Lays the columns out as an SPropTagArray, a count followed by the tags: two columns give {2,
  // tag, tag}.
  std::vector<ULONG> buffer{static_cast<ULONG>(columns.size())};
  buffer.insert(buffer.end(), columns.begin(), columns.end());
  *keep = nullptr;
  EXPECT_EQ(S_OK, HrQueryAllRows(table, reinterpret_cast<SPropTagArray*>(buffer.data()), nullptr, nullptr, 0, keep));
  std::vector<Row> rows;
  for (ULONG i = 0; *keep != nullptr && i < (*keep)->cRows; ++i) {
    const SRow& row = (*keep)->aRow[i];
    // Copies the SPropValue structs but not the strings and bytes they point to, which stay in
    // *keep.
    rows.push_back({std::vector<SPropValue>(row.lpProps, row.lpProps + row.cValues)});
  }
  return rows;
}

std::string ObjectText(IMAPIProp* object, ULONG tag) {
  LPSPropValue value = nullptr;
  std::string text;
  if (SUCCEEDED(HrGetOneProp(object, tag, &value))) {
    // A tag that is not PT_UNICODE is read as an 8-bit string, so callers must pass a string tag.
    text = PROP_TYPE(tag) == PT_UNICODE ? Utf16ToUtf8(value->Value.lpszW) : std::string(value->Value.lpszA);
  }
  MAPIFreeBuffer(value);
  return text;
}

std::string ObjectBinary(IMAPIProp* object, ULONG tag) {
  LPSPropValue value = nullptr;
  std::string bytes;
  if (SUCCEEDED(HrGetOneProp(object, tag, &value))) {
    bytes.assign(reinterpret_cast<const char*>(value->Value.bin.lpb), value->Value.bin.cb);
  }
  MAPIFreeBuffer(value);
  return bytes;
}

// The pointer is good only while bytes lives unchanged, so the string must outlast the call that
// takes the id.
const ENTRYID* AsEntryId(const std::string& bytes) { return reinterpret_cast<const ENTRYID*>(bytes.data()); }
ULONG SizeOf(const std::string& bytes) { return static_cast<ULONG>(bytes.size()); }

HRESULT OpenRootFolder(IMsgStore* store, RefPtr<IMAPIFolder>* folder) {
  const std::string id = ObjectBinary(store, PR_IPM_SUBTREE_ENTRYID);
  // MAPI takes an empty entry id as a request for the root object, so a store without a subtree id
  // is reported here and not opened at another folder.
  if (id.empty()) return MAPI_E_NOT_FOUND;
  ULONG type = 0;
  IUnknown* raw = nullptr;
  const HRESULT hr = store->OpenEntry(SizeOf(id), AsEntryId(id), nullptr, MAPI_BEST_ACCESS, &type, &raw);
  // Passed on unchanged, so a test can tell MAPI_E_NO_ACCESS from a missing folder.
  if (FAILED(hr)) return hr;
  *folder = RefPtr<IMAPIFolder>(static_cast<IMAPIFolder*>(raw));
  return type == MAPI_FOLDER ? S_OK : MAPI_E_NOT_FOUND;
}

void OpenOnlyStore(IMAPISession* session, RefPtr<IMsgStore>* store, std::string* provider) {
  IMAPITable* raw = nullptr;
  ASSERT_EQ(S_OK, session->GetMsgStoresTable(0, &raw));
  RefPtr<IMAPITable> table(raw);
  LPSRowSet keep = nullptr;
  const std::vector<Row> rows = ReadRows(table.get(), {PR_ENTRYID, PR_MDB_PROVIDER}, &keep);
  const std::string id = rows.size() == 1 ? rows[0].Binary(PR_ENTRYID) : std::string();
  if (provider != nullptr) *provider = rows.size() == 1 ? rows[0].Binary(PR_MDB_PROVIDER) : std::string();
  // id and provider are copies by now, so the rows can go before the ASSERT below, whose early
  // return would otherwise leak them.
  FreeProws(keep);
  ASSERT_EQ(1u, rows.size());
  IMsgStore* store_raw = nullptr;
  ASSERT_EQ(S_OK, session->OpenMsgStore(0, SizeOf(id), AsEntryId(id), nullptr, MDB_WRITE, &store_raw));
  *store = RefPtr<IMsgStore>(store_raw);
}

}  // namespace lab_test
