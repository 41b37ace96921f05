// How a source user logs on to the IMAP server, and the connection itself:
// the login mode (an administrator, a service-account access token on the
// mail service's own server, or the user's password), the login name and
// secret, the access token, the report of a connect result, and the
// connect that leaves a checked, logged-in session with INBOX selected as
// the storage's session. libetpan never receives a copy of the secret: the
// storage is set up without login or password, and every copy of the
// secret here is wiped over its whole buffer before it is freed.
#pragma once

#include <cstdint>

#include "platform/hresult.h"

struct mailstorage;
class IMAPMigrationConfig;

enum ImapLoginMode : int32_t {
  kImapLoginUnknown = 0,
  kImapLoginAdministrator = 1,  // SASL PLAIN: the administrator acting as the user
  kImapLoginOAuth = 2,        // SASL "xoauth2" with an access token
  kImapLoginUserPassword = 3,
};

// The mode for the user: E_INVALIDARG for a user without password on
// another server than the mail service's, unless the administrator logs in
// for the users (administrator login on a Cyrus server); E_FAIL ("Unknown
// login mode.") when none fits.
HRESULT GetImapLoginMode(const char16_t* user, IMAPMigrationConfig* config, int32_t* mode);
// The login name and secret (UTF-8 task memory) of the mode. OAuth: a
// token the service account's login could not get is 0x80042082 when the
// token service did not authorise the client, else 0x80042083.
HRESULT GetImapLoginUserAndPassword(const char16_t* user, IMAPMigrationConfig* config, int32_t mode, char** login,
                                    char** secret);
// An access token for the user from the service account (the JSON key
// when its path is set, else the e-mail and PKCS#12 key): first for the
// IMAP administration scope, then, when that gives none, for full mail
// access. A new login object, and a new token request, every time.
HRESULT GetIMAPOAuthToken(const char16_t* user, const char16_t* service_account_email, const char16_t* key_path,
                          const char16_t* key_password, const char16_t* json_key_path, char** token);
// Traces a connect result and, with report, shows output message 10 (no
// connection, or a server certificate refused), 45 (login refused) or 48
// (anything else). S_OK; 0x8007139F without a global output writer.
HRESULT LogConnectionReturnValue(const char16_t* user, const char* host, bool report, int code);
// Connects and logs the user on, with the storage's session replaced by the
// new one. A refused connection or login is reported (messages 10 or 45
// when report is set, then message 48) and returned as the libetpan code's
// HRESULT.
HRESULT ConnectToSourceImapServer(const char16_t* user, IMAPMigrationConfig* config, mailstorage* storage,
                                  bool report);
// Whether the host is the mail service's IMAP host, without regard to case.
bool IsLetroImapHostName(const char* host);
