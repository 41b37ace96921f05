// Folder helpers: special folders of a store, parents, kinds, full paths,
// folder creation from a path and folder deletion.
#include <cstring>
#include <new>
#include <vector>

#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/contab_helpers.h"
#include "mapi_utilities/delete_folder_walker.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/task_memory.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/string_lists.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"

// Locates, identifies, creates and deletes folders in a MAPI message store. A special-folder
// lookup reads an entry id from the store, the inbox or the root folder, checks the tag that came
// back and opens the id through OpenStoreFolder, which also rejects objects that are not folders.
// Path creation cuts a text path into levels and carries the current folder down from one to the
// next, while the full-path function climbs parent links the other way. Functions that hand out a
// folder null that output before checking their arguments, so a rejected call leaves no stale
// pointer behind.
const BYTE kStoreWrapProviderUid[16] = {0x38, 0xA1, 0xBB, 0x10, 0x05, 0xE5, 0x10, 0x1A,
                                        0xA1, 0xBB, 0x08, 0x00, 0x2B, 0x2A, 0x56, 0xC2};

namespace {

// Used both as an entry of kFolderKinds and as the class stamped on new contact folders, so
// GetFolderKind recognises what CreateContactFolderFromPath makes.
constexpr char16_t kContactFolderClass[] = u"IPF.Contact";

// The position in this list is the kind number GetFolderKind returns: an empty class is 0,
// IPF.Contact is 2, IPF.Journal is 8. Inserting or reordering entries renumbers the kinds.
const char16_t* const kFolderKinds[kFolderKindCount] = {
    u"",         u"IPF.Appointment",          kContactFolderClass,       u"IPF.Note",   u"IPF.StickyNote",
    u"IPF.Task", u"IPF.Note.OutlookHomepage", u"IPF.Vorlix.Shadow", u"IPF.Journal"};

HRESULT ReadOne(FunctionFrame* frame, IMAPIProp* prop, ULONG tag, MAPIBufferPtr* holder) {
  return ReadOneProperty(frame, prop, tag, holder);
}

// The pointer is borrowed from the holder: it dies with the holder or at its next Receive(), and
// is null while the holder is empty. Dereference it only after a successful read.
const SPropValue* ValueOf(const MAPIBufferPtr& holder) { return static_cast<const SPropValue*>(holder.get()); }

// Opens an entry of the store as a folder; another object type gives wrong_type.
HRESULT OpenStoreFolder(FunctionFrame* frame, IMsgStore* store, ULONG cb, const ENTRYID* entry_id, const IID* iid,
                        ULONG flags, HRESULT wrong_type, IMAPIFolder** folder) {
  ULONG type = 0;
  RefPtr<IUnknown> object;
  const HRESULT hr = store->OpenEntry(cb, entry_id, iid, flags, &type, object.Receive());
  // The code comes back unchanged from ReportExtendedError, so callers can still test it for
  // MAPI_E_NOT_FOUND.
  if (FAILED(hr)) return ReportExtendedError(frame, store, hr);
  // The type has to be checked before the downcast below, because OpenEntry can also return a
  // message or another object. On a mismatch the holder releases the object, and each caller's
  // wrong_type decides how the case reads to its own callers.
  if (type != MAPI_FOLDER) return wrong_type;
  *folder = static_cast<IMAPIFolder*>(object.Detach());
  return S_OK;
}

}  // namespace

// Reads one property into a MAPI buffer owned by the holder. Receive() frees what the holder had
// before, so one holder can serve several reads in turn, but values from an earlier read become
// invalid. A missing property gives MAPI_E_NOT_FOUND, which many callers treat as a normal answer.
HRESULT ReadOneProperty(FunctionFrame* frame, IMAPIProp* prop, ULONG tag, MAPIBufferPtr* holder) {
  // The entry point is a pointer in the Mapi() table; while it is null the read fails here instead
  // of calling through it.
  if (Mapi().HrGetOneProp == nullptr) return HR_INVALID_STATE;
  const HRESULT hr = Mapi().HrGetOneProp(prop, tag, reinterpret_cast<LPSPropValue*>(holder->Receive()));
  return FAILED(hr) ? ReportExtendedError(frame, prop, hr) : hr;
}

HRESULT ReadProperties(FunctionFrame* frame, IMAPIProp* prop, const SPropTagArray* tags, ULONG* count,
                       MAPIBufferPtr* holder) {
  const HRESULT hr = prop->GetProps(tags, 0, count, reinterpret_cast<LPSPropValue*>(holder->Receive()));
  if (FAILED(hr)) return ReportExtendedError(frame, prop, hr);
  // Other success codes are folded into S_OK, including the MAPI warning that some properties
  // could not be read. Callers must therefore check the tag of each returned value before using
  // it.
  return S_OK;
}

