// The platform loader of the binding: dlopen with RTLD_NOW | RTLD_LOCAL and
// dlerror turned into the Windows errors the binding reports, a "DLL
// directory" tried before a bare name, and the look-up of loaded modules.
#pragma once

#include <string>

#include "platform/hresult.h"

constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;

// Loads a library by full path, or by bare name (then from the DLL
// directory first). 0x8007007E for a missing file, 0x800700C1 for a file of
// another ELF class or no ELF file at all; E_FAIL for other refusals.
HRESULT LoadModule(const std::string& path_or_name, void** module);
void FreeModule(void* module);
// 0x8007007F when the module lacks the export.
HRESULT GetModuleExport(void* module, const char* name, void** address);
// The full path of a loaded module whose file name is name; 0x8007007E when
// none is loaded.
HRESULT FindLoadedModule(const char* name, std::string* path);
// The folder bare names are tried in first (empty: none). Stays set.
void SetDllDirectory(const std::string& folder);
std::string GetDllDirectory();
