// Objects that live only in memory: a property object (CreateIProp) and a
// table of rows (CreateTable). Neither touches a store file.
#pragma once

#include "mapi/objects/mapi_interfaces.h"

// An empty property object: any property may be set, none is computed;
// named properties are not supported.
HRESULT CreateMemoryProp(IMAPIProp** out);
// Rows whose index_tag column identifies each one; columns are the views'
// first columns.
HRESULT CreateMemoryTable(ULONG index_tag, const SPropTagArray* columns, ITableData** out);
