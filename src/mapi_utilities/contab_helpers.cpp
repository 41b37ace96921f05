/*
 * Adds a contacts folder to the contacts address book as a new entry under that book's root
 * container. TryAddFolderToContab finds the root, reads the names and entry ids of the folder and
 * its store, and writes them to the entry. The root is opened from a remembered entry id if
 * possible, else searched in the address book's hierarchy table with a restriction. The remembered
 * id is shared by the whole process and is touched only under its mutex, which is not recursive,
 * so no function may call another that locks it while holding it.
 */
#include "mapi_utilities/contab_helpers.h"

#include <cstring>
#include <mutex>

#include "mapi_utilities/address_book_provider/ab_helpers.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/tracer.h"

namespace {

// The display type the contab root is told apart by.
constexpr ULONG kContabDisplayTypeTag = 0x30050003;

std::mutex g_saved_lock;
// A null pointer inside means that no root is remembered.
ENTRYIDPtr g_saved_root;

// Opens an address-book container by entry id: E_UNEXPECTED for any other
// object.
HRESULT OpenContainer(IAddrBook* book, ULONG cb, const ENTRYID* entry_id, HRESULT* opened,
                      IABContainer** container) {
  ULONG type = 0;
  IUnknown* raw = nullptr;
  *opened = book->OpenEntry(cb, entry_id, &IID_IABContainer, 0, &type, &raw);
  // The code of OpenEntry goes out through opened as well, so a caller can tell a failed open from
  // an object of the wrong type, where opened is S_OK but the return value is E_UNEXPECTED.
  if (*opened != S_OK) {
    if (raw != nullptr) raw->Release();
    return *opened;
  }
  if (type != MAPI_ABCONT) {
    raw->Release();
    return E_UNEXPECTED;
  }
  *container = static_cast<IABContainer*>(raw);
  return S_OK;
}

// GetProps of exactly the tags asked: E_UNEXPECTED for another count,
// MAPI_E_CORRUPT_DATA for a value under another tag (a missing property).
HRESULT ReadExactProps(IMAPIProp* object, const ULONG* tags, ULONG count, SPropValue** out) {
  // Laid out like an SPropTagArray, the count first and the tags after it. Four slots leave room
  // for three tags at most, so a larger count needs a larger array.
  ULONG buffer[4] = {count};
  for (ULONG i = 0; i < count; ++i) buffer[1 + i] = tags[i];
  ULONG found = 0;
  SPropValue* props = nullptr;
  const HRESULT hr = object->GetProps(reinterpret_cast<SPropTagArray*>(buffer), 0, &found, &props);
  // A missing property is no failure here: GetProps then returns a warning and puts an error-typed
  // tag in that property's place, which the loop below detects.
  if (FAILED(hr)) return hr;
  HRESULT result = found == count ? S_OK : E_UNEXPECTED;
  for (ULONG i = 0; i < found && result == S_OK; ++i) {
    if (props[i].ulPropTag != tags[i]) result = MAPI_E_CORRUPT_DATA;
  }
  if (FAILED(result)) {
    // Freed here because the caller receives no pointer when this fails.
    MAPISubsystem::Functions().MAPIFreeBuffer(props);
    return result;
  }
  *out = props;
  return S_OK;
}

}  // namespace

void ContabHelpers::ForgetSavedEidForTesting() {
  std::lock_guard<std::mutex> guard(g_saved_lock);
  g_saved_root.Free();
}

HRESULT ContabHelpers::TryOpenFolderFromSavedEid(IAddrBook* address_book, IABContainer** container) {
  FRAME_BEGIN("ContabHelpers::TryOpenFolderFromSavedEid", TRACE_CAT_GENERIC);
  // Cleared before the argument check, so the caller finds null even when the address book is the
  // missing argument.
  if (container != nullptr) *container = nullptr;
  FRAME_CHECK_ARG(address_book != nullptr && container != nullptr);
  // Held while the container is opened, so that no other thread can free or replace the id during
  // its use.
  std::lock_guard<std::mutex> guard(g_saved_lock);
  if (g_saved_root.get() == nullptr) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  HRESULT opened = S_OK;
  const HRESULT hr = OpenContainer(address_book, g_saved_root.size(), g_saved_root.get(), &opened, container);
  // A success code other than S_OK also counts as a stale id, because OpenContainer has then
  // released the object and left the container null.
  if (opened == MAPI_E_NOT_FOUND || opened == MAPI_E_UNKNOWN_ENTRYID || (SUCCEEDED(opened) && opened != S_OK)) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Saved contab eid no longer valid.");
    g_saved_root.Free();
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  // Other failures are returned and the id is kept, since they do not show that the root is gone;
  // a later call tries it again.
  FRAME_CHECK_HR(hr);
  FRAME_RETURN();
}

