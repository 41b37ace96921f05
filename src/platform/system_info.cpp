/*
 * Fills both fields from one uname call; if it fails, they are left empty.
 */
#include "platform/system_info.h"

#include <sys/utsname.h>

HRESULT GetSystemInfo(SystemInfo* info) {
  if (info == nullptr) return E_INVALIDARG;
  *info = SystemInfo{};
  struct utsname names;
  if (uname(&names) != 0) return HresultFromLastErrno();
  info->release = names.release;
  info->machine = names.machine;
  return S_OK;
}
