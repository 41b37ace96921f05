// The PST provider module (libvxmapi_pst.so, beside libvxmapi.so): its two
// entry points, looked up by name, and the provider object that opens a PST
// file as a message store. A service's settings are a property array (its
// profile section): the path and, for a protected file, the password.
#pragma once

#include "mapi/objects/mapi_interfaces.h"

constexpr ULONG PR_PST_PATH_W = PROP_TAG(PT_UNICODE, 0x6700);
constexpr ULONG PR_PST_PATH_A = PROP_TAG(PT_STRING8, 0x6700);
constexpr ULONG PR_PST_PW_SZ_OLD_W = PROP_TAG(PT_UNICODE, 0x6758);
constexpr ULONG PR_PST_PW_SZ_OLD_A = PROP_TAG(PT_STRING8, 0x6758);
// The CRC of a protected file's password, kept in its message store.
constexpr ULONG PR_PST_PASSWORD = PROP_TAG(PT_LONG, 0x67FF);

constexpr const char* kPstProviderModule = "libvxmapi_pst.so";
constexpr const char* kPstOverlaySuffix = ".vxoverlay";

class IMSProvider : public IUnknown {
 public:
  // Opens the service's PST as a store whose changes go to the overlay file
  // "<path>.vxoverlay". MAPI_E_NOT_FOUND for a missing file,
  // MAPI_E_CORRUPT_DATA for one that is not a sound PST, E_ACCESSDENIED for
  // a file or folder that cannot be written, MAPI_E_LOGON_FAILED for a
  // protected file without its password.
  virtual HRESULT Logon(ULONG count, const SPropValue* section, ULONG flags, IMsgStore** store) = 0;
  virtual HRESULT Shutdown(ULONG* flags) = 0;
};

extern "C" {
using MSProviderInitFn = HRESULT (*)(ULONG version, IMSProvider** provider);
using PSTServiceEntryFn = HRESULT (*)(ULONG count, const SPropValue* section, ULONG flags);
// The layer's version a provider is made for.
constexpr ULONG kPstProviderVersion = 1;
// In the provider module.
HRESULT MSProviderInit(ULONG version, IMSProvider** provider);
// Checks a service's settings (the same checks as Logon, nothing opened).
HRESULT PSTServiceEntry(ULONG count, const SPropValue* section, ULONG flags);
// Points the module's own trace sink at the host's (its lines, the parts of
// a damaged file it leaves out among them, reach the host's trace). The
// module's copy of MAPISetTraceSink is not exported: the library it comes
// from is linked in whole, its symbols kept to the module.
using PSTSetTraceSinkFn = void (*)(void (*sink)(const char* line));
void PSTSetTraceSink(void (*sink)(const char* line));
// In libvxmapi.so: loads the provider module from the library's own folder
// and logs on to the service's PST.
HRESULT OpenPstMsgStore(ULONG count, const SPropValue* section, ULONG flags, IMsgStore** store);
}
