/*
 * Loads the built library at run time and reaches it only through symbol lookups, as a caller
 * without its import table would. One handle carries the whole test: names are looked up first,
 * then some of the functions found are called through typed pointers. The handle is closed last,
 * because those pointers are valid only while the library stays loaded.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "mapi/objects/mapi_types.h"

namespace {

// The binding looks the entry points up by their plain names; everything
// else stays hidden.
TEST(SharedLibrary, ExportsThePlainEntryPointsOnly) {
  // RTLD_NOW resolves every undefined function at load, so a missing dependency fails here and not
  // at some later call.
  void* library = dlopen(VXMAPI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, library) << dlerror();
  for (const char* name : {"MAPIInitialize", "MAPIUninitialize", "MAPIAllocateBuffer", "MAPIAllocateMore",
                           "MAPIFreeBuffer", "FreeProws", "FreePadrlist", "HrGetOneProp", "HrSetOneProp",
                           "HrQueryAllRows", "HrAddColumnsEx", "WrapStoreEntryID", "HrValidateIPMSubtree",
                           "CreateIProp", "CreateTable", "LPropCompareProp", "BuildDisplayTable", "HrOpenOfflineObj",
                           "HrCreateNewWrappedObject", "OpenLocalMsgStore", "MAPIGetStoreCounters",
                           "MAPISetTraceSink"}) {
    EXPECT_NE(nullptr, dlsym(library, name)) << name;
  }
  // The @4 suffix is the 32-bit Windows stdcall decoration for four bytes of arguments; lookups
  // use the undecorated name.
  EXPECT_EQ(nullptr, dlsym(library, "MAPIFreeBuffer@4"));
  EXPECT_EQ(nullptr, dlsym(library, "_ZN10StoreFile4OpenERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEPSt10unique_ptrIS_St14default_deleteIS_EE"));

  using Allocate = SCODE (*)(ULONG, LPVOID*);
  using AllocateMore = SCODE (*)(ULONG, LPVOID, LPVOID*);
  using Free = ULONG (*)(LPVOID);
  auto allocate = reinterpret_cast<Allocate>(dlsym(library, "MAPIAllocateBuffer"));
  auto more = reinterpret_cast<AllocateMore>(dlsym(library, "MAPIAllocateMore"));
  auto free_buffer = reinterpret_cast<Free>(dlsym(library, "MAPIFreeBuffer"));
  void* head = nullptr;
  ASSERT_EQ(S_OK, allocate(16, &head));
  void* chained = nullptr;
  ASSERT_EQ(S_OK, more(32, head, &chained));
  EXPECT_EQ(0u, free_buffer(head));  // frees the chained block too (the leak checker would say)

  using Unsupported = HRESULT (*)(...);
  // These names resolve like the others but offer only an error code, returned without needing any
  // argument.
  for (const char* name : {"BuildDisplayTable", "HrOpenOfflineObj", "HrCreateNewWrappedObject"}) {
    auto call = reinterpret_cast<Unsupported>(dlsym(library, name));
    EXPECT_EQ(MAPI_E_NO_SUPPORT, call()) << name;
  }
  dlclose(library);
}

}  // namespace