HRESULT GetInboxFolder(IMsgStore* store, IMAPIFolder** folder) {
  FRAME_BEGIN("GetInboxFolder", TRACE_CAT_GENERIC);
  if (folder != nullptr) *folder = nullptr;
  FRAME_CHECK_ARG(store != nullptr);
  FRAME_CHECK_ARG(folder != nullptr);
  ULONG cb = 0;
  MAPIBufferPtr entry_id;
  // A null message class asks the store for its default receive folder. The entry id comes back in
  // a MAPI buffer, which the holder frees after the open below.
  FRAME_CHECK_HR(ReportExtendedError(
      &frame_, store,
      store->GetReceiveFolder(nullptr, 0, &cb, reinterpret_cast<LPENTRYID*>(entry_id.Receive()), nullptr)));
  FRAME_CHECK_HR(OpenStoreFolder(&frame_, store, cb, static_cast<const ENTRYID*>(entry_id.get()), nullptr,
                                 MAPI_MODIFY, MAPI_E_NOT_FOUND, folder));
  FRAME_RETURN();
}

HRESULT GetRootFolder(IMsgStore* store, IMAPIFolder** folder) {
  FRAME_BEGIN("GetRootFolder", TRACE_CAT_GENERIC);
  if (folder != nullptr) *folder = nullptr;
  FRAME_CHECK_ARG(store != nullptr);
  FRAME_CHECK_ARG(folder != nullptr);
  // A zero length with a null entry id makes OpenEntry open the root folder of the store.
  FRAME_CHECK_HR(OpenStoreFolder(&frame_, store, 0, nullptr, nullptr, MAPI_MODIFY, MAPI_E_NOT_FOUND, folder));
  FRAME_RETURN();
}

// Opens the IPM subtree named by the store's own property. S_FALSE with a null folder means the
// property was there but its id leads to no folder; a store without the property fails with the
// read's error instead.
HRESULT TryGetIPMRootFolder(IMsgStore* store, IMAPIFolder** folder) {
  FRAME_BEGIN("TryGetIPMRootFolder", TRACE_CAT_GENERIC);
  if (folder != nullptr) *folder = nullptr;
  FRAME_CHECK_ARG(store != nullptr);
  FRAME_CHECK_ARG(folder != nullptr);
  MAPIBufferPtr value;
  FRAME_CHECK_HR(ReadOne(&frame_, store, PR_IPM_SUBTREE_ENTRYID, &value));
  if (ValueOf(value)->ulPropTag != PR_IPM_SUBTREE_ENTRYID) FRAME_FAIL(E_FAIL);
  const SBinary& id = ValueOf(value)->Value.bin;
  const HRESULT hr = OpenStoreFolder(&frame_, store, id.cb, reinterpret_cast<const ENTRYID*>(id.lpb), nullptr,
                                     MAPI_MODIFY, MAPI_E_NOT_FOUND, folder);
  // Covers both an id the store cannot find and an id of some other object type, because
  // OpenStoreFolder was given the same code for a wrong type.
  if (hr == MAPI_E_NOT_FOUND) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(hr);
  FRAME_RETURN();
}

HRESULT GetIPMRootFolder(IMsgStore* store, IMAPIFolder** folder) {
  FRAME_BEGIN("GetIPMRootFolder", TRACE_CAT_GENERIC);
  if (folder != nullptr) *folder = nullptr;
  FRAME_CHECK_ARG(store != nullptr);
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_HR(TryGetIPMRootFolder(store, folder));
  // The check above stored the inner call's success code in the frame, so S_FALSE is still visible
  // here. It becomes a failure, and callers of this variant never get success with a null folder.
  if (frame_.result() == S_FALSE) FRAME_FAIL(MAPI_E_NOT_FOUND);
  FRAME_RETURN();
}

HRESULT GetFolderByEntryId(IMsgStore* store, ULONG cb, const ENTRYID* entry_id, IMAPIFolder** folder) {
  FRAME_BEGIN("GetFolderByEntryId", TRACE_CAT_GENERIC);
  if (folder != nullptr) *folder = nullptr;
  FRAME_CHECK_ARG(store != nullptr);
  FRAME_CHECK_ARG(entry_id != nullptr);
  FRAME_CHECK_ARG(folder != nullptr);
  // A wrong object type is reported as corrupt data here, which keeps it apart from an id that
  // simply was not found.
  FRAME_CHECK_HR(OpenStoreFolder(&frame_, store, cb, entry_id, nullptr, MAPI_MODIFY, MAPI_E_CORRUPT_DATA, folder));
  FRAME_RETURN();
}

