// How a tag table is built: each table is described once as data, one entry
// per field in field order (the field, its property set, the name's kind
// with the numeric id or the string, and the type), and one loop resolves
// the entries against a store, creating missing names. Used by the table
// sources only.
#pragma once

#include <cstddef>
#include <new>

#include "mapi/objects/mapi_types.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"

class IMAPIProp;

template <typename Table>
struct NamedPropEntry {
  ULONG Table::*field;
  const GUID* property_set;
  ULONG kind;  // MNID_ID or MNID_STRING
  LONG id;
  const char16_t* name;
  ULONG type;
};

// A numeric name; a string name; a name of the system's own set, which is
// the field's own name.
#define NAMED_PROP_ID(Table, field, set, id, type) {&Table::field, &(set), MNID_ID, (id), nullptr, (type)}
#define NAMED_PROP_STRING(Table, field, set, text, type) {&Table::field, &(set), MNID_STRING, 0, (text), (type)}
#define NAMED_PROP_OWN(Table, field, type) NAMED_PROP_STRING(Table, field, kOwnPropertySet, u"" #field, type)

// The tag of one entry's name (GetNamedPropertyTag of either form).
HRESULT ResolveNamedProp(IMAPIProp* store, const GUID* property_set, ULONG kind, LONG id, const char16_t* name,
                         ULONG type, ULONG* tag);

// A new table with every entry resolved, in order; the first failure ends the
// build and nothing is handed out. A table with CreateSPropTagArrays builds
// its column sets last.
template <typename Table, size_t N>
HRESULT CreateNamedPropTable(const char* function, IMAPIProp* store, const NamedPropEntry<Table> (&entries)[N],
                             Table** out) {
  FRAME_BEGIN(function, TRACE_CAT_GENERIC);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(store != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  RefPtr<Table> table(new (std::nothrow) Table());
  if (!table) FRAME_FAIL(E_OUTOFMEMORY);
  for (const NamedPropEntry<Table>& entry : entries) {
    FRAME_CHECK_HR(ResolveNamedProp(store, entry.property_set, entry.kind, entry.id, entry.name, entry.type,
                                    &(table.get()->*entry.field)));
  }
  if constexpr (requires(Table& t) { t.CreateSPropTagArrays(); }) {
    FRAME_CHECK_HR(table->CreateSPropTagArrays());
  }
  *out = table.Detach();
  FRAME_RETURN();
}
