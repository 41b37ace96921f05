// In-process class creation: CoCreateInstance finds a class in one of the
// libraries registered with it. A library offers its classes through the
// exported function DllGetClassObject (CLSID, IID_IClassFactory) that hands
// out a class factory; whoever loads such a library registers its handle.
#pragma once

#include <cstdint>

#include "platform/guid.h"
#include "platform/hresult.h"
#include "platform/ref_counted.h"

using REFCLSID = const CLSID&;

constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHresult(0x80040154);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHresult(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHresult(0x80040111);

constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;

extern const IID IID_IClassFactory;

// The class factory a library's DllGetClassObject hands out (with a
// reference the caller releases).
class IClassFactory : public RefCounted {
 public:
  // A new object carrying iid; aggregation (a non-null outer) is refused.
  virtual HRESULT CreateInstance(void* outer, REFIID iid, void** out) = 0;
  virtual HRESULT LockServer(bool lock) = 0;
};

using DllGetClassObjectFunction = HRESULT (*)(const CLSID* clsid, const IID* iid, void** out);

// Registers a library loaded with dlopen (its DllGetClassObject is looked up
// by name; E_INVALIDARG when it has none). Registering the same handle again
// does nothing. The handle must stay loaded until it is revoked.
HRESULT CoRegisterClassLibrary(void* library);
// Forgets a registered library; S_FALSE when it was not registered.
HRESULT CoRevokeClassLibrary(void* library);

// Creates the class in the first registered library that knows it:
// REGDB_E_CLASSNOTREG when none does, E_INVALIDARG without CLSCTX_INPROC_SERVER
// (only in-process classes exist), CLASS_E_NOAGGREGATION for an outer object.
HRESULT CoCreateInstance(REFCLSID clsid, void* outer, uint32_t context, REFIID iid, void** out);
