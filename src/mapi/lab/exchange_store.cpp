/*
 * Opens mailboxes and public folders as wrappers over local store files. OpenExchangeStore chooses
 * the file and checks the rights, OpenShared finds or makes the connection for that path, and the
 * ExchangeStore built on it passes calls through, apart from refusing the IPM subtree where the
 * logon demands it. Queried for IExchangeManageStore, it makes a ManageStore that writes mailbox
 * entry ids, which ParseMailboxStoreId can read back.
 */
#include "mapi/lab/exchange_store.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "mapi/exports/mapi_exports.h"
#include "mapi/objects/mapi_memory.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi/profile/profile_interfaces.h"
#include "platform/code_page.h"
#include "utilities/core/holders.h"

namespace {

constexpr unsigned kAnsiCodePage = 1252;
// Marks a mailbox store entry id after its 4 flag bytes.
constexpr uint8_t kMailboxIdMarker[16] = {0x76, 0x78, 0x73, 0x65, 0x73, 0x73, 0x69, 0x6F,
                                          0x6E, 0x2D, 0x6D, 0x62, 0x6F, 0x78, 0x30, 0x31};
constexpr size_t kMailboxIdHeader = 4 + 16 + 4;

class ExchangeStore;

// One open local store per file, shared by every Exchange store object over
// it: a second connection to a store file that another one holds open is
// refused while it switches journal modes at open.
struct SharedStore {
  RefPtr<IMsgStore> store;
};
// A file's place in the table: its own lock covers the open of that file
// only, so the mailboxes of users starting together open side by side
// (the table's lock is held just to find the place).
struct SharedStoreSlot {
  std::mutex opening;
  // Weak, so the table does not keep a file open: after the last wrapper is gone, lock() gives
  // null and the next open makes a new connection.
  std::weak_ptr<SharedStore> open;
};
std::mutex g_shared_lock;
// Call with g_shared_lock held. The map is not destroyed at process exit.
std::map<std::string, std::shared_ptr<SharedStoreSlot>>& SharedStores() {
  static auto* stores = new std::map<std::string, std::shared_ptr<SharedStoreSlot>>();
  return *stores;
}

HRESULT OpenShared(const std::string& path, std::shared_ptr<SharedStore>* out) {
  std::shared_ptr<SharedStoreSlot> slot;
  {
    std::lock_guard<std::mutex> guard(g_shared_lock);
    std::shared_ptr<SharedStoreSlot>& found = SharedStores()[path];
    if (!found) found = std::make_shared<SharedStoreSlot>();
    slot = found;
  }
  // A thread that waited here for the same file finds the weak pointer filled and shares that
  // connection instead of opening a second one.
  std::lock_guard<std::mutex> guard(slot->opening);
  if ((*out = slot->open.lock())) return S_OK;
  IMsgStore* raw = nullptr;
  const HRESULT hr = OpenLocalMsgStore(path.c_str(), 0, &raw);
  // The slot stays empty after a failure, so the next caller tries the open again.
  if (FAILED(hr)) return hr;
  auto shared = std::make_shared<SharedStore>();
  shared->store = RefPtr<IMsgStore>(raw);
  slot->open = shared;
  *out = std::move(shared);
  return S_OK;
}

// Writes store entry ids for one ExchangeStore, which it keeps alive meanwhile.
class ManageStore : public IExchangeManageStore {
 public:
  ManageStore(ExchangeStore* store, ExchangeLogon logon);
  HRESULT QueryInterface(REFIID iid, void** out) override;
  HRESULT CreateStoreEntryID(const char* store_dn, const char* mailbox_dn, ULONG flags, ULONG* cb,
                             LPENTRYID* entry_id) override;

