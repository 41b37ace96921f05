// The administrator session of a run: temporary Exchange profiles, the logon,
// the server's name and distinguished name, and the machine's profile names.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "mapi/lab/lab_organization.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi/profile/profile_interfaces.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_restriction.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "mapi_utilities/profile_helper.h"
#include "mapi_utilities/property_helpers.h"
#include "migration/engine/migration_output_writer.h"
#include "mivex/mivex.h"
#include "platform/code_page.h"
#include "platform/guid.h"
#include "platform/task_memory.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/critical_section.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"

namespace {

constexpr char16_t kExchangeService[] = u"MSEMS";
// The temporary profile of a run named by server and administrator: this
// text and the profile's new GUID in braces.
constexpr char kTemporaryAdminProfilePrefix[] = "Migration Admin Access ";
// The distinguished name of a server's private store; a server named EX01 gives
// /cn=Configuration/cn=Servers/cn=EX01/cn=Microsoft Private MDB.
constexpr char16_t kServerDnFormat[] = u"/cn=Configuration/cn=Servers/cn=%s/cn=Microsoft Private MDB";
constexpr char16_t kUnknownServer[] = u".";
// Exchange is asked for an exact match of the administrator's name.
constexpr char16_t kExactNameMark[] = u"=";
constexpr LONG kConnectFlags = 4;
// The logon gets a session of its own instead of sharing one already open, and uses the profile it
// is given, not the machine's default one.
constexpr ULONG kAdminLogonFlags = MAPI_LOGON_UI | MAPI_NEW_SESSION | MAPI_EXPLICIT_PROFILE | MAPI_EXTENDED;
constexpr unsigned kMessageServerUnreachable = 10;
constexpr unsigned kMessageProfileFailed = 32;

using AdminProfilesFn = HRESULT (*)(ULONG, void**);
using LogonFn = HRESULT (*)(uintptr_t, const void*, const void*, ULONG, void**);

// Guards g_server_dn, which ConfigureAdmin replaces and GetServerDN copies. There is one name for
// the whole process, so the latest logon decides which server the mailboxes are opened on.
CriticalSection g_server_dn_lock;
CoTaskMemStringW g_server_dn;

// Hands out the profile administration object. E_UNEXPECTED means the MAPI functions are not
// bound. Attach takes over the reference that the call returned, so no extra AddRef is made.
HRESULT OpenProfileAdmin(RefPtr<IProfAdmin>* admin) {
  if (!MAPISubsystem::IsBound() || MAPISubsystem::Functions().MAPIAdminProfiles == nullptr) return E_UNEXPECTED;
  const auto admin_profiles = reinterpret_cast<AdminProfilesFn>(MAPISubsystem::Functions().MAPIAdminProfiles);
  void* raw = nullptr;
  const HRESULT hr = admin_profiles(0, &raw);
  if (SUCCEEDED(hr)) admin->Attach(static_cast<IProfAdmin*>(raw));
  return hr;
}

// A temporary profile that ConfigureAdmin made: deleted when the scope ends,
// whatever happened in it. A profile whose creation stopped half-way is
// deleted too, so that no failed run leaves one behind.
class TemporaryProfile {
 public:
  TemporaryProfile() = default;
  // Not copyable, since two owners of one name would both delete the profile.
  TemporaryProfile(const TemporaryProfile&) = delete;
  TemporaryProfile& operator=(const TemporaryProfile&) = delete;
  // An empty name means that none was ever generated. MAPI_E_NOT_FOUND is no error here: the name
  // is stored before the profile is created, so creation may have failed with nothing to delete.
  // Other failures can just be traced, as a destructor has no result to return.
  ~TemporaryProfile() {
    if (name_.IsNull()) return;
    const HRESULT hr = Mivex::DeleteProfile(name_.get());
    if (FAILED(hr) && hr != MAPI_E_NOT_FOUND) {
      TRACE_LINE("Mivex::ConfigureAdmin", TRACE_LEVEL_ERROR, TRACE_CAT_MIGRATION,
                 u"Unable to delete the temporary profile %s: 0x%08x", name_.get(), static_cast<unsigned>(hr));
    }
  }
  CoTaskMemStringW* name() { return &name_; }

 private:
  CoTaskMemStringW name_;
};

}  // namespace

