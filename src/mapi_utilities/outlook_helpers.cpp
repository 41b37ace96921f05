/*
 * Works out where the mail client and its libraries live, which version and bitness it has, and
 * which registry paths belong to it. Almost everything starts from GetOutlookExePath: its path
 * feeds the version read, the version feeds the registry bases, and those feed the bitness lookup.
 * The version kind is cached under a lock and the bitness in an atomic, and failures are not
 * cached, so a later call tries again. Path functions fill a caller's buffer of 260 characters,
 * while functions with a char16_t** result hand the caller an allocated string.
 */
#include "mapi_utilities/outlook_helpers.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "mapi_utilities/file_version.h"
#include "mapi_utilities/module_loader.h"
#include "platform/code_page.h"
#include "platform/known_folders.h"
#include "platform/registry.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/critical_section.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/system_helpers.h"
#include "utilities/core/tracer.h"

namespace {

constexpr char16_t kAppPathsKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\OUTLOOK.EXE";
constexpr char16_t kMailClientKey[] = u"SOFTWARE\\Clients\\Mail\\Microsoft Outlook";
constexpr size_t kMaxPath = 260;

// kind doubles as the "filled" flag: OUTLOOK_VER_UNKNOWN means nothing is cached, so that kind
// must not be stored as a result. The lock covers both fields, which have to change together.
struct VersionCache {
  CriticalSection lock;
  int kind = OUTLOOK_VER_UNKNOWN;
  ULONG major = 0;
};
// A function-local static is built on first use, so the lock exists even if a caller runs during
// static initialisation elsewhere.
VersionCache& Cache() {
  static VersionCache cache;
  return cache;
}
// -1 means not detected yet. It has to differ from OUTLOOK_ARCH_UNKNOWN (0), which is a valid
// detected answer and is cached like the others.
std::atomic<int> g_architecture{-1};

// A folder counts as well as a file, and a stat that fails for whatever reason counts as absent.
bool PathExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The longest text that fits is 259 characters, as the terminator takes the last place. A longer
// one fails without touching the buffer, so it is not cut short to a wrong path.
HRESULT CopyPath(const std::u16string& text, char16_t path[260]) {
  if (text.size() >= kMaxPath) return E_FAIL;
  std::u16string_view(text).copy(path, text.size());
  path[text.size()] = 0;
  return S_OK;
}

// A path value of the machine settings: a string of at most 259 characters.
HRESULT ReadMachinePath(const char16_t* key_path, const char16_t* value_name, std::u16string* value) {
  RegistryKey key;
  DWORD error = RegistryKey::Open(RegistryRoot::kLocalMachine, key_path, &key);
  if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
  error = key.QueryString(value_name, value);
  // A value of another type is turned into a plain E_FAIL. It must not look like a missing entry,
  // because callers answer HR_FILE_NOT_FOUND with a fallback.
  if (error == ERROR_DATATYPE_MISMATCH) return E_FAIL;
  if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
  return value->size() < kMaxPath ? S_OK : E_FAIL;
}

// The layer's library in the program's folder, which stands for the client
// when the machine settings name none.
HRESULT ProgramFolderLibrary(std::u16string* path) {
  std::string folder;
  HRESULT hr = GetKnownFolderPath(KnownFolder::kProgram, &folder);
  if (FAILED(hr)) return hr;
  const std::string library = JoinPath(folder, kMapiLibraryName);
  if (!PathExists(library)) return HR_FILE_NOT_FOUND;
  *path = Utf8ToUtf16(library);
  return S_OK;
}

// The result has no trailing slash, so callers add their own: "/a/b/lib.so" gives "/a/b". Only '/'
// separates folders here, and a path without one gives an empty text.
std::u16string FolderOf(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

}  // namespace

// The machine's App Paths entry comes first and the library in the program's folder second. The
// buffer is emptied before anything can fail, so a caller sees an empty path on error.
HRESULT GetOutlookExePath(char16_t path[260]) {
  FRAME_BEGIN("GetOutlookExePath", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(path != nullptr);
  path[0] = 0;
  std::u16string value;
  HRESULT hr = ReadMachinePath(kAppPathsKey, u"", &value);
  // Only a missing entry leads to the fallback. An entry that is present but unreadable, of the
  // wrong type or too long is reported as an error.
  if (hr == HR_FILE_NOT_FOUND) hr = ProgramFolderLibrary(&value);
  FRAME_CHECK_HR(hr);
  FRAME_CHECK_HR(CopyPath(value, path));
  FRAME_RETURN();
}

// Majors 11 and 12 are split by build: 11.0.8168 is still OUTLOOK_VER_2003, while 11.0.8169, or
// any 11.x with a minor other than 0, is the updated kind. The path matters only from major 16 on.
int OutlookKindFromVersion(const char16_t* path, ULONG major, ULONG minor, ULONG build) {
  switch (major) {
    case 11:
      return minor == 0 && build <= 8168 ? OUTLOOK_VER_2003 : OUTLOOK_VER_2003_UPDATED;
    case 12:
      return minor == 0 && build <= 6334 ? OUTLOOK_VER_2007 : OUTLOOK_VER_2007_UPDATED;
    case 14:
      return OUTLOOK_VER_2010;
    case 15:
      return OUTLOOK_VER_2013;
    default:
      break;
  }
  // This catches the majors below 16 that have no case of their own, such as 10 or 13. Majors
  // above 16 go on and count as the 2016 kinds.
  if (major < 16) return OUTLOOK_VER_UNKNOWN;
  const std::u16string_view text = path != nullptr ? path : u"";
  // Both the package folder's name and the publisher suffix must occur in the path. One of them
  // alone gives OUTLOOK_VER_2016.
  const bool store = text.find(u"WindowsApps\\Microsoft.Office.Desktop.Outlook_") != std::u16string_view::npos &&
                     text.find(u"8wekyb3d8bbwe") != std::u16string_view::npos;
  return store ? OUTLOOK_VER_2016_STORE : OUTLOOK_VER_2016;
}

// The outputs are reset before the argument check, so whichever pointer was given holds a defined
// value even when the other is null.
HRESULT GetOutlookVersion(int* kind, ULONG* major) {
  FRAME_BEGIN("GetOutlookVersion", TRACE_CAT_GENERIC);
  if (kind != nullptr) *kind = OUTLOOK_VER_UNKNOWN;
  if (major != nullptr) *major = 0;
  FRAME_CHECK_ARG(kind != nullptr && major != nullptr);
  VersionCache& cache = Cache();
  // The lock is held through the whole detection, so threads that arrive together on first use
  // wait for one file read and then share its result.
  CriticalSectionLock hold(cache.lock);
  if (cache.kind != OUTLOOK_VER_UNKNOWN) {
    *kind = cache.kind;
    *major = cache.major;
    FRAME_RETURN();
  }
  char16_t path[kMaxPath];
  FRAME_CHECK_HR(GetOutlookExePath(path));
  FileVersion version;
  FRAME_CHECK_HR(GetFileVersion(Utf16ToUtf8(path).c_str(), &version));
  const int found = OutlookKindFromVersion(path, version.major, version.minor, version.build);
  // An unsupported version is no error here: the call succeeds with OUTLOOK_VER_UNKNOWN and major
  // 0. Callers that need a version must test the kind, as GetOfficeRegistryBase does. Nothing is
  // cached, so the next call reads the file again.
  if (found == OUTLOOK_VER_UNKNOWN) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Unsupported version of Outlook: %d.%d", static_cast<int>(version.major),
                static_cast<int>(version.build));
    FRAME_RETURN();
  }
  cache.kind = found;
  cache.major = version.major;
  *kind = found;
  *major = version.major;
  FRAME_RETURN();
}