// Opens the folder named by PR_PARENT_ENTRYID. A folder without that property is a success with
// has_parent false. The root of a store names itself as its parent, so code that climbs with this
// function must compare parent and child to know when to stop.
HRESULT GetParentFolder(IMsgStore* store, IMAPIFolder* folder, bool* has_parent, IMAPIFolder** parent) {
  FRAME_BEGIN("GetParentFolder", TRACE_CAT_GENERIC);
  if (has_parent != nullptr) *has_parent = false;
  if (parent != nullptr) *parent = nullptr;
  FRAME_CHECK_ARG(store != nullptr);
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(has_parent != nullptr);
  FRAME_CHECK_ARG(parent != nullptr);
  MAPIBufferPtr value;
  const HRESULT hr = ReadOne(&frame_, folder, PR_PARENT_ENTRYID, &value);
  if (hr == MAPI_E_NOT_FOUND) FRAME_RETURN();
  FRAME_CHECK_HR(hr);
  if (ValueOf(value)->ulPropTag != PR_PARENT_ENTRYID) FRAME_FAIL(MAPI_E_CORRUPT_DATA);
  const SBinary& id = ValueOf(value)->Value.bin;
  // has_parent is set only after this open succeeds, so true always comes with a usable parent.
  FRAME_CHECK_HR(GetFolderByEntryId(store, id.cb, reinterpret_cast<const ENTRYID*>(id.lpb), parent));
  *has_parent = true;
  FRAME_RETURN();
}

// Reads both entry ids and lets the store compare them. A plain byte comparison would not do,
// since MAPI allows one object to have entry ids that differ in their bytes.
HRESULT AreSameFolder(IMsgStore* store, IMAPIFolder* a, IMAPIFolder* b, bool* same) {
  FRAME_BEGIN("AreSameFolder", TRACE_CAT_GENERIC);
  if (same != nullptr) *same = false;
  FRAME_CHECK_ARG(store != nullptr);
  FRAME_CHECK_ARG(a != nullptr);
  FRAME_CHECK_ARG(b != nullptr);
  FRAME_CHECK_ARG(same != nullptr);
  MAPIBufferPtr first;
  MAPIBufferPtr second;
  FRAME_CHECK_HR(ReadOne(&frame_, a, PR_ENTRYID, &first));
  if (ValueOf(first)->ulPropTag != PR_ENTRYID) FRAME_FAIL(MAPI_E_CORRUPT_DATA);
  FRAME_CHECK_HR(ReadOne(&frame_, b, PR_ENTRYID, &second));
  if (ValueOf(second)->ulPropTag != PR_ENTRYID) FRAME_FAIL(MAPI_E_CORRUPT_DATA);
  const SBinary& x = ValueOf(first)->Value.bin;
  const SBinary& y = ValueOf(second)->Value.bin;
  ULONG result = 0;
  FRAME_CHECK_HR(ReportExtendedError(&frame_, store,
                                     store->CompareEntryIDs(x.cb, reinterpret_cast<const ENTRYID*>(x.lpb), y.cb,
                                                            reinterpret_cast<const ENTRYID*>(y.lpb), 0, &result)));
  *same = result != 0;
  FRAME_RETURN();
}

// Climbs from the folder towards root, collecting display names, then joins them from the top down
// with "/". For Work under root and Plans under Work, the names are gathered as Plans, Work and
// the path is "Work/Plans", with neither root's name nor a closing separator. If the climb ends
// before root, under_root is false, and the path still holds whatever names were collected.
// Slashes inside names are not escaped.
HRESULT GetFullMapiPathForFolder(IMsgStore* store, IMAPIFolder* root, IMAPIFolder* folder, bool* under_root,
                                 char16_t** path) {
  FRAME_BEGIN("GetFullMapiPathForFolder", TRACE_CAT_GENERIC);
  if (under_root != nullptr) *under_root = true;
  if (path != nullptr) *path = nullptr;
  FRAME_CHECK_ARG(store != nullptr);
  FRAME_CHECK_ARG(root != nullptr);
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(under_root != nullptr);
  FRAME_CHECK_ARG(path != nullptr);
  RefPtr<IMAPIFolder> current;
  current.Assign(folder);
  std::vector<CoTaskMemStringW> names;
  for (;;) {
    bool is_root = false;
    FRAME_CHECK_HR(AreSameFolder(store, current.get(), root, &is_root));
    if (is_root) break;
    CoTaskMemStringW name;
    FRAME_CHECK_HR(GetPropertyString(current.get(), PR_DISPLAY_NAME_W, name.Receive()));
    // A folder without a name ends the climb as outside root, and nothing is added to the path for
    // it.
    if (name.Length() == 0) {
      *under_root = false;
      break;
    }
    bool has_parent = false;
    RefPtr<IMAPIFolder> parent;
    FRAME_CHECK_HR(GetParentFolder(store, current.get(), &has_parent, parent.Receive()));
    if (!has_parent) {
      *under_root = false;
      break;
    }
    bool top = false;
    FRAME_CHECK_HR(AreSameFolder(store, parent.get(), current.get(), &top));
    // A parent equal to its child is the top of the store, reached without meeting root. Without
    // this test the loop would stay on that folder forever. Its name is not added.
    if (top) {
      *under_root = false;
      break;
    }
    names.push_back(std::move(name));
    current = std::move(parent);
  }
  // Reached when folder is root itself or when the first step already failed to climb. Both give
  // under_root false and a null path with a success code.
  if (names.empty()) {
    *under_root = false;
    FRAME_RETURN();
  }
  CoTaskMemStringW joined;
  // The names were stored deepest first, so they are joined backwards. The test runs before the
  // decrement, which lets the unsigned index cover 0 and stop: with two names i takes the values 1
  // and 0.
  for (size_t i = names.size(); i-- > 0;) {
    FRAME_CHECK_HR(joined.Append(names[i].get()));
    if (i != 0) FRAME_CHECK_HR(joined.Append(u"/"));
  }
  *path = joined.Detach();
  FRAME_RETURN();
}