 private:
  RefPtr<IMsgStore> store_;
  ExchangeLogon logon_;
};

// Passes every call to the local store, and answers IExchangeManageStore.
class ExchangeStore : public IMsgStore {
 public:
  // inner_ is taken from the member shared_, not from the parameter, which has been moved from by
  // then; shared_ must stay declared before inner_, as members are initialised in declaration
  // order.
  ExchangeStore(std::shared_ptr<SharedStore> shared, ExchangeLogon logon, bool refuse_root)
      : shared_(std::move(shared)), inner_(shared_->store.get()), logon_(std::move(logon)), refuse_root_(refuse_root) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    // The new object is handed over with its first reference, hence no AddRef as in the branch
    // below. Each query makes a separate ManageStore.
    if (iid == IID_IExchangeManageStore) {
      *out = static_cast<IExchangeManageStore*>(new ManageStore(this, logon_));
      return S_OK;
    }
    if (iid == IID_IMsgStore || iid == IID_IMAPIProp || iid == IID_IUnknown) {
      AddRef();
      *out = static_cast<IMsgStore*>(this);
      return S_OK;
    }
    // Other interfaces are not asked of inner_: the pointer would lead past this wrapper and its
    // subtree check.
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
  }
  HRESULT GetLastError(HRESULT hr, ULONG flags, LPMAPIERROR* error) override {
    return inner_->GetLastError(hr, flags, error);
  }
  HRESULT SaveChanges(ULONG flags) override { return inner_->SaveChanges(flags); }
  HRESULT GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count, LPSPropValue* values) override {
    return inner_->GetProps(tags, flags, count, values);
  }
  HRESULT GetPropList(ULONG flags, LPSPropTagArray* tags) override { return inner_->GetPropList(flags, tags); }
  HRESULT OpenProperty(ULONG tag, const IID* iid, ULONG options, ULONG flags, void** out) override {
    return inner_->OpenProperty(tag, iid, options, flags, out);
  }
  HRESULT SetProps(ULONG count, const SPropValue* values, LPSPropProblemArray* problems) override {
    return inner_->SetProps(count, values, problems);
  }
  HRESULT DeleteProps(const SPropTagArray* tags, LPSPropProblemArray* problems) override {
    return inner_->DeleteProps(tags, problems);
  }
  HRESULT CopyTo(ULONG excluded_iid_count, const IID* excluded_iids, const SPropTagArray* excluded, ULONG ui_param,
                 void* progress, const IID* iid, void* destination, ULONG flags,
                 LPSPropProblemArray* problems) override {
    return inner_->CopyTo(excluded_iid_count, excluded_iids, excluded, ui_param, progress, iid, destination, flags,
                          problems);
  }
  HRESULT CopyProps(const SPropTagArray* tags, ULONG ui_param, void* progress, const IID* iid, void* destination,
                    ULONG flags, LPSPropProblemArray* problems) override {
    return inner_->CopyProps(tags, ui_param, progress, iid, destination, flags, problems);
  }
  HRESULT GetNamesFromIDs(LPSPropTagArray* tags, const GUID* property_set, ULONG flags, ULONG* count,
                          LPMAPINAMEID** names) override {
    return inner_->GetNamesFromIDs(tags, property_set, flags, count, names);
  }
  HRESULT GetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags) override {
    return inner_->GetIDsFromNames(count, names, flags, tags);
  }
  HRESULT OpenEntry(ULONG cb, const ENTRYID* entry_id, const IID* iid, ULONG flags, ULONG* object_type,
                    IUnknown** out) override {
    // Just the subtree folder itself is refused; other ids go to the local store. Both outputs are
    // cleared so the caller finds no stale object.
    if (refuse_root_ && IsSubtree(cb, entry_id)) {
      if (object_type != nullptr) *object_type = 0;
      if (out != nullptr) *out = nullptr;
      return MAPI_E_NO_ACCESS;
    }
    return inner_->OpenEntry(cb, entry_id, iid, flags, object_type, out);
  }
  HRESULT CompareEntryIDs(ULONG cb1, const ENTRYID* id1, ULONG cb2, const ENTRYID* id2, ULONG flags,
                          ULONG* result) override {
    return inner_->CompareEntryIDs(cb1, id1, cb2, id2, flags, result);
  }
  HRESULT GetReceiveFolder(const char16_t* message_class, ULONG flags, ULONG* cb, LPENTRYID* entry_id,
                           char16_t** explicit_class) override {
    return inner_->GetReceiveFolder(message_class, flags, cb, entry_id, explicit_class);
  }
  HRESULT SetReceiveFolder(const char16_t* message_class, ULONG flags, ULONG cb, const ENTRYID* entry_id) override {
    return inner_->SetReceiveFolder(message_class, flags, cb, entry_id);
  }
  HRESULT StoreLogoff(ULONG* flags) override { return inner_->StoreLogoff(flags); }

 private:
  bool IsSubtree(ULONG cb, const ENTRYID* entry_id) {
    LPSPropValue value = nullptr;
    // A null id, or a store that does not give the property, counts as no match, and the open goes
    // ahead.
    if (entry_id == nullptr || FAILED(HrGetOneProp(inner_, PR_IPM_SUBTREE_ENTRYID, &value))) return false;
    // The lengths are compared first, so memcmp stays within both buffers.
    const bool same = value->Value.bin.cb == cb && std::memcmp(value->Value.bin.lpb, entry_id, cb) == 0;
    MAPIFreeBuffer(value);
    return same;
  }

  std::shared_ptr<SharedStore> shared_;
  IMsgStore* inner_;  // held by shared_
  ExchangeLogon logon_;
  bool refuse_root_;
};

