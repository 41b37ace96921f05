/*
 * Typed reading and writing of single MAPI properties, plus named-property lookup and editing of
 * multi-valued texts. The public setters pack their value into a PV and pass it to SetTyped, while
 * most getters clear their outputs and pass GetTyped a small function that copies the value out.
 * Both check that the tag's type fits the function before the store is called. Values read live in
 * MAPI buffers or temporary arrays that end with the call, so results are copied for the caller;
 * the entry id functions instead hand over the MAPI buffer itself. The library functions have to
 * be bound first.
 */
#include "mapi_utilities/property_helpers.h"

#include <new>
#include <string_view>

#include "mapi/objects/mapi_interfaces.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "mapi_utilities/mapi_logging.h"
#include "utilities/core/byte_buffer.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/stream_helpers.h"

namespace {

// HrGetOneProp of the tag into the holder; a value under another tag gives
// other_tag. 0x8007139F when nothing is bound.
HRESULT ReadValue(FunctionFrame* frame, IMAPIProp* prop, ULONG tag, MAPIBufferPtr* holder,
                  HRESULT other_tag = MAPI_E_CORRUPT_DATA) {
  if (Mapi().HrGetOneProp == nullptr) return HR_INVALID_STATE;
  const HRESULT hr = Mapi().HrGetOneProp(prop, tag, reinterpret_cast<LPSPropValue*>(holder->Receive()));
  // The object is passed along so that its extended error can be reported while it still describes
  // this failure.
  if (FAILED(hr)) return ReportExtendedError(frame, prop, hr);
  if (static_cast<const SPropValue*>(holder->get())->ulPropTag != tag) return other_tag;
  return S_OK;
}

// The success code goes through ReportExtendedError too, so its return value is the result for
// both outcomes.
HRESULT WriteValue(FunctionFrame* frame, IMAPIProp* prop, const SPropValue& value) {
  if (Mapi().HrSetOneProp == nullptr) return HR_INVALID_STATE;
  return ReportExtendedError(frame, prop, Mapi().HrSetOneProp(prop, &value));
}

// The whole property through a read-only stream (a value too large for one
// read); text gets a wide terminator after the bytes.
HRESULT ReadThroughStream(IMAPIProp* prop, ULONG tag, bool text, ScopedArray<BYTE>* bytes, uint32_t* size) {
  FRAME_BEGIN("ReadThroughStream", TRACE_CAT_GENERIC);
  void* raw = nullptr;
  FRAME_CHECK_HR(prop->OpenProperty(tag, &IID_IStream, 0, 0, &raw));
  RefPtr<MemoryStream> stream(static_cast<MemoryStream*>(raw));
  BYTE* read = nullptr;
  uint32_t length = 0;
  // For text the returned length includes the two terminator bytes: "ab" comes back as 6 bytes and
  // is reported as size 4. This is why the size is reduced by 2 below and why an odd length means
  // half a code unit.
  FRAME_CHECK_HR(GetBytesFromStream(stream.get(), 0, text, &read, &length, nullptr));
  bytes->Reset(read);
  // UTF-16 text comes in whole code units.
  if (text && length % 2 != 0) FRAME_FAIL(MAPI_E_CORRUPT_DATA);
  *size = text ? length - 2 : length;
  FRAME_RETURN();
}

// Describes one getter to GetTyped, so that the checks and the stream fallback exist once. The
// getters set at most one of the two stream flags; with neither set, a value too large for one
// read is returned as an error.
struct ReadRequest {
  const char* function;
  ULONG type;        // the type the tag must carry
  bool out_given;    // the value's out-parameter is not null
  bool* found;       // null for a required read
  bool optional;     // found must be given
  bool stream_text;  // MAPI_E_NOT_ENOUGH_MEMORY: read a text through a stream
  bool stream_bytes;  // the same for bytes
};

// The shared body of the getters: checks, the read, found, the copy through
// take (given the value read) and the trace line.
template <typename Take>
HRESULT GetTyped(const ReadRequest& request, IMAPIProp* prop, ULONG tag, Take take) {
  FRAME_BEGIN(request.function, TRACE_CAT_GENERIC);
  // All argument checks come before the read, so take is not run with a null out-parameter and can
  // write to it directly.
  FRAME_CHECK_ARG(prop != nullptr);
  FRAME_CHECK_ARG(PROP_TYPE(tag) == request.type);
  FRAME_CHECK_ARG(request.out_given && (!request.optional || request.found != nullptr));
  MAPIBufferPtr holder;
  HRESULT hr = ReadValue(&frame_, prop, tag, &holder);
  // found was already set to false by the getter, so a missing optional property is success with
  // found false and a cleared value.
  if (hr == MAPI_E_NOT_FOUND && request.optional) FRAME_RETURN();
  if (hr == MAPI_E_NOT_ENOUGH_MEMORY && (request.stream_text || request.stream_bytes)) {
    ScopedArray<BYTE> bytes;
    uint32_t size = 0;
    FRAME_CHECK_HR(ReadThroughStream(prop, tag, request.stream_text, &bytes, &size));
    // The streamed bytes are dressed up as an ordinary property value, so take and the logging
    // need no second form. The value only borrows the bytes, which are freed at the end of this
    // block; take therefore has to copy.
    SPropValue value{};
    value.ulPropTag = tag;
    if (request.stream_text) {
      value.Value.lpszW = reinterpret_cast<char16_t*>(bytes.get());
    } else {
      // Only bytes need the size. Text relies on the terminator that ReadThroughStream asked for.
      value.Value.bin.cb = size;
      value.Value.bin.lpb = bytes.get();
    }
    FRAME_CHECK_HR(take(value));
    LogPropValue(&value);
    // Set only after the copy has succeeded, so found is never true together with a missing value.
    if (request.found != nullptr) *request.found = true;
    FRAME_RETURN();
  }
  // A missing required property is an ordinary answer for many objects, so it is returned by the
  // no-assert route, apart from the real failures below.
  if (hr == MAPI_E_NOT_FOUND) FRAME_FAIL_NO_ASSERT(hr);
  FRAME_CHECK_HR(hr);
  const auto* value = static_cast<const SPropValue*>(holder.get());
  FRAME_CHECK_HR(take(*value));
  LogPropValue(value);
  if (request.found != nullptr) *request.found = true;
  FRAME_RETURN();
}

// value_given exists because the setters build the PV before any check, and a PV cannot itself
// show whether the caller's pointer was null. The property borrows whatever pointers the PV holds,
// so they must stay valid until the write returns.
HRESULT SetTyped(const char* function, IMAPIProp* prop, ULONG tag, ULONG type, bool value_given, const PV& value) {
  FRAME_BEGIN(function, TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(prop != nullptr);
  FRAME_CHECK_ARG(PROP_TYPE(tag) == type);
  FRAME_CHECK_ARG(value_given);
  SPropValue property{};
  property.ulPropTag = tag;
  property.Value = value;
  FRAME_CHECK_HR(WriteValue(&frame_, prop, property));
  FRAME_RETURN();
}

// Getters call this before validation, so a caller that ignores an error still finds a defined
// value. A null pointer is passed over here and rejected later by the argument check.
template <typename T>
void Clear(T* out, T empty = T{}) {
  if (out != nullptr) *out = empty;
}

// out is changed only once the copy exists. Its old contents are overwritten, not freed, so the
// caller must have called Free before. The array form of new matches the delete[] there.
HRESULT CopyBinary(const SBinary& bytes, SBinaryPtr* out) {
  ScopedArray<BYTE> copy;
  const HRESULT hr = CopyToNewArray(bytes.lpb, bytes.cb, &copy);
  if (FAILED(hr)) return hr;
  out->lpb = copy.Detach();
  out->cb = bytes.cb;
  return S_OK;
}

// The named-property tag for one name, resolved with MAPI_CREATE.
HRESULT ResolveName(MAPINAMEID* name, ULONG type, IMAPIProp* prop, ULONG* tag) {
  FRAME_BEGIN("GetNamedPropertyTag", TRACE_CAT_GENERIC);
  LPMAPINAMEID names[1] = {name};
  MAPIBufferPtr tags;
  const HRESULT hr =
      prop->GetIDsFromNames(1, names, MAPI_CREATE, reinterpret_cast<LPSPropTagArray*>(tags.Receive()));
  FRAME_CHECK_HR(ReportExtendedError(&frame_, prop, hr));
  const auto* array = static_cast<const SPropTagArray*>(tags.get());
  if (array == nullptr || array->cValues != 1) FRAME_FAIL(MAPI_E_CALL_FAILED);
  // Only the id half of the returned tag is used; the type comes from the caller. Id 0x8005 with
  // PT_UNICODE (0x001F) gives the tag 0x8005001F.
  const ULONG returned = array->aulPropTag[0];
  // A warning with an error tag: the name could not be mapped (or created).
  // A tag built from it would address property 0, so nothing is handed out.
  if (PROP_TYPE(returned) == PT_ERROR || PROP_ID(returned) == 0) FRAME_FAIL(MAPI_E_NOT_FOUND);
  *tag = PROP_TAG(type, PROP_ID(returned));
  FRAME_SUCCEEDED(hr);
  FRAME_RETURN();
}

// A missing entry id depends on found: with a pointer it is success and found false, without one
// it is MAPI_E_NOT_FOUND. On success the caller receives the MAPI buffer and must release it with
// MAPIFreeBuffer.
HRESULT EntryIdValue(IMAPIProp* prop, bool* found, SPropValue** value) {
  Clear(found, false);
  Clear(value);
  if (prop == nullptr || value == nullptr) return E_INVALIDARG;
  if (Mapi().HrGetOneProp == nullptr) return HR_INVALID_STATE;
  LPSPropValue read = nullptr;
  const HRESULT hr = Mapi().HrGetOneProp(prop, PR_ENTRYID, &read);
  if (hr == MAPI_E_NOT_FOUND && found != nullptr) return S_OK;
  if (FAILED(hr)) return hr;
  if (read->ulPropTag != PR_ENTRYID) {
    // The caller gets no pointer on this path, so the buffer has to be released here or it would
    // leak.
    Mapi().MAPIFreeBuffer(read);
    return MAPI_E_CORRUPT_DATA;
  }
  *value = read;
  if (found != nullptr) *found = true;
  return S_OK;
}

}  // namespace

// Leaves the holder empty, so calling it again is harmless. The bytes must come from array new, as
// CopyBinary provides them.
void SBinaryPtr::Free() {
  delete[] lpb;
  lpb = nullptr;
  cb = 0;
}

// A null text is refused by SetTyped. The cast only satisfies the union's non-const member.
HRESULT SetPropertyString(IMAPIProp* prop, ULONG tag, const char16_t* value) {
  PV v{};
  v.lpszW = const_cast<char16_t*>(value);
  return SetTyped("SetPropertyString", prop, tag, PT_UNICODE, value != nullptr, v);
}

// Differs from SetPropertyString in one case: a null text is written as an empty one, so the
// property exists afterwards.
HRESULT SetPropertyStringEmpty(IMAPIProp* prop, ULONG tag, const char16_t* value) {
  PV v{};
  v.lpszW = const_cast<char16_t*>(value != nullptr ? value : u"");
  return SetTyped("SetPropertyStringEmpty", prop, tag, PT_UNICODE, true, v);
}

HRESULT SetPropertyStringA(IMAPIProp* prop, ULONG tag, const char* value) {
  PV v{};
  v.lpszA = const_cast<char*>(value);
  return SetTyped("SetPropertyStringA", prop, tag, PT_STRING8, value != nullptr, v);
}

HRESULT SetPropertyTime(IMAPIProp* prop, ULONG tag, const FILETIME* value) {
  PV v{};
  // The value is copied here, before SetTyped checks anything, so null has to be kept out of the
  // dereference; SetTyped then rejects the call.
  if (value != nullptr) v.ft = *value;
  return SetTyped("SetPropertyTime", prop, tag, PT_SYSTIME, value != nullptr, v);
}

HRESULT SetPropertyBool(IMAPIProp* prop, ULONG tag, bool value) {
  PV v{};
  // The union's boolean is a 16-bit number, so the value is normalised to 1 or 0.
  v.b = value ? 1 : 0;
  return SetTyped("SetPropertyBool", prop, tag, PT_BOOLEAN, true, v);
}

HRESULT SetPropertyLong(IMAPIProp* prop, ULONG tag, LONG value) {
  PV v{};
  v.l = value;
  return SetTyped("SetPropertyLong", prop, tag, PT_LONG, true, v);
}

HRESULT SetPropertyBinary(IMAPIProp* prop, ULONG tag, const SBinary* value) {
  PV v{};
  // Copies only the count and the pointer. The caller's bytes themselves are used during the
  // write.
  if (value != nullptr) v.bin = *value;
  return SetTyped("SetPropertyBinary", prop, tag, PT_BINARY, value != nullptr, v);
}

HRESULT SetPropertyGuid(IMAPIProp* prop, ULONG tag, const GUID* value) {
  PV v{};
  v.lpguid = const_cast<GUID*>(value);
  return SetTyped("SetPropertyGuid", prop, tag, PT_CLSID, value != nullptr, v);
}

// The required form: a missing property gives MAPI_E_NOT_FOUND. A text too large for one read is
// fetched through a stream, and the caller receives its own task-memory copy.
HRESULT GetPropertyString(IMAPIProp* prop, ULONG tag, char16_t** value) {
  Clear(value);
  return GetTyped({"GetPropertyString", PT_UNICODE, value != nullptr, nullptr, false, true, false}, prop, tag,
                  [value](const SPropValue& v) { return CoTaskMemStrDup(v.Value.lpszW, value); });
}

// The optional form: a missing property gives S_OK, found false and a null text, so callers must
// look at found and not only at the result.
HRESULT GetPropertyString(IMAPIProp* prop, ULONG tag, bool* found, char16_t** value) {
  Clear(found, false);
  Clear(value);
  return GetTyped({"GetPropertyString", PT_UNICODE, value != nullptr, found, true, true, false}, prop, tag,
                  [value](const SPropValue& v) { return CoTaskMemStrDup(v.Value.lpszW, value); });
}

// Unlike the wide form it has no stream fallback, so a text too large for one read fails with
// MAPI_E_NOT_ENOUGH_MEMORY.
HRESULT GetPropertyStringA(IMAPIProp* prop, ULONG tag, char** value) {
  Clear(value);
  return GetTyped({"GetPropertyStringA", PT_STRING8, value != nullptr, nullptr, false, false, false}, prop, tag,
                  [value](const SPropValue& v) { return CoTaskMemStrDupA(v.Value.lpszA, value); });
}

HRESULT GetPropertyTime(IMAPIProp* prop, ULONG tag, FILETIME* value) {
  Clear(value);
  return GetTyped({"GetPropertyTime", PT_SYSTIME, value != nullptr, nullptr, false, false, false}, prop, tag,
                  [value](const SPropValue& v) { *value = v.Value.ft;
                    return S_OK;
                  });
}

HRESULT GetPropertyTime(IMAPIProp* prop, ULONG tag, bool* found, FILETIME* value) {
  Clear(found, false);
  Clear(value);
  return GetTyped({"GetPropertyTime", PT_SYSTIME, value != nullptr, found, true, false, false}, prop, tag,
                  [value](const SPropValue& v) { *value = v.Value.ft;
                    return S_OK;
                  });
}

// A stored value other than 0 counts as true, not just 1.
HRESULT GetPropertyBool(IMAPIProp* prop, ULONG tag, bool* found, bool* value) {
  Clear(found, false);
  Clear(value, false);
  return GetTyped({"GetPropertyBool", PT_BOOLEAN, value != nullptr, found, true, false, false}, prop, tag,
                  [value](const SPropValue& v) { *value = v.Value.b != 0;
                    return S_OK;
                  });
}

HRESULT GetPropertyLong(IMAPIProp* prop, ULONG tag, LONG* value) {
  Clear(value);
  return GetTyped({"GetPropertyLong", PT_LONG, value != nullptr, nullptr, false, false, false}, prop, tag,
                  [value](const SPropValue& v) { *value = v.Value.l;
                    return S_OK;
                  });
}

HRESULT GetPropertyLong(IMAPIProp* prop, ULONG tag, bool* found, LONG* value) {
  Clear(found, false);
  Clear(value);
  return GetTyped({"GetPropertyLong", PT_LONG, value != nullptr, found, true, false, false}, prop, tag,
                  [value](const SPropValue& v) { *value = v.Value.l;
                    return S_OK;
                  });
}

HRESULT GetPropertyShort(IMAPIProp* prop, ULONG tag, bool* found, short* value) {
  Clear(found, false);
  Clear(value);
  return GetTyped({"GetPropertyShort", PT_I2, value != nullptr, found, true, false, false}, prop, tag,
                  [value](const SPropValue& v) { *value = v.Value.i;
                    return S_OK;
                  });
}

HRESULT GetPropertyBinary(IMAPIProp* prop, ULONG tag, bool* found, SBinaryPtr* value) {
  Clear(found, false);
  // Old bytes are released up front, so a holder can be reused in a loop, and a failed or missing
  // read leaves it empty instead of holding the previous value.
  if (value != nullptr) value->Free();
  return GetTyped({"GetPropertyBinary", PT_BINARY, value != nullptr, found, true, false, true}, prop, tag,
                  [value](const SPropValue& v) { return CopyBinary(v.Value.bin, value); });
}

// Built on the optional form above, which already checks the arguments and clears the value; only
// "not found" has to be turned back into an error.
HRESULT GetPropertyBinary(IMAPIProp* prop, ULONG tag, SBinaryPtr* value) {
  FRAME_BEGIN("GetPropertyBinary", TRACE_CAT_GENERIC);
  bool found = false;
  FRAME_CHECK_HR(GetPropertyBinary(prop, tag, &found, value));
  if (!found) FRAME_FAIL_NO_ASSERT(MAPI_E_NOT_FOUND);
  FRAME_RETURN();
}

HRESULT GetPropertyGuid(IMAPIProp* prop, ULONG tag, bool* found, GUID* value) {
  Clear(found, false);
  Clear(value);
  return GetTyped({"GetPropertyGuid", PT_CLSID, value != nullptr, found, true, false, false}, prop, tag,
                  [value](const SPropValue& v) {
                    // The union holds a pointer for this type, so a matching tag alone does not
                    // prove that there is a GUID to copy.
                    if (v.Value.lpguid == nullptr) return MAPI_E_CORRUPT_DATA;
                    *value = *v.Value.lpguid;
                    return S_OK;
                  });
}

// id_and_type packs both parts the way a property tag does: 0x8233000B asks for the numeric name
// 0x8233 with type 0x000B. The tag returned keeps that type but carries the id this object
// assigned, so it must not be reused for another store.
HRESULT GetNamedPropertyTag(IMAPIProp* prop, const GUID* property_set, ULONG id_and_type, ULONG* tag) {
  FRAME_BEGIN("GetNamedPropertyTag", TRACE_CAT_GENERIC);
  Clear(tag);
  FRAME_CHECK_ARG(prop != nullptr);
  FRAME_CHECK_ARG(property_set != nullptr);
  FRAME_CHECK_ARG(tag != nullptr);
  MAPINAMEID name{};
  name.lpguid = const_cast<GUID*>(property_set);
  name.ulKind = MNID_ID;
  name.Kind.lID = static_cast<LONG>(PROP_ID(id_and_type));
  FRAME_CHECK_HR(ResolveName(&name, PROP_TYPE(id_and_type), prop, tag));
  FRAME_RETURN();
}

// Same as the numeric form, but the name is a text and the type comes separately. Both resolve
// with MAPI_CREATE, so asking for an unknown name may add a mapping to the store.
HRESULT GetNamedPropertyTag(IMAPIProp* prop, const GUID* property_set, const char16_t* name_text, ULONG type,
                            ULONG* tag) {
  FRAME_BEGIN("GetNamedPropertyTag", TRACE_CAT_GENERIC);
  Clear(tag);
  FRAME_CHECK_ARG(prop != nullptr);
  FRAME_CHECK_ARG(property_set != nullptr);
  FRAME_CHECK_ARG(name_text != nullptr);
  FRAME_CHECK_ARG(tag != nullptr);
  MAPINAMEID name{};
  name.lpguid = const_cast<GUID*>(property_set);
  name.ulKind = MNID_STRING;
  name.Kind.lpwstrName = const_cast<char16_t*>(name_text);
  FRAME_CHECK_HR(ResolveName(&name, type, prop, tag));
  FRAME_RETURN();
}

HRESULT GetEntryIdProperty(IMAPIProp* prop, SPropValue** value) { return EntryIdValue(prop, nullptr, value); }

HRESULT TryGetEntryIdProperty(IMAPIProp* prop, bool* found, SPropValue** value) {
  // A null found would make EntryIdValue report a missing id as an error, which is the other
  // function's behaviour, so it is refused here.
  if (found == nullptr) {
    Clear(value);
    return E_INVALIDARG;
  }
  return EntryIdValue(prop, found, value);
}

// Passing null as the second argument means that problems with the individual tag are not asked
// for; only the call's overall result is seen.
HRESULT DeleteOneProperty(IMAPIProp* prop, ULONG tag) {
  FRAME_BEGIN("DeleteOneProperty", TRACE_CAT_SYNC);
  FRAME_CHECK_ARG(prop != nullptr);
  SPropTagArray tags{1, {tag}};
  FRAME_CHECK_HR(ReportExtendedError(&frame_, prop, prop->DeleteProps(&tags, nullptr)));
  FRAME_RETURN();
}

// Reads the whole list, adds the text at the end and writes the list back. Duplicates are kept:
// "a", "b" plus "a" gives "a", "b", "a". Another writer's change between the read and the write is
// lost.
HRESULT AddToMultiValuePropertyString(IMAPIProp* prop, ULONG tag, const char16_t* text) {
  FRAME_BEGIN("AddToMultiValuePropertyString", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(prop != nullptr);
  FRAME_CHECK_ARG(PROP_TYPE(tag) == PT_MV_UNICODE);
  FRAME_CHECK_ARG(text != nullptr);
  MAPIBufferPtr holder;
  const HRESULT hr = ReadValue(&frame_, prop, tag, &holder, E_FAIL);
  // A missing property is the normal start of a list and goes on with zero existing values; other
  // failures stop here, before the old list could be overwritten.
  if (hr != MAPI_E_NOT_FOUND) FRAME_CHECK_HR(hr);
  const SWStringArray existing =
      hr == MAPI_E_NOT_FOUND ? SWStringArray{0, nullptr} : static_cast<const SPropValue*>(holder.get())->Value.MVszW;
  ScopedArray<char16_t*> texts(new (std::nothrow) char16_t*[existing.cValues + 1]);
  if (!texts) FRAME_FAIL(E_OUTOFMEMORY);
  // Only pointers are copied. The texts still belong to holder and to the caller, so holder must
  // live until WriteValue has returned.
  for (ULONG i = 0; i < existing.cValues; ++i) texts[i] = existing.lppszW[i];
  texts[existing.cValues] = const_cast<char16_t*>(text);
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.MVszW = SWStringArray{existing.cValues + 1, texts.get()};
  FRAME_CHECK_HR(WriteValue(&frame_, prop, value));
  FRAME_RETURN();
}

// Removes every value that equals the text or, with prefix, begins with it: "ab" with prefix drops
// "ab" and "abc" but keeps "xab". Case matters in both modes. A missing property is success, as
// there is nothing to remove.
HRESULT RemoveFromMultiValuePropertyString(IMAPIProp* prop, ULONG tag, const char16_t* text, bool prefix) {
  FRAME_BEGIN("RemoveFromMultiValuePropertyString", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(prop != nullptr);
  FRAME_CHECK_ARG(PROP_TYPE(tag) == PT_MV_UNICODE);
  FRAME_CHECK_ARG(text != nullptr);
  MAPIBufferPtr holder;
  const HRESULT hr = ReadValue(&frame_, prop, tag, &holder, E_FAIL);
  if (hr == MAPI_E_NOT_FOUND) FRAME_RETURN();
  FRAME_CHECK_HR(hr);
  const SWStringArray existing = static_cast<const SPropValue*>(holder.get())->Value.MVszW;
  // At least one slot is requested, so an empty list does not ask for an array of length zero.
  ScopedArray<char16_t*> kept(new (std::nothrow) char16_t*[existing.cValues == 0 ? 1 : existing.cValues]);
  if (!kept) FRAME_FAIL(E_OUTOFMEMORY);
  const std::u16string_view wanted(text);
  ULONG count = 0;
  for (ULONG i = 0; i < existing.cValues; ++i) {
    char16_t* candidate = existing.lppszW[i];
    // Null entries are dropped whatever the text is, since a string_view cannot be built from
    // them. The remaining values keep their order.
    if (candidate == nullptr) continue;
    const std::u16string_view value(candidate);
    if (prefix ? value.starts_with(wanted) : value == wanted) continue;
    kept[count++] = candidate;
  }
  // When no value is left the property is deleted, not written with a count of zero, so later
  // reads see it as missing.
  if (count == 0) {
    SPropTagArray tags{1, {tag}};
    FRAME_CHECK_HR(ReportExtendedError(&frame_, prop, prop->DeleteProps(&tags, nullptr)));
    FRAME_RETURN();
  }
  // The write also happens when nothing matched; the list is then stored again with the same
  // texts, less any null entries.
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.MVszW = SWStringArray{count, kept.get()};
  FRAME_CHECK_HR(WriteValue(&frame_, prop, value));
  FRAME_RETURN();
}