// Reads a special-folder entry id from the inbox and, if it is absent there, from the store's root
// folder. When neither has it, MAPI_E_NOT_FOUND reaches the caller, which
// PurgeCalendarMessagesAndFolder relies on. On success the caller owns the returned value and
// frees it as a MAPI buffer. The frame's NoAssert category also means no extended error text is
// fetched here.
HRESULT GetRootFolderEntryIdForType(IMsgStore* store, ULONG tag, SPropValue** value) {
  FRAME_BEGIN("GetRootFolderEntryIdForType", TRACE_CAT_NO_ASSERT);
  if (value != nullptr) *value = nullptr;
  FRAME_CHECK_ARG(store != nullptr);
  FRAME_CHECK_ARG(value != nullptr);
  RefPtr<IMAPIFolder> inbox;
  FRAME_CHECK_HR(GetInboxFolder(store, inbox.Receive()));
  MAPIBufferPtr read;
  HRESULT hr = ReadOne(&frame_, inbox.get(), tag, &read);
  // Only absence leads to the root folder; other read errors are returned by the check below.
  if (hr == MAPI_E_NOT_FOUND) {
    RefPtr<IMAPIFolder> root;
    FRAME_CHECK_HR(GetRootFolder(store, root.Receive()));
    hr = ReadOne(&frame_, root.get(), tag, &read);
  }
  FRAME_CHECK_HR(hr);
  if (ValueOf(read)->ulPropTag != tag) FRAME_FAIL(MAPI_E_NOT_FOUND);
  *value = static_cast<SPropValue*>(read.Detach());
  FRAME_RETURN();
}

// Reads the id from the store object itself, with no fallback. A value with another tag is E_FAIL
// here, whereas GetRootFolderEntryIdForType answers MAPI_E_NOT_FOUND.
HRESULT GetRootFolderEntryIdForTypeFromStore(IMsgStore* store, ULONG tag, SPropValue** value) {
  FRAME_BEGIN("GetRootFolderEntryIdForTypeFromStore", TRACE_CAT_GENERIC);
  if (value != nullptr) *value = nullptr;
  FRAME_CHECK_ARG(store != nullptr);
  FRAME_CHECK_ARG(value != nullptr);
  MAPIBufferPtr read;
  FRAME_CHECK_HR(ReadOne(&frame_, store, tag, &read));
  if (ValueOf(read)->ulPropTag != tag) FRAME_FAIL(E_FAIL);
  *value = static_cast<SPropValue*>(read.Detach());
  FRAME_RETURN();
}

namespace {

// Common body of the two public openers below. They pass their own name and trace category so that
// the frame reports the function that was called, and from_store picks where the entry id is read.
HRESULT OpenTypedFolder(const char* function, unsigned category, bool from_store, IMsgStore* store, ULONG tag,
                        IMAPIFolder** folder) {
  FRAME_BEGIN(function, category);
  if (folder != nullptr) *folder = nullptr;
  FRAME_CHECK_ARG(store != nullptr);
  FRAME_CHECK_ARG(folder != nullptr);
  MAPIBufferPtr value;
  FRAME_CHECK_HR(from_store ? GetRootFolderEntryIdForTypeFromStore(
                                  store, tag, reinterpret_cast<SPropValue**>(value.Receive()))
                            : GetRootFolderEntryIdForType(store, tag, reinterpret_cast<SPropValue**>(value.Receive())));
  // The id's bytes lie inside the buffer held by value, so that holder must stay alive until the
  // open has finished.
  const SBinary& id = ValueOf(value)->Value.bin;
  FRAME_CHECK_HR(OpenStoreFolder(&frame_, store, id.cb, reinterpret_cast<const ENTRYID*>(id.lpb), nullptr,
                                 MAPI_MODIFY, MAPI_E_NOT_FOUND, folder));
  FRAME_RETURN();
}

}  // namespace

