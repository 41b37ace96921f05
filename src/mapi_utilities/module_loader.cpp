/*
 * Wraps dlopen, dlsym and dlclose in calls that answer with Windows error codes. LoadModule treats
 * a name with a slash as a path and otherwise tries the shared DLL directory before the system's
 * own search. That directory is one process-wide string under its own mutex, separate from any
 * lock of the callers.
 */
#include "mapi_utilities/module_loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/known_folders.h"

namespace {

std::mutex g_directory_lock;
std::string g_dll_directory;

// stat follows symbolic links, so a link to a library counts and a directory does not.
bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Whether the file is an ELF file of this process's class.
bool HasOwnElfClass(const std::string& path) {
  unsigned char ident[EI_NIDENT] = {};
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  const size_t got = std::fread(ident, 1, sizeof(ident), file);
  std::fclose(file);
  // A file shorter than the 16 identification bytes is refused, as is a 32-bit library.
  return got == sizeof(ident) && std::memcmp(ident, ELFMAG, SELFMAG) == 0 && ident[EI_CLASS] == ELFCLASS64;
}

HRESULT LoadByPath(const std::string& path, void** module) {
  // dlopen reports every failure as null, so a missing file is told apart beforehand and a wrong
  // format afterwards. A 64-bit library that cannot load, for instance for want of a dependency,
  // gives E_FAIL.
  if (!IsRegularFile(path)) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  // RTLD_NOW makes unresolved functions fail here and not at their first call; RTLD_LOCAL keeps
  // the symbols from serving libraries loaded later.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    ::dlerror();
    return HasOwnElfClass(path) ? E_FAIL : HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT);
  }
  *module = handle;
  return S_OK;
}

}  // namespace

HRESULT LoadModule(const std::string& path_or_name, void** module) {
  if (module == nullptr) return E_INVALIDARG;
  *module = nullptr;
  if (path_or_name.empty()) return E_INVALIDARG;
  if (path_or_name.find('/') != std::string::npos) return LoadByPath(path_or_name, module);
  const std::string directory = GetDllDirectory();
  if (!directory.empty()) {
    const std::string candidate = JoinPath(directory, path_or_name);
    // A file found here decides the result: if it fails to load, the system's search is not tried.
    if (IsRegularFile(candidate)) return LoadByPath(candidate, module);
  }
  void* handle = ::dlopen(path_or_name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    ::dlerror();
    return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  }
  *module = handle;
  return S_OK;
}

void FreeModule(void* module) {
  if (module != nullptr) ::dlclose(module);
}

HRESULT GetModuleExport(void* module, const char* name, void** address) {
  if (address == nullptr) return E_INVALIDARG;
  *address = nullptr;
  // A null handle must not reach dlsym, which would take it as RTLD_DEFAULT and search the whole
  // process.
  if (module == nullptr || name == nullptr) return E_INVALIDARG;
  ::dlerror();
  void* found = ::dlsym(module, name);
  if (found == nullptr) {
    ::dlerror();
    return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  }
  *address = found;
  return S_OK;
}

// Compares the exact file name, case included, and stops at the first match. Entries without a
// name, such as the main program's, are passed over.
HRESULT FindLoadedModule(const char* name, std::string* path) {
  if (name == nullptr || path == nullptr) return E_INVALIDARG;
  path->clear();
  // The callback is a plain function pointer and cannot capture, so name and result travel through
  // this struct.
  struct Search {
    const char* name;
    std::string found;
  } search{name, {}};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* s = static_cast<Search*>(data);
        const char* full = info->dlpi_name;
        if (full == nullptr || full[0] == 0) return 0;
        const char* slash = std::strrchr(full, '/');
        const char* file = slash != nullptr ? slash + 1 : full;
        if (std::strcmp(file, s->name) != 0) return 0;
        s->found = full;
        return 1;
      },
      &search);
  if (search.found.empty()) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  *path = search.found;
  return S_OK;
}

void SetDllDirectory(const std::string& folder) {
  std::lock_guard<std::mutex> hold(g_directory_lock);
  g_dll_directory = folder;
}

// Returns a copy, so the caller can use it after the lock is released.
std::string GetDllDirectory() {
  std::lock_guard<std::mutex> hold(g_directory_lock);
  return g_dll_directory;
}
