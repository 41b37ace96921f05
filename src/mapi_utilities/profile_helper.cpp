/*
 * Deletes and lists mail profiles and reads the server version stored in one. Each operation opens
 * a fresh profile administration object through OpenProfileAdmin, which needs the MAPI subsystem
 * to be bound first, and works down from there to a table or a profile section. Interfaces, rows
 * and converted names sit in local holders, so an early return releases them. The version text is
 * built on top of the version read and turns its failure into a readable word.
 */
#include "mapi_utilities/profile_helper.h"

#include <cstring>
#include <new>

#include "mapi/profile/profile_interfaces.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/code_page.h"
#include "platform/task_memory.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/task_mem_text.h"

namespace {

constexpr ULONG PR_DISPLAY_NAME_A = PROP_TAG(PT_STRING8, 0x3001);
// {C8B0DB13-05AA-1A10-9BB0-00AA002FC45A}: the profile's global section.
constexpr GUID kGlobalSection = {0xC8B0DB13, 0x05AA, 0x1A10, {0x9B, 0xB0, 0x00, 0xAA, 0x00, 0x2F, 0xC4, 0x5A}};

using AdminProfilesFn = HRESULT (*)(ULONG, void**);

// The bound function is stored under another pointer type and is cast back to its real signature
// before the call. admin is filled only on success.
HRESULT OpenProfileAdmin(RefPtr<IProfAdmin>* admin) {
  if (!MAPISubsystem::IsBound() || MAPISubsystem::Functions().MAPIAdminProfiles == nullptr) return HR_INVALID_STATE;
  const auto admin_profiles = reinterpret_cast<AdminProfilesFn>(MAPISubsystem::Functions().MAPIAdminProfiles);
  void* raw = nullptr;
  const HRESULT hr = admin_profiles(0, &raw);
  if (SUCCEEDED(hr)) admin->Attach(static_cast<IProfAdmin*>(raw));
  return hr;
}

// Frees the converted profile name on every way out of a function. It must not be copied, as two
// holders would then free the same pointer.
struct TaskMemText {
  char* text = nullptr;
  ~TaskMemText() { CoTaskMemFree(text); }
};

}  // namespace

HRESULT ProfileHelper::DeleteProfile(const char16_t* profile_name) {
  FRAME_BEGIN("ProfileHelper::DeleteProfile", TRACE_CAT_INSTALL);
  FRAME_CHECK_ARG(profile_name != nullptr && profile_name[0] != 0);
  RefPtr<IProfAdmin> admin;
  FRAME_CHECK_HR(OpenProfileAdmin(&admin));
  TaskMemText narrow;
  FRAME_CHECK_HR(WideToMultiByte(CP_ACP, profile_name, &narrow.text));
  const HRESULT hr = admin->DeleteProfile(narrow.text, 0);
  // A profile that is already gone is the state the caller asked for, so deleting twice succeeds.
  if (hr == MAPI_E_NOT_FOUND) FRAME_RETURN();
  FRAME_CHECK_HR(hr);
  FRAME_RETURN();
}

