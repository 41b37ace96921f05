/*
 * Starts and stops MAPI in recorded steps, frees MAPI memory, copies entry ids and reports
 * extended errors. The MAPI calls go through the function table of MAPISubsystem, which MapiInit
 * loads and MapiCleanup unloads. The holders' Free methods use that table too, so they have to be
 * emptied before the cleanup. MapiInit and MapiCleanup share a flags word that says which steps
 * are still to be undone.
 */
#include "mapi_utilities/mapi_helpers.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "mapi/objects/mapi_interfaces.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "platform/class_objects.h"
#include "platform/code_page.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

constexpr ULONG MAPI_MULTITHREAD_NOTIFICATIONS = 0x1;
constexpr ULONG MAPI_NO_COINIT = 0x8;
constexpr HRESULT MAPI_E_EXTENDED_ERROR = MakeHresult(0x80040119);

// Handed to MAPIInitialize by address, so the order and size of the fields must match the
// structure MAPI expects.
struct MapiInitParameters {
  ULONG version;
  ULONG flags;
};

std::atomic<int> g_com_count{0};

// The converter's class and interface (the library registers its classes).
constexpr CLSID kConverterClass = {0x4E3A7680, 0xB77A, 0x11D0, {0x9D, 0xA5, 0x00, 0xC0, 0x4F, 0xD6, 0x56, 0x85}};
constexpr IID kConverterInterface = {0x4B401570, 0xB77B, 0x11D0, {0x9D, 0xA5, 0x00, 0xC0, 0x4F, 0xD6, 0x56, 0x85}};

// Null becomes an empty string, since the text fields of a MAPIERROR may be null.
std::string Narrow(const char16_t* text) { return text != nullptr ? Utf16ToUtf8(text) : std::string(); }

}  // namespace

int ComInitializeCount() { return g_com_count.load(); }

