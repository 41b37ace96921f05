// The message stores the Exchange source opens: the administrator's own and
// the public folders by their provider UIDs, other users' mailboxes through
// the administrator's store, and OpenMsgStore with its retries.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "mapi/lab/lab_organization.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi/profile/profile_interfaces.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "mapi_utilities/property_helpers.h"
#include "migration/engine/migration_output_writer.h"
#include "mivex/mivex.h"
#include "platform/code_page.h"
#include "platform/guid.h"
#include "platform/sync.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"

// The first call counts as an attempt, so 10 means at most ten calls with nine waits between them.
// A value of 1 or less still makes one call.
DEFINE_int32(max_openmsgstore_retries, 10,
             u"Max attempts when IMAPISession::OpenMsgStore returns MAPI_E_CALL_FAILED. This is a trasient error "
             u"often succeeds on the immediate retries.");

namespace {

// Mailboxes are opened for writing, without dialogs, and as temporary stores that are not added to
// the profile.
constexpr ULONG kMailboxOpenFlags = MDB_NO_DIALOG | MDB_WRITE | MDB_TEMPORARY | MDB_NO_MAIL;
// The rights tried first by OneTimeConfigForUser; kAdminPrivilegeFlags are its second choice.
constexpr ULONG kHomeLogonFlags = OPENSTORE_HOME_LOGON | OPENSTORE_TAKE_OWNERSHIP;
constexpr ULONG kAdminPrivilegeFlags = OPENSTORE_USE_ADMIN_PRIVILEGE | OPENSTORE_TAKE_OWNERSHIP;
constexpr char16_t kDnMark[] = u"DN:";
// The length of kDnMark without its terminator; the two must change together.
constexpr size_t kDnMarkLength = 3;
// The wait grows by one step per attempt up to the cap: 500, 1000, 1500 and then 2000 ms. Ten
// failed attempts wait 15 seconds in all.
constexpr uint32_t kRetryStepMs = 500;
constexpr uint32_t kRetryCapMs = 2000;
constexpr unsigned kMessageNoPermission = 34;

// A replacement for the real wait between retries; null means the real one.
std::atomic<MivexSleep> g_sleep{nullptr};

void Sleep(uint32_t milliseconds) {
  // Loaded once, so the pointer that is tested is the one that is called even if SetMivexSleep
  // runs in between.
  const MivexSleep sleep = g_sleep.load();
  if (sleep != nullptr) {
    sleep(milliseconds);
  } else {
    SleepMilliseconds(milliseconds);
  }
}

bool IsPermissionFailure(HRESULT hr) { return hr == MAPI_E_FAILONEPROVIDER || hr == E_ACCESSDENIED; }

// The mailbox opened with the rights and its IPM root folder.
HRESULT OpenMailboxAndRoot(const char16_t* mailbox_dn, ULONG flags, IMAPISession* session, IMsgStore* admin_store,
                           RefPtr<IMsgStore>* store, RefPtr<IMAPIFolder>* root) {
  // The same holders are used for both tries of OneTimeConfigForUser. The first may have opened
  // the mailbox and failed on its root folder, so both are emptied before they receive again.
  store->Release();
  root->Release();
  HRESULT hr = Mivex::OpenUserMailbox(mailbox_dn, flags, store->Receive(), session, admin_store);
  if (SUCCEEDED(hr)) hr = GetIPMRootFolder(store->get(), root->Receive());
  return hr;
}

}  // namespace

void SetMivexSleep(MivexSleep sleep) { g_sleep.store(sleep); }

// Finds a store in the session's store table by its provider's UID and opens the first match for
// writing. If that match cannot be opened, its error is returned and no later row is tried. No
// match gives MAPI_E_NOT_FOUND.
HRESULT Mivex::OpenStoreByUid(IMAPISession* session, const uint8_t provider_uid[16], IMsgStore** store) {
  FRAME_BEGIN("Mivex::OpenStoreByUid", TRACE_CAT_STORE);
  if (store != nullptr) *store = nullptr;
  FRAME_CHECK_ARG(session != nullptr && provider_uid != nullptr && store != nullptr);
  RefPtr<IMAPITable> table;
  FRAME_CHECK_HR(session->GetMsgStoresTable(0, table.Receive()));
  // The order of the columns fixes the indexes used below: 0 is the entry id, 1 the provider.
  SizedSPropTagArray<2> columns{2, {PR_ENTRYID, PR_MDB_PROVIDER}};
  SRowSetPtr rows;
  FRAME_CHECK_HR(
      MAPISubsystem::Functions().HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.Receive()));
  for (ULONG i = 0; rows.get() != nullptr && i < rows.get()->cRows; ++i) {
    const SRow& row = rows.get()->aRow[i];
    // A property the store does not have carries an error type in its tag, so such a row is passed
    // over before its value is read.
    if (row.cValues < 2 || row.lpProps[0].ulPropTag != PR_ENTRYID || row.lpProps[1].ulPropTag != PR_MDB_PROVIDER) {
      continue;
    }
    const SBinary& provider = row.lpProps[1].Value.bin;
    if (provider.cb != 16 || std::memcmp(provider.lpb, provider_uid, 16) != 0) continue;
    // The entry id points into the row set, which stays alive until the store is open.
    FRAME_CHECK_HR_NO_ASSERT(OpenMsgStore(session, &row.lpProps[0].Value.bin, MDB_WRITE, store));
    FRAME_RETURN();
  }
  FRAME_FAIL_NO_ASSERT(MAPI_E_NOT_FOUND);
}

