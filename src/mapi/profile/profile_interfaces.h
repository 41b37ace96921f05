// Profiles, message services and sessions of the message-store layer.
//
// A profile is a named list of message services kept in the profile database
// (a SQLite file in the configuration folder). Each service has a profile
// section (a property object keyed by the service UID) and one store provider
// per message store it offers. Names passed as "text" follow the MAPI rule:
// UTF-16 with MAPI_UNICODE in the flags, else 8-bit text in the ANSI code page.
#pragma once

#include "mapi/objects/mapi_interfaces.h"

extern const IID IID_IProfSect;
extern const IID IID_IMsgServiceAdmin;
extern const IID IID_IProfAdmin;
extern const IID IID_IMAPISession;
extern const IID IID_IExchangeManageStore;

// Service, provider and profile-section properties.
constexpr ULONG PR_SERVICE_NAME_W = PROP_TAG(PT_UNICODE, 0x3D09);
constexpr ULONG PR_SERVICE_NAME_A = PROP_TAG(PT_STRING8, 0x3D09);
constexpr ULONG PR_SERVICE_UID = PROP_TAG(PT_BINARY, 0x3D0C);
constexpr ULONG PR_PROVIDER_UID = PROP_TAG(PT_BINARY, 0x300C);
constexpr ULONG PR_PROVIDER_DISPLAY_W = PROP_TAG(PT_UNICODE, 0x3006);
constexpr ULONG PR_RESOURCE_TYPE = PROP_TAG(PT_LONG, 0x3E03);
constexpr ULONG PR_RESOURCE_FLAGS = PROP_TAG(PT_LONG, 0x3009);
constexpr ULONG PR_DEFAULT_STORE = PROP_TAG(PT_BOOLEAN, 0x3400);
constexpr ULONG PR_PROFILE_NAME_W = PROP_TAG(PT_UNICODE, 0x3D12);
constexpr ULONG PR_DEFAULT_PROFILE = PROP_TAG(PT_BOOLEAN, 0x3D04);
constexpr ULONG PR_PROFILE_HOME_SERVER_A = PROP_TAG(PT_STRING8, 0x6602);
constexpr ULONG PR_PROFILE_USER_A = PROP_TAG(PT_STRING8, 0x6603);
constexpr ULONG PR_PROFILE_CONNECT_FLAGS = PROP_TAG(PT_LONG, 0x6604);
constexpr ULONG PR_PROFILE_UNRESOLVED_NAME_A = PROP_TAG(PT_STRING8, 0x6607);
constexpr ULONG PR_PROFILE_UNRESOLVED_SERVER_A = PROP_TAG(PT_STRING8, 0x6608);
constexpr ULONG PR_PROFILE_SERVER_VERSION = PROP_TAG(PT_LONG, 0x661B);
constexpr ULONG PR_PROFILE_SERVER_FULL_VERSION = PROP_TAG(PT_BINARY, 0x663B);
// The profile's SMTP address of its mailbox: "SMTP:" and the address.
constexpr ULONG PR_PROFILE_USER_SMTP_EMAIL_ADDRESS_W = PROP_TAG(PT_UNICODE, 0x6641);
constexpr ULONG PR_SERVICE_OLD_W = PROP_TAG(PT_UNICODE, 0x6810);

constexpr ULONG MAPI_STORE_PROVIDER = 33;
constexpr ULONG STATUS_DEFAULT_STORE = 0x00000001;
constexpr ULONG MAPI_LOGON_UI = 0x00000001;
constexpr ULONG MAPI_NEW_SESSION = 0x00000002;
constexpr ULONG MAPI_EXTENDED = 0x00000020;
constexpr ULONG MAPI_EXPLICIT_PROFILE = 0x00000010;
constexpr ULONG MDB_WRITE = 0x00000004;
constexpr ULONG MDB_NO_MAIL = 0x00000080;
constexpr ULONG MDB_TEMPORARY = 0x00000020;
constexpr ULONG MDB_NO_DIALOG = 0x00000001;
constexpr ULONG LOGOFF_NO_WAIT = 0x00000001;
constexpr ULONG SERVICE_UI_ALLOWED = 0x00000010;
constexpr ULONG MAPI_FORCE_ACCESS = 0x00080000;

// The service names this layer knows, and the name of its local-store service
// (a store file of this layer, its path in PR_PST_PATH_W like a PST's).
constexpr const char* kExchangeServiceName = "MSEMS";
constexpr const char* kPstServiceName = "MSPST MS";
constexpr const char* kLocalStoreServiceName = "VXLOCAL";

// UIDs are 16 raw bytes (a GUID* argument points at them). Provider UIDs
// the stores table carries in PR_MDB_PROVIDER:
extern const uint8_t kExchangePrivateStoreProvider[16];
extern const uint8_t kExchangePublicStoreProvider[16];
extern const uint8_t kPstStoreProvider[16];
extern const uint8_t kLocalStoreProvider[16];
// The GUID a wrapped store entry id carries after its flags.
extern const uint8_t kStoreWrapGuid[16];
// The profile's global section.
extern const uint8_t kGlobalProfileSection[16];

using IProfSect = IMAPIProp;

