/*
 * Binds the message-store library to the process: it finds the installed Outlook version, loads
 * the library belonging to it and fills one table with entry points looked up by name. The loaded
 * modules, the table and a use count are shared state changed under g_binding_lock. Loads and
 * unloads must be paired, because the unload that brings the count to zero clears everything. The
 * PST provider is a later, separate step that needs the main library bound first.
 */
#include "mapi_utilities/mapi_subsystem.h"

#include <cstring>
#include <string>

#include "mapi_utilities/module_loader.h"
#include "mapi_utilities/outlook_helpers.h"
#include "mapi_utilities/store_warnings.h"
#include "platform/class_objects.h"
#include "platform/code_page.h"
#include "utilities/core/critical_section.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

const char* const kMapiEntryPointNames[kRequiredMapiEntryPoints] = {
    "MAPIInitialize",   "MAPIUninitialize", "MAPIAdminProfiles",   "MAPILogonEx",      "MAPIAllocateBuffer",
    "MAPIAllocateMore", "MAPIFreeBuffer",   "FreeProws",           "FreePadrlist",     "HrGetOneProp",
    "HrSetOneProp",     "HrQueryAllRows",   "HrAddColumnsEx",      "WrapStoreEntryID", "HrValidateIPMSubtree",
    "CreateIProp",      "CreateTable",      "BuildDisplayTable",   "HrOpenOfflineObj", "LPropCompareProp",
    "HrCreateNewWrappedObject"};