// Looks in three places in turn: the library already loaded in this process, the mail client's
// DLLPathEx value, and the path from GetOutlookExePath. The kind is only checked for being known
// and does not influence the path.
HRESULT GetOutlookMAPIDllPath(int kind, char16_t path[260]) {
  FRAME_BEGIN("GetOutlookMAPIDllPath", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(path != nullptr);
  path[0] = 0;
  if (kind == OUTLOOK_VER_UNKNOWN) FRAME_FAIL(MAPI_E_VERSION);
  std::string loaded;
  // A loaded copy wins over the settings, so the path returned is that of the library the process
  // is really using.
  HRESULT hr = FindLoadedModule(kMapiLibraryName, &loaded);
  if (SUCCEEDED(hr)) {
    FRAME_CHECK_HR(CopyPath(Utf8ToUtf16(loaded), path));
    TRACE_FRAME(TRACE_LEVEL_INFO, u"%S  >>  %s", kMapiLibraryName, path);
    FRAME_RETURN();
  }
  // Only "not loaded" allows the search to go on; another failure of the lookup ends the call.
  if (hr != HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)) FRAME_FAIL(hr);
  std::u16string value;
  hr = ReadMachinePath(kMailClientKey, u"DLLPathEx", &value);
  // Without the mail client's entry the client's own library is the MAPI one.
  if (hr == HR_FILE_NOT_FOUND) hr = GetOutlookExePath(path), value = path;
  // On the fallback, path was filled directly and value is a separate copy of it, so the CopyPath
  // below does not read from the buffer it writes to.
  FRAME_CHECK_HR(hr);
  FRAME_CHECK_HR(CopyPath(value, path));
  FRAME_RETURN();
}