HRESULT ContabHelpers::CreateRootContabFolderRestriction(SRestriction** restriction) {
  FRAME_BEGIN("ContabHelpers::CreateRootContabFolderRestriction", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(restriction != nullptr);
  *restriction = nullptr;
  const MapiEntryPoints& mapi = MAPISubsystem::Functions();
  if (mapi.MAPIAllocateBuffer == nullptr) FRAME_FAIL(MakeHresult(0x8007139F));
  // One block: the AND, its three parts, the OR's two parts, the NOT's
  // part, and the two compared values (the UID's bytes after them).
  void* block = nullptr;
  FRAME_CHECK_HR(mapi.MAPIAllocateBuffer(sizeof(SRestriction), &block));
  auto* root = static_cast<SRestriction*>(block);
  std::memset(root, 0, sizeof(*root));
  void* more = nullptr;
  // Memory from MAPIAllocateMore belongs to the first block, so one MAPIFreeBuffer on the root
  // frees everything. If this call fails, the first block must be freed here.
  HRESULT hr = mapi.MAPIAllocateMore(sizeof(SRestriction) * 6 + sizeof(SPropValue) * 2 + 16, block, &more);
  if (FAILED(hr)) {
    mapi.MAPIFreeBuffer(block);
    FRAME_FAIL(hr);
  }
  std::memset(more, 0, sizeof(SRestriction) * 6 + sizeof(SPropValue) * 2 + 16);
  auto* parts = static_cast<SRestriction*>(more);  // and: 0..2, or: 3..4, not: 5
  // The areas follow each other: six restrictions, two property values, then the 16 UID bytes. The
  // size above must change together with these offsets.
  auto* values = reinterpret_cast<SPropValue*>(parts + 6);
  auto* uid = reinterpret_cast<BYTE*>(values + 2);
  // Copied into the block, so the finished restriction does not depend on memory outside it.
  std::memcpy(uid, kContabProviderUid, 16);
  root->rt = RES_AND;
  root->res.resAnd.cRes = 3;
  root->res.resAnd.lpRes = parts;
  // Comparing a property that a row lacks has no defined result in MAPI, so its existence is
  // required next to the comparison.
  parts[0].rt = RES_EXIST;
  parts[0].res.resExist.ulPropTag = PR_AB_PROVIDER_ID;
  values[0].ulPropTag = PR_AB_PROVIDER_ID;
  values[0].Value.bin.cb = 16;
  values[0].Value.bin.lpb = uid;
  parts[1].rt = RES_PROPERTY;
  parts[1].res.resProperty.relop = RELOP_EQ;
  parts[1].res.resProperty.ulPropTag = PR_AB_PROVIDER_ID;
  parts[1].res.resProperty.lpProp = &values[0];
  // Accepts a row without a display type through the NOT, and a row with display type 0 through
  // the comparison. A row with display type 5, for example, fails both parts and is left out.
  parts[2].rt = RES_OR;
  parts[2].res.resOr.cRes = 2;
  parts[2].res.resOr.lpRes = &parts[3];
  parts[3].rt = RES_NOT;
  // The operand of the NOT sits in slot 5 because the two parts of the OR must lie side by side in
  // slots 3 and 4.
  parts[3].res.resNot.lpRes = &parts[5];
  parts[5].rt = RES_EXIST;
  parts[5].res.resExist.ulPropTag = kContabDisplayTypeTag;
  values[1].ulPropTag = kContabDisplayTypeTag;
  values[1].Value.l = 0;
  parts[4].rt = RES_PROPERTY;
  parts[4].res.resProperty.relop = RELOP_EQ;
  parts[4].res.resProperty.ulPropTag = kContabDisplayTypeTag;
  parts[4].res.resProperty.lpProp = &values[1];
  *restriction = root;
  FRAME_RETURN();
}

HRESULT ContabHelpers::TryFindContactAddressBookFolder(IMAPISupport* support, IABContainer** container) {
  FRAME_BEGIN("ContabHelpers::TryFindContactAddressBookFolder", TRACE_CAT_GENERIC);
  if (container != nullptr) *container = nullptr;
  FRAME_CHECK_ARG(support != nullptr && container != nullptr);
  IAddrBook* book_raw = nullptr;
  const HRESULT opened_book = support->OpenAddressBook(nullptr, 0, &book_raw);
  // This warning means that some address book providers could not be opened; the book that was
  // returned is still used.
  if (opened_book != MAPI_W_ERRORS_RETURNED) FRAME_CHECK_HR(opened_book);
  RefPtr<IAddrBook> book(book_raw);
  HRESULT hr = TryOpenFolderFromSavedEid(book.get(), container);
  FRAME_CHECK_HR(hr);
  // S_OK means the container is already filled in. S_FALSE passes the check above and leads to the
  // full search.
  if (hr == S_OK) FRAME_RETURN();
  HRESULT opened = S_OK;
  IABContainer* root_raw = nullptr;
  // An empty entry id opens the root of the whole address book, whose hierarchy lists the
  // containers of the providers.
  FRAME_CHECK_HR(OpenContainer(book.get(), 0, nullptr, &opened, &root_raw));
  RefPtr<IABContainer> root(root_raw);
  IMAPITable* table_raw = nullptr;
  FRAME_CHECK_HR(root->GetHierarchyTable(0, &table_raw));
  RefPtr<IMAPITable> table(table_raw);
  // With a single column each row must hold exactly one value, which is checked after the query.
  SPropTagArray columns{1, {PR_ENTRYID}};
  FRAME_CHECK_HR(table->SetColumns(&columns, TBL_BATCH));
  MAPIBufferPtr restriction;
  FRAME_CHECK_HR(CreateRootContabFolderRestriction(reinterpret_cast<SRestriction**>(restriction.Receive())));
  // TBL_BATCH lets the table put off both the column set and the restriction until a result is
  // needed, so their errors may first show up at GetRowCount.
  FRAME_CHECK_HR(table->Restrict(static_cast<SRestriction*>(restriction.get()), TBL_BATCH));
  ULONG count = 0;
  FRAME_CHECK_HR(table->GetRowCount(0, &count));
  if (count == 0) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"No contab root folder found.");
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr));
  SRowSetPtr rows;
  // Only one row is read; if several containers match, the first one is taken.
  FRAME_CHECK_HR(table->QueryRows(1, 0, rows.Receive()));
  if (rows.get()->cRows != 1 || rows.get()->aRow[0].cValues != 1) FRAME_FAIL(E_UNEXPECTED);
  // Refers to memory of the row set, so rows must stay alive until the id has been opened and
  // remembered.
  const SPropValue& id = rows.get()->aRow[0].lpProps[0];
  if (id.ulPropTag != PR_ENTRYID) FRAME_FAIL(MAPI_E_CORRUPT_DATA);
  IABContainer* found = nullptr;
  // Opened before it is remembered, so an id that fails to open does not replace the saved one.
  FRAME_CHECK_HR(
      OpenContainer(book.get(), id.Value.bin.cb, reinterpret_cast<const ENTRYID*>(id.Value.bin.lpb), &opened, &found));
  {
    // Locks only for the store itself. TryOpenFolderFromSavedEid has given up the mutex by now,
    // and when searches run in parallel the last one to get here sets the id.
    std::lock_guard<std::mutex> guard(g_saved_lock);
    hr = g_saved_root.InitFrom(&id.Value.bin);
  }
  if (FAILED(hr)) {
    // The container is held by a plain pointer, so it is released by hand when remembering the id
    // fails.
    found->Release();
    FRAME_FAIL(hr);
  }
  *container = found;
  FRAME_RETURN();
}

