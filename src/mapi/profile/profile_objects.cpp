// IProfAdmin, IMsgServiceAdmin, profile sections and IMAPISession over the
// profile database, and the MAPIAdminProfiles and MAPILogonEx entry points.
#include <cstring>
#include <map>
#include <mutex>

#include "mapi/address_book/address_book.h"
#include "mapi/lab/exchange_store.h"
#include "mapi/local_store/local_table.h"
#include "mapi/exports/mapi_export.h"
#include "mapi/exports/mapi_exports.h"
#include "mapi/objects/mapi_memory.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi/exports/mapi_trace.h"
#include "mapi/profile/profile_database.h"
#include "mapi/profile/profile_interfaces.h"
#include "mapi/objects/prop_object.h"
#include "mapi/pst/pst_provider.h"
#include "platform/code_page.h"

namespace {

constexpr unsigned kAnsiCodePage = 1252;
constexpr const char* kLayerModule = "libvxmapi.so";

// A name argument: UTF-16 with MAPI_UNICODE, else ANSI text; as UTF-8.
HRESULT TextArg(const void* text, ULONG flags, std::string* out) {
  // Cleared first, so a failure leaves an empty string and not the caller's earlier text.
  out->clear();
  if (text == nullptr) return MAPI_E_INVALID_PARAMETER;
  if ((flags & MAPI_UNICODE) != 0) {
    *out = Utf16ToUtf8(static_cast<const char16_t*>(text));
    return S_OK;
  }
  std::u16string wide;
  const HRESULT hr = CodePageToUtf16(kAnsiCodePage, static_cast<const char*>(text), &wide);
  if (FAILED(hr)) return hr;
  *out = Utf16ToUtf8(wide);
  return S_OK;
}

// uid must point at 16 readable bytes. The length is passed explicitly, so zero bytes inside a UID
// are kept.
std::string UidBytes(const void* uid) { return std::string(static_cast<const char*>(uid), 16); }

// The common QueryInterface answer. A match on own or IID_IUnknown adds a reference the caller
// must release; any other interface leaves the output null.
template <typename Interface>
HRESULT AnswerInterface(Interface* self, REFIID iid, const IID& own, void** out) {
  if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  if (iid == own || iid == IID_IUnknown) {
    self->AddRef();
    *out = self;
    return S_OK;
  }
  return MAPI_E_INTERFACE_NOT_SUPPORTED;
}

// For objects that keep no error text: success with a null error tells the caller there is nothing
// more to show.
HRESULT NoExtendedError(LPMAPIERROR* error) {
  if (error != nullptr) *error = nullptr;
  return S_OK;
}

// A provider store entry id: 4 flag bytes, a marker and the provider UID.
constexpr uint8_t kProviderStoreIdMarker[16] = {0x76, 0x78, 0x73, 0x65, 0x73, 0x73, 0x69, 0x6F,
                                                0x6E, 0x2D, 0x73, 0x74, 0x6F, 0x72, 0x65, 0x31};
// 4 flag bytes, 16 marker bytes and 16 UID bytes make 36.
constexpr size_t kProviderStoreIdSize = 36;

// The flag bytes are zero. provider_uid must be 16 bytes long or ParseStoreId refuses the result;
// ListProviders guarantees that length for rows from the database.
std::string MakeProviderStoreId(const std::string& provider_uid) {
  std::string id(4, '\0');
  id.append(reinterpret_cast<const char*>(kProviderStoreIdMarker), 16);
  return id + provider_uid;
}

// The provider UID of a wrapped or provider store entry id; false for
// anything else.
bool ParseStoreId(ULONG cb, const ENTRYID* entry_id, std::string* provider_uid) {
  if (entry_id == nullptr) return false;
  std::string bytes(reinterpret_cast<const char*>(entry_id), cb);
  // A wrapped id has 4 flag bytes, the 16-byte wrap GUID and 2 more bytes, so the module name
  // starts at offset 22. The size test comes first to keep memcmp inside the buffer.
  if (bytes.size() > 22 && std::memcmp(bytes.data() + 4, kStoreWrapGuid, 16) == 0) {
    // The inner id follows the zero that ends the module name. For the 12 characters of
    // libvxmapi.so the zero is at 34, the inner id starts at 35 and the whole is 71 bytes long.
    const size_t end = bytes.find('\0', 22);
    if (end == std::string::npos) return false;
    bytes = bytes.substr(end + 1);
  }
  // Both forms meet here, with the wrapping already removed. The exact size is tested before the
  // marker, so a shorter id is never read past its end.
  if (bytes.size() != kProviderStoreIdSize || std::memcmp(bytes.data() + 4, kProviderStoreIdMarker, 16) != 0) {
    return false;
  }
  *provider_uid = bytes.substr(20);
  return true;
}

// A profile section: its properties live in the database, changes are
// written at once.
class ProfileSection : public IMAPIProp {
 public:
  // The section need not exist: an unknown UID reads as an empty property list, and the first
  // write creates its rows.
  ProfileSection(std::shared_ptr<ProfileDatabase> database, std::string profile, std::string uid, bool writable)
      : database_(std::move(database)), profile_(std::move(profile)), uid_(std::move(uid)), writable_(writable) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    // A section answers to IID_IMAPIProp as well as to IID_IProfSect, both with the same pointer,
    // since IProfSect is an alias of IMAPIProp.
    if (iid == IID_IMAPIProp) return AnswerInterface<IMAPIProp>(this, IID_IMAPIProp, IID_IMAPIProp, out);
    return AnswerInterface<IMAPIProp>(this, iid, IID_IProfSect, out);
  }
  HRESULT GetLastError(HRESULT, ULONG, LPMAPIERROR* error) override { return NoExtendedError(error); }
  // Nothing is pending at this point, because SetProps and DeleteProps each commit their own
  // transaction.
  HRESULT SaveChanges(ULONG) override { return S_OK; }
  HRESULT GetProps(const SPropTagArray* tags, ULONG, ULONG* count, LPSPropValue* values) override {
    if (count != nullptr) *count = 0;
    if (values != nullptr) *values = nullptr;
    if (count == nullptr || values == nullptr) return MAPI_E_INVALID_PARAMETER;
    // Read from the database on each call, so changes made through another section object or by
    // another process are seen.
    PropMap props;
    const HRESULT hr = database_->ReadSection(profile_, uid_, &props);
    if (FAILED(hr)) return hr;
    return GetPropsFromMap(props, tags, SIZE_MAX, nullptr, count, values);
  }
  HRESULT GetPropList(ULONG, LPSPropTagArray* tags) override {
    if (tags == nullptr) return MAPI_E_INVALID_PARAMETER;
    *tags = nullptr;
    PropMap props;
    const HRESULT hr = database_->ReadSection(profile_, uid_, &props);
    if (FAILED(hr)) return hr;
    std::vector<ULONG> list;
    // The map is keyed by property id alone, so the full tag is rebuilt from the id and the stored
    // type.
    for (const auto& [id, value] : props) list.push_back(PROP_TAG(value.type, id));
    return NewTagArray(list, tags);
  }
  HRESULT OpenProperty(ULONG, const IID*, ULONG, ULONG, void** out) override {
    if (out != nullptr) *out = nullptr;
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT SetProps(ULONG count, const SPropValue* values, LPSPropProblemArray* problems) override {
    if (problems != nullptr) *problems = nullptr;
    if (count > 0 && values == nullptr) return MAPI_E_INVALID_PARAMETER;
    // Sections opened without MAPI_MODIFY are read-only. This is tested after the arguments, so a
    // null array is reported as such even on a read-only section.
    if (!writable_) return MAPI_E_NO_ACCESS;
    PropMap changed;
    std::vector<SPropProblem> found;
    // Splits the input into values to store and problems to report. The accepted values are
    // written in one transaction, and the problems reach the caller only if it passed an array for
    // them.
    CollectSetProps(count, values, false, &changed, &found);
    const HRESULT hr = database_->WriteSection(profile_, uid_, changed, {});
    if (FAILED(hr)) return hr;
    return problems != nullptr ? NewProblems(found, problems) : S_OK;
  }
  HRESULT DeleteProps(const SPropTagArray* tags, LPSPropProblemArray* problems) override {
    if (problems != nullptr) *problems = nullptr;
    if (tags == nullptr) return MAPI_E_INVALID_PARAMETER;
    if (!writable_) return MAPI_E_NO_ACCESS;
    std::vector<ULONG> removed;
    // Only the id part counts: PR_PROFILE_USER_A, 0x6603001E, removes property 0x6603 whatever
    // type it was stored with.
    for (ULONG i = 0; i < tags->cValues; ++i) removed.push_back(PROP_ID(tags->aulPropTag[i]));
    return database_->WriteSection(profile_, uid_, {}, removed);
  }
  HRESULT CopyTo(ULONG, const IID*, const SPropTagArray*, ULONG, void*, const IID*, void*, ULONG,
                 LPSPropProblemArray* problems) override {
    if (problems != nullptr) *problems = nullptr;
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT CopyProps(const SPropTagArray*, ULONG, void*, const IID*, void*, ULONG,
                    LPSPropProblemArray* problems) override {
    if (problems != nullptr) *problems = nullptr;
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT GetNamesFromIDs(LPSPropTagArray*, const GUID*, ULONG, ULONG* count, LPMAPINAMEID** names) override {
    if (count != nullptr) *count = 0;
    if (names != nullptr) *names = nullptr;
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray* tags) override {
    if (tags != nullptr) *tags = nullptr;
    return MAPI_E_NO_SUPPORT;
  }

 private:
  // Shared ownership keeps the connection open for as long as the section lives, even after the
  // admin or session that opened it is gone.
  std::shared_ptr<ProfileDatabase> database_;
  std::string profile_;
  std::string uid_;
  bool writable_;
};

// The store kind a service offers (empty for a service this layer does not know).
std::string StoreKindOf(const std::string& service) {
  // The Exchange service also gets an empty answer, because it offers up to two stores of
  // different kinds. Callers therefore test for its name before they rely on this result.
  if (service == kPstServiceName) return UidBytes(kPstStoreProvider);
  if (service == kLocalStoreServiceName) return UidBytes(kLocalStoreProvider);
  return std::string();
}

PropVal MakeString8(const std::string& utf8) {
  PropVal value;
  value.type = PT_STRING8;
  // The bytes are kept as the UTF-8 they came in; only the type says PT_STRING8.
  value.blobs.push_back(utf8);
  return value;
}

// Looks a property up by id, so the type half of tag is ignored and a value stored as either
// string type is found through an _A tag. An absent property, another type and an empty value all
// give an empty string.
std::string SectionText(const PropMap& section, ULONG tag) {
  const auto found = section.find(PROP_ID(tag));
  if (found == section.end() || !IsStringType(found->second.type) || found->second.blobs.empty()) {
    return std::string();
  }
  return found->second.blobs[0];
}

// The lab organisation and mailbox user of the profile's Exchange service;
// MAPI_E_NOT_FOUND when the profile has none, MAPI_E_UNCONFIGURED before it
// is configured.
HRESULT ExchangeLogonOf(ProfileDatabase* database, const std::string& profile, ExchangeLogon* logon) {
  std::vector<ServiceRow> services;
  HRESULT hr = database->ListServices(profile, &services);
  if (FAILED(hr)) return hr;
  // The first Exchange service in ordinal order decides the result: each path through the loop
  // body after the name test returns, so a second one is not looked at.
  for (const ServiceRow& service : services) {
    if (service.name != kExchangeServiceName) continue;
    PropMap section;
    if (FAILED(hr = database->ReadSection(profile, service.uid, &section))) return hr;
    const std::string server = SectionText(section, PR_PROFILE_UNRESOLVED_SERVER_A);
    const std::string user = SectionText(section, PR_PROFILE_USER_A);
    // ConfigureExchange writes PR_PROFILE_USER_A only after it has resolved the mailbox, so an
    // empty user marks a service that was created but not yet configured.
    if (server.empty() || user.empty()) return MAPI_E_UNCONFIGURED;
    std::shared_ptr<const LabOrganization> organization;
    if (FAILED(hr = LoadLabOrganization(server, &organization))) return hr;
    const LabMailbox* mailbox = organization->FindByLegacyDn(user);
    if (mailbox == nullptr) return MAPI_E_NOT_FOUND;
    // Filled only when everything was found, so on failure logon stays as the caller passed it.
    // The organisation is stored along with the mailbox pointer that came from it.
    logon->organization = std::move(organization);
    logon->user = mailbox;
    return S_OK;
  }
  return MAPI_E_NOT_FOUND;
}

class MsgServiceAdmin : public IMsgServiceAdmin {
 public:
  MsgServiceAdmin(std::shared_ptr<ProfileDatabase> database, std::string profile)
      : database_(std::move(database)), profile_(std::move(profile)) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    return AnswerInterface<IMsgServiceAdmin>(this, iid, IID_IMsgServiceAdmin, out);
  }
  HRESULT GetLastError(HRESULT, ULONG, LPMAPIERROR* error) override { return NoExtendedError(error); }

  HRESULT GetMsgServiceTable(ULONG, IMAPITable** table) override {
    if (table == nullptr) return MAPI_E_INVALID_PARAMETER;
    *table = nullptr;
    std::vector<ServiceRow> services;
    HRESULT hr = database_->ListServices(profile_, &services);
    if (FAILED(hr)) return hr;
    std::vector<std::pair<int64_t, PropMap>> rows;
    for (const ServiceRow& service : services) {
      PropMap props;
      props[PROP_ID(PR_SERVICE_UID)] = MakeBinary(service.uid);
      props[PROP_ID(PR_SERVICE_NAME_W)] = MakeUnicode(service.name);
      props[PROP_ID(PR_DISPLAY_NAME_W)] = MakeUnicode(service.display_name);
      props[PROP_ID(PR_INSTANCE_KEY)] = MakeBinary(service.uid);
      // The row keys are just 0, 1, 2 and so on, in the order of the list. The service UID serves
      // as the instance key.
      rows.emplace_back(static_cast<int64_t>(rows.size()), std::move(props));
    }
    return CreateSnapshotTable(nullptr, std::move(rows),
                               {PR_SERVICE_UID, PR_SERVICE_NAME_W, PR_DISPLAY_NAME_W, PR_INSTANCE_KEY}, table);
  }

  HRESULT CreateMsgService(const void* service, const void* display_name, uintptr_t ui_param,
                           ULONG flags) override {
    // The UID is required by the full call, so a local one takes it here and is dropped.
    GUID uid{};
    return CreateMsgServiceEx(service, display_name, ui_param, flags, &uid);
  }

  HRESULT CreateMsgServiceEx(const void* service, const void* display_name, uintptr_t, ULONG flags,
                             GUID* uid) override {
    if (uid == nullptr) return MAPI_E_INVALID_PARAMETER;
    // The UID stays zero until both the service row and its section are written, so a caller never
    // gets a usable UID from a failed call.
    std::memset(uid, 0, sizeof(*uid));
    std::string name, display;
    HRESULT hr = TextArg(service, flags, &name);
    if (FAILED(hr)) return hr;
    // A missing or unreadable display name is not an error; the service name is shown instead.
    if (display_name == nullptr || FAILED(TextArg(display_name, flags, &display))) display = name;
    // Tested before the first write, so an unknown service name leaves the profile unchanged.
    if (name != kExchangeServiceName && StoreKindOf(name).empty()) return MAPI_E_NOT_FOUND;
    std::string bytes;
    if (FAILED(hr = database_->AddService(profile_, name, display, &bytes))) return hr;
    PropMap section;
    // The names are stored a second time in the service's own section, where a client that opens
    // the section by UID expects to read them.
    section[PROP_ID(PR_SERVICE_UID)] = MakeBinary(bytes);
    section[PROP_ID(PR_SERVICE_NAME_W)] = MakeUnicode(name);
    section[PROP_ID(PR_DISPLAY_NAME_W)] = MakeUnicode(display);
    if (FAILED(hr = database_->WriteSection(profile_, bytes, section, {}))) return hr;
    std::memcpy(uid, bytes.data(), 16);
    return S_OK;
  }

  HRESULT DeleteMsgService(const GUID* uid) override {
    if (uid == nullptr) return MAPI_E_INVALID_PARAMETER;
    return database_->DeleteService(profile_, UidBytes(uid));
  }

  HRESULT ConfigureMsgService(const GUID* uid, uintptr_t, ULONG, ULONG count, const SPropValue* values) override {
    if (uid == nullptr || (count > 0 && values == nullptr)) return MAPI_E_INVALID_PARAMETER;
    ServiceRow service;
    // Confirms that the service belongs to this profile before anything is written, and gives the
    // name that selects the kind of setup.
    HRESULT hr = database_->FindService(profile_, UidBytes(uid), &service);
    if (FAILED(hr)) return hr;
    PropMap changed;
    std::vector<SPropProblem> problems;
    if (FAILED(hr = CollectSetProps(count, values, false, &changed, &problems))) return hr;
    // One refused value fails the whole call before the first write, unlike SetProps, which stores
    // the values it can.
    if (!problems.empty()) return MAPI_E_INVALID_PARAMETER;
    if (service.name == kExchangeServiceName) return ConfigureExchange(service, std::move(changed));
    // Written first and then read back, so that the path may come from this call or from an
    // earlier one. The values stay stored even if the path test below fails.
    if (FAILED(hr = database_->WriteSection(profile_, service.uid, changed, {}))) return hr;
    PropMap section;
    if (FAILED(hr = database_->ReadSection(profile_, service.uid, &section))) return hr;
    const std::string kind = StoreKindOf(service.name);
    if (kind.empty()) return MAPI_E_NO_SUPPORT;
    // A file service needs its store file.
    const auto path = section.find(PROP_ID(PR_PST_PATH_W));
    if (path == section.end() || !IsStringType(path->second.type) || path->second.blobs.empty() ||
        path->second.blobs[0].empty()) {
      return MAPI_E_INVALID_PARAMETER;
    }
    std::vector<ProviderRow> providers;
    if (FAILED(hr = database_->ListProviders(profile_, &providers))) return hr;
    // A service gets its provider only once. The provider row holds no path: OpenMsgStore reads
    // that from the service's section, so a path changed by this call needs no new row.
    for (const ProviderRow& row : providers) {
      if (row.service_uid == service.uid) return S_OK;  // already set up
    }
    std::string provider_uid;
    if (FAILED(hr = NewUid(&provider_uid))) return hr;
    const auto display = section.find(PROP_ID(PR_DISPLAY_NAME_W));
    // Prefers the display name in the section, which this call may just have changed, and falls
    // back to the one in the service row.
    const std::string display_name = display != section.end() && IsStringType(display->second.type) &&
                                             !display->second.blobs.empty()
                                         ? display->second.blobs[0]
                                         : service.display_name;
    return database_->SetProviders(profile_, service.uid, {{provider_uid, service.uid, kind, display_name}});
  }

  HRESULT OpenProfileSection(const GUID* uid, const IID*, ULONG flags, IProfSect** section) override {
    if (section == nullptr) return MAPI_E_INVALID_PARAMETER;
    *section = nullptr;
    // The section is not looked up, so success does not show that it has any properties.
    if (uid == nullptr) return MAPI_E_INVALID_PARAMETER;
    *section = new ProfileSection(database_, profile_, UidBytes(uid), (flags & MAPI_MODIFY) != 0);
    return S_OK;
  }

  // Resolves the server and the user against the lab organisation before
  // anything is written; then fills the service's and the global section and
  // adds the mailbox's and the public folders' stores.
  HRESULT ConfigureExchange(const ServiceRow& service, PropMap changed) {
    PropMap section;
    HRESULT hr = database_->ReadSection(profile_, service.uid, &section);
    if (FAILED(hr)) return hr;
    // Lays the new values over the stored ones in memory only. A call that gives just the server
    // can thus use a name set earlier, and a failure to resolve them leaves the database as it
    // was.
    for (const auto& [id, value] : changed) section[id] = value;
    const std::string server = SectionText(section, PR_PROFILE_UNRESOLVED_SERVER_A);
    const std::string name = SectionText(section, PR_PROFILE_UNRESOLVED_NAME_A);
    if (server.empty() || name.empty()) return MAPI_E_UNCONFIGURED;
    std::shared_ptr<const LabOrganization> organization;
    if (FAILED(hr = LoadLabOrganization(server, &organization))) return hr;
    if (FAILED(hr = TakeInjectedFailure(*organization, "ConfigureMsgService"))) return hr;
    const LabMailbox* mailbox = organization->Resolve(name);
    if (mailbox == nullptr) {
      MapiTrace("The name \"%s\" is not one mailbox of server %s", name.c_str(), server.c_str());
      return MAPI_E_NOT_FOUND;
    }
    // Added to the same write as the caller's values, so the service never holds new settings
    // without the mailbox they resolved to. ExchangeLogonOf later finds the mailbox through this
    // property.
    changed[PROP_ID(PR_PROFILE_USER_A)] = MakeString8(mailbox->legacy_dn);
    if (FAILED(hr = database_->WriteSection(profile_, service.uid, changed, {}))) return hr;
    PropMap global;
    std::vector<ULONG> removed;
    if (organization->has_home_server) {
      global[PROP_ID(PR_PROFILE_HOME_SERVER_A)] = MakeString8(organization->home_server);
    } else {
      // Without this, a home server left by an earlier configuration would remain in the global
      // section.
      removed.push_back(PROP_ID(PR_PROFILE_HOME_SERVER_A));
    }
    global[PROP_ID(PR_PROFILE_USER_A)] = MakeString8(mailbox->legacy_dn);
    global[PROP_ID(PR_PROFILE_USER_SMTP_EMAIL_ADDRESS_W)] = MakeUnicode("SMTP:" + mailbox->smtp);
    std::string full(8, '\0');
    // Packs four numbers as 16-bit values, low byte first. If version[2] is 1000, or 0x03E8, then
    // full[4] is 0xE8 and full[5] is 0x03.
    for (int i = 0; i < 4; ++i) {
      full[2 * i] = static_cast<char>(organization->version[i] & 0xFF);
      full[2 * i + 1] = static_cast<char>(organization->version[i] >> 8);
    }
    global[PROP_ID(PR_PROFILE_SERVER_FULL_VERSION)] = MakeBinary(full);
    // The third number is also stored alone, as a plain long.
    global[PROP_ID(PR_PROFILE_SERVER_VERSION)] = MakeLong(organization->version[2]);
    if (FAILED(hr = database_->WriteSection(profile_, UidBytes(kGlobalProfileSection), global, removed))) return hr;
    std::vector<ProviderRow> providers;
    if (FAILED(hr = database_->ListProviders(profile_, &providers))) return hr;
    // Configuring again refreshes both sections above but keeps the provider rows, so their UIDs
    // and the store entry ids built from them stay valid.
    for (const ProviderRow& row : providers) {
      if (row.service_uid == service.uid) return S_OK;  // already set up
    }
    std::vector<ProviderRow> stores;
    std::string uid;
    if (FAILED(hr = NewUid(&uid))) return hr;
    // The mailbox comes before the public folders so that it gets the lower ordinal.
    // GetMsgStoresTable marks the first provider of the profile as the default store.
    stores.push_back({uid, service.uid, UidBytes(kExchangePrivateStoreProvider), "Mailbox - " + mailbox->display_name});
    // The public store is optional: an organisation without a path for it gives the service a
    // single provider.
    if (!organization->public_store_path.empty()) {
      if (FAILED(hr = NewUid(&uid))) return hr;
      stores.push_back({uid, service.uid, UidBytes(kExchangePublicStoreProvider), organization->public_display_name});
    }
    // Both stores are added in one transaction, so the service has either all its providers or
    // none. A retry after a failure here therefore does not stop at the test above.
    return database_->SetProviders(profile_, service.uid, stores);
  }

  // Hands the error of CoCreateGuid to the caller, so no provider is stored under a UID that was
  // not generated.
  static HRESULT NewUid(std::string* out) {
    GUID guid{};
    const HRESULT hr = CoCreateGuid(&guid);
    if (FAILED(hr)) return hr;
    uint8_t bytes[16];
    GuidToBytes(guid, bytes);
    *out = UidBytes(bytes);
    return S_OK;
  }

  HRESULT GetProviderTable(ULONG, IMAPITable** table) override {
    if (table == nullptr) return MAPI_E_INVALID_PARAMETER;
    *table = nullptr;
    std::vector<ProviderRow> providers;
    HRESULT hr = database_->ListProviders(profile_, &providers);
    if (FAILED(hr)) return hr;
    // Each row names its service, so a caller can tell an Exchange provider
    // from a PST one without a second table.
    std::vector<ServiceRow> services;
    if (FAILED(hr = database_->ListServices(profile_, &services))) return hr;
    std::vector<std::pair<int64_t, PropMap>> rows;
    for (const ProviderRow& provider : providers) {
      PropMap props;
      props[PROP_ID(PR_PROVIDER_UID)] = MakeBinary(provider.uid);
      props[PROP_ID(PR_SERVICE_UID)] = MakeBinary(provider.service_uid);
      // Joins by service UID in memory. A provider whose service is not in the list keeps its row
      // but has no service name; this can happen because the two lists are read under separate
      // locks.
      for (const ServiceRow& service : services) {
        if (service.uid == provider.service_uid) props[PROP_ID(PR_SERVICE_NAME_W)] = MakeUnicode(service.name);
      }
      props[PROP_ID(PR_RESOURCE_TYPE)] = MakeLong(MAPI_STORE_PROVIDER);
      props[PROP_ID(PR_PROVIDER_DISPLAY_W)] = MakeUnicode(provider.display_name);
      props[PROP_ID(PR_MDB_PROVIDER)] = MakeBinary(provider.mdb_provider);
      props[PROP_ID(PR_INSTANCE_KEY)] = MakeBinary(provider.uid);
      rows.emplace_back(static_cast<int64_t>(rows.size()), std::move(props));
    }
    return CreateSnapshotTable(nullptr, std::move(rows),
                               {PR_PROVIDER_UID, PR_SERVICE_UID, PR_SERVICE_NAME_W, PR_RESOURCE_TYPE,
                                PR_PROVIDER_DISPLAY_W, PR_MDB_PROVIDER},
                               table);
  }

 private:
  std::shared_ptr<ProfileDatabase> database_;
  std::string profile_;
};

// The entry to profile administration. It holds no state besides the database, and the password
// arguments of its methods are ignored.
class ProfAdmin : public IProfAdmin {
 public:
  explicit ProfAdmin(std::shared_ptr<ProfileDatabase> database) : database_(std::move(database)) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    return AnswerInterface<IProfAdmin>(this, iid, IID_IProfAdmin, out);
  }
  HRESULT GetLastError(HRESULT, ULONG, LPMAPIERROR* error) override { return NoExtendedError(error); }

  HRESULT GetProfileTable(ULONG, IMAPITable** table) override {
    if (table == nullptr) return MAPI_E_INVALID_PARAMETER;
    *table = nullptr;
    std::vector<std::string> names;
    const HRESULT hr = database_->ListProfiles(&names);
    if (FAILED(hr)) return hr;
    std::vector<std::pair<int64_t, PropMap>> rows;
    for (const std::string& name : names) {
      PropMap props;
      props[PROP_ID(PR_DISPLAY_NAME_W)] = MakeUnicode(name);
      // No profile is ever reported as the default one.
      props[PROP_ID(PR_DEFAULT_PROFILE)] = MakeBool(false);
      rows.emplace_back(static_cast<int64_t>(rows.size()), std::move(props));
    }
    return CreateSnapshotTable(nullptr, std::move(rows), {PR_DISPLAY_NAME_W, PR_DEFAULT_PROFILE}, table);
  }

  HRESULT CreateProfile(const void* name, const void*, uintptr_t, ULONG flags) override {
    std::string text;
    const HRESULT hr = TextArg(name, flags, &text);
    if (FAILED(hr)) return hr;
    return database_->CreateProfile(text);
  }

  HRESULT DeleteProfile(const void* name, ULONG flags) override {
    std::string text;
    const HRESULT hr = TextArg(name, flags, &text);
    if (FAILED(hr)) return hr;
    return database_->DeleteProfile(text);
  }

  HRESULT AdminServices(const void* name, const void*, uintptr_t, ULONG flags, IMsgServiceAdmin** admin) override {
    if (admin == nullptr) return MAPI_E_INVALID_PARAMETER;
    *admin = nullptr;
    std::string text;
    HRESULT hr = TextArg(name, flags, &text);
    if (FAILED(hr)) return hr;
    // A profile marked deleted counts as missing here, even while a session still uses it.
    // Session::AdminServices makes no such test, so an open session can still reach its own
    // services.
    if (FAILED(hr = database_->CheckProfile(text))) return hr;
    *admin = new MsgServiceAdmin(database_, text);
    return S_OK;
  }

 private:
  std::shared_ptr<ProfileDatabase> database_;
};

// The support object of a session: the services a provider asks its host
// for (here, the session's address book).
class Support : public IMAPISupport {
 public:
  // The explicit AddRef gives this object its own reference, so the session, and with it the
  // logon, lasts at least as long as the support object.
  explicit Support(IMAPISession* session) : session_(session) { session->AddRef(); }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return AnswerInterface<IMAPISupport>(this, iid, IID_IMAPISupport, out);
  }
  HRESULT OpenAddressBook(const IID* iid, ULONG flags, IAddrBook** book) override {
    return session_->OpenAddressBook(0, iid, flags, book);
  }

