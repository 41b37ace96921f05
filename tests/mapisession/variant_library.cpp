// A stand-in message-store library with a chosen version and, optionally,
// one required export left out: what the binding must refuse or accept.
#include <cstdint>

#include "mapi/exports/mapi_version_note.h"

VX_VERSION_NOTE(VARIANT_VERSION);

#define VARIANT_EXPORT(name) \
  extern "C" __attribute__((visibility("default"))) int32_t name() { return 0; }

VARIANT_EXPORT(MAPIInitialize)
VARIANT_EXPORT(MAPIUninitialize)
VARIANT_EXPORT(MAPIAdminProfiles)
VARIANT_EXPORT(MAPILogonEx)
VARIANT_EXPORT(MAPIAllocateBuffer)
VARIANT_EXPORT(MAPIAllocateMore)
VARIANT_EXPORT(MAPIFreeBuffer)
VARIANT_EXPORT(FreeProws)
VARIANT_EXPORT(FreePadrlist)
VARIANT_EXPORT(HrGetOneProp)
VARIANT_EXPORT(HrSetOneProp)
VARIANT_EXPORT(HrQueryAllRows)
VARIANT_EXPORT(HrAddColumnsEx)
VARIANT_EXPORT(WrapStoreEntryID)
#ifndef VARIANT_WITHOUT_VALIDATE
VARIANT_EXPORT(HrValidateIPMSubtree)
#endif
VARIANT_EXPORT(CreateIProp)
VARIANT_EXPORT(CreateTable)
VARIANT_EXPORT(BuildDisplayTable)
VARIANT_EXPORT(HrOpenOfflineObj)
VARIANT_EXPORT(LPropCompareProp)
VARIANT_EXPORT(HrCreateNewWrappedObject)
