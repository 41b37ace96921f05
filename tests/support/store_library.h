// Points the system at a message-store library the way an installed mail
// client does: the library's path is the default value of the client's App
// Paths key. In tests the machine settings share the user root's file, so
// the value is written through the user root.
#pragma once

#include <string>

#include "platform/code_page.h"
#include "platform/registry.h"

constexpr char16_t kStoreLibraryAppPathsKey[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\OUTLOOK.EXE";

// ERROR_SUCCESS, or the error of the step that failed.
inline DWORD InstallStoreLibrary(const std::string& library) {
  RegistryKey key;
  const DWORD created = RegistryKey::Create(RegistryRoot::kCurrentUser, kStoreLibraryAppPathsKey, &key);
  if (created != ERROR_SUCCESS) return created;
  return key.SetString(u"", Utf8ToUtf16(library));
}
