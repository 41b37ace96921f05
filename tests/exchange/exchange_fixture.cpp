/*
 * Builds and takes down the surroundings of an Exchange test: private configuration and data
 * folders, a registry file, the registered store library and a lab organisation. SetUp points the
 * process at these before it initialises MAPI, and TearDown undoes that. WriteOrganization then
 * copies the mailbox stores, which are made once per program, and writes the file that describes
 * them. It has to run before a test opens a session on "EX01". The remaining helpers make run
 * parameters and sessions, and hand over references that the caller releases through RefPtr.
 */
#include "exchange/exchange_fixture.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>

#include "mapi/objects/mapi_tags.h"
#include "mapi/profile/profile_interfaces.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/outlook_helpers.h"
#include "migration/engine/migration_params.h"
#include "mivex/mivex.h"
#include "platform/code_page.h"
#include "platform/registry.h"
#include "support/child_process.h"
#include "support/store_library.h"
#include "utilities/core/co_task_mem_string.h"

namespace exchange_test {

namespace {

// "rights" is a ready-made piece of JSON pasted into the mailbox's entry; an empty string adds
// nothing.
struct LabMailbox {
  const char* account;
  const char* smtp;  // the account at the domain when null
  const char* rights;
};

// The order counts: the address list tests expect admin as entry 1 and shared2 as entry 6. The two
// shared entries have one address on purpose, to make a lookup by it ambiguous.
const LabMailbox kMailboxes[] = {
    {"admin", nullptr, "\"rights\": {\"home_logon\": true, \"admin_privilege\": true}"},
    {"jdoe", nullptr, ""},
    {"asmith", nullptr, "\"open_by\": {\"home_logon\": false}"},
    {"denied", nullptr, "\"open_by\": {\"home_logon\": false, \"admin_privilege\": false}"},
    {"shared1", "shared@corp.example", ""},
    {"shared2", "shared@corp.example", ""},
};

}  // namespace

int RunTool(std::vector<std::string> args) {
  // The program's own path goes first, as the argument list of a process expects.
  args.insert(args.begin(), MAPISTORE_TOOL);
  return test_child::RunToExit(std::move(args));
}

namespace {

// The mailbox stores, made once per test program and copied into each test;
// the folder goes when the program exits, so that no run leaves one behind.
const std::string& StoreTemplates() {
  static TempFolder folder;
  static std::once_flag made;
  // Runs the tool once per mailbox for the whole program. A failure is reported in the test that
  // came first; later tests do not try again.
  std::call_once(made, [] {
    const std::string document = folder.File("mailbox.json");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the tool reads it.
    std::ofstream(document) << "{\"default_folders\": true}\n";
    for (const LabMailbox& mailbox : kMailboxes) {
      const int status = RunTool({"import", document, folder.File(std::string(mailbox.account) + ".db")});
      EXPECT_EQ(0, status) << mailbox.account;
    }
  });
  return folder.path();
}

using LogonFn = HRESULT (*)(uintptr_t, const void*, const void*, ULONG, void**);

}  // namespace

// The base class comes first. The registry file must be set before the store library is installed,
// so that the entry lands in the test's registry, and MAPI is initialised last, when all of it is
// in place.
void ExchangeTest::SetUp() {
  RunConfigFixture::SetUp();
  setenv("XDG_CONFIG_HOME", folder_.File("config").c_str(), 1);
  setenv("XDG_DATA_HOME", DataFolder().c_str(), 1);
  std::filesystem::create_directories(ExchangeFolder());
  SetRegistryFileForTesting(RegistryRoot::kLocalMachine, folder_.File("registry"));
  ASSERT_EQ(ERROR_SUCCESS, InstallStoreLibrary(VXMAPI_LIBRARY));
  // These caches live as long as the process, so what an earlier test left in them would otherwise
  // show up here.
  ResetOutlookCachesForTesting();
  ResetMivexGalDumpForTesting();
  SetMivexSleep(nullptr);
  ASSERT_EQ(S_OK, MapiInit(&init_flags_));
}

void ExchangeTest::TearDown() {
  SetMivexSleep(nullptr);
  // The flags are still 0 when SetUp stopped at a failed assertion before MapiInit; then there is
  // nothing to clean up.
  if (init_flags_ != 0) {
    EXPECT_EQ(S_OK, MapiCleanup(&init_flags_));
  }
  SetRegistryFileForTesting(RegistryRoot::kLocalMachine, "");
  ResetOutlookCachesForTesting();
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_DATA_HOME");
  RunConfigFixture::TearDown();
}

void ExchangeTest::WriteOrganization(const LabOptions& options) {
  const std::string& templates = StoreTemplates();
  std::string json = "{\n  \"version\": \"15.1.2242.4\",\n";
  if (options.home_server) json += "  \"home_server\": \"EX01\",\n";
  json += "  \"mailboxes\": [\n";
  for (size_t i = 0; i < std::size(kMailboxes); ++i) {
    const LabMailbox& mailbox = kMailboxes[i];
    const std::string account = mailbox.account;
    std::string smtp = mailbox.smtp != nullptr ? mailbox.smtp : account + "@" + kDomain;
    if (account == "admin" && !options.admin_smtp.empty()) smtp = options.admin_smtp;
    const std::string store = account + ".db";
    // Each test works on its own copy, so changes to a store do not reach the templates.
    // Overwriting lets a test write the organisation more than once.
    std::filesystem::copy_file(templates + "/" + store, ExchangeFolder() + "/" + store,
                               std::filesystem::copy_options::overwrite_existing);
    // The values are pasted in without JSON escaping, so an address given in the options must not
    // hold quotes or backslashes.
    json += "    {\"account\": \"" + account + "\", \"smtp\": \"" + smtp + "\", \"display_name\": \"User " + account +
            "\", \"legacy_dn\": \"" + LegacyDn(account) + "\", \"store\": \"" + store + "\"";
    if (mailbox.rights[0] != '\0') json += std::string(", ") + mailbox.rights;
    json += i + 1 < std::size(kMailboxes) ? "},\n" : "}\n";
  }
  // "extra" follows the closing bracket directly, which is why it has to bring its own leading
  // comma.
  json += "  ]" + options.extra + "\n}\n";
  WriteText(ExchangeFolder() + "/ex01.json", json);
}

std::string ExchangeTest::AutodiscoverFile(const std::string& address) const {
  return DataFolder() + "/Microsoft/Outlook/16/AutoD." + address + ".xml";
}

void ExchangeTest::WriteText(const std::string& path, const std::string& text) const {
  // Missing parent folders are made first, as opening the stream would not create them.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Any kind other than the PST folder and the Outlook profile is treated as an Exchange server
// source.
RefPtr<ServerMigrationParams> ExchangeTest::RunParams(int32_t kind) {
  RefPtr<ServerMigrationParams> params;
  EXPECT_EQ(S_OK, ServerMigrationParams::CreateInstance(params.Receive()));
  params->destination_domain = WideText(kDomain);
  params->service_account_json_path = u"/keys/account.json";
  params->source_kind = kind;
  if (kind == kSourceKindPstFolder) {
    std::filesystem::create_directories(folder_.File("pst"));
    params->pst_base_folder = WideText(folder_.File("pst"));
  } else if (kind == kSourceKindOutlookProfile) {
    params->outlook_profile = u"Corp Admin";
  } else {
    params->source_server = u"EX01";
    params->source_admin = u"admin";
  }
  return params;
}

std::vector<std::string> ExchangeTest::Profiles() {
  DynamicArray<char*> names;
  EXPECT_EQ(S_OK, Mivex::GetAllProfiles(&names));
  std::vector<std::string> out;
  for (char* name : names) {
    out.emplace_back(name);
    // The names arrive as arrays the caller owns, so each is freed once it has been copied.
    delete[] name;
  }
  return out;
}

RefPtr<IMAPISession> ExchangeTest::AdminSession(RefPtr<IMsgStore>* admin_store) {
  RefPtr<IMAPISession> session;
  RefPtr<IMsgStore> store;
  EXPECT_EQ(S_OK, Mivex::ConfigureAdmin(nullptr, u"EX01", u"admin", session.Receive(), store.Receive()));
  // When the caller does not ask for the store, its reference is dropped on return and only the
  // session lives on.
  if (admin_store != nullptr) *admin_store = std::move(store);
  return session;
}

RefPtr<IMAPISession> ExchangeTest::Logon(const std::u16string& profile) {
  const auto logon = reinterpret_cast<LogonFn>(MAPISubsystem::Functions().MAPILogonEx);
  void* raw = nullptr;
  EXPECT_EQ(S_OK, logon(0, profile.c_str(), nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_EXPLICIT_PROFILE |
                                                          MAPI_UNICODE, &raw));
  RefPtr<IMAPISession> session;
  // Attach takes over the reference that the logon returned, without adding another.
  session.Attach(static_cast<IMAPISession*>(raw));
  return session;
}

RefPtr<IMAPIProp> ExchangeTest::GlobalSection(IMAPISession* session) {
  RefPtr<IMsgServiceAdmin> services;
  EXPECT_EQ(S_OK, session->AdminServices(0, services.Receive()));
  RefPtr<IProfSect> section;
  if (services) {
    EXPECT_EQ(S_OK, services->OpenProfileSection(reinterpret_cast<const GUID*>(kGlobalProfileSection), nullptr,
                                                 MAPI_MODIFY, section.Receive()));
  }
  // Detach passes the one reference on to the base interface pointer. If the section could not be
  // opened, the result is null and callers have to check it.
  return RefPtr<IMAPIProp>(section.Detach());
}

}  // namespace exchange_test