HRESULT Mivex::OpenPrimaryStore(IMAPISession* session, IMsgStore** store) {
  return OpenStoreByUid(session, kExchangePrivateStoreProvider, store);
}

HRESULT Mivex::OpenPublicFoldersStore(IMAPISession* session, IMsgStore** store) {
  return OpenStoreByUid(session, kExchangePublicStoreProvider, store);
}

// Opens another user's mailbox in two steps: the administrator's store makes an entry id from the
// server's and mailbox's names, and the session opens the store with that id. ConfigureAdmin must
// have run before, since it sets the server name used here.
HRESULT Mivex::OpenUserMailbox(const char16_t* mailbox_dn, ULONG openstore_flags, IMsgStore** store,
                               IMAPISession* session, IMsgStore* admin_store) {
  FRAME_BEGIN("Mivex::OpenUserMailbox", TRACE_CAT_STORE);
  if (store != nullptr) *store = nullptr;
  FRAME_CHECK_ARG(session != nullptr && admin_store != nullptr && store != nullptr);
  // The public store belongs to no mailbox, so the name may be missing when OPENSTORE_PUBLIC is
  // set; it is then passed as an empty string.
  FRAME_CHECK_ARG(!IsEmpty(mailbox_dn) || (openstore_flags & OPENSTORE_PUBLIC) != 0);
  void* raw = nullptr;
  (void)admin_store->QueryInterface(IID_IExchangeManageStore, &raw);
  RefPtr<IExchangeManageStore> manager;
  manager.Attach(static_cast<IExchangeManageStore*>(raw));
  // The result of QueryInterface is not looked at; a store without the interface shows here as a
  // null pointer.
  if (!manager) FRAME_FAIL(E_FAIL);
  CoTaskMemStringW server_dn;
  FRAME_CHECK_HR(GetServerDN(&server_dn));
  CoTaskMemStringA ansi_server;
  FRAME_CHECK_HR(WideToMultiByte(CP_ACP, server_dn.get(), ansi_server.Receive()));
  CoTaskMemStringA ansi_mailbox;
  FRAME_CHECK_HR(WideToMultiByte(CP_ACP, mailbox_dn != nullptr ? mailbox_dn : u"", ansi_mailbox.Receive()));
  ULONG cb = 0;
  LPENTRYID entry_id = nullptr;
  FRAME_CHECK_HR_NO_ASSERT(
      manager->CreateStoreEntryID(ansi_server.get(), ansi_mailbox.get(), openstore_flags, &cb, &entry_id));
  // Frees the MAPI buffer on every way out. The id below just points into it, so it must outlive
  // the open call.
  MAPIBufferPtr held(entry_id);
  const SBinary id{cb, reinterpret_cast<BYTE*>(entry_id)};
  FRAME_CHECK_HR_NO_ASSERT(OpenMsgStore(session, &id, kMailboxOpenFlags, store));
  FRAME_RETURN();
}