ManageStore::ManageStore(ExchangeStore* store, ExchangeLogon logon) : store_(store), logon_(std::move(logon)) {
  // store_ takes over a reference without adding one, so this adds the one that its release will
  // give back.
  store->AddRef();
}

HRESULT ManageStore::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  if (iid == IID_IExchangeManageStore || iid == IID_IUnknown) {
    AddRef();
    *out = static_cast<IExchangeManageStore*>(this);
    return S_OK;
  }
  return store_->QueryInterface(iid, out);
}

// Checks that the mailbox exists in the organisation and returns its id in a MAPI buffer, which
// the caller frees with MAPIFreeBuffer. The outputs are cleared before the checks, so a failed
// call leaves size 0 and a null id.
HRESULT ManageStore::CreateStoreEntryID(const char* store_dn, const char* mailbox_dn, ULONG flags, ULONG* cb,
                                        LPENTRYID* entry_id) {
  if (cb != nullptr) *cb = 0;
  if (entry_id != nullptr) *entry_id = nullptr;
  if (store_dn == nullptr || cb == nullptr || entry_id == nullptr) return MAPI_E_INVALID_PARAMETER;
  // For public folders the mailbox name is ignored and stays empty in the id.
  const bool is_public = (flags & OPENSTORE_PUBLIC) != 0;
  if (!is_public && (mailbox_dn == nullptr || *mailbox_dn == '\0')) return MAPI_E_INVALID_PARAMETER;
  // Taken after the argument checks, so a call with bad arguments uses up none of the failures to
  // inject.
  HRESULT hr = TakeInjectedFailure(*logon_.organization, "CreateStoreEntryID");
  if (FAILED(hr)) return hr;
  std::u16string server, mailbox;
  if (FAILED(hr = CodePageToUtf16(kAnsiCodePage, store_dn, &server))) return hr;
  if (!is_public && FAILED(hr = CodePageToUtf16(kAnsiCodePage, mailbox_dn, &mailbox))) return hr;
  const std::string mailbox_text = Utf16ToUtf8(mailbox);
  if (!is_public && logon_.organization->FindByLegacyDn(mailbox_text) == nullptr) return MAPI_E_NOT_FOUND;
  const std::string bytes = MakeMailboxStoreId(flags, Utf16ToUtf8(server), mailbox_text);
  void* block = nullptr;
  if (FAILED(hr = MAPIAllocateBuffer(static_cast<ULONG>(bytes.size()), &block))) return hr;
  std::memcpy(block, bytes.data(), bytes.size());
  *cb = static_cast<ULONG>(bytes.size());
  *entry_id = static_cast<LPENTRYID>(block);
  return S_OK;
}

}  // namespace