// Changes the environment of the whole process. A folder that is already on PATH is appended
// again, as no duplicate check is made.
HRESULT AddDirToPath(const char16_t* directory) {
  FRAME_BEGIN("AddDirToPath", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(directory != nullptr && directory[0] != 0);
  const char* current = std::getenv("PATH");
  std::string path;
  if (current == nullptr) {
    TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"PATH not set");
  } else {
    path = current;
  }
  TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Current PATH: %S", path.c_str());
  if (!path.empty()) path += ':';
  path += Utf16ToUtf8(directory);
  // The limit counts UTF-8 bytes of the joined text, so 32766 is the longest accepted. The check
  // comes before setenv, so a refusal leaves PATH as it was.
  if (path.size() >= 32767) FRAME_FAIL(E_FAIL);
  TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"New PATH: %S", path.c_str());
  if (::setenv("PATH", path.c_str(), 1) != 0) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Setting new PATH failed with Win32 error code 0x%.8x",
                static_cast<unsigned>(HresultFromLastErrno()));
    FRAME_FAIL(E_FAIL);
  }
  FRAME_RETURN();
}

// Tries the library beside the MAPI library by full path first. If that fails, it prepares two
// search folders, the client's own and the shared one, and loads by bare name. The search changes
// remain in place after the call.
HRESULT LoadMspst32Dll(int kind, ULONG major, void** module) {
  FRAME_BEGIN("LoadMspst32Dll", TRACE_CAT_GENERIC);
  if (module != nullptr) *module = nullptr;
  FRAME_CHECK_ARG(module != nullptr);
  char16_t mapi_path[kMaxPath];
  FRAME_CHECK_HR(GetOutlookMAPIDllPath(kind, mapi_path));
  const std::u16string beside = FolderOf(mapi_path) + u"/" + Utf8ToUtf16(kPstLibraryName);
  TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Path is %s", beside.c_str());
  HRESULT hr = LoadModule(Utf16ToUtf8(beside), module);
  if (SUCCEEDED(hr)) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Successfully loaded \"%s\"", beside.c_str());
    FRAME_RETURN();
  }
  TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Going to try OUTLOOK.EXE's folder because loading %s failed with 0x%.8x",
              beside.c_str(), static_cast<unsigned>(hr));
  char16_t exe_path[kMaxPath];
  FRAME_CHECK_HR(GetOutlookExePath(exe_path));
  const std::u16string exe_folder = FolderOf(exe_path);
  TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Path is %s", exe_folder.c_str());
  SetDllDirectory(Utf16ToUtf8(exe_folder));
  // The shared folder: the library's path less its last four components.
  std::u16string shared = mapi_path;
  // Each round cuts one component: "/r/a/b/c/libvxmapi.so" ends as "/r", which with major 16 gives
  // "/r/Microsoft Shared/OFFICE16". A path with fewer than four slashes fails here, before the
  // second load.
  for (int i = 0; i < 4; ++i) {
    const size_t slash = shared.rfind(u'/');
    if (slash == std::u16string::npos) FRAME_FAIL(E_FAIL);
    shared.resize(slash);
  }
  CoTaskMemStringW shared_folder;
  FRAME_CHECK_HR(shared_folder.Format(u"%s/Microsoft Shared/OFFICE%d", shared.c_str(), static_cast<int>(major)));
  (void)AddDirToPath(shared_folder.get());
  // The result of extending PATH was dropped on purpose: the library may still be found in the
  // client's folder, so this load alone decides success.
  hr = LoadModule(kPstLibraryName, module);
  if (FAILED(hr)) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Loading %S from \"%s\" failed with 0x%.8x", kPstLibraryName,
                exe_folder.c_str(), static_cast<unsigned>(hr));
    FRAME_FAIL(hr);
  }
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Successfully loaded %S from \"%s\"", kPstLibraryName, exe_folder.c_str());
  FRAME_RETURN();
}