namespace {

// Ready before any dynamic initialiser runs (zero-filled section).
CriticalSection g_binding_lock;
// Successful LoadMAPIFunctions calls not yet undone. Loading the PST provider does not change it.
int32_t g_load_count = 0;
void* g_mapi_module = nullptr;
void* g_second_module = nullptr;
void* g_pst_module = nullptr;
MapiEntryPoints g_table{};

// Treats the table as an array of pointer-sized slots, so its first 21 members must be pointers in
// the order of kMapiEntryPointNames: slot 4, for example, is MAPIAllocateBuffer in both. A member
// inserted among them without its name would put later addresses into the wrong fields.
void** TableSlot(int index) { return reinterpret_cast<void**>(&g_table) + index; }

// Cuts at the last slash: "/opt/app/bin" gives "/opt/app", and a path without a slash gives an
// empty string.
std::u16string FolderOf(const char16_t* path) {
  const std::u16string text = path;
  const size_t slash = text.rfind(u'/');
  return slash == std::u16string::npos ? std::u16string() : text.substr(0, slash);
}

// The path is discarded; only the success of either search counts. The answer is taken once, while
// binding, so a host that appears later has no effect until the next full bind.
bool IsUnwrapHostLoaded() {
  std::string path;
  return SUCCEEDED(FindLoadedModule("pelto32.dll", &path)) || SUCCEEDED(FindLoadedModule("orvel.exe", &path));
}

// The optional pair of entry points that only a wrapping host needs.
HRESULT LoadUnwrapFunctions(int kind) {
  FRAME_BEGIN("MAPISubsystem::LoadUnwrapFunctions", TRACE_CAT_GENERIC);
  HRESULT hr = GetModuleExport(g_mapi_module, "FDDLIsDDLWrappedObj", &g_table.FDDLIsDDLWrappedObj);
  // The second module is optional; when it is null, the error from the main library stands.
  if (FAILED(hr) && g_second_module != nullptr) {
    TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Trying to load FDDLIsDDLWrappedObj from %S", kMapiLibraryName);
    hr = GetModuleExport(g_second_module, "FDDLIsDDLWrappedObj", &g_table.FDDLIsDDLWrappedObj);
  }
  FRAME_CHECK_HR(hr);
  // The export's name depends on the version, but both names fill the same UnwrapObject field. The
  // later range test relies on the numeric order of the version constants, and a kind that fits
  // neither branch ends in MAPI_E_VERSION.
  if (kind == OUTLOOK_VER_2003 || kind == OUTLOOK_VER_2003_UPDATED) {
    FRAME_CHECK_HR(GetModuleExport(g_mapi_module, "DDLUnwrapObject", &g_table.UnwrapObject));
  } else if (kind >= OUTLOOK_VER_2007 && kind != OUTLOOK_VER_2016_STORE && kind <= OUTLOOK_VER_2016) {
    hr = GetModuleExport(g_mapi_module, "UnwrapObjectAll", &g_table.UnwrapObject);
    if (FAILED(hr) && g_second_module != nullptr) {
      TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Trying to load UnwrapObjectAll from %S", kMapiLibraryName);
      hr = GetModuleExport(g_second_module, "UnwrapObjectAll", &g_table.UnwrapObject);
    }
    FRAME_CHECK_HR(hr);
  } else {
    FRAME_FAIL(MAPI_E_VERSION);
  }
  FRAME_RETURN();
}

HRESULT LoadWithinLock() {
  FRAME_BEGIN("MAPISubsystem::LoadMAPIFunctions", TRACE_CAT_GENERIC);
  // Already bound, so the raised count is all that a repeated load needs.
  if (g_mapi_module != nullptr) FRAME_RETURN();
  int kind = 0;
  ULONG major = 0;
  FRAME_CHECK_HR(GetOutlookVersion(&kind, &major));
  char16_t path[260];
  FRAME_CHECK_HR(GetOutlookMAPIDllPath(kind, path));
  TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"MAPI DLL path is \"%s\"", path);
  // The handle goes straight into the global, so a failure further down leaves g_mapi_module set.
  // The caller has to clear it, or the next load would take the early return above with a
  // half-filled table.
  HRESULT hr = LoadModule(Utf16ToUtf8(path), &g_mapi_module);
  // A file the loader cannot use gets its own error code when Outlook is x64; for other
  // architectures the loader's error is passed on.
  if (hr == HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)) {
    int architecture = OUTLOOK_ARCH_UNKNOWN;
    FRAME_CHECK_HR(GetOutlookArchitecture(&architecture));
    FRAME_FAIL(architecture == OUTLOOK_ARCH_X64 ? MakeHresult(0x80041005) : hr);
  }
  FRAME_CHECK_HR(hr);
  // From major version 15 on, a second library is looked for next to the Outlook program. It
  // serves only as a fallback for the unwrap functions, so a failure here is traced and the
  // binding goes on.
  if (major >= 15) {
    char16_t exe_path[260];
    if (SUCCEEDED(GetOutlookExePath(exe_path))) {
      const std::u16string folder = FolderOf(exe_path);
      TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Trying to load %S from \"%s\"", kMapiLibraryName, folder.c_str());
      // Must come before the load by bare name, because LoadModule tries this folder first.
      SetDllDirectory(Utf16ToUtf8(folder));
      if (SUCCEEDED(LoadModule(kMapiLibraryName, &g_second_module))) {
        TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"%S loaded from \"%s\"", kMapiLibraryName, folder.c_str());
      } else {
        TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"%S failed to load from \"%s\"", kMapiLibraryName, folder.c_str());
      }
    }
  }
  for (int i = 0; i < kRequiredMapiEntryPoints; ++i) {
    // One missing export fails the whole load, so a bound table has no gaps in its first 21
    // entries.
    FRAME_CHECK_HR(GetModuleExport(g_mapi_module, kMapiEntryPointNames[i], TableSlot(i)));
  }
  if (IsUnwrapHostLoaded()) FRAME_CHECK_HR(LoadUnwrapFunctions(kind));
  // The library's classes (the MIME converter) become creatable; a library
  // without classes leaves the converter unavailable, which the probe reports.
  (void)CoRegisterClassLibrary(g_mapi_module);
  // The store library's warnings (parts of a damaged file it leaves out)
  // reach the run's trace and the message being read.
  InstallStoreWarningSink(g_mapi_module);
  FRAME_RETURN();
}

// The warning sink and the class registrations are withdrawn while the library is still loaded,
// since both calls take its handle. The handles are set to null after freeing, so the next load
// starts from nothing.
void ClearWithinLock() {
  g_load_count = 0;
  g_table = MapiEntryPoints{};
  if (g_mapi_module != nullptr) {
    RemoveStoreWarningSink(g_mapi_module);
    CoRevokeClassLibrary(g_mapi_module);
  }
  FreeModule(g_pst_module);
  FreeModule(g_mapi_module);
  FreeModule(g_second_module);
  g_pst_module = g_mapi_module = g_second_module = nullptr;
}

}  // namespace