// Builds the profile in four steps: create it empty, add the Exchange service, find that service's
// UID, then configure the service by that UID. Nothing is undone on failure, so a caller has to
// delete a half-made profile itself, as ConfigureAdmin does through TemporaryProfile.
HRESULT Mivex::CreateExchangeProfile(const char16_t* profile_name, const char16_t* server,
                                     const char16_t* admin_login) {
  FRAME_BEGIN("Mivex::CreateExchangeProfile", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(profile_name != nullptr && server != nullptr && !IsEmpty(admin_login));
  RefPtr<IProfAdmin> profiles;
  FRAME_CHECK_HR(OpenProfileAdmin(&profiles));
  CoTaskMemStringA name;
  FRAME_CHECK_HR(WideToMultiByte(CP_ACP, profile_name, name.Receive()));
  FRAME_CHECK_HR_NO_ASSERT(profiles->CreateProfile(name.get(), nullptr, 0, 0));
  RefPtr<IMsgServiceAdmin> services;
  FRAME_CHECK_HR(profiles->AdminServices(name.get(), nullptr, 0, 0, services.Receive()));
  FRAME_CHECK_HR(services->CreateMsgService(kExchangeServiceName, kExchangeServiceName, 0, 0));

  // CreateMsgService does not return the UID of the service it adds, and ConfigureMsgService needs
  // it, so it is read back from the profile's service table.
  RefPtr<IMAPITable> table;
  FRAME_CHECK_HR(services->GetMsgServiceTable(0, table.Receive()));
  StringRestriction only_exchange;
  FRAME_CHECK_HR(only_exchange.Initialize(PR_SERVICE_NAME_W, kExchangeService));
  SPropTagArray columns{1, {PR_SERVICE_UID}};
  SRowSetPtr rows;
  FRAME_CHECK_HR(MAPISubsystem::Functions().HrQueryAllRows(table.get(), &columns, only_exchange.Get(), nullptr, 0,
                                                           rows.Receive()));
  // The new profile was given one Exchange service, so any other row count means that the service
  // to configure is not certain.
  if (rows.get() == nullptr || rows.get()->cRows != 1) FRAME_FAIL(E_FAIL);
  const SPropValue& uid = rows.get()->aRow[0].lpProps[0];
  // A column the row lacks comes back with an error type in its tag, so the tag is checked before
  // the value is read. The size check keeps the copy below within the 16 bytes of a GUID.
  if (uid.ulPropTag != PR_SERVICE_UID || uid.Value.bin.cb != sizeof(GUID)) FRAME_FAIL(E_FAIL);
  GUID service{};
  std::memcpy(&service, uid.Value.bin.lpb, sizeof(service));

  TRACE_FRAME(TRACE_LEVEL_ALWAYS, u"Configuring Message Service");
  CoTaskMemStringA ansi_server;
  FRAME_CHECK_HR(WideToMultiByte(CP_ACP, server, ansi_server.Receive()));
  CoTaskMemStringW exact_login;
  // An administrator named jdoe is passed on as =jdoe.
  const char16_t* login_parts[] = {kExactNameMark, admin_login};
  FRAME_CHECK_HR(exact_login.Concat(false, 2, login_parts));
  CoTaskMemStringA ansi_login;
  FRAME_CHECK_HR(WideToMultiByte(CP_ACP, exact_login.get(), ansi_login.Receive()));
  // The values borrow the two ANSI strings, which must live until ConfigureMsgService returns.
  SPropValue values[3]{};
  values[0].ulPropTag = PR_PROFILE_UNRESOLVED_SERVER_A;
  values[0].Value.lpszA = ansi_server.get();
  values[1].ulPropTag = PR_PROFILE_UNRESOLVED_NAME_A;
  values[1].Value.lpszA = ansi_login.get();
  values[2].ulPropTag = PR_PROFILE_CONNECT_FLAGS;
  values[2].Value.l = kConnectFlags;
  // The failure code goes back unchanged, because ConfigureAdmin picks its message by it.
  FRAME_CHECK_HR_NO_ASSERT(services->ConfigureMsgService(&service, 0, 0, 3, values));
  FRAME_RETURN();
}

HRESULT Mivex::DeleteProfile(const char16_t* profile_name) {
  FRAME_BEGIN("Mivex::DeleteProfile", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(!IsEmpty(profile_name));
  RefPtr<IProfAdmin> profiles;
  FRAME_CHECK_HR(OpenProfileAdmin(&profiles));
  CoTaskMemStringA name;
  FRAME_CHECK_HR(WideToMultiByte(CP_ACP, profile_name, name.Receive()));
  FRAME_CHECK_HR_NO_ASSERT(profiles->DeleteProfile(name.get(), 0));
  FRAME_RETURN();
}

// Makes a name no other run will use. It must start with kTemporaryAdminProfilePrefix, since
// DeleteLeftoverAdminProfiles finds old profiles by that prefix alone.
HRESULT Mivex::CreateTemporaryAdminProfileName(CoTaskMemStringW* name) {
  FRAME_BEGIN("Mivex::CreateTemporaryAdminProfileName", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(name != nullptr);
  name->Free();
  GUID guid{};
  FRAME_CHECK_HR(CoCreateGuid(&guid));
  // %S takes the narrow prefix into the wide text. The fields are zero-padded, so a Data1 of
  // 0x1A2B is written as 00001A2B.
  FRAME_CHECK_HR(name->Format(u"%S{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", kTemporaryAdminProfilePrefix,
                              guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                              guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]));
  FRAME_RETURN();
}

// Deletes the profiles whose names start with the temporary prefix and leaves all others alone. It
// stops at the first one that cannot be deleted; the count, when asked for, then holds those
// deleted before it.
HRESULT Mivex::DeleteLeftoverAdminProfiles(int* deleted) {
  FRAME_BEGIN("Mivex::DeleteLeftoverAdminProfiles", TRACE_CAT_MIGRATION);
  if (deleted != nullptr) *deleted = 0;
  DynamicArray<char*> names;
  // The result is checked after the loop, so that names already in the list are freed even when
  // listing failed.
  const HRESULT listed = ProfileHelper::GetProfileNames(&names);
  std::vector<std::string> leftovers;
  for (char* name : names) {
    // rfind from position 0 can match at the start alone, which makes this a prefix test. The name
    // is copied because the original is freed on the next line.
    if (std::string_view(name).rfind(kTemporaryAdminProfilePrefix, 0) == 0) leftovers.emplace_back(name);
    delete[] name;
  }
  FRAME_CHECK_HR(listed);
  for (const std::string& name : leftovers) {
    const std::u16string wide = Utf8ToUtf16(name);
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Deleting the profile %s a killed run left behind.", wide.c_str());
    FRAME_CHECK_HR(ProfileHelper::DeleteProfile(wide.c_str()));
    if (deleted != nullptr) ++*deleted;
  }
  FRAME_RETURN();
}

// Logs on with the given profile or, when its name is empty, with a temporary one made for the
// server and administrator. It then records the server's distinguished name for OpenUserMailbox
// and opens the administrator's store if the caller wants it. The caller owns both references; on
// failure both outputs are null.
HRESULT Mivex::ConfigureAdmin(const char16_t* profile_name, const char16_t* server, const char16_t* admin_login,
                              IMAPISession** session, IMsgStore** admin_store) {
  FRAME_BEGIN("Mivex::ConfigureAdmin", TRACE_CAT_MIGRATION);
  if (session != nullptr) *session = nullptr;
  if (admin_store != nullptr) *admin_store = nullptr;
  FRAME_CHECK_ARG(session != nullptr);
  FRAME_CHECK_ARG(!IsEmpty(profile_name) || (!IsEmpty(server) && !IsEmpty(admin_login)));
  if (!MAPISubsystem::IsBound() || MAPISubsystem::Functions().MAPILogonEx == nullptr) FRAME_FAIL(E_UNEXPECTED);
  // Declared before the session holder and so destroyed after it: on a failure the session is
  // released before the profile is deleted. With a caller's profile the name stays empty and
  // nothing is deleted.
  TemporaryProfile temporary;
  const char16_t* name = profile_name;
  if (IsEmpty(profile_name)) {
    // Profiles of killed runs go first; one that cannot go does not stop
    // the run.
    (void)DeleteLeftoverAdminProfiles();
    CoTaskMemStringW created;
    FRAME_CHECK_HR(CreateTemporaryAdminProfileName(&created));
    *temporary.name() = std::move(created);
    // The name is already in the guard when creation starts, so an early return from here on still
    // removes the profile.
    name = temporary.name()->get();
    const HRESULT hr = CreateExchangeProfile(name, server, admin_login);
    if (FAILED(hr)) {
      // A network error is reported as an unreachable server, any other failure as a profile that
      // could not be made.
      NotifyGlobalOutputWriter(hr == MAPI_E_NETWORK_ERROR ? kMessageServerUnreachable : kMessageProfileFailed);
      FRAME_FAIL_NO_ASSERT(hr);
    }
  }
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Creating admin session");
  CoTaskMemStringA ansi_name;
  FRAME_CHECK_HR(WideToMultiByte(CP_ACP, name, ansi_name.Receive()));
  const auto logon = reinterpret_cast<LogonFn>(MAPISubsystem::Functions().MAPILogonEx);
  void* raw = nullptr;
  FRAME_CHECK_HR_NO_ASSERT(logon(0, ansi_name.get(), nullptr, kAdminLogonFlags, &raw));
  RefPtr<IMAPISession> logged_on;
  logged_on.Attach(static_cast<IMAPISession*>(raw));

  CoTaskMemStringW server_name;
  // A server that cannot be determined comes back as a dot and does not fail the logon.
  FRAME_CHECK_HR(GetServerName(logged_on.get(), &server_name));
  {
    // The lock covers just the replacement of the name. Opening the store below can wait between
    // retries and would otherwise block every GetServerDN call.
    CriticalSectionLock hold(g_server_dn_lock);
    g_server_dn.Free();
    FRAME_CHECK_HR(g_server_dn.Format(kServerDnFormat, server_name.get()));
  }
  if (admin_store != nullptr) {
    RefPtr<IMsgStore> store;
    // If the store cannot be opened, the whole call fails and the session is not handed out
    // either.
    FRAME_CHECK_HR_NO_ASSERT(OpenPrimaryStore(logged_on.get(), store.Receive()));
    *admin_store = store.Detach();
  }
  *session = logged_on.Detach();
  FRAME_RETURN();
}

// Gives the caller its own copy, made under the lock, so a later logon can replace the shared name
// without affecting it. Before the first logon the result is an empty string, not null.
HRESULT Mivex::GetServerDN(CoTaskMemStringW* server_dn) {
  FRAME_BEGIN("Mivex::GetServerDN", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(server_dn != nullptr);
  server_dn->Free();
  CriticalSectionLock hold(g_server_dn_lock);
  FRAME_CHECK_HR(server_dn->Assign(g_server_dn.IsNull() ? u"" : g_server_dn.get()));
  FRAME_RETURN();
}

// Tries the home server in the global profile section, then the Autodiscover XML, and settles for
// a dot. Failing to find the name is not an error; failing to open the section is.
HRESULT Mivex::GetServerName(IMAPISession* session, CoTaskMemStringW* server_name) {
  FRAME_BEGIN("Mivex::GetServerName", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(session != nullptr && server_name != nullptr);
  server_name->Free();
  RefPtr<IMsgServiceAdmin> services;
  FRAME_CHECK_HR(session->AdminServices(0, services.Receive()));
  RefPtr<IProfSect> section;
  FRAME_CHECK_HR(services->OpenProfileSection(reinterpret_cast<const GUID*>(kGlobalProfileSection), nullptr, 0,
                                              section.Receive()));
  if (SUCCEEDED(GetServerNameFromProfile(section.get(), server_name))) FRAME_RETURN();
  // Success alone is not enough here: the result must be exactly S_OK and a name must be present,
  // or the dot is used.
  if (GetServerNameFromAutodiscoverXml(section.get(), server_name) == S_OK && !server_name->IsNull()) FRAME_RETURN();
  FRAME_CHECK_HR(server_name->Assign(kUnknownServer));
  FRAME_RETURN();
}

HRESULT Mivex::GetServerNameFromProfile(IMAPIProp* profile_section, CoTaskMemStringW* server_name) {
  FRAME_BEGIN("Mivex::GetServerNameFromProfile", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(profile_section != nullptr && server_name != nullptr);
  server_name->Free();
  CoTaskMemStringA home_server;
  // A profile without this property is an ordinary case, as GetServerName then goes on to the next
  // way.
  FRAME_CHECK_HR_NO_ASSERT(GetPropertyStringA(profile_section, PR_PROFILE_HOME_SERVER_A, home_server.Receive()));
  FRAME_CHECK_HR(MultiByteToWide(CP_ACP, home_server.get(), server_name->Receive()));
  FRAME_RETURN();
}

// Replaces the caller's list. The old names are freed one by one first, since the array holds bare
// pointers, so they must have come from new[]. The caller frees the new names in the same way.
HRESULT Mivex::GetAllProfiles(DynamicArray<char*>* profiles) {
  FRAME_BEGIN("Mivex::GetAllProfiles", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(profiles != nullptr);
  for (char* name : *profiles) delete[] name;
  profiles->Free();
  FRAME_CHECK_HR(ProfileHelper::GetProfileNames(profiles));
  FRAME_RETURN();
}