// Major 16 gives "SOFTWARE\Microsoft\Office\16.0\". The trailing backslash is part of the
// contract, since GetOutlookRegistryBase appends its own key name straight after it. The caller
// owns the returned string.
HRESULT GetOfficeRegistryBase(char16_t** base) {
  FRAME_BEGIN("GetOfficeRegistryBase", TRACE_CAT_GENERIC);
  if (base != nullptr) *base = nullptr;
  FRAME_CHECK_ARG(base != nullptr);
  int kind = 0;
  ULONG major = 0;
  FRAME_CHECK_HR(GetOutlookVersion(&kind, &major));
  // GetOutlookVersion succeeds for an unsupported version, with major 0; without this test the
  // result would be a "0.0" key.
  if (kind == OUTLOOK_VER_UNKNOWN) FRAME_FAIL(MAPI_E_VERSION);
  CoTaskMemStringW text;
  FRAME_CHECK_HR(text.Format(u"SOFTWARE\\Microsoft\\Office\\%d.0\\", static_cast<int>(major)));
  *base = text.Detach();
  FRAME_RETURN();
}

HRESULT GetOutlookRegistryBase(char16_t** base) {
  FRAME_BEGIN("GetOutlookRegistryBase", TRACE_CAT_GENERIC);
  if (base != nullptr) *base = nullptr;
  FRAME_CHECK_ARG(base != nullptr);
  CoTaskMemStringW text;
  FRAME_CHECK_HR(GetOfficeRegistryBase(text.Receive()));
  FRAME_CHECK_HR(text.Append(u"Outlook\\"));
  *base = text.Detach();
  FRAME_RETURN();
}