class IMsgServiceAdmin : public IUnknown {
 public:
  virtual HRESULT GetLastError(HRESULT hr, ULONG flags, LPMAPIERROR* error) = 0;
  // Columns PR_SERVICE_UID, PR_SERVICE_NAME_W, PR_DISPLAY_NAME_W, PR_INSTANCE_KEY.
  virtual HRESULT GetMsgServiceTable(ULONG flags, IMAPITable** table) = 0;
  // MAPI_E_NOT_FOUND for a service name this layer does not know.
  virtual HRESULT CreateMsgService(const void* service, const void* display_name, uintptr_t ui_param,
                                   ULONG flags) = 0;
  // CreateMsgService that also hands out the new service's UID.
  virtual HRESULT CreateMsgServiceEx(const void* service, const void* display_name, uintptr_t ui_param, ULONG flags,
                                     GUID* uid) = 0;
  virtual HRESULT DeleteMsgService(const GUID* uid) = 0;
  // Stores the values in the service's section and sets the service up.
  virtual HRESULT ConfigureMsgService(const GUID* uid, uintptr_t ui_param, ULONG flags, ULONG count,
                                      const SPropValue* values) = 0;
  virtual HRESULT OpenProfileSection(const GUID* uid, const IID* iid, ULONG flags, IProfSect** section) = 0;
  // Columns PR_PROVIDER_UID, PR_SERVICE_UID, PR_SERVICE_NAME_W, PR_RESOURCE_TYPE, PR_PROVIDER_DISPLAY_W,
  // PR_MDB_PROVIDER.
  virtual HRESULT GetProviderTable(ULONG flags, IMAPITable** table) = 0;
};

class IProfAdmin : public IUnknown {
 public:
  virtual HRESULT GetLastError(HRESULT hr, ULONG flags, LPMAPIERROR* error) = 0;
  // Columns PR_DISPLAY_NAME_W, PR_DEFAULT_PROFILE.
  virtual HRESULT GetProfileTable(ULONG flags, IMAPITable** table) = 0;
  // MAPI_E_NO_ACCESS for a name that is taken.
  virtual HRESULT CreateProfile(const void* name, const void* password, uintptr_t ui_param, ULONG flags) = 0;
  // MAPI_E_NOT_FOUND for an unknown name. A profile in use leaves the table
  // at once and its data goes at its last logoff.
  virtual HRESULT DeleteProfile(const void* name, ULONG flags) = 0;
  virtual HRESULT AdminServices(const void* name, const void* password, uintptr_t ui_param, ULONG flags,
                                IMsgServiceAdmin** admin) = 0;
};

class IAddrBook;

// Exchange's administration of mailboxes: an entry id that names another
// user's mailbox on the server (texts in the ANSI code page), opened through
// the session with the OPENSTORE_* rights asked for.
class IExchangeManageStore : public IUnknown {
 public:
  virtual HRESULT CreateStoreEntryID(const char* store_dn, const char* mailbox_dn, ULONG flags, ULONG* cb,
                                     LPENTRYID* entry_id) = 0;
};
constexpr ULONG OPENSTORE_USE_ADMIN_PRIVILEGE = 0x00000001;
constexpr ULONG OPENSTORE_PUBLIC = 0x00000002;
constexpr ULONG OPENSTORE_HOME_LOGON = 0x00000004;
constexpr ULONG OPENSTORE_TAKE_OWNERSHIP = 0x00000008;

class IMAPISession : public IUnknown {
 public:
  virtual HRESULT GetLastError(HRESULT hr, ULONG flags, LPMAPIERROR* error) = 0;
  // One row per store provider: PR_ENTRYID (wrapped), PR_DISPLAY_NAME_W,
  // PR_MDB_PROVIDER, PR_PROVIDER_UID, PR_RESOURCE_FLAGS, PR_DEFAULT_STORE,
  // PR_INSTANCE_KEY.
  virtual HRESULT GetMsgStoresTable(ULONG flags, IMAPITable** table) = 0;
  // A wrapped or a provider store entry id.
  virtual HRESULT OpenMsgStore(uintptr_t ui_param, ULONG cb, const ENTRYID* entry_id, const IID* iid, ULONG flags,
                               IMsgStore** store) = 0;
  virtual HRESULT OpenAddressBook(uintptr_t ui_param, const IID* iid, ULONG flags, IAddrBook** book) = 0;
  virtual HRESULT OpenProfileSection(const GUID* uid, const IID* iid, ULONG flags, IProfSect** section) = 0;
  virtual HRESULT AdminServices(ULONG flags, IMsgServiceAdmin** admin) = 0;
  // A store entry id opens the store; any other id is looked for in the
  // session's stores.
  virtual HRESULT OpenEntry(ULONG cb, const ENTRYID* entry_id, const IID* iid, ULONG flags, ULONG* object_type,
                            IUnknown** out) = 0;
  virtual HRESULT CompareEntryIDs(ULONG cb1, const ENTRYID* id1, ULONG cb2, const ENTRYID* id2, ULONG flags,
                                  ULONG* result) = 0;
  virtual HRESULT Logoff(uintptr_t ui_param, ULONG flags, ULONG reserved) = 0;
};