HRESULT GetRootFolderForType(IMsgStore* store, ULONG tag, IMAPIFolder** folder) {
  return OpenTypedFolder("GetRootFolderForType", TRACE_CAT_NO_ASSERT, false, store, tag, folder);
}

HRESULT GetRootFolderForTypeFromStore(IMsgStore* store, ULONG tag, IMAPIFolder** folder) {
  return OpenTypedFolder("GetRootFolderForTypeFromStore", TRACE_CAT_GENERIC, true, store, tag, folder);
}

// Picks one entry id out of a multi-valued property of the inbox, or of the root folder if the
// inbox lacks it. A missing property, a value with another tag and an empty slot are all successes
// with found false. Whatever entry_id held before is freed first, even if an argument is then
// rejected.
HRESULT GetAdditionalRenFolderEntryIdUsingIndex(IMsgStore* store, ULONG index, bool* found, ENTRYIDPtr* entry_id) {
  FRAME_BEGIN("GetAdditionalRenFolderEntryIdUsingIndex", TRACE_CAT_NO_ASSERT);
  if (found != nullptr) *found = false;
  if (entry_id != nullptr) entry_id->Free();
  FRAME_CHECK_ARG(store != nullptr);
  FRAME_CHECK_ARG(index <= 4);
  FRAME_CHECK_ARG(found != nullptr);
  FRAME_CHECK_ARG(entry_id != nullptr);
  RefPtr<IMAPIFolder> inbox;
  FRAME_CHECK_HR(GetInboxFolder(store, inbox.Receive()));
  MAPIBufferPtr value;
  HRESULT hr = ReadOne(&frame_, inbox.get(), PR_ADDITIONAL_REN_ENTRYIDS, &value);
  if (hr == MAPI_E_NOT_FOUND) {
    RefPtr<IMAPIFolder> root;
    FRAME_CHECK_HR(GetRootFolder(store, root.Receive()));
    hr = ReadOne(&frame_, root.get(), PR_ADDITIONAL_REN_ENTRYIDS, &value);
  }
  if (hr == MAPI_E_NOT_FOUND) FRAME_RETURN();
  FRAME_CHECK_HR(hr);
  if (ValueOf(value)->ulPropTag != PR_ADDITIONAL_REN_ENTRYIDS) FRAME_RETURN();
  const SBinaryArray& ids = ValueOf(value)->Value.MVbin;
  // At least five entries are required whatever index was asked for. Together with index <= 4 this
  // keeps the access below in bounds.
  if (ids.cValues < 5) FRAME_FAIL(E_FAIL);
  const SBinary& id = ids.lpbin[index];
  if (id.cb == 0 || id.lpb == nullptr) FRAME_RETURN();
  FRAME_CHECK_HR(entry_id->InitFrom(&id));
  *found = true;
  FRAME_RETURN();
}

namespace {

// Entry ids: 4 flag bytes, the 16-byte provider id, then the object's bytes.
constexpr ULONG kEntryIdHeader = 4;
constexpr ULONG kProviderIdBytes = 16;

// Compares two ids while ignoring bytes 4 to 19, the provider id. For two 46-byte ids, bytes 0 to
// 3 and 20 to 45 must match. Ids of 20 bytes or fewer have no object bytes to compare and count as
// different.
bool SameObjectUnderOtherProvider(ULONG cb1, const BYTE* a, ULONG cb2, const BYTE* b) {
  constexpr ULONG kPrefix = kEntryIdHeader + kProviderIdBytes;
  if (cb1 != cb2 || cb1 <= kPrefix) return false;
  return std::memcmp(a, b, kEntryIdHeader) == 0 && std::memcmp(a + kPrefix, b + kPrefix, cb1 - kPrefix) == 0;
}

}  // namespace

// Asks the store first and falls back to comparing bytes only when the store does not recognise an
// id. Other failures are returned as they are, with same left false.
HRESULT CompareStoreEntryIds(IMsgStore* store, ULONG cb1, const ENTRYID* id1, ULONG cb2, const ENTRYID* id2,
                             bool* same) {
  if (same == nullptr) return E_INVALIDARG;
  *same = false;
  if (store == nullptr || id1 == nullptr || id2 == nullptr) return E_INVALIDARG;
  ULONG result = 0;
  const HRESULT hr = store->CompareEntryIDs(cb1, id1, cb2, id2, 0, &result);
  if (hr == MAPI_E_UNKNOWN_ENTRYID || hr == MAPI_E_INVALID_ENTRYID) {
    *same = SameObjectUnderOtherProvider(cb1, reinterpret_cast<const BYTE*>(id1), cb2,
                                         reinterpret_cast<const BYTE*>(id2));
    return S_OK;
  }
  if (FAILED(hr)) return hr;
  *same = result != 0;
  return S_OK;
}

