// The settings of the mail service's own IMAP server, REG_SZ values beside
// the service hosts (service_url.h): its host name (also what the wizard
// writes as the server of a Letro source), its OAuth scopes for IMAP
// administration and for full mail access, and its two consumer domains
// (comma-separated). The defaults are names under the reserved ".example"
// domain; an administrator sets the real ones.
#pragma once

#include <string>
#include <vector>

#include "platform/hresult.h"
#include "utilities/core/known_settings.h"

// The names and defaults, from their entries in the table of known settings.
inline constexpr const char16_t* kLetroImapHostValueName = kLetroImapHostSetting.value_name;
inline constexpr const char16_t* kLetroImapAdminScopeValueName = kLetroImapAdminScopeSetting.value_name;
inline constexpr const char16_t* kLetroImapMailScopeValueName = kLetroImapMailScopeSetting.value_name;
inline constexpr const char16_t* kLetroConsumerDomainsValueName = kLetroConsumerDomainsSetting.value_name;

inline constexpr const char16_t* kDefaultLetroImapHost = kLetroImapHostSetting.default_text;
inline constexpr const char16_t* kDefaultLetroImapAdminScope = kLetroImapAdminScopeSetting.default_text;
inline constexpr const char16_t* kDefaultLetroImapMailScope = kLetroImapMailScopeSetting.default_text;
inline constexpr const char16_t* kDefaultLetroConsumerDomains = kLetroConsumerDomainsSetting.default_text;

class ImapSettings {
 public:
  static HRESULT GetLetroImapHost(std::u16string* host);
  static HRESULT GetLetroImapAdminScope(std::u16string* scope);
  static HRESULT GetLetroImapMailScope(std::u16string* scope);
  // The consumer domains, each trimmed of blanks; empty pieces are dropped.
  static HRESULT GetLetroConsumerDomains(std::vector<std::u16string>* domains);
  // Whether the domain is one of the consumer domains, without case.
  static bool IsLetroConsumerDomain(const std::u16string& domain);
};
