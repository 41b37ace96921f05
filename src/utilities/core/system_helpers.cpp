/*
 * Answers questions about loaded modules, open files and stored settings, turning the platform's
 * own error values into HRESULTs. GetModuleFileNameOnly gets a UTF-8 path from ModulePath and
 * keeps the last component as UTF-16. The registry lookup reports a failed open or query as
 * S_FALSE, so callers can fall back to a default.
 */
#include "utilities/core/system_helpers.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>

#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/known_folders.h"
#include "platform/wide_text.h"
#include "utilities/core/task_mem_text.h"

namespace {

constexpr size_t kPathChars = 260;

// A null module and one listed without a name both end at GetProgramPath. A non-null module must
// be a live dlopen handle, as dlinfo reads through it.
HRESULT ModulePath(void* module, std::string* path) {
  if (module != nullptr) {
    struct link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return E_INVALIDARG;
    // The program itself is listed with an empty name.
    if (map->l_name != nullptr && map->l_name[0] != 0) {
      *path = map->l_name;
      return S_OK;
    }
  }
  return GetProgramPath(path);
}

}  // namespace

HRESULT GetModuleFileNameOnly(void* module, char16_t buffer[260]) {
  if (buffer == nullptr) return E_INVALIDARG;
  // Failures after this point leave an empty string in the buffer.
  buffer[0] = 0;
  std::string path;
  const HRESULT hr = ModulePath(module, &path);
  if (FAILED(hr)) return hr;
  const size_t slash = path.rfind('/');
  const std::u16string name = Utf8ToUtf16(slash == std::string::npos ? path : path.substr(slash + 1));
  // At most 259 characters fit, because the copy below includes the terminator.
  if (name.size() >= kPathChars) return HR_INSUFFICIENT_BUFFER;
  std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(char16_t));
  return S_OK;
}

HRESULT GetFileSize64(int file, uint64_t* size) {
  if (size == nullptr) return E_INVALIDARG;
  *size = 0;
  FileInfo info;
  const int error = GetFileSystem()->StatOpen(file, &info);
  if (error != 0) return HresultFromErrno(error);
  *size = info.size;
  return S_OK;
}

HRESULT RegQueryStringValue(RegistryRoot root, const char16_t* subkey, const char16_t* value_name, char16_t** out) {
  if (out != nullptr) *out = nullptr;
  if (subkey == nullptr || subkey[0] == 0 || out == nullptr) return E_INVALIDARG;
  RegistryKey key;
  if (RegistryKey::Open(root, std::u16string_view(subkey, WideLength(subkey)), &key) != ERROR_SUCCESS) {
    return S_FALSE;
  }
  // A null value_name is looked up as the empty name.
  const std::u16string_view name =
      value_name == nullptr ? std::u16string_view() : std::u16string_view(value_name, WideLength(value_name));
  std::u16string value;
  if (key.QueryString(name, &value) != ERROR_SUCCESS) return S_FALSE;
  // The copy ends at the first NUL, so a stored terminator is not doubled
  // and a value stored without one comes back terminated.
  const HRESULT hr = CoTaskMemStrDup(value.c_str(), out);
  return FAILED(hr) ? hr : S_OK;
}
