/*
 * Joins an article's path to the help site's base address; a failed base lookup leaves the output
 * empty.
 */
#include "mivex_ui/wizard_help.h"

#include "vorlix/transport/service_url.h"

HRESULT GetHelpArticleUrl(const char16_t* path, std::u16string* url) {
  if (path == nullptr || url == nullptr) return E_INVALIDARG;
  url->clear();
  std::u16string base;
  const HRESULT hr = ServiceUrl::GetHelpBaseUrl(&base);
  if (FAILED(hr)) return hr;
  *url = base + path;
  return S_OK;
}