 private:
  RefPtr<IMAPISession> session_;
};

// Stands for one counted logon. MAPILogonEx takes the count before it creates the object, and
// either Logoff or the destructor gives it back, but not both.
class Session : public IMAPISession {
 public:
  Session(std::shared_ptr<ProfileDatabase> database, std::string profile)
      : database_(std::move(database)), profile_(std::move(profile)) {}
  ~Session() override {
    // Covers a client that releases the session without calling Logoff. Without it the count would
    // never reach zero, and a profile marked deleted would not be purged by this process.
    if (!logged_off_) database_->Logoff(profile_);
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IMAPISupport) {
      // The support interface is a separate object, made anew for each request, and not another
      // face of the session.
      if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
      *out = static_cast<IMAPISupport*>(new Support(this));
      return S_OK;
    }
    return AnswerInterface<IMAPISession>(this, iid, IID_IMAPISession, out);
  }

  HRESULT GetLastError(HRESULT hr, ULONG flags, LPMAPIERROR* error) override {
    if (error == nullptr) return MAPI_E_INVALID_PARAMETER;
    *error = nullptr;
    std::string text;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Text is given only for the code of the latest remembered failure. Any other code gets S_OK
      // and a null error, so a caller is not shown a message that belongs to a different call.
      if (hr != last_error_code_ || last_error_.empty()) return S_OK;
      // Copied under the lock, so that the allocation and conversion below run without it while
      // another thread may replace the text.
      text = last_error_;
    }
    (void)flags;
    void* block = nullptr;
    if (FAILED(MAPIAllocateBuffer(sizeof(MAPIERROR), &block))) return MAPI_E_NOT_ENOUGH_MEMORY;
    auto* out = static_cast<MAPIERROR*>(block);
    std::memset(out, 0, sizeof(*out));
    // Both strings are allocated against block, so the caller frees the whole error with a single
    // MAPIFreeBuffer, as the failure path below does.
    HRESULT result = CopyUnicodeMore(Utf8ToUtf16(text), block, &out->lpszError);
    if (SUCCEEDED(result)) result = CopyUnicodeMore(u"vxmapi", block, &out->lpszComponent);
    if (FAILED(result)) {
      MAPIFreeBuffer(block);
      return result;
    }
    *error = out;
    return S_OK;
  }

  HRESULT GetMsgStoresTable(ULONG, IMAPITable** table) override {
    if (table == nullptr) return MAPI_E_INVALID_PARAMETER;
    *table = nullptr;
    std::vector<ProviderRow> providers;
    HRESULT hr = database_->ListProviders(profile_, &providers);
    if (FAILED(hr)) return hr;
    std::vector<std::pair<int64_t, PropMap>> rows;
    for (const ProviderRow& provider : providers) {
      std::string wrapped;
      // One provider that cannot be wrapped fails the whole table, since a row without an entry id
      // could not be opened.
      if (FAILED(hr = WrappedId(provider, &wrapped))) return hr;
      PropMap props;
      props[PROP_ID(PR_ENTRYID)] = MakeBinary(wrapped);
      props[PROP_ID(PR_DISPLAY_NAME_W)] = MakeUnicode(provider.display_name);
      props[PROP_ID(PR_MDB_PROVIDER)] = MakeBinary(provider.mdb_provider);
      props[PROP_ID(PR_PROVIDER_UID)] = MakeBinary(provider.uid);
      // rows is still empty only for the first provider, so exactly that one is marked, in both
      // properties. The providers come in ordinal order, which makes the earliest one added the
      // default.
      props[PROP_ID(PR_RESOURCE_FLAGS)] = MakeLong(rows.empty() ? STATUS_DEFAULT_STORE : 0);
      props[PROP_ID(PR_DEFAULT_STORE)] = MakeBool(rows.empty());
      props[PROP_ID(PR_INSTANCE_KEY)] = MakeBinary(provider.uid);
      rows.emplace_back(static_cast<int64_t>(rows.size()), std::move(props));
    }
    return CreateSnapshotTable(nullptr, std::move(rows),
                               {PR_ENTRYID, PR_DISPLAY_NAME_W, PR_MDB_PROVIDER, PR_PROVIDER_UID, PR_RESOURCE_FLAGS,
                                PR_DEFAULT_STORE, PR_INSTANCE_KEY},
                               table);
  }

  HRESULT OpenMsgStore(uintptr_t, ULONG cb, const ENTRYID* entry_id, const IID*, ULONG flags,
                       IMsgStore** store) override {
    if (store == nullptr) return MAPI_E_INVALID_PARAMETER;
    *store = nullptr;
    std::string provider_uid;
    // An id that does not carry the provider marker may still name a mailbox; OpenMailbox answers
    // MAPI_E_INVALID_ENTRYID if it does not.
    if (!ParseStoreId(cb, entry_id, &provider_uid)) return OpenMailbox(cb, entry_id, store);
    std::vector<ProviderRow> providers;
    HRESULT hr = database_->ListProviders(profile_, &providers);
    if (FAILED(hr)) return hr;
    {
      // One store object per provider and session.
      std::lock_guard<std::mutex> guard(lock_);
      const auto open = stores_.find(provider_uid);
      // The store is handed out as it was first opened; the flags of this call are not looked at.
      // The caller gets a reference of its own, beside the one in the map.
      if (open != stores_.end()) return open->second.CopyTo(store);
    }
    for (const ProviderRow& provider : providers) {
      if (provider.uid != provider_uid) continue;
      PropMap section;
      // lock_ is not held from here until the store is open, so a slow opening does not block
      // other calls on the session. The price is the second look at the map below.
      if (FAILED(hr = database_->ReadSection(profile_, provider.service_uid, &section))) return hr;
      hr = OpenProviderStore(provider, section, flags, store);
      if (FAILED(hr)) {
        // Remember locks lock_ itself, so it must be called before the guard below is taken.
        Remember(hr, "The store of \"" + provider.display_name + "\" could not be opened.");
        return hr;
      }
      std::lock_guard<std::mutex> guard(lock_);
      // Looks up or creates the slot in one step. An empty slot means that this thread was first.
      auto& kept = stores_[provider_uid];
      if (kept) {
        // Another thread opened it meanwhile: hand out that one.
        (*store)->Release();
        return kept.CopyTo(store);
      }
      // The map takes its own reference, so the store stays open after the caller releases it,
      // until Logoff or the end of the session.
      kept.Assign(*store);
      return S_OK;
    }
    return MAPI_E_NOT_FOUND;
  }

  // The address book; with an Exchange service whose organisation cannot be
  // read the call fails, without one the book has no global list.
  HRESULT OpenAddressBook(uintptr_t, const IID*, ULONG, IAddrBook** book) override {
    if (book == nullptr) return MAPI_E_INVALID_PARAMETER;
    *book = nullptr;
    ExchangeLogon logon;
    // logon is filled only on success, so a set organisation below means that the Exchange logon
    // is complete.
    HRESULT hr = ExchangeLogonOf(database_.get(), profile_, &logon);
    if (hr == MAPI_E_NOT_FOUND && !logon.organization) hr = S_OK;
    if (SUCCEEDED(hr) && logon.organization) hr = TakeInjectedFailure(*logon.organization, "OpenAddressBook");
    if (FAILED(hr)) return hr;
    return CreateAddressBook(this, database_, profile_, logon, book);
  }

  HRESULT OpenProfileSection(const GUID* uid, const IID*, ULONG flags, IProfSect** section) override {
    if (section == nullptr) return MAPI_E_INVALID_PARAMETER;
    *section = nullptr;
    if (uid == nullptr) return MAPI_E_INVALID_PARAMETER;
    *section = new ProfileSection(database_, profile_, UidBytes(uid), (flags & MAPI_MODIFY) != 0);
    return S_OK;
  }

  HRESULT AdminServices(ULONG, IMsgServiceAdmin** admin) override {
    if (admin == nullptr) return MAPI_E_INVALID_PARAMETER;
    *admin = new MsgServiceAdmin(database_, profile_);
    return S_OK;
  }

  HRESULT OpenEntry(ULONG cb, const ENTRYID* entry_id, const IID* iid, ULONG flags, ULONG* object_type,
                    IUnknown** out) override {
    if (object_type != nullptr) *object_type = 0;
    if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    std::string provider_uid;
    // Store ids are handled here in both forms, wrapped or not, and share the open stores kept by
    // OpenMsgStore.
    if (ParseStoreId(cb, entry_id, &provider_uid)) {
      IMsgStore* store = nullptr;
      const HRESULT hr = OpenMsgStore(0, cb, entry_id, iid, flags, &store);
      if (FAILED(hr)) return hr;
      if (object_type != nullptr) *object_type = MAPI_STORE;
      *out = store;
      return S_OK;
    }
    // Any other id belongs to one of the session's stores.
    std::vector<ProviderRow> providers;
    HRESULT hr = database_->ListProviders(profile_, &providers);
    if (FAILED(hr)) return hr;
    for (const ProviderRow& provider : providers) {
      const std::string id = MakeProviderStoreId(provider.uid);
      IMsgStore* raw = nullptr;
      // Builds the plain id of each provider and goes through OpenMsgStore, so stores already open
      // are reused and newly opened ones are kept. A store that cannot be opened is skipped, as
      // the entry may lie in another one.
      if (FAILED(OpenMsgStore(0, static_cast<ULONG>(id.size()), reinterpret_cast<const ENTRYID*>(id.data()), nullptr,
                              flags, &raw))) {
        continue;
      }
      // Releases the reference from OpenMsgStore at the end of each pass; the session's map keeps
      // the store itself open.
      RefPtr<IMsgStore> store(raw);
      ULONG type = 0;
      // The first store that accepts the id wins, in provider order. An error from one store is
      // dropped and the next one is tried.
      if (SUCCEEDED(hr = store->OpenEntry(cb, entry_id, iid, flags, &type, out))) {
        if (object_type != nullptr) *object_type = type;
        return hr;
      }
    }
    return MAPI_E_UNKNOWN_ENTRYID;
  }

  HRESULT CompareEntryIDs(ULONG cb1, const ENTRYID* id1, ULONG cb2, const ENTRYID* id2, ULONG,
                          ULONG* result) override {
    if (result == nullptr || (cb1 > 0 && id1 == nullptr) || (cb2 > 0 && id2 == nullptr)) {
      return MAPI_E_INVALID_PARAMETER;
    }
    *result = 0;
    std::string first, second;
    // Compared by provider UID, so the wrapped id from the stores table equals the plain id of the
    // same store although their bytes differ.
    if (ParseStoreId(cb1, id1, &first) && ParseStoreId(cb2, id2, &second)) {
      *result = first == second ? 1 : 0;
      return S_OK;
    }
    *result = cb1 == cb2 && (cb1 == 0 || std::memcmp(id1, id2, cb1) == 0) ? 1 : 0;
    return S_OK;
  }

  HRESULT Logoff(uintptr_t, ULONG, ULONG) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      // A second Logoff does nothing, so the count in the database drops only once per session.
      if (logged_off_) return S_OK;
      logged_off_ = true;
      // Drops the session's references; a store that the client still holds lives on until the
      // client releases it.
      stores_.clear();
    }
    // Called after lock_ is released, so the session's lock is not held while the database takes
    // its own lock and possibly purges the profile.
    return database_->Logoff(profile_);
  }

 private:
  static HRESULT WrappedId(const ProviderRow& provider, std::string* out) {
    const std::string id = MakeProviderStoreId(provider.uid);
    // The module name inside the wrapped id depends on the kind of store: PST stores carry the PST
    // provider's module and all others this layer's. ParseStoreId skips the name, so it accepts
    // either.
    const char* module =
        provider.mdb_provider == UidBytes(kPstStoreProvider) ? kPstProviderModule : kLayerModule;
    ULONG cb = 0;
    LPENTRYID wrapped = nullptr;
    const HRESULT hr = WrapStoreEntryID(0, module, static_cast<ULONG>(id.size()),
                                        reinterpret_cast<const ENTRYID*>(id.data()), &cb, &wrapped);
    if (FAILED(hr)) return hr;
    out->assign(reinterpret_cast<const char*>(wrapped), cb);
    // The bytes were copied into out, so the buffer is freed here and the caller has nothing to
    // release.
    MAPIFreeBuffer(wrapped);
    return S_OK;
  }

  // A store that IExchangeManageStore::CreateStoreEntryID named, opened with
  // the rights its flags ask for; such stores are not kept.
  HRESULT OpenMailbox(ULONG cb, const ENTRYID* entry_id, IMsgStore** store) {
    ULONG openstore_flags = 0;
    std::string server_dn, mailbox_dn;
    if (!ParseMailboxStoreId(cb, entry_id, &openstore_flags, &server_dn, &mailbox_dn)) return MAPI_E_INVALID_ENTRYID;
    ExchangeLogon logon;
    HRESULT hr = ExchangeLogonOf(database_.get(), profile_, &logon);
    // Without an Exchange service no store in this profile could match the id, so it is reported
    // as unknown. Other errors, such as MAPI_E_UNCONFIGURED, pass through unchanged.
    if (FAILED(hr)) return hr == MAPI_E_NOT_FOUND ? MAPI_E_UNKNOWN_ENTRYID : hr;
    const LabMailbox* target = nullptr;
    // A public store has no mailbox, so target stays null for it. For any other id the mailbox
    // must exist in the organisation before an opening is tried.
    if ((openstore_flags & OPENSTORE_PUBLIC) == 0) {
      target = logon.organization->FindByLegacyDn(mailbox_dn);
      if (target == nullptr) return MAPI_E_NOT_FOUND;
    }
    hr = OpenExchangeStore(logon, target, openstore_flags, store);
    if (FAILED(hr)) Remember(hr, "The mailbox \"" + mailbox_dn + "\" could not be opened.");
    return hr;
  }

  HRESULT OpenProviderStore(const ProviderRow& provider, const PropMap& section, ULONG flags, IMsgStore** store) {
    // Chooses the way to open by the provider's kind, not by the service name. Both Exchange kinds
    // share one path and differ only in the OPENSTORE_PUBLIC flag.
    const bool is_public = provider.mdb_provider == UidBytes(kExchangePublicStoreProvider);
    if (is_public || provider.mdb_provider == UidBytes(kExchangePrivateStoreProvider)) {
      ExchangeLogon logon;
      const HRESULT hr = ExchangeLogonOf(database_.get(), profile_, &logon);
      if (FAILED(hr)) return hr;
      return OpenExchangeStore(logon, nullptr, is_public ? OPENSTORE_PUBLIC : 0, store);
    }
    if (provider.mdb_provider == UidBytes(kLocalStoreProvider)) {
      // section is that of the service, not of the provider, as ConfigureMsgService stores the
      // path there.
      const auto path = section.find(PROP_ID(PR_PST_PATH_W));
      if (path == section.end() || path->second.blobs.empty()) return MAPI_E_NOT_FOUND;
      return OpenLocalMsgStore(path->second.blobs[0].c_str(), 0, store);
    }
    if (provider.mdb_provider == UidBytes(kPstStoreProvider)) {
      ULONG count = 0;
      LPSPropValue values = nullptr;
      // The PST provider takes its settings as a property array, so the whole section is passed,
      // path included. The array is freed whether or not the store opens.
      HRESULT hr = GetPropsFromMap(section, nullptr, SIZE_MAX, nullptr, &count, &values);
      if (FAILED(hr)) return hr;
      hr = OpenPstMsgStore(count, values, flags, store);
      MAPIFreeBuffer(values);
      return hr;
    }
    return MAPI_E_NO_SUPPORT;
  }

  // Keeps only the latest failure, with the code by which GetLastError finds it. The caller must
  // not hold lock_.
  void Remember(HRESULT hr, std::string text) {
    std::lock_guard<std::mutex> guard(lock_);
    last_error_code_ = hr;
    last_error_ = std::move(text);
  }

  std::shared_ptr<ProfileDatabase> database_;
  std::string profile_;
  // Guards the four members below it. It is not recursive, and it is not held while a store is
  // opened or the database is called.
  std::mutex lock_;
  bool logged_off_ = false;
  HRESULT last_error_code_ = S_OK;
  std::string last_error_;
  std::map<std::string, RefPtr<IMsgStore>> stores_;  // by provider UID
};

}  // namespace

