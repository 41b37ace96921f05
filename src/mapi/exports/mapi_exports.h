// The C entry points of the message-store library, looked up by name.
#pragma once

#include "mapi/objects/mapi_interfaces.h"
#include "mapi/objects/mapi_memory.h"
#include "mapi/exports/mapi_trace.h"

struct MapiStoreCounters {
  uint64_t query_rows_calls;
  uint64_t query_rows_rows;
  uint64_t get_ids_from_names;
  uint64_t open_entry;
  uint64_t compare_entry_ids;
  uint64_t save_changes[8];  // by SaveChanges flags & 7
};

extern "C" {
HRESULT MAPIInitialize(void* init);
void MAPIUninitialize();
void FreeProws(LPSRowSet rows);
void FreePadrlist(LPADRLIST list);
HRESULT HrGetOneProp(IMAPIProp* prop, ULONG tag, LPSPropValue* value);
HRESULT HrSetOneProp(IMAPIProp* prop, const SPropValue* value);
HRESULT HrQueryAllRows(IMAPITable* table, const SPropTagArray* columns, const SRestriction* restriction,
                       const SSortOrderSet* sort, LONG max_rows, LPSRowSet* rows);
HRESULT HrAddColumnsEx(IMAPITable* table, const SPropTagArray* columns, void* parent,
                       void (*filter)(LPSPropTagArray));
HRESULT WrapStoreEntryID(ULONG flags, const char* dll_name, ULONG cb, const ENTRYID* entry_id, ULONG* cb_out,
                         LPENTRYID* wrapped);
HRESULT HrValidateIPMSubtree(IMsgStore* store, ULONG flags, ULONG* count, LPSPropValue* values,
                             LPMAPIERROR* error);
// An empty property object that lives in memory (the buffer functions are
// not used: buffers are always the layer's own).
HRESULT CreateIProp(const IID* iid, void* allocate, void* allocate_more, void* free, void* reserved,
                    IMAPIProp** prop);
// An ITableData in memory whose rows are known by their tag column.
HRESULT CreateTable(const IID* iid, void* allocate, void* allocate_more, void* free, ULONG flags, ULONG tag,
                    const SPropTagArray* columns, void** table);
LONG LPropCompareProp(const SPropValue* a, const SPropValue* b);
HRESULT MAPIAdminProfiles(ULONG flags, void** admin);
// profile and password are UTF-16 with MAPI_UNICODE, else ANSI text.
HRESULT MAPILogonEx(uintptr_t ui_param, const void* profile, const void* password, ULONG flags,
                    void** session);
HRESULT BuildDisplayTable(...);
HRESULT HrOpenOfflineObj(...);
HRESULT HrCreateNewWrappedObject(...);
// Opens a local store file (MAPI_CREATE makes a new one).
HRESULT OpenLocalMsgStore(const char* path, ULONG flags, IMsgStore** store);
// The store's call counters (diagnostics).
HRESULT MAPIGetStoreCounters(IMsgStore* store, MapiStoreCounters* counters);
}