// Maps the folder's container class to its index in kFolderKinds. A folder without a class, or
// with one not in the list, stays kFolderKindUnknown and the call still succeeds; the unlisted
// class is traced as a warning.
HRESULT GetFolderKind(IMAPIFolder* folder, int* kind) {
  FRAME_BEGIN("GetFolderKind", TRACE_CAT_GENERIC);
  if (kind != nullptr) *kind = kFolderKindUnknown;
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(kind != nullptr);
  MAPIBufferPtr value;
  const HRESULT hr = ReadOne(&frame_, folder, PR_CONTAINER_CLASS_W, &value);
  if (hr == MAPI_E_NOT_FOUND) FRAME_RETURN();
  FRAME_CHECK_HR(hr);
  if (ValueOf(value)->ulPropTag != PR_CONTAINER_CLASS_W) FRAME_FAIL(E_FAIL);
  const char16_t* container_class = ValueOf(value)->Value.lpszW;
  unsigned index = 0;
  if (FindStringInList(kFolderKinds, kFolderKindCount, container_class, &index) != S_OK) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Unknown folder kind %s", container_class);
    FRAME_RETURN();
  }
  *kind = static_cast<int>(index);
  FRAME_RETURN();
}

// Replaces "/" and "^" with spaces in a copy of the name, so "a/b^c" becomes "a b c". The length
// never changes, which is why the copy can be edited in place.
HRESULT MakeValidOxaFolderName(const char16_t* name, char16_t** out) {
  FRAME_BEGIN("MakeValidOxaFolderName", TRACE_CAT_GENERIC);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(name != nullptr && name[0] != u'\0');
  FRAME_CHECK_ARG(out != nullptr);
  CoTaskMemStringW copy;
  FRAME_CHECK_HR(copy.Assign(name));
  for (char16_t* c = copy.get(); *c != u'\0'; ++c) {
    if (*c == u'/' || *c == u'^') *c = u' ';
  }
  *out = copy.Detach();
  FRAME_RETURN();
}

// Cuts the first level off a path in which every level ends with "/" and a slash inside a name is
// doubled. "a//b/c/" gives the name "a/b" and a rest of "/c/", still starting at the separator,
// which the caller must step over. An empty path or a lone "/" returns S_FALSE with no name.
HRESULT TryGetNextFolderNameUnescaped(const char16_t* path, const char16_t** rest, char16_t** name) {
  FRAME_BEGIN("TryGetNextFolderNameUnescaped", TRACE_CAT_GENERIC);
  if (rest != nullptr) *rest = nullptr;
  if (name != nullptr) *name = nullptr;
  FRAME_CHECK_ARG(path != nullptr);
  FRAME_CHECK_ARG(rest != nullptr);
  FRAME_CHECK_ARG(name != nullptr);
  if (path[0] == u'\0' || (path[0] == u'/' && path[1] == u'\0')) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  const char16_t* separator = path;
  for (;;) {
    while (*separator != u'\0' && *separator != u'/') ++separator;
    // A last level without its closing "/" is an error: "Work/" parses but "Work" does not.
    if (*separator == u'\0') FRAME_FAIL_NO_ASSERT(E_FAIL);
    // "//" with more text behind it is an escaped "/" inside the name.
    if (separator[1] == u'/' && separator[2] != u'\0') {
      // Skips both slashes of the pair so that the second one is not taken for a separator on the
      // next pass.
      separator += 2;
      continue;
    }
    break;
  }
  CoTaskMemStringW escaped;
  FRAME_CHECK_HR(escaped.AssignN(path, static_cast<unsigned>(separator - path)));
  // A name of zero length, as in "/a/", can leave the holder null; this turns it into an empty
  // string before it goes to ReplaceAll.
  if (escaped.IsNull()) FRAME_CHECK_HR(escaped.AppendChar(u'\0'));
  FRAME_CHECK_HR(ReplaceAll(escaped.get(), u"//", u"/", name));
  *rest = separator;
  FRAME_RETURN();
}

