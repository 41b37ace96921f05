// The provider module's entry points.
#include "mapi/pst/pst_provider.h"

#include "mapi/local_store/local_objects.h"
#include "mapi/exports/mapi_export.h"
#include "mapi/exports/mapi_trace.h"
#include "mapi/pst/pst_file_checks.h"
#include "mapi/pst/pst_store_base.h"
#include "platform/code_page.h"

namespace {

// A string of the section, as UTF-8 (wide form) or ANSI bytes (8-bit form).
bool SectionText(ULONG count, const SPropValue* section, ULONG wide_tag, ULONG ansi_tag, std::string* utf8,
                 std::string* ansi) {
  // The first entry that has either tag and a non-null pointer decides, so the order of the
  // section matters when both forms are present. A null section counts as one without the string.
  for (ULONG i = 0; section != nullptr && i < count; ++i) {
    if (section[i].ulPropTag == wide_tag && section[i].Value.lpszW != nullptr) {
      const std::u16string text(section[i].Value.lpszW);
      *utf8 = Utf16ToUtf8(text);
      // A failed conversion still counts as found: the UTF-8 text stands and only the 8-bit form
      // is left empty.
      if (FAILED(Utf16ToCodePage(1252, text, ansi))) ansi->clear();
      return true;
    }
    if (section[i].ulPropTag == ansi_tag && section[i].Value.lpszA != nullptr) {
      *ansi = section[i].Value.lpszA;
      std::u16string text;
      // An 8-bit value that cannot be converted ends the search, even if a wide form follows it.
      if (FAILED(CodePageToUtf16(1252, *ansi, &text))) return false;
      *utf8 = Utf16ToUtf8(text);
      return true;
    }
  }
  return false;
}

// Every check of a service's settings; the opened file on success.
HRESULT CheckService(ULONG count, const SPropValue* section, std::string* path, std::unique_ptr<PstStoreBase>* base) {
  std::string ansi;
  if (!SectionText(count, section, PR_PST_PATH_W, PR_PST_PATH_A, path, &ansi) || path->empty()) {
    return MAPI_E_INVALID_PARAMETER;
  }
  HRESULT hr = CheckPstHeader(*path);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = CheckPstWritable(*path))) {
    MapiTrace("The PST %s or its folder is not writable", path->c_str());
    return hr;
  }
  if (FAILED(hr = PstStoreBase::Open(*path, base))) return hr;
  // libpff reads a protected file without the password; the provider does
  // not.
  const uint32_t stored = (*base)->PasswordCrc();
  // PasswordCrc gives 0 when the store has no such property, so 0 means there is no password to
  // ask for.
  if (stored != 0) {
    std::string given, given_ansi;
    // The CRC is taken over the code page 1252 bytes, so a password given in wide form is compared
    // through its converted copy, not its UTF-8 text.
    if (!SectionText(count, section, PR_PST_PW_SZ_OLD_W, PR_PST_PW_SZ_OLD_A, &given, &given_ansi) ||
        PstPasswordCrc(given_ansi) != stored) {
      MapiTrace("The PST %s is protected by a password that was not given", path->c_str());
      // Open has already filled base; the reset closes the file, so a refused logon leaves the
      // caller no store.
      base->reset();
      return MAPI_E_LOGON_FAILED;
    }
  }
  return S_OK;
}

class PstProvider : public IMSProvider {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    if (iid != IID_IUnknown) return MAPI_E_INTERFACE_NOT_SUPPORTED;
    AddRef();
    *out = static_cast<IUnknown*>(this);
    return S_OK;
  }

  HRESULT Logon(ULONG count, const SPropValue* section, ULONG, IMsgStore** store) override {
    if (store == nullptr) return MAPI_E_INVALID_PARAMETER;
    *store = nullptr;
    std::string path;
    std::unique_ptr<PstStoreBase> base;
    HRESULT hr = CheckService(count, section, &path, &base);
    if (FAILED(hr)) return hr;
    LocalStore* opened = nullptr;
    // The overlay store takes over base. For "a.pst" the changes go to "a.pst.vxoverlay", beside
    // the PST.
    if (FAILED(hr = LocalStore::OpenOverlay(path + kPstOverlaySuffix, std::move(base), &opened))) return hr;
    *store = opened;
    return S_OK;
  }

  // The provider keeps no record of the stores it opened, so there is nothing to close here.
  HRESULT Shutdown(ULONG* flags) override {
    if (flags != nullptr) *flags = 0;
    return S_OK;
  }
};

}  // namespace

extern "C" {

VX_EXPORT HRESULT MSProviderInit(ULONG version, IMSProvider** provider) {
  if (provider == nullptr) return MAPI_E_INVALID_PARAMETER;
  *provider = nullptr;
  if (version != kPstProviderVersion) return MAPI_E_NO_SUPPORT;
  *provider = new PstProvider();
  return S_OK;
}

// Runs the full check, which opens the PST for a moment; base closes it on return, and no overlay
// store is opened.
VX_EXPORT HRESULT PSTServiceEntry(ULONG count, const SPropValue* section, ULONG) {
  std::string path;
  std::unique_ptr<PstStoreBase> base;
  return CheckService(count, section, &path, &base);
}

VX_EXPORT void PSTSetTraceSink(MapiTraceSink sink) { MAPISetTraceSink(sink); }

}  // extern "C"