// Names are appended one by one, so after a failure the list keeps those already added, and
// earlier contents of the list are left alone.
HRESULT ProfileHelper::GetProfileNames(DynamicArray<char*>* names) {
  FRAME_BEGIN("ProfileHelper::GetProfileNames", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(names != nullptr);
  RefPtr<IProfAdmin> admin;
  FRAME_CHECK_HR(OpenProfileAdmin(&admin));
  RefPtr<IMAPITable> table;
  FRAME_CHECK_HR(admin->GetProfileTable(0, table.Receive()));
  SPropTagArray columns{1, {PR_DISPLAY_NAME_A}};
  SRowSetPtr rows;
  FRAME_CHECK_HR(MAPISubsystem::Functions().HrQueryAllRows(table.get(), &columns, nullptr, nullptr, 0, rows.Receive()));
  // A missing row set counts as an empty table, which gives success with no names.
  const ULONG count = rows.get() != nullptr ? rows.get()->cRows : 0;
  for (ULONG i = 0; i < count; ++i) {
    const SRow& row = rows.get()->aRow[i];
    // A row whose name could not be read carries another tag, such as one of type PT_ERROR, in
    // that column. It is skipped, since its union holds no text pointer.
    if (row.cValues != 1 || row.lpProps[0].ulPropTag != PR_DISPLAY_NAME_A) continue;
    const char* name = row.lpProps[0].Value.lpszA;
    if (name == nullptr) FRAME_FAIL(E_FAIL);
    const size_t length = std::strlen(name);
    ScopedArray<char> copy(new (std::nothrow) char[length + 1]);
    if (!copy) FRAME_FAIL(E_OUTOFMEMORY);
    std::memcpy(copy.get(), name, length + 1);
    // The copy is released to the list only after Append has succeeded. Detaching earlier would
    // leak it when Append fails, and not detaching at all would free a name the list still holds.
    FRAME_CHECK_HR(names->Append(copy.get()));
    copy.Detach();
  }
  FRAME_RETURN();
}

// Only one of the two outputs is filled: the legacy number is read when the full version is
// missing or is not exactly 8 bytes long. Both are zeroed first, so zero means "not recorded".
HRESULT ProfileHelper::GetExchangeServerVersion(const char16_t* profile_name, BYTE full_version[8],
                                                ULONG* legacy_version) {
  FRAME_BEGIN("ProfileHelper::GetExchangeServerVersion", TRACE_CAT_INSTALL);
  if (full_version != nullptr) std::memset(full_version, 0, 8);
  if (legacy_version != nullptr) *legacy_version = 0;
  FRAME_CHECK_ARG(profile_name != nullptr && profile_name[0] != 0);
  FRAME_CHECK_ARG(full_version != nullptr && legacy_version != nullptr);
  RefPtr<IProfAdmin> admin;
  FRAME_CHECK_HR(OpenProfileAdmin(&admin));
  TaskMemText narrow;
  FRAME_CHECK_HR(WideToMultiByte(CP_ACP, profile_name, &narrow.text));
  RefPtr<IMsgServiceAdmin> services;
  FRAME_CHECK_HR(admin->AdminServices(narrow.text, nullptr, 0, 0, services.Receive()));
  RefPtr<IProfSect> section;
  FRAME_CHECK_HR(services->OpenProfileSection(&kGlobalSection, nullptr, 0, section.Receive()));
  bool found = false;
  SBinaryPtr full;
  FRAME_CHECK_HR(GetPropertyBinary(section.get(), PR_PROFILE_SERVER_FULL_VERSION, &found, &full));
  if (found && full.cb == 8) {
    std::memcpy(full_version, full.lpb, 8);
    FRAME_RETURN();
  }
  LONG legacy = 0;
  // This is the optional read: a missing property succeeds and leaves legacy at 0, so a profile
  // that never recorded a version is not an error.
  FRAME_CHECK_HR(GetPropertyLong(section.get(), PR_PROFILE_SERVER_VERSION, &found, &legacy));
  *legacy_version = static_cast<ULONG>(legacy);
  FRAME_RETURN();
}

HRESULT ProfileHelper::GetExchangeServerVersionString(const char16_t* profile_name, CoTaskMemStringW* text) {
  FRAME_BEGIN("ProfileHelper::GetExchangeServerVersionString", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(text != nullptr);
  BYTE full[8] = {};
  ULONG legacy = 0;
  // A failed read still gives a text: whatever was read, else "Unknown".
  (void)GetExchangeServerVersion(profile_name, full, &legacy);
  // Joins two bytes, low byte first: CB 09 gives 0x09CB, which is 2507.
  const auto part = [&full](int i) { return static_cast<unsigned>(full[2 * i] | (full[2 * i + 1] << 8)); };
  // The first part decides which form is used. A full version whose major is 0 is treated as not
  // recorded.
  if (part(0) != 0) {
    (void)text->Format(u"Full = %u.%u.%u.%u", part(0), part(1), part(2), part(3));
  } else if (legacy != 0) {
    (void)text->Format(u"Legacy = %0x", static_cast<unsigned>(legacy));
  } else {
    (void)text->Format(u"Unknown");
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}
