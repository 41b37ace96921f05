// The installed client environment the binding works in. On this system the
// message-store layer is the install: the machine settings' "App Paths" entry
// for OUTLOOK.EXE and the mail client's "DLLPathEx" name its library, and
// without them libvxmapi.so in the program's folder stands for both. The
// version kind comes from the library's version note.
#pragma once

#include <string>

#include "mapi/objects/mapi_types.h"

enum OutlookVersionKind {
  OUTLOOK_VER_UNKNOWN = 0,
  OUTLOOK_VER_2003 = 1,
  OUTLOOK_VER_2003_UPDATED = 2,
  OUTLOOK_VER_2007 = 3,
  OUTLOOK_VER_2007_UPDATED = 4,
  OUTLOOK_VER_2010 = 5,
  OUTLOOK_VER_2013 = 6,
  OUTLOOK_VER_2016_STORE = 7,
  OUTLOOK_VER_2016 = 8,
};

enum OutlookArchitecture { OUTLOOK_ARCH_UNKNOWN = 0, OUTLOOK_ARCH_X86 = 1, OUTLOOK_ARCH_X64 = 2 };

constexpr HRESULT MAPI_E_VERSION = MakeHresult(0x80040110);
constexpr const char* kMapiLibraryName = "libvxmapi.so";
constexpr const char* kPstLibraryName = "libvxmapi_pst.so";

HRESULT GetOutlookExePath(char16_t path[260]);
HRESULT GetOutlookVersion(int* kind, ULONG* major);
// The kind a file version maps to (the path tells a store-packaged install).
int OutlookKindFromVersion(const char16_t* path, ULONG major, ULONG minor, ULONG build);
HRESULT GetOutlookMAPIDllPath(int kind, char16_t path[260]);
HRESULT LoadMspst32Dll(int kind, ULONG major, void** module);
// Appends ":" and the folder to PATH; an unset or empty PATH becomes the
// folder alone (an empty element would put the current folder on PATH).
HRESULT AddDirToPath(const char16_t* directory);
HRESULT GetOfficeRegistryBase(char16_t** base);
HRESULT GetOutlookRegistryBase(char16_t** base);
HRESULT GetOutlookArchitecture(int* architecture);
HRESULT DetectOutlookArchitecture(int* architecture);
HRESULT GetJitvDllPath(char16_t** path);
HRESULT GetAppVLPExePath(char16_t** path);
// Forgets the cached version kind and bitness (a test that swaps installs).
void ResetOutlookCachesForTesting();