// Sets each flag only once its step has succeeded, so after a failure the flags show what to undo.
// If loading the functions fails, only MAPI_INIT_COM is set, and MapiCleanup with the same flags
// just lowers the count.
HRESULT MapiInit(ULONG* flags) {
  FRAME_BEGIN("MapiInit", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(flags != nullptr);
  *flags = 0;
  // COM has no counterpart here beyond the count the pair keeps balanced.
  ++g_com_count;
  *flags |= MAPI_INIT_COM;
  FRAME_CHECK_HR(MAPISubsystem::LoadMAPIFunctions());
  *flags |= MAPI_INIT_BOUND;
  MapiInitParameters parameters{0, MAPI_MULTITHREAD_NOTIFICATIONS | MAPI_NO_COINIT};
  FRAME_CHECK_HR(MAPISubsystem::Functions().MAPIInitialize(&parameters));
  *flags |= MAPI_INIT_INITIALIZED;
  // This step has no flag of its own: when it fails, all three flags are already set.
  FRAME_CHECK_HR(MAPISubsystem::LoadMSPSTFunctions());
  FRAME_RETURN();
}

// Undoes the steps in reverse order, as MAPIUninitialize must be called while its function is
// still loaded. Each bit is cleared once handled, so a second call with the same flags does
// nothing.
HRESULT MapiCleanup(ULONG* flags) {
  FRAME_BEGIN("MapiCleanup", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(flags != nullptr);
  if ((*flags & MAPI_INIT_INITIALIZED) != 0) {
    if (MAPISubsystem::Functions().MAPIUninitialize != nullptr) MAPISubsystem::Functions().MAPIUninitialize();
    *flags &= ~MAPI_INIT_INITIALIZED;
  }
  if ((*flags & MAPI_INIT_BOUND) != 0) {
    MAPISubsystem::UnloadFunctions();
    *flags &= ~MAPI_INIT_BOUND;
  }
  if ((*flags & MAPI_INIT_COM) != 0) {
    --g_com_count;
    *flags &= ~MAPI_INIT_COM;
  }
  FRAME_RETURN();
}

// Creates a converter session and releases it at once; the result tells whether one can be
// created.
HRESULT TryInitializeIConverterSession() {
  FRAME_BEGIN("TryInitializeIConverterSession", TRACE_CAT_MIGRATION);
  void* session = nullptr;
  FRAME_CHECK_HR(CoCreateInstance(kConverterClass, nullptr, CLSCTX_INPROC_SERVER, kConverterInterface,
                                  &session));
  static_cast<IUnknown*>(session)->Release();
  FRAME_RETURN();
}

// The member is cleared before the memory is freed, so a repeated Free does nothing.
void MAPIBufferPtr::Free() {
  void* p = p_;
  p_ = nullptr;
  if (p != nullptr) MAPISubsystem::Functions().MAPIFreeBuffer(p);
}

// A row set needs FreeProws because each row's properties are a separate allocation, which
// MAPIFreeBuffer on the set would leave behind.
void SRowSetPtr::Free() {
  LPSRowSet p = p_;
  p_ = nullptr;
  if (p != nullptr) MAPISubsystem::Functions().FreeProws(p);
}

void ADRLISTPtr::Free() {
  LPADRLIST p = p_;
  p_ = nullptr;
  if (p != nullptr) MAPISubsystem::Functions().FreePadrlist(p);
}

// The property buffer is freed on return, which is fine because the entry id has been copied out
// of it by then.
HRESULT ENTRYIDPtr::InitFrom(IMAPIProp* prop) {
  FRAME_BEGIN("ENTRYIDPtr::InitFrom", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(prop != nullptr);
  MAPIBufferPtr value;
  FRAME_CHECK_HR(MAPISubsystem::Functions().HrGetOneProp(prop, PR_ENTRYID,
                                                         reinterpret_cast<LPSPropValue*>(value.Receive())));
  const auto* entry_id = static_cast<const SPropValue*>(value.get());
  if (entry_id->ulPropTag != PR_ENTRYID) FRAME_FAIL(E_FAIL);
  FRAME_CHECK_HR(InitFrom(&entry_id->Value.bin));
  FRAME_RETURN();
}

// Accepts any binary property, not only PR_ENTRYID.
HRESULT ENTRYIDPtr::InitFrom(const SPropValue* value) {
  FRAME_BEGIN("ENTRYIDPtr::InitFrom", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(value != nullptr && PROP_TYPE(value->ulPropTag) == PT_BINARY);
  FRAME_CHECK_HR(InitFrom(&value->Value.bin));
  FRAME_RETURN();
}

HRESULT ENTRYIDPtr::InitFrom(const SBinary* binary) {
  FRAME_BEGIN("ENTRYIDPtr::InitFrom", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(binary != nullptr);
  FRAME_CHECK_HR(InitFrom(binary->cb, reinterpret_cast<const ENTRYID*>(binary->lpb)));
  FRAME_RETURN();
}

HRESULT ENTRYIDPtr::InitFrom(ULONG cb, const ENTRYID* entry_id) {
  FRAME_BEGIN("ENTRYIDPtr::InitFrom", TRACE_CAT_GENERIC);
  // A length of zero succeeds and leaves the entry id already held unchanged.
  if (cb == 0) FRAME_RETURN();
  FRAME_CHECK_ARG(entry_id != nullptr);
  if (cb >= 0x7FFFFFFF) FRAME_FAIL(E_INVALIDARG);
  auto* copy = new (std::nothrow) BYTE[cb];
  if (copy == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
  std::memcpy(copy, entry_id, cb);
  // The old entry id is freed only after the copy is made, so a failed allocation keeps it, and
  // the source may even be the held entry id itself.
  Free();
  entry_id_ = reinterpret_cast<LPENTRYID>(copy);
  cb_ = cb;
  FRAME_RETURN();
}

void ENTRYIDPtr::Free() {
  delete[] reinterpret_cast<BYTE*>(entry_id_);
  entry_id_ = nullptr;
  cb_ = 0;
}

// Returns hr unchanged in every case, so it can be called on any failure; only
// MAPI_E_EXTENDED_ERROR is looked into.
HRESULT ReportExtendedError(FunctionFrame* frame, IMAPIProp* object, HRESULT hr) {
  if (hr != MAPI_E_EXTENDED_ERROR || frame == nullptr || object == nullptr) return hr;
  if (frame->category() == 0 || frame->category() == TRACE_CAT_NO_ASSERT) return hr;
  LPMAPIERROR error = nullptr;
  const HRESULT asked = object->GetLastError(hr, MAPI_UNICODE, &error);
  // Must come before the trace, which prints the result and line recorded in the frame.
  frame->SetFailed(hr, __LINE__);
  frame->DebugTraceExtendedError(SUCCEEDED(asked) ? error : nullptr);
  if (error != nullptr) MAPISubsystem::Functions().MAPIFreeBuffer(error);
  return hr;
}

void FunctionFrame::DebugTraceExtendedError(const MAPIERROR* error) {
  char text[512];
  if (error == nullptr) {
    std::snprintf(text, sizeof(text), "MAPI_E_EXTENDED_ERROR (0x%08x). No additional information available.",
                  static_cast<unsigned>(result_));
  } else {
    // Longer text is cut to fit the buffer. The strings made by Narrow live until the call ends,
    // so their c_str pointers stay valid for it.
    std::snprintf(text, sizeof(text),
                  "MAPI_E_EXTENDED_ERROR (0x%08x). version = %d, component = %s, error = 0x%08x, context = %d, "
                  "message = %s.",
                  static_cast<unsigned>(result_), static_cast<int>(error->ulVersion),
                  Narrow(error->lpszComponent).c_str(), static_cast<unsigned>(error->ulLowLevelError),
                  static_cast<int>(error->ulContext), Narrow(error->lpszError).c_str());
  }
  Tracer* tracer = GetGlobalTracer();
  // Only the trace depends on the level and category; the assertion report below is made either
  // way.
  if (Tracer::IsEnabled(tracer, TRACE_LEVEL_ERROR, category_)) {
    Tracer::Trace(tracer, "FunctionFrame::DebugTraceExtendedError", __LINE__, TRACE_LEVEL_ERROR, category_, true,
                  u"%S", text);
  }
  char line_text[32];
  std::snprintf(line_text, sizeof(line_text), "%d", static_cast<int>(failure_line_));
  ReportAssertionFailure(function_, source_path_, line_text, text);
}
