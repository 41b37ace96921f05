// Typed reading and writing of single properties. Every operation clears its
// out-parameters, refuses a null object, a tag of another type or a missing
// pointer with E_INVALIDARG, and passes failures of the store on unchanged.
// Required getters fail when the property is missing; optional getters answer
// found false and S_OK. Texts are task-memory strings the caller frees. Every
// value read is traced (mapi_logging.h).
#pragma once

#include "mapi/objects/mapi_types.h"

class IMAPIProp;

// A binary value read: its byte count and an array-new copy of its bytes.
struct SBinaryPtr {
  ULONG cb = 0;
  BYTE* lpb = nullptr;

  SBinaryPtr() = default;
  ~SBinaryPtr() { Free(); }
  SBinaryPtr(const SBinaryPtr&) = delete;
  SBinaryPtr& operator=(const SBinaryPtr&) = delete;
  void Free();
};

HRESULT SetPropertyString(IMAPIProp* prop, ULONG tag, const char16_t* value);
// A null value writes "".
HRESULT SetPropertyStringEmpty(IMAPIProp* prop, ULONG tag, const char16_t* value);
HRESULT SetPropertyStringA(IMAPIProp* prop, ULONG tag, const char* value);
HRESULT SetPropertyTime(IMAPIProp* prop, ULONG tag, const FILETIME* value);
HRESULT SetPropertyBool(IMAPIProp* prop, ULONG tag, bool value);
HRESULT SetPropertyLong(IMAPIProp* prop, ULONG tag, LONG value);
HRESULT SetPropertyBinary(IMAPIProp* prop, ULONG tag, const SBinary* value);
HRESULT SetPropertyGuid(IMAPIProp* prop, ULONG tag, const GUID* value);

// Texts and binaries too large for one read come through a property stream.
HRESULT GetPropertyString(IMAPIProp* prop, ULONG tag, char16_t** value);
HRESULT GetPropertyString(IMAPIProp* prop, ULONG tag, bool* found, char16_t** value);
HRESULT GetPropertyStringA(IMAPIProp* prop, ULONG tag, char** value);
HRESULT GetPropertyTime(IMAPIProp* prop, ULONG tag, FILETIME* value);
HRESULT GetPropertyTime(IMAPIProp* prop, ULONG tag, bool* found, FILETIME* value);
HRESULT GetPropertyBool(IMAPIProp* prop, ULONG tag, bool* found, bool* value);
HRESULT GetPropertyLong(IMAPIProp* prop, ULONG tag, LONG* value);
HRESULT GetPropertyLong(IMAPIProp* prop, ULONG tag, bool* found, LONG* value);
HRESULT GetPropertyShort(IMAPIProp* prop, ULONG tag, bool* found, short* value);
// A value of zero bytes cannot be handed out: E_INVALIDARG.
HRESULT GetPropertyBinary(IMAPIProp* prop, ULONG tag, SBinaryPtr* value);
HRESULT GetPropertyBinary(IMAPIProp* prop, ULONG tag, bool* found, SBinaryPtr* value);
HRESULT GetPropertyGuid(IMAPIProp* prop, ULONG tag, bool* found, GUID* value);

// The tag of a named property (created when missing): the numeric id in the
// upper 16 bits of id_and_type and the type in the lower, or a string name
// and a type. A name the store cannot map (for example a store at its
// named-property quota) gives MAPI_E_NOT_FOUND and no tag.
HRESULT GetNamedPropertyTag(IMAPIProp* prop, const GUID* property_set, ULONG id_and_type, ULONG* tag);
HRESULT GetNamedPropertyTag(IMAPIProp* prop, const GUID* property_set, const char16_t* name, ULONG type,
                            ULONG* tag);

// The object's PR_ENTRYID value, a MAPI buffer the caller frees.
HRESULT GetEntryIdProperty(IMAPIProp* prop, SPropValue** value);
HRESULT TryGetEntryIdProperty(IMAPIProp* prop, bool* found, SPropValue** value);

HRESULT DeleteOneProperty(IMAPIProp* prop, ULONG tag);
// Appends the text to a PT_MV_UNICODE property (also when already present).
HRESULT AddToMultiValuePropertyString(IMAPIProp* prop, ULONG tag, const char16_t* text);
// Removes every value equal to the text (or, with prefix, starting with it;
// case-sensitive); the property is deleted when no value is left.
HRESULT RemoveFromMultiValuePropertyString(IMAPIProp* prop, ULONG tag, const char16_t* text, bool prefix);
