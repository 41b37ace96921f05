/*
 * Resolves a property name to its tag; for numeric names PROP_TAG packs id and type, so 0x8005
 * with PT_LONG becomes 0x80050003.
 */
#include "mapi_utilities/named_prop_table.h"

#include "mapi_utilities/property_helpers.h"

HRESULT ResolveNamedProp(IMAPIProp* store, const GUID* property_set, ULONG kind, LONG id, const char16_t* name,
                         ULONG type, ULONG* tag) {
  if (kind == MNID_STRING) return GetNamedPropertyTag(store, property_set, name, type, tag);
  return GetNamedPropertyTag(store, property_set, PROP_TAG(type, static_cast<ULONG>(id)), tag);
}
