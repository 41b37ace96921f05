// The process-wide binding of the message-store library: the loaded modules
// and every entry point looked up by name into one table. Callers use the
// table only between a successful MapiInit and MapiCleanup.
#pragma once

#include <cstdint>

#include "mapi/exports/mapi_exports.h"
#include "mapi/pst/pst_provider.h"

struct MapiEntryPoints {
  HRESULT (*MAPIInitialize)(void*);
  void (*MAPIUninitialize)();
  void* MAPIAdminProfiles;
  void* MAPILogonEx;
  HRESULT (*MAPIAllocateBuffer)(ULONG, void**);
  HRESULT (*MAPIAllocateMore)(ULONG, void*, void**);
  ULONG (*MAPIFreeBuffer)(void*);
  void (*FreeProws)(LPSRowSet);
  void (*FreePadrlist)(LPADRLIST);
  HRESULT (*HrGetOneProp)(IMAPIProp*, ULONG, LPSPropValue*);
  HRESULT (*HrSetOneProp)(IMAPIProp*, const SPropValue*);
  HRESULT (*HrQueryAllRows)(IMAPITable*, const SPropTagArray*, const SRestriction*, const SSortOrderSet*, LONG,
                            LPSRowSet*);
  void* HrAddColumnsEx;
  void* WrapStoreEntryID;
  void* HrValidateIPMSubtree;
  void* CreateIProp;
  void* CreateTable;
  void* BuildDisplayTable;
  void* HrOpenOfflineObj;
  void* LPropCompareProp;
  void* HrCreateNewWrappedObject;
  void* FDDLIsDDLWrappedObj;
  void* UnwrapObject;
  PSTServiceEntryFn PSTServiceEntry;
  MSProviderInitFn MSProviderInit;
};

// The names looked up, in table order (the library exports them bare).
constexpr int kRequiredMapiEntryPoints = 21;
extern const char* const kMapiEntryPointNames[kRequiredMapiEntryPoints];

class MAPISubsystem {
 public:
  static HRESULT LoadMAPIFunctions();
  static HRESULT LoadMSPSTFunctions();
  static HRESULT UnloadFunctions();

  // The table (null entries when not bound).
  static const MapiEntryPoints& Functions();
  static bool IsBound();
  // The bound library's handle (null when not bound).
  static void* MapiModule();
  static bool IsSecondModuleLoaded();
  static bool IsPstModuleLoaded();
  static int32_t LoadCount();
};

// The bound entry points, as the helpers call them.
inline const MapiEntryPoints& Mapi() { return MAPISubsystem::Functions(); }