// Opens a user's mailbox and gives it a lasting migration GUID, kept on its IPM root folder, so
// that a later run finds the same one. With force_restart the stored GUID is not read and a new
// one replaces it. Store and GUID are handed out together at the end; an earlier failure leaves a
// null store and a zero GUID.
HRESULT Mivex::OneTimeConfigForUser(const char16_t* user, IMAPISession* session, IMsgStore* admin_store,
                                    bool force_restart, IMsgStore** store, GUID* migration_guid) {
  FRAME_BEGIN("Mivex::OneTimeConfigForUser", TRACE_CAT_STORE);
  if (store != nullptr) *store = nullptr;
  if (migration_guid != nullptr) std::memset(migration_guid, 0, sizeof(*migration_guid));
  FRAME_CHECK_ARG(!IsEmpty(user) && session != nullptr && admin_store != nullptr && store != nullptr &&
                  migration_guid != nullptr);
  CoTaskMemStringW looked_up;
  const char16_t* mailbox_dn = nullptr;
  // A user given as DN:/o=Org/cn=bob is already a distinguished name and is used from the fourth
  // character on, without a lookup. The bare mark with nothing after it is looked up like a user
  // name.
  if (std::char_traits<char16_t>::length(user) > kDnMarkLength &&
      std::char_traits<char16_t>::compare(user, kDnMark, kDnMarkLength) == 0) {
    mailbox_dn = user + kDnMarkLength;
  } else {
    FRAME_CHECK_HR_NO_ASSERT(GetMailboxDN(user, session, &looked_up));
    mailbox_dn = looked_up.get();
  }

  RefPtr<IMsgStore> mailbox;
  RefPtr<IMAPIFolder> root;
  HRESULT hr = OpenMailboxAndRoot(mailbox_dn, kHomeLogonFlags, session, admin_store, &mailbox, &root);
  // Remembered across both tries: if the first was refused and the second fails for another
  // reason, the user is still told about the missing permission, while the caller gets the second
  // error.
  bool refused = IsPermissionFailure(hr);
  if (FAILED(hr)) {
    TRACE_FRAME(TRACE_LEVEL_WARNING,
                u"OpenUserMailbox with OPENSTORE_HOME_LOGON fails. Falling back to OPENSTORE_USE_ADMIN_PRIVILEGE.");
    hr = OpenMailboxAndRoot(mailbox_dn, kAdminPrivilegeFlags, session, admin_store, &mailbox, &root);
    refused = refused || IsPermissionFailure(hr);
  }
  if (FAILED(hr)) {
    if (refused) NotifyGlobalOutputWriter(kMessageNoPermission, user);
    FRAME_FAIL_NO_ASSERT(hr);
  }

  GUID guid{};
  bool found = false;
  // A missing GUID leaves found false and is no error; a failed read ends the call, so an existing
  // GUID is not replaced by mistake.
  if (!force_restart) FRAME_CHECK_HR(GetPropertyGuid(root.get(), PR_MIGRATION_GUID, &found, &guid));
  if (!found) {
    FRAME_CHECK_HR(CoCreateGuid(&guid));
    FRAME_CHECK_HR(SetPropertyGuid(root.get(), PR_MIGRATION_GUID, &guid));
    // The GUID is saved before it is handed out, so a caller does not work with one that the
    // mailbox did not keep.
    FRAME_CHECK_HR(root->SaveChanges(0));
  }
  CoTaskMemStringW line;
  FRAME_CHECK_HR(line.Format(u"GUID={%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X} for user :%s:", guid.Data1,
                             guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                             guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7], user));
  TRACE_FRAME(TRACE_LEVEL_INFO, u"%s", line.get());
  *migration_guid = guid;
  *store = mailbox.Detach();
  FRAME_RETURN();
}

// Opens a store by its entry id and repeats the call after MAPI_E_CALL_FAILED alone; success and
// all other errors end the loop at once. The caller owns the returned reference.
HRESULT Mivex::OpenMsgStore(IMAPISession* session, const SBinary* entry_id, ULONG flags, IMsgStore** store) {
  FRAME_BEGIN("Mivex::OpenMsgStore", TRACE_CAT_STORE);
  if (store != nullptr) *store = nullptr;
  FRAME_CHECK_ARG(session != nullptr && entry_id != nullptr && store != nullptr);
  const ENTRYID* id = reinterpret_cast<const ENTRYID*>(entry_id->lpb);
  RefPtr<IMsgStore> opened;
  HRESULT hr = S_OK;
  for (int32_t attempts = 1;; ++attempts) {
    hr = session->OpenMsgStore(0, entry_id->cb, id, nullptr, flags, opened.Receive());
    if (hr != MAPI_E_CALL_FAILED || attempts >= FLAGS_max_openmsgstore_retries) break;
    // Emptied before the next attempt receives into it.
    opened.Release();
    Sleep(std::min(kRetryStepMs * static_cast<uint32_t>(attempts), kRetryCapMs));
  }
  if (FAILED(hr)) {
    LPMAPIERROR error = nullptr;
    // The extended error is for the trace. If it cannot be had, the original code is still
    // returned; its texts may be null and are then traced as empty.
    if (SUCCEEDED(session->GetLastError(hr, MAPI_UNICODE, &error)) && error != nullptr) {
      MAPIBufferPtr held(error);
      TRACE_FRAME(TRACE_LEVEL_ERROR,
                  u"IMAPISession::OpenMsgStore failed with error: version=%d\r\nError=%s\r\nComponent=%s\r\n"
                  u"LowLevelError=%d\r\nContext=%d",
                  static_cast<int>(error->ulVersion), error->lpszError != nullptr ? error->lpszError : u"",
                  error->lpszComponent != nullptr ? error->lpszComponent : u"",
                  static_cast<int>(error->ulLowLevelError), static_cast<int>(error->ulContext));
    }
    FRAME_FAIL_NO_ASSERT(hr);
  }
  *store = opened.Detach();
  FRAME_RETURN();
}
