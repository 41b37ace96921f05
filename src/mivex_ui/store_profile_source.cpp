/*
 * Adapts the static profile lookups to the wizard's ProfileSource port, turning their raw strings
 * into standard ones.
 */
#include <cstring>

#include "mapi_utilities/profile_helper.h"
#include "mivex/mivex.h"
#include "mivex_ui/wizard_ports.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/dynamic_array.h"

namespace {

class StoreProfileSource final : public ProfileSource {
 public:
  HRESULT GetAllProfiles(std::vector<std::string>* names) override {
    if (names == nullptr) return E_INVALIDARG;
    names->clear();
    DynamicArray<char*> listed;
    const HRESULT hr = Mivex::GetAllProfiles(&listed);
    // Runs after a failure too: the listed names belong to this method, so each is freed even when
    // none is handed on.
    for (char* name : listed) {
      if (SUCCEEDED(hr)) names->emplace_back(name);
      delete[] name;
    }
    return hr;
  }
  HRESULT GetServerVersionText(const char16_t* profile, std::u16string* text) override {
    if (text == nullptr) return E_INVALIDARG;
    CoTaskMemStringW version;
    // A null version becomes an empty text, and the result still tells the failure.
    const HRESULT hr = ProfileHelper::GetExchangeServerVersionString(profile, &version);
    *text = version.get() != nullptr ? version.get() : u"";
    return hr;
  }
};

}  // namespace

ProfileSource* GetStoreProfileSource() {
  // One shared instance with static lifetime; callers must not delete it.
  static StoreProfileSource source;
  return &source;
}