// Creates a new folder and never opens an existing one. If "Notes" is taken, it tries "Notes (1)"
// up to "Notes (10)", so MAPI_E_COLLISION is returned after eleven taken names. A failure other
// than a collision ends the search at once.
HRESULT CreateFolderWithUniqueName(IMAPIFolder* parent, const char16_t* name, IMAPIFolder** folder) {
  FRAME_BEGIN("CreateFolderWithUniqueName", TRACE_CAT_GENERIC);
  if (folder != nullptr) *folder = nullptr;
  FRAME_CHECK_ARG(parent != nullptr);
  FRAME_CHECK_ARG(name != nullptr && name[0] != u'\0');
  FRAME_CHECK_ARG(folder != nullptr);
  HRESULT hr = parent->CreateFolder(FOLDER_GENERIC, name, nullptr, nullptr, MAPI_UNICODE, folder);
  if (hr != MAPI_E_COLLISION) {
    FRAME_CHECK_HR(ReportExtendedError(&frame_, parent, hr));
    FRAME_RETURN();
  }
  TRACE_FRAME(TRACE_LEVEL_WARNING, u"Existing folder named %s", name);
  for (unsigned n = 1; n <= 10; ++n) {
    CoTaskMemStringW candidate;
    FRAME_CHECK_HR(candidate.Format(u"%s (%u)", name, n));
    hr = parent->CreateFolder(FOLDER_GENERIC, candidate.get(), nullptr, nullptr, MAPI_UNICODE, folder);
    if (hr != MAPI_E_COLLISION) {
      FRAME_CHECK_HR(ReportExtendedError(&frame_, parent, hr));
      FRAME_RETURN();
    }
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Existing folder named %s", candidate.get());
  }
  FRAME_FAIL(MAPI_E_COLLISION);
}

namespace {

// Creates or opens each level of the path under the root; tells whether the
// folder of the last level was created now (false when it existed, or when
// the path names no level and the root is handed out).
HRESULT CreateFolderLevels(const char16_t* path, IMAPIFolder* root, const char16_t* container_class,
                           IMAPIFolder** folder, bool* created_last) {
  // The frame carries the name of the public function because this body does the work of
  // CreateFolderFromPath; CreateContactFolderFromPath adds a frame of its own around it.
  FRAME_BEGIN("CreateFolderFromPath", TRACE_CAT_GENERIC);
  if (folder != nullptr) *folder = nullptr;
  if (created_last != nullptr) *created_last = false;
  FRAME_CHECK_ARG(path != nullptr);
  FRAME_CHECK_ARG(root != nullptr);
  FRAME_CHECK_ARG(folder != nullptr);
  RefPtr<IMAPIFolder> current;
  current.Assign(root);
  bool created_current = false;
  const char16_t* remaining = path;
  // One pass handles one level. For "Work/Plans/" the first pass makes or opens Work and leaves
  // "Plans/", the second does the same for Plans and leaves an empty text, and the third sees
  // S_FALSE and hands out Plans. Levels made before a later failure are not removed.
  for (;;) {
    const char16_t* rest = nullptr;
    CoTaskMemStringW name;
    FRAME_CHECK_HR(TryGetNextFolderNameUnescaped(remaining, &rest, name.Receive()));
    if (frame_.result() == S_FALSE) {
      *folder = current.Detach();
      if (created_last != nullptr) *created_last = created_current;
      // Replaces the S_FALSE the parser left in the frame, which would otherwise be returned as
      // this function's result.
      FRAME_SUCCEEDED(S_OK);
      FRAME_RETURN();
    }
    RefPtr<IMAPIFolder> next;
    // Tried first without OPEN_IF_EXISTS, because with that flag a new folder and an existing one
    // would look the same. The flag is added only after a collision, and created keeps the result
    // of this first attempt.
    HRESULT hr = current->CreateFolder(FOLDER_GENERIC, name.get(), nullptr, nullptr, MAPI_UNICODE, next.Receive());
    const bool created = SUCCEEDED(hr);
    if (hr == MAPI_E_COLLISION) {
      hr = current->CreateFolder(FOLDER_GENERIC, name.get(), nullptr, nullptr, MAPI_UNICODE | OPEN_IF_EXISTS,
                                 next.Receive());
    }
    FRAME_CHECK_HR(ReportExtendedError(&frame_, current.get(), hr));
    // The class is written on each level made now, intermediate ones included. Folders that
    // already existed keep the class they have.
    if (created && container_class != nullptr) {
      FRAME_CHECK_HR(SetPropertyString(next.get(), PR_CONTAINER_CLASS_W, container_class));
    }
    current = std::move(next);
    created_current = created;
    // rest points at the separator, so one character is skipped to reach the next level.
    remaining = rest + 1;
  }
}

}  // namespace

HRESULT CreateFolderFromPath(const char16_t* path, IMAPIFolder* root, const char16_t* container_class,
                             IMAPIFolder** folder) {
  return CreateFolderLevels(path, root, container_class, folder, nullptr);
}