// Decides which file to open and with what limits, then wraps the shared connection. The public
// flag is looked at first and makes target irrelevant; null or the user's own mailbox needs no
// right. Target is compared with logon.user by address, so it must come from the same organisation
// object.
HRESULT OpenExchangeStore(const ExchangeLogon& logon, const LabMailbox* target, ULONG openstore_flags,
                          IMsgStore** out) {
  if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  if (!logon.organization || logon.user == nullptr) return MAPI_E_INVALID_PARAMETER;
  HRESULT hr = TakeInjectedFailure(*logon.organization, "OpenMsgStore");
  if (FAILED(hr)) return hr;
  std::string path;
  bool refuse_root = false;
  if ((openstore_flags & OPENSTORE_PUBLIC) != 0) {
    if (logon.organization->public_store_path.empty()) return MAPI_E_NOT_FOUND;
    path = logon.organization->public_store_path;
  } else if (target == nullptr || target == logon.user) {
    path = logon.user->store_path;
  } else {
    // Two sides must agree: the target has to allow this way of opening and the user has to hold
    // the right. With both flags set the home logon alone decides; with neither, the right stays
    // denied.
    LabRight right = LabRight::kDenied;
    if ((openstore_flags & OPENSTORE_HOME_LOGON) != 0) {
      right = target->open_by_home_logon ? logon.user->home_logon : LabRight::kDenied;
    } else if ((openstore_flags & OPENSTORE_USE_ADMIN_PRIVILEGE) != 0) {
      right = target->open_by_admin_privilege ? logon.user->admin_privilege : LabRight::kDenied;
    }
    if (right == LabRight::kDenied) return MAPI_E_FAILONEPROVIDER;
    refuse_root = right == LabRight::kRootRefused;
    path = target->store_path;
  }
  std::shared_ptr<SharedStore> shared;
  if (FAILED(hr = OpenShared(path, &shared))) return hr;
  *out = new ExchangeStore(std::move(shared), logon, refuse_root);
  return S_OK;
}

// Example: flags 0x0102, server "/o=A" and mailbox "/o=A/cn=b" give 4 zero bytes, 16 marker bytes,
// 02 01 00 00, then 4 + 1 and 9 + 1 bytes of text with their nulls, 39 bytes in all.
std::string MakeMailboxStoreId(ULONG openstore_flags, const std::string& server_dn, const std::string& mailbox_dn) {
  std::string id(4, '\0');
  id.append(reinterpret_cast<const char*>(kMailboxIdMarker), 16);
  for (int i = 0; i < 4; ++i) id.push_back(static_cast<char>((openstore_flags >> (8 * i)) & 0xFF));
  id.append(server_dn);
  id.push_back('\0');
  id.append(mailbox_dn);
  id.push_back('\0');
  return id;
}

// Accepts the layout MakeMailboxStoreId writes, without looking at the first four bytes. The
// outputs are set just on success.
bool ParseMailboxStoreId(ULONG cb, const ENTRYID* entry_id, ULONG* openstore_flags, std::string* server_dn,
                         std::string* mailbox_dn) {
  if (entry_id == nullptr || cb < kMailboxIdHeader + 2) return false;
  const std::string bytes(reinterpret_cast<const char*>(entry_id), cb);
  if (std::memcmp(bytes.data() + 4, kMailboxIdMarker, 16) != 0) return false;
  const size_t server_end = bytes.find('\0', kMailboxIdHeader);
  if (server_end == std::string::npos || server_end + 1 >= bytes.size() || bytes.back() != '\0') return false;
  const size_t mailbox_end = bytes.find('\0', server_end + 1);
  // The second null must be the last byte, so text after it or a third name is refused.
  if (mailbox_end != bytes.size() - 1) return false;
  ULONG flags = 0;
  // The cast to uint8_t keeps a byte such as 0x80 from being sign-extended into the higher bits.
  for (int i = 0; i < 4; ++i) flags |= static_cast<ULONG>(static_cast<uint8_t>(bytes[20 + i])) << (8 * i);
  *openstore_flags = flags;
  *server_dn = bytes.substr(kMailboxIdHeader, server_end - kMailboxIdHeader);
  *mailbox_dn = bytes.substr(server_end + 1, mailbox_end - server_end - 1);
  return true;
}