HRESULT ContabHelpers::ReadFolderData(IMAPIFolder* folder, const char16_t** display_name, const SBinary** entry_id,
                                      SPropValue** buffer) {
  FRAME_BEGIN("ContabHelpers::ReadFolderData", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(folder != nullptr && display_name != nullptr && entry_id != nullptr && buffer != nullptr);
  *display_name = nullptr;
  *entry_id = nullptr;
  *buffer = nullptr;
  // The order matters: the values are read by position, 0 for the name and 1 for the entry id.
  static const ULONG kTags[] = {PR_DISPLAY_NAME_W, PR_ENTRYID};
  SPropValue* props = nullptr;
  FRAME_CHECK_HR(ReadExactProps(folder, kTags, 2, &props));
  *display_name = props[0].Value.lpszW;
  *entry_id = &props[1].Value.bin;
  *buffer = props;
  FRAME_RETURN();
}

HRESULT ContabHelpers::ReadStoreData(IMsgStore* store, const char16_t** display_name, const SBinary** entry_id,
                                     ULONG* support_mask, SPropValue** buffer) {
  FRAME_BEGIN("ContabHelpers::ReadStoreData", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(store != nullptr && display_name != nullptr && entry_id != nullptr && support_mask != nullptr &&
                  buffer != nullptr);
  *display_name = nullptr;
  *entry_id = nullptr;
  *support_mask = 0;
  *buffer = nullptr;
  // The positions 0 to 2 below follow this order. The support mask is a plain number and is copied
  // out, while the name and entry id stay inside the buffer.
  static const ULONG kTags[] = {PR_DISPLAY_NAME_W, PR_ENTRYID, PR_STORE_SUPPORT_MASK};
  SPropValue* props = nullptr;
  FRAME_CHECK_HR(ReadExactProps(store, kTags, 3, &props));
  *display_name = props[0].Value.lpszW;
  *entry_id = &props[1].Value.bin;
  *support_mask = props[2].Value.ul;
  *buffer = props;
  FRAME_RETURN();
}

HRESULT ContabHelpers::AddFolderToContab(IABContainer* contab_root, const char16_t* folder_name,
                                         const SBinary* folder_id, const char16_t* store_name, const SBinary* store_id,
                                         ULONG support_mask) {
  FRAME_BEGIN("ContabHelpers::AddFolderToContab", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(contab_root != nullptr && folder_name != nullptr && folder_id != nullptr && store_name != nullptr &&
                  store_id != nullptr);
  IMAPIProp* entry_raw = nullptr;
  FRAME_CHECK_HR(contab_root->CreateEntry(0, nullptr, 0, &entry_raw));
  RefPtr<IMAPIProp> entry(entry_raw);
  // The values borrow the caller's strings and ids, which must stay valid until SetProps returns.
  // The casts are needed because SPropValue has no const pointers.
  SPropValue values[7] = {};
  values[0].ulPropTag = PR_CONTAB_FOLDER_ENTRYID;
  values[0].Value.bin = *folder_id;
  values[1].ulPropTag = PR_CONTAB_FOLDER_NAME_W;
  values[1].Value.lpszW = const_cast<char16_t*>(folder_name);
  values[2].ulPropTag = PR_STORE_ENTRYID;
  values[2].Value.bin = *store_id;
  values[3].ulPropTag = PR_CONTAB_STORE_NAME_W;
  values[3].Value.lpszW = const_cast<char16_t*>(store_name);
  values[4].ulPropTag = PR_CONTAB_STORE_SUPPORT_MASK;
  values[4].Value.ul = support_mask;
  values[5].ulPropTag = PR_CONTAB_FLAG;
  values[5].Value.b = 1;
  values[6].ulPropTag = PR_DISPLAY_NAME_W;
  values[6].Value.lpszW = const_cast<char16_t*>(folder_name);
  FRAME_CHECK_HR(entry->SetProps(7, values, nullptr));
  // The entry is stored only by this call; when an earlier step fails, it is released unsaved.
  FRAME_CHECK_HR(entry->SaveChanges(0));
  FRAME_RETURN();
}

HRESULT ContabHelpers::TryAddFolderToContab(IMAPIFolder* folder, IMsgStore* store, IMAPISupport* support) {
  FRAME_BEGIN("ContabHelpers::TryAddFolderToContab", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(folder != nullptr && store != nullptr && support != nullptr);
  IABContainer* root_raw = nullptr;
  const HRESULT found = TryFindContactAddressBookFolder(support, &root_raw);
  FRAME_CHECK_HR(found);
  // Without a contacts address book there is nothing to register, so neither the folder nor the
  // store is read.
  if (found == S_FALSE) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  RefPtr<IABContainer> root(root_raw);
  const char16_t* folder_name = nullptr;
  const SBinary* folder_id = nullptr;
  // Owns the memory that folder_name and folder_id point into, so it must live until
  // AddFolderToContab has returned; store_data does the same for the store's values.
  MAPIBufferPtr folder_data;
  FRAME_CHECK_HR(ReadFolderData(folder, &folder_name, &folder_id, reinterpret_cast<SPropValue**>(folder_data.Receive())));
  const char16_t* store_name = nullptr;
  const SBinary* store_id = nullptr;
  ULONG support_mask = 0;
  MAPIBufferPtr store_data;
  FRAME_CHECK_HR(ReadStoreData(store, &store_name, &store_id, &support_mask,
                               reinterpret_cast<SPropValue**>(store_data.Receive())));
  FRAME_CHECK_HR(AddFolderToContab(root.get(), folder_name, folder_id, store_name, store_id, support_mask));
  FRAME_RETURN();
}
