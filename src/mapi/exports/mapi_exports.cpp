/*
 * Exports the C entry points of the MAPI library: buffer freeing, one-property and whole-table
 * helpers, entry id wrapping, set-up of a store's default folders, and creation of in-memory and
 * local-store objects. Most are thin: they check pointers, clear the outputs, then work through
 * the interface they are given and hand its HRESULT back. Where a helper returns a property value
 * or a row set, the caller owns it and frees it with MAPIFreeBuffer or FreeProws. No state is kept
 * here between calls.
 */
#include "mapi/exports/mapi_exports.h"

#include <cstring>
#include <mutex>

#include "mapi/local_store/local_objects.h"
#include "mapi/exports/mapi_export.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi/objects/memory_objects.h"
#include "mapi/profile/profile_interfaces.h"

extern "C" {

// Succeeds without setting anything up, so the matching uninitialize has nothing to undo and the
// two calls need not balance here.
VX_EXPORT HRESULT MAPIInitialize(void*) { return S_OK; }
VX_EXPORT void MAPIUninitialize() {}

VX_EXPORT void FreeProws(LPSRowSet rows) {
  if (rows == nullptr) return;
  // Each row's property array is a separate allocation, and its pointer lives inside the row set,
  // so the rows must be freed before the set itself.
  for (ULONG i = 0; i < rows->cRows; ++i) MAPIFreeBuffer(rows->aRow[i].lpProps);
  MAPIFreeBuffer(rows);
}

VX_EXPORT void FreePadrlist(LPADRLIST list) {
  if (list == nullptr) return;
  // Same layout rule as FreeProws: the per-entry property arrays go first, because the list that
  // points to them is freed last.
  for (ULONG i = 0; i < list->cEntries; ++i) MAPIFreeBuffer(list->aEntries[i].rgPropVals);
  MAPIFreeBuffer(list);
}

// On success the caller owns *value and frees it with MAPIFreeBuffer; on every failure past the
// first check *value is null.
VX_EXPORT HRESULT HrGetOneProp(IMAPIProp* prop, ULONG tag, LPSPropValue* value) {
  if (value == nullptr) return MAPI_E_INVALID_PARAMETER;
  *value = nullptr;
  if (prop == nullptr) return MAPI_E_INVALID_PARAMETER;
  SPropTagArray tags{1, {tag}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  const HRESULT hr = prop->GetProps(&tags, 0, &count, &values);
  if (FAILED(hr)) return hr;
  if (count != 1 || values == nullptr) {
    MAPIFreeBuffer(values);
    return MAPI_E_CALL_FAILED;
  }
  // GetProps can succeed overall and still report a missing or oversized property as a PT_ERROR
  // value, so a success code alone does not mean the property was read.
  if (PROP_TYPE(values[0].ulPropTag) == PT_ERROR) {
    // The value's own code is the result.
    const HRESULT error = values[0].Value.err;
    MAPIFreeBuffer(values);
    return error;
  }
  *value = values;
  return S_OK;
}

VX_EXPORT HRESULT HrSetOneProp(IMAPIProp* prop, const SPropValue* value) {
  if (prop == nullptr || value == nullptr) return MAPI_E_INVALID_PARAMETER;
  LPSPropProblemArray problems = nullptr;
  HRESULT hr = prop->SetProps(1, value, &problems);
  // SetProps can succeed while rejecting single properties. Only one was sent, so the first
  // problem entry is about it and its code becomes the result.
  if (SUCCEEDED(hr) && problems != nullptr) hr = problems->aProblem[0].scode;
  MAPIFreeBuffer(problems);
  return hr;
}

// Columns, restriction and sort are optional, and those given stay set on the table afterwards.
// They are applied before the count is taken, so that the count covers only the rows that pass the
// restriction.
VX_EXPORT HRESULT HrQueryAllRows(IMAPITable* table, const SPropTagArray* columns, const SRestriction* restriction,
                                 const SSortOrderSet* sort, LONG max_rows, LPSRowSet* rows) {
  if (rows == nullptr) return MAPI_E_INVALID_PARAMETER;
  *rows = nullptr;
  if (table == nullptr) return MAPI_E_INVALID_PARAMETER;
  HRESULT hr = S_OK;
  if (columns != nullptr && FAILED(hr = table->SetColumns(columns, TBL_BATCH))) return hr;
  if (restriction != nullptr && FAILED(hr = table->Restrict(restriction, TBL_BATCH))) return hr;
  if (sort != nullptr && FAILED(hr = table->SortTable(sort, TBL_BATCH))) return hr;
  if (FAILED(hr = table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr))) return hr;
  ULONG count = 0;
  if (FAILED(hr = table->GetRowCount(0, &count))) return hr;
  // A max_rows of zero or less means no limit. With a limit of 100, 100 rows are returned but 101
  // fail with no rows at all, rather than a cut-off set.
  if (max_rows > 0 && count > static_cast<ULONG>(max_rows)) return MAPI_E_TABLE_TOO_BIG;
  // An empty table is asked for one row, so QueryRows is never called with a row count of zero.
  return table->QueryRows(static_cast<LONG>(count == 0 ? 1 : count), 0, rows);
}

VX_EXPORT HRESULT HrAddColumnsEx(IMAPITable* table, const SPropTagArray* columns, void*,
                                 void (*filter)(LPSPropTagArray)) {
  if (table == nullptr || columns == nullptr) return MAPI_E_INVALID_PARAMETER;
  LPSPropTagArray current = nullptr;
  HRESULT hr = table->QueryColumns(0, &current);
  if (FAILED(hr)) return hr;
  // The filter edits the existing column list in place before the merge; the caller's new columns
  // do not pass through it.
  if (filter != nullptr) filter(current);
  // The new columns first, then the existing ones not among them.
  std::vector<ULONG> merged(columns->aulPropTag, columns->aulPropTag + columns->cValues);
  // New columns A, B merged with existing B, C give A, B, C: the duplicate keeps its place among
  // the new ones.
  for (ULONG i = 0; i < current->cValues; ++i) {
    if (std::find(merged.begin(), merged.end(), current->aulPropTag[i]) == merged.end()) {
      merged.push_back(current->aulPropTag[i]);
    }
  }
  MAPIFreeBuffer(current);
  // An SPropTagArray is a count followed by its tags, so a ULONG vector one longer than the tag
  // list has the same layout; three tags take four elements. The vector must live until SetColumns
  // returns.
  std::vector<ULONG> buffer(merged.size() + 1);
  buffer[0] = static_cast<ULONG>(merged.size());
  std::copy(merged.begin(), merged.end(), buffer.begin() + 1);
  return table->SetColumns(reinterpret_cast<const SPropTagArray*>(buffer.data()), 0);
}

VX_EXPORT HRESULT WrapStoreEntryID(ULONG, const char* dll_name, ULONG cb, const ENTRYID* entry_id, ULONG* cb_out,
                                   LPENTRYID* wrapped) {
  if (cb_out != nullptr) *cb_out = 0;
  if (wrapped != nullptr) *wrapped = nullptr;
  if (dll_name == nullptr || entry_id == nullptr || cb_out == nullptr || wrapped == nullptr) {
    return MAPI_E_INVALID_PARAMETER;
  }
  // 4 flag bytes, the wrapping provider's GUID, version and flag bytes, the
  // library name with its NUL, then the store's own entry id.
  std::string bytes(4, '\0');
  bytes.append(reinterpret_cast<const char*>(kStoreWrapGuid), 16);
  bytes.push_back('\0');
  bytes.push_back('\0');
  bytes.append(dll_name);
  bytes.push_back('\0');
  // The store's id follows the name's NUL with no padding, so its offset depends on the name. A
  // 5-character name and a 24-byte id give 4 + 16 + 2 + 6 + 24 = 52 bytes.
  bytes.append(reinterpret_cast<const char*>(entry_id), cb);
  void* block = nullptr;
  const HRESULT hr = CopyBytesMore(bytes.data(), bytes.size(), nullptr, &block);
  if (FAILED(hr)) return hr;
  *cb_out = static_cast<ULONG>(bytes.size());
  *wrapped = static_cast<LPENTRYID>(block);
  return S_OK;
}

// Can be run again on the same store: OPEN_IF_EXISTS opens folders that are already there, and the
// ids are simply written again. A failure part way leaves the folders created so far in place.
VX_EXPORT HRESULT HrValidateIPMSubtree(IMsgStore* store, ULONG, ULONG* count, LPSPropValue* values,
                                       LPMAPIERROR* error) {
  if (count != nullptr) *count = 0;
  if (values != nullptr) *values = nullptr;
  if (error != nullptr) *error = nullptr;
  if (store == nullptr) return MAPI_E_INVALID_PARAMETER;
  ULONG type = 0;
  IUnknown* unknown = nullptr;
  HRESULT hr = store->OpenEntry(0, nullptr, &IID_IMAPIFolder, MAPI_MODIFY, &type, &unknown);
  if (FAILED(hr)) return hr;
  RefPtr<IMAPIFolder> root(static_cast<IMAPIFolder*>(unknown));
  IMAPIFolder* raw = nullptr;
  if (FAILED(hr = root->CreateFolder(FOLDER_GENERIC, u"Top of Information Store", nullptr, nullptr, OPEN_IF_EXISTS, &raw))) {
    return hr;
  }
  RefPtr<IMAPIFolder> subtree(raw);
  // A tag of 0 marks the Inbox, whose id goes to SetReceiveFolder instead of a property. Otherwise
  // on_store picks the store, or the Inbox and root, as the place for the id.
  struct Default {
    const char16_t* name;
    ULONG tag;
    bool on_store;
  };
  static const Default kDefaults[] = {
      {u"Inbox", 0, false},
      {u"Outbox", PR_IPM_OUTBOX_ENTRYID, true},
      {u"Sent Items", PR_IPM_SENTMAIL_ENTRYID, true},
      {u"Deleted Items", PR_IPM_WASTEBASKET_ENTRYID, true},
      {u"Calendar", PR_IPM_APPOINTMENT_ENTRYID, false},
      {u"Contacts", PR_IPM_CONTACT_ENTRYID, false},
      {u"Journal", PR_IPM_JOURNAL_ENTRYID, false},
      {u"Notes", PR_IPM_NOTE_ENTRYID, false},
      {u"Tasks", PR_IPM_TASK_ENTRYID, false},
      {u"Drafts", PR_IPM_DRAFTS_ENTRYID, false},
  };
  // Copies the id into a string, so it outlives the property buffer freed here.
  auto entry_of = [](IMAPIProp* prop, std::string* bytes) {
    LPSPropValue value = nullptr;
    const HRESULT result = HrGetOneProp(prop, PR_ENTRYID, &value);
    if (SUCCEEDED(result)) bytes->assign(reinterpret_cast<const char*>(value->Value.bin.lpb), value->Value.bin.cb);
    MAPIFreeBuffer(value);
    return result;
  };
  std::string subtree_id;
  if (FAILED(hr = entry_of(subtree.get(), &subtree_id))) return hr;
  std::vector<std::pair<ULONG, std::string>> store_values{{PR_IPM_SUBTREE_ENTRYID, subtree_id}};
  std::vector<std::pair<ULONG, std::string>> inbox_values;
  std::string inbox_id;
  RefPtr<IMAPIFolder> inbox;
  for (const Default& folder : kDefaults) {
    if (FAILED(hr = subtree->CreateFolder(FOLDER_GENERIC, folder.name, nullptr, nullptr, OPEN_IF_EXISTS, &raw))) return hr;
    RefPtr<IMAPIFolder> created(raw);
    std::string id;
    if (FAILED(hr = entry_of(created.get(), &id))) return hr;
    if (folder.tag == 0) {
      inbox_id = id;
      inbox = std::move(created);
    } else if (folder.on_store) {
      store_values.emplace_back(folder.tag, id);
    } else {
      inbox_values.emplace_back(folder.tag, id);
    }
  }
  // The property values point into the list's strings without copying, so the list must stay
  // unchanged until SetProps returns.
  auto set_all = [](IMAPIProp* prop, const std::vector<std::pair<ULONG, std::string>>& list) {
    std::vector<SPropValue> props(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      props[i].ulPropTag = list[i].first;
      props[i].Value.bin.cb = static_cast<ULONG>(list[i].second.size());
      props[i].Value.bin.lpb = reinterpret_cast<LPBYTE>(const_cast<char*>(list[i].second.data()));
    }
    return prop->SetProps(static_cast<ULONG>(props.size()), props.data(), nullptr);
  };
  // The special folders' ids are kept on the store, the Inbox and the root.
  if (FAILED(hr = set_all(store, store_values))) return hr;
  if (FAILED(hr = set_all(inbox.get(), inbox_values))) return hr;
  if (FAILED(hr = set_all(root.get(), inbox_values))) return hr;
  // A null message class makes the Inbox the default receive folder, used for classes that have no
  // folder of their own.
  if (FAILED(hr = store->SetReceiveFolder(nullptr, 0, static_cast<ULONG>(inbox_id.size()),
                                          reinterpret_cast<const ENTRYID*>(inbox_id.data())))) {
    return hr;
  }
  // The ids are handed back only if both outputs were given: four from the store list, then six
  // from the Inbox list, ten in all. The entries in out borrow local strings, so the caller has to
  // get a copy.
  if (count != nullptr && values != nullptr) {
    std::vector<SPropValue> out;
    for (auto* list : {&store_values, &inbox_values}) {
      for (const auto& [tag, bytes] : *list) {
        SPropValue value{};
        value.ulPropTag = tag;
        value.Value.bin.cb = static_cast<ULONG>(bytes.size());
        value.Value.bin.lpb = reinterpret_cast<LPBYTE>(const_cast<char*>(bytes.data()));
        out.push_back(value);
      }
    }
    if (FAILED(hr = CopyPropValues(static_cast<ULONG>(out.size()), out.data(), nullptr, values))) return hr;
    *count = static_cast<ULONG>(out.size());
  }
  return S_OK;
}

// The interface id and allocator arguments are ignored; the object is always a memory property
// object.
VX_EXPORT HRESULT CreateIProp(const IID*, void*, void*, void*, void*, IMAPIProp** prop) {
  return CreateMemoryProp(prop);
}

VX_EXPORT HRESULT CreateTable(const IID*, void*, void*, void*, ULONG, ULONG tag, const SPropTagArray* columns,
                              void** table) {
  if (table == nullptr) return MAPI_E_INVALID_PARAMETER;
  *table = nullptr;
  ITableData* data = nullptr;
  const HRESULT hr = CreateMemoryTable(tag, columns, &data);
  // The void pointer holds an ITableData*, so the caller must cast it back to exactly that type.
  if (SUCCEEDED(hr)) *table = data;
  return hr;
}

// Zero means equal, but also a null argument, a value that cannot be converted or two that cannot
// be compared, so it does not prove equality.
VX_EXPORT LONG LPropCompareProp(const SPropValue* a, const SPropValue* b) {
  if (a == nullptr || b == nullptr) return 0;
  PropVal left, right;
  if (FAILED(PropValFromSPropValue(*a, &left)) || FAILED(PropValFromSPropValue(*b, &right))) return 0;
  bool comparable = false;
  const int order = ComparePropVals(left, right, &comparable);
  return comparable ? order : 0;
}

// These three accept any arguments, read none of them and leave the caller's output pointers
// untouched.
VX_EXPORT HRESULT BuildDisplayTable(...) { return MAPI_E_NO_SUPPORT; }
VX_EXPORT HRESULT HrOpenOfflineObj(...) { return MAPI_E_NO_SUPPORT; }
VX_EXPORT HRESULT HrCreateNewWrappedObject(...) { return MAPI_E_NO_SUPPORT; }

VX_EXPORT HRESULT OpenLocalMsgStore(const char* path, ULONG flags, IMsgStore** store) {
  if (store == nullptr) return MAPI_E_INVALID_PARAMETER;
  *store = nullptr;
  if (path == nullptr) return MAPI_E_INVALID_PARAMETER;
  LocalStore* local = nullptr;
  // MAPI_CREATE chooses between making a store and opening one; other flag bits have no effect.
  const HRESULT hr = (flags & MAPI_CREATE) != 0 ? LocalStore::Create(path, &local) : LocalStore::Open(path, &local);
  if (FAILED(hr)) return hr;
  *store = local;
  return S_OK;
}

VX_EXPORT HRESULT MAPIGetStoreCounters(IMsgStore* store, MapiStoreCounters* counters) {
  // The cast gives null for a null store and for any store that is not a LocalStore, so both end
  // as an invalid parameter.
  auto* local = dynamic_cast<LocalStore*>(store);
  if (local == nullptr || counters == nullptr) return MAPI_E_INVALID_PARAMETER;
  // The values are copied out as they stand and the store's own counters are not reset, so a
  // caller measuring one operation subtracts two readings.
  StoreCounters& source = local->file()->counters();
  counters->query_rows_calls = source.query_rows_calls;
  counters->query_rows_rows = source.query_rows_rows;
  counters->get_ids_from_names = source.get_ids_from_names;
  counters->open_entry = source.open_entry;
  counters->compare_entry_ids = source.compare_entry_ids;
  for (int i = 0; i < 8; ++i) counters->save_changes[i] = source.save_changes[i];
  return S_OK;
}

}  // extern "C"
