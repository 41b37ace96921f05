// The company directory over LDAP: the SMTP address ("mail") of the entry
// whose legacyExchangeDN is an Exchange address. Settings live under the
// product key, sub-key "Directory": "Uri" (ldaps://, ldap:// upgraded with
// StartTLS, or ldapi://), "SaslMechanism" (GSSAPI unless set, or EXTERNAL)
// and "TimeoutSeconds" (30 unless set). Only SASL binds are made, never a
// simple bind, and nothing is bound on a connection that TLS or the local
// socket does not protect.
#pragma once

#include <string>

#include "platform/hresult.h"

inline constexpr char16_t kDirectorySettingsKey[] = u"Software\\Vorlix\\Vorlix Calvane Migration\\Directory";

// No "Uri" set: the directory step is not available.
constexpr HRESULT HR_DIRECTORY_NOT_CONFIGURED = HRESULT_FROM_WIN32(50);  // 0x80070032
// The directory could not be reached or refused the connection.
constexpr HRESULT HR_DIRECTORY_UNAVAILABLE = HRESULT_FROM_WIN32(8250);  // 0x8007203A
// The connection offers no protection (no TLS, no local socket): nothing is bound.
constexpr HRESULT HR_DIRECTORY_UNPROTECTED = HRESULT_FROM_WIN32(8232);  // 0x80072028

struct DirectorySettings {
  std::string uri;
  std::string sasl_mechanism = "GSSAPI";
  int timeout_seconds = 30;
};

// HR_DIRECTORY_NOT_CONFIGURED when "Uri" is missing or empty.
HRESULT ReadDirectorySettings(DirectorySettings* settings);

// The value as an RFC 4515 filter assertion value: "*", "(", ")", "\" and
// NUL written as "\2a", "\28", "\29", "\5c" and "\00".
std::string EscapeLdapFilterValue(const std::string& value);

// S_OK and the address; S_FALSE when no entry (or no "mail") is found;
// E_UNEXPECTED for a naming context or a mail value that is not UTF-8 text;
// the connection's failure otherwise. The out text is a task-memory string.
HRESULT FindMailInDirectory(const DirectorySettings& settings, const char16_t* exchange_address, char16_t** smtp);
