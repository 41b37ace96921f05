/*
 * Reads the text settings of the Letro IMAP server and splits the one that holds a list of
 * domains. The plain getters return ReadTextSetting's text and result unchanged;
 * IsLetroConsumerDomain builds on GetLetroConsumerDomains, which reads and splits the setting anew
 * on each call.
 */
#include "imap_migration/imap_settings.h"

#include "platform/wide_text.h"
#include "utilities/core/string_utils.h"
#include "vorlix/transport/service_url.h"

HRESULT ImapSettings::GetLetroImapHost(std::u16string* host) {
  return ServiceUrl::ReadTextSetting(kLetroImapHostSetting, host);
}

HRESULT ImapSettings::GetLetroImapAdminScope(std::u16string* scope) {
  return ServiceUrl::ReadTextSetting(kLetroImapAdminScopeSetting, scope);
}

HRESULT ImapSettings::GetLetroImapMailScope(std::u16string* scope) {
  return ServiceUrl::ReadTextSetting(kLetroImapMailScopeSetting, scope);
}

HRESULT ImapSettings::GetLetroConsumerDomains(std::vector<std::u16string>* domains) {
  if (domains == nullptr) return E_INVALIDARG;
  domains->clear();
  std::u16string text;
  const HRESULT hr = ServiceUrl::ReadTextSetting(kLetroConsumerDomainsSetting, &text);
  if (FAILED(hr)) return hr;
  size_t start = 0;
  // For "a, ,b" start goes 0, 2, 4 and 6: the blank piece is dropped, and 6 exceeds the size 5,
  // which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find(u',', start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string_view piece = std::u16string_view(text).substr(start, end - start);
    while (!piece.empty() && IsUnicodeWhitespace(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && IsUnicodeWhitespace(piece.back())) piece.remove_suffix(1);
    if (!piece.empty()) domains->emplace_back(piece);
    start = end + 1;
  }
  return S_OK;
}

bool ImapSettings::IsLetroConsumerDomain(const std::u16string& domain) {
  std::vector<std::u16string> domains;
  // A setting that cannot be read makes no domain a consumer domain.
  if (FAILED(GetLetroConsumerDomains(&domains))) return false;
  for (const std::u16string& consumer : domains) {
    if (WideEqualNoCase(consumer, domain)) return true;
  }
  return false;
}