HRESULT CreateContactFolderFromPath(const char16_t* path, IMAPIFolder* root, IMAPISupport* support,
                                    IMsgStore* store, IMAPIFolder** folder) {
  FRAME_BEGIN("CreateContactFolderFromPath", TRACE_CAT_GENERIC);
  if (folder != nullptr) *folder = nullptr;
  FRAME_CHECK_ARG(path != nullptr);
  FRAME_CHECK_ARG(root != nullptr);
  FRAME_CHECK_ARG(support != nullptr);
  FRAME_CHECK_ARG(store != nullptr);
  FRAME_CHECK_ARG(folder != nullptr);
  RefPtr<IMAPIFolder> made;
  bool created = false;
  // created speaks of the last level only; intermediate folders made on the way get the contact
  // class but are not registered below.
  FRAME_CHECK_HR(CreateFolderLevels(path, root, kContactFolderClass, made.Receive(), &created));
  // A folder that already existed was registered when it was made; registering
  // it again would show its contacts twice in the address book. Without a
  // contacts address book the folder is still handed out.
  if (created) ContabHelpers::TryAddFolderToContab(made.get(), store, support);
  *folder = made.Detach();
  FRAME_RETURN();
}

// Deletes a folder through its parent, since DeleteFolder is a method of the containing folder. A
// folder that is already gone counts as success, so the call can be repeated. The caller's flags
// decide whether contents may go too; MAPI refuses a non-empty folder without them.
HRESULT DeleteFolderByEntryIdFromMessageStore(const SBinary* entry_id, IMsgStore* store, ULONG flags) {
  FRAME_BEGIN("DeleteFolderByEntryIdFromMessageStore", TRACE_CAT_SYNC);
  FRAME_CHECK_ARG(entry_id != nullptr);
  FRAME_CHECK_ARG(store != nullptr);
  RefPtr<IMAPIFolder> folder;
  const HRESULT hr = OpenStoreFolder(&frame_, store, entry_id->cb, reinterpret_cast<const ENTRYID*>(entry_id->lpb),
                                     &IID_IMAPIFolder, 0, MAPI_E_CORRUPT_DATA, folder.Receive());
  if (hr == MAPI_E_NOT_FOUND) FRAME_RETURN();
  FRAME_CHECK_HR(hr);
  bool has_parent = false;
  RefPtr<IMAPIFolder> parent;
  FRAME_CHECK_HR(GetParentFolder(store, folder.get(), &has_parent, parent.Receive()));
  // With no parent there is nothing to call DeleteFolder on, so the function returns success and
  // the folder stays.
  if (!has_parent) FRAME_RETURN();
  // Has to run before the delete, while the folder and its subfolders can still be opened and
  // walked.
  DisableReadReceiptsInFolderAndSubfolders(folder.get());
  FRAME_CHECK_HR(ReportExtendedError(
      &frame_, parent.get(),
      parent->DeleteFolder(entry_id->cb, reinterpret_cast<const ENTRYID*>(entry_id->lpb), 0, nullptr, flags)));
  FRAME_RETURN();
}

// The calendar goes with its subfolders and messages.
constexpr ULONG kPurgeDeleteFlags = DEL_FOLDERS | DEL_MESSAGES;

// Deletes the default calendar folder, then removes the entry id that pointed to it. The
// properties go last, so if the delete fails the id is still there for another attempt. A store
// with no calendar id is left alone and the call succeeds.
HRESULT PurgeCalendarMessagesAndFolder(IMsgStore* store) {
  FRAME_BEGIN("PurgeCalendarMessagesAndFolder", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(store != nullptr);
  MAPIBufferPtr value;
  const HRESULT hr =
      GetRootFolderEntryIdForType(store, PR_IPM_APPOINTMENT_ENTRYID, reinterpret_cast<SPropValue**>(value.Receive()));
  if (hr == MAPI_E_NOT_FOUND) FRAME_RETURN();
  FRAME_CHECK_HR(hr);
  FRAME_CHECK_HR(DeleteFolderByEntryIdFromMessageStore(&ValueOf(value)->Value.bin, store, kPurgeDeleteFlags));
  RefPtr<IMAPIFolder> root;
  FRAME_CHECK_HR(GetRootFolder(store, root.Receive()));
  // GetRootFolderEntryIdForType looks in the inbox and then in the root folder, so the id is
  // removed from both. One left behind would lead later lookups to a deleted folder.
  FRAME_CHECK_HR(DeleteOneProperty(root.get(), PR_IPM_APPOINTMENT_ENTRYID));
  RefPtr<IMAPIFolder> inbox;
  FRAME_CHECK_HR(GetInboxFolder(store, inbox.Receive()));
  FRAME_CHECK_HR(DeleteOneProperty(inbox.get(), PR_IPM_APPOINTMENT_ENTRYID));
  FRAME_RETURN();
}