HRESULT MAPISubsystem::LoadMAPIFunctions() {
  // On failure UnloadFunctions enters this lock again on the same thread, so it has to be
  // re-entrant.
  CriticalSectionLock hold(g_binding_lock);
  ++g_load_count;
  // Taken before the load, because a failed load may leave g_mapi_module set.
  const bool was_bound = g_mapi_module != nullptr;
  const HRESULT hr = LoadWithinLock();
  if (FAILED(hr) && !was_bound) {
    // Everything this call loaded goes, and the count is taken back.
    UnloadFunctions();
  }
  return hr;
}

HRESULT MAPISubsystem::LoadMSPSTFunctions() {
  FRAME_BEGIN("MAPISubsystem::LoadMSPSTFunctions", TRACE_CAT_GENERIC);
  CriticalSectionLock hold(g_binding_lock);
  if (g_mapi_module == nullptr) FRAME_FAIL(E_FAIL);
  if (g_pst_module != nullptr) FRAME_RETURN();
  int kind = 0;
  ULONG major = 0;
  FRAME_CHECK_HR(GetOutlookVersion(&kind, &major));
  // Kept in a local until both exports are found. A failure then frees it and leaves the table and
  // g_pst_module as they were, so the call can be repeated.
  void* module = nullptr;
  FRAME_CHECK_HR(LoadMspst32Dll(kind, major, &module));
  void* service_entry = nullptr;
  void* provider_init = nullptr;
  HRESULT hr = GetModuleExport(module, "PSTServiceEntry", &service_entry);
  if (SUCCEEDED(hr)) hr = GetModuleExport(module, "MSProviderInit", &provider_init);
  if (FAILED(hr)) {
    FreeModule(module);
    FRAME_FAIL(hr);
  }
  g_table.PSTServiceEntry = reinterpret_cast<PSTServiceEntryFn>(service_entry);
  g_table.MSProviderInit = reinterpret_cast<MSProviderInitFn>(provider_init);
  // From here the module belongs to the binding and is freed with the last UnloadFunctions.
  g_pst_module = module;
  FRAME_RETURN();
}

HRESULT MAPISubsystem::UnloadFunctions() {
  FRAME_BEGIN("MAPISubsystem::UnloadFunctions", TRACE_CAT_GENERIC);
  CriticalSectionLock hold(g_binding_lock);
  // With two loads, the first unload goes from 2 to 1 and returns, and the second reaches 0 and
  // clears. An unload too many reaches -1, is traced, and clears as well, which sets the count
  // back to 0.
  --g_load_count;
  if (g_load_count > 0) FRAME_RETURN();
  if (g_load_count < 0) TRACE_FRAME(TRACE_LEVEL_ERROR, u"MAPISubsystem refcounting bug");
  ClearWithinLock();
  FRAME_RETURN();
}

void* MAPISubsystem::MapiModule() {
  CriticalSectionLock hold(g_binding_lock);
  return g_mapi_module;
}

// Takes no lock and returns a reference to the live table, not a copy: entries read through it
// become null once the last unload has cleared it.
const MapiEntryPoints& MAPISubsystem::Functions() { return g_table; }

// Waits for a load or unload in progress on another thread, so a half-finished binding is not seen
// as bound.
bool MAPISubsystem::IsBound() {
  CriticalSectionLock hold(g_binding_lock);
  return g_mapi_module != nullptr;
}

bool MAPISubsystem::IsSecondModuleLoaded() {
  CriticalSectionLock hold(g_binding_lock);
  return g_second_module != nullptr;
}

bool MAPISubsystem::IsPstModuleLoaded() {
  CriticalSectionLock hold(g_binding_lock);
  return g_pst_module != nullptr;
}

int32_t MAPISubsystem::LoadCount() {
  CriticalSectionLock hold(g_binding_lock);
  return g_load_count;
}
