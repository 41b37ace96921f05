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

inline constexpr char16_t kLetroImapHostValueName[] = u"LetroImapHost";
inline constexpr char16_t kLetroImapAdminScopeValueName[] = u"LetroImapAdminScope";
inline constexpr char16_t kLetroImapMailScopeValueName[] = u"LetroImapMailScope";
inline constexpr char16_t kLetroConsumerDomainsValueName[] = u"LetroConsumerDomains";

inline constexpr char16_t kDefaultLetroImapHost[] = u"imap.letro.vorlix.example";
inline constexpr char16_t kDefaultLetroImapAdminScope[] = u"https://mail.letro.vorlix.example/auth/imap.admin";
inline constexpr char16_t kDefaultLetroImapMailScope[] = u"https://mail.letro.vorlix.example/auth/mail";
inline constexpr char16_t kDefaultLetroConsumerDomains[] = u"letro.vorlix.example,letromail.vorlix.example";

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