extern "C" {

VX_EXPORT HRESULT MAPIAdminProfiles(ULONG, void** admin) {
  if (admin == nullptr) return MAPI_E_INVALID_PARAMETER;
  *admin = nullptr;
  std::shared_ptr<ProfileDatabase> database;
  const HRESULT hr = ProfileDatabase::Open(&database);
  if (FAILED(hr)) return hr;
  *admin = static_cast<IProfAdmin*>(new ProfAdmin(std::move(database)));
  return S_OK;
}

VX_EXPORT HRESULT MAPILogonEx(uintptr_t, const void* profile, const void*, ULONG flags, void** session) {
  if (session == nullptr) return MAPI_E_INVALID_PARAMETER;
  *session = nullptr;
  std::string name;
  HRESULT hr = TextArg(profile, flags, &name);
  // A missing or unreadable name is reported as a failed logon, not as a bad argument.
  if (FAILED(hr)) return MAPI_E_LOGON_FAILED;
  std::shared_ptr<ProfileDatabase> database;
  if (FAILED(hr = ProfileDatabase::Open(&database))) return hr;
  // Counts the logon before the session exists. From here a DeleteProfile in this process only
  // marks the profile, and the new session takes over the duty to log off.
  if (FAILED(hr = database->Logon(name))) {
    MapiTrace("Logon to profile %s failed (0x%08x)", name.c_str(), static_cast<unsigned>(hr));
    return hr;
  }
  *session = static_cast<IMAPISession*>(new Session(std::move(database), std::move(name)));
  return S_OK;
}

}  // extern "C"