HRESULT DetectOutlookArchitecture(int* architecture) {
  FRAME_BEGIN("DetectOutlookArchitecture", TRACE_CAT_GENERIC);
  if (architecture != nullptr) *architecture = OUTLOOK_ARCH_UNKNOWN;
  FRAME_CHECK_ARG(architecture != nullptr);
  int kind = 0;
  ULONG major = 0;
  FRAME_CHECK_HR(GetOutlookVersion(&kind, &major));
  // Relies on the numeric order of the enum: the 2003 and 2007 kinds, 1 to 4, lie below 2010 and
  // are answered as x86 without reading the Bitness value.
  if (kind <= OUTLOOK_VER_2007_UPDATED) {
    *architecture = OUTLOOK_ARCH_X86;
    FRAME_RETURN();
  }
  CoTaskMemStringW base;
  FRAME_CHECK_HR(GetOutlookRegistryBase(base.Receive()));
  // The settings store has one view; the 64-bit and 32-bit views are the same.
  CoTaskMemStringW bitness;
  FRAME_CHECK_HR(RegQueryStringValue(RegistryRoot::kLocalMachine, base.get(), u"Bitness", bitness.Receive()));
  // A null holder is replaced by an empty text because a string_view must not be built from a null
  // pointer. The comparison is exact, so "X64" in capitals gives OUTLOOK_ARCH_UNKNOWN.
  const std::u16string_view text = bitness.IsNull() ? u"" : bitness.get();
  *architecture = text == u"x86" ? OUTLOOK_ARCH_X86 : text == u"x64" ? OUTLOOK_ARCH_X64 : OUTLOOK_ARCH_UNKNOWN;
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Caches the answer of DetectOutlookArchitecture. No lock is taken, so two threads may both detect
// on first use, and the later store replaces the earlier one.
HRESULT GetOutlookArchitecture(int* architecture) {
  FRAME_BEGIN("GetOutlookArchitecture", TRACE_CAT_GENERIC);
  if (architecture != nullptr) *architecture = OUTLOOK_ARCH_UNKNOWN;
  FRAME_CHECK_ARG(architecture != nullptr);
  const int cached = g_architecture.load();
  if (cached != -1) {
    *architecture = cached;
    FRAME_RETURN();
  }
  int detected = OUTLOOK_ARCH_UNKNOWN;
  FRAME_CHECK_HR(DetectOutlookArchitecture(&detected));
  g_architecture.exchange(detected);
  *architecture = detected;
  FRAME_RETURN();
}

namespace {
// Shared body of the two getters below: joins a relative path to the client's folder and hands it
// out only if something exists there. The function name is passed in so that the frame carries the
// name of the public call.
HRESULT OutlookSiblingPath(const char* function, const char16_t* relative, const char16_t* label, char16_t** path) {
  FRAME_BEGIN(function, TRACE_CAT_GENERIC);
  if (path != nullptr) *path = nullptr;
  FRAME_CHECK_ARG(path != nullptr);
  char16_t exe_path[kMaxPath];
  FRAME_CHECK_HR(GetOutlookExePath(exe_path));
  if (exe_path[0] == 0) FRAME_FAIL(E_FAIL);
  // The relative part must begin with a slash, as FolderOf drops it. A ".." stays in the result
  // unresolved: "/o/root/x" with "/../Client/AppVLP" gives "/o/root/../Client/AppVLP", which the
  // file system reads as "/o/Client/AppVLP".
  const std::u16string joined = FolderOf(exe_path) + relative;
  TRACE_FRAME(TRACE_LEVEL_INFO, u"%s: '%s'", label, joined.c_str());
  if (!PathExists(Utf16ToUtf8(joined))) FRAME_FAIL(HR_FILE_NOT_FOUND);
  CoTaskMemStringW text;
  FRAME_CHECK_HR(text.Assign(joined.c_str()));
  *path = text.Detach();
  FRAME_RETURN();
}
}  // namespace

HRESULT GetJitvDllPath(char16_t** path) {
  return OutlookSiblingPath("GetJitvDllPath", u"/jitv.so", u"JITV DLL path", path);
}

HRESULT GetAppVLPExePath(char16_t** path) {
  return OutlookSiblingPath("GetAppVLPExePath", u"/../Client/AppVLP", u"AppVLP executable path", path);
}

// Both caches are cleared together, since the cached bitness was derived from the cached version.
void ResetOutlookCachesForTesting() {
  VersionCache& cache = Cache();
  CriticalSectionLock hold(cache.lock);
  cache.kind = OUTLOOK_VER_UNKNOWN;
  cache.major = 0;
  g_architecture.store(-1);
}
