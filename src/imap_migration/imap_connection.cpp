/*
 * Turns a source user and the migration settings into a logged-in IMAP session.
 * ConnectToSourceImapServer picks the mode with GetImapLoginMode, gets login name and secret for
 * it from GetImapLoginUserAndPassword, sets up the storage, opens the session, logs in and selects
 * INBOX. The outcome goes through LogConnectionReturnValue before the session is handed to the
 * storage. Secrets travel as task memory that is wiped right after use, on the failure paths of
 * the login as well.
 */
#include "imap_migration/imap_connection.h"

#include <libetpan/libetpan.h>
#include <string.h>

#include <string>

#include "imap_migration/imap_failure_report.h"
#include "imap_migration/imap_migration_config.h"
#include "imap_migration/imap_session_open.h"
#include "imap_migration/imap_settings.h"
#include "imap_migration/imap_stream_guard.h"
#include "imap_migration/libetpan_logging.h"
#include "migration/engine/migration_output_writer.h"
#include "migration/engine/migration_params.h"
#include "platform/code_page.h"
#include "platform/wide_text.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"
#include "vorlix/auth/service_account_login.h"

namespace {

constexpr char kXoauth2[] = "xoauth2";
constexpr char kPlain[] = "PLAIN";

// Zeroes a narrow copy over its whole buffer.
void WipeText(std::string* text) {
  if (text->capacity() > 0) explicit_bzero(text->data(), text->capacity());
  text->clear();
}

// A UTF-8 task-memory copy of wide text; the intermediate copy is wiped.
HRESULT SecretToUtf8(const char16_t* text, char** out) {
  std::string narrow = Utf16ToUtf8(text);
  // The result is kept, not returned at once, so that the narrow copy is wiped whether or not the
  // duplication worked.
  const HRESULT hr = CoTaskMemStrDupA(narrow.c_str(), out);
  WipeText(&narrow);
  return hr;
}

std::string SourceHost(IMAPMigrationConfig* config) { return Utf16ToUtf8(config->params()->source_server); }

}  // namespace

// A null host or a host setting that cannot be read counts as no match. GetImapLoginMode then
// refuses a user without a password unless the administrator login is enabled.
bool IsLetroImapHostName(const char* host) {
  std::u16string letro_host;
  if (host == nullptr || FAILED(ImapSettings::GetLetroImapHost(&letro_host))) return false;
  return WideEqualNoCase(Utf8ToUtf16(host), letro_host);
}

// Chooses by precedence: an enabled administrator login wins even for a user who has a password, a
// password comes next, and OAuth is left for users without one on the mail service's host.
HRESULT GetImapLoginMode(const char16_t* user, IMAPMigrationConfig* config, int32_t* mode) {
  FRAME_BEGIN("GetImapLoginMode", TRACE_CAT_MIGRATION);
  if (mode != nullptr) *mode = kImapLoginUnknown;
  FRAME_CHECK_ARG(!IsEmpty(user) && config != nullptr && mode != nullptr);
  CoTaskMemStringW password;
  FRAME_CHECK_HR(config->GetPasswordForUser(user, password.Receive()));
  // Just the presence of a password matters here, so the text is wiped at once;
  // GetImapLoginUserAndPassword reads it again when the mode needs it.
  const bool has_password = !IsEmpty(password.get());
  password.Wipe();
  const bool letro = IsLetroImapHostName(SourceHost(config).c_str());
  // The administrator logs in for users listed without a password: that is
  // what the administrator login is for.
  const bool administrator = config->IsAdminLoginEnabled();
  // This check is what makes the choice below complete. Without a password and without the
  // administrator login, letro must be true, so the fallback to OAuth cannot be reached for
  // another server.
  FRAME_CHECK_ARG(has_password || letro || administrator);
  *mode = administrator ? kImapLoginAdministrator : !has_password ? kImapLoginOAuth : kImapLoginUserPassword;
  FRAME_RETURN();
}

// Makes up to two token requests on the same login object, changing just the scope between them.
// The token leaves as UTF-8 task memory, which the caller has to wipe and free.
HRESULT GetIMAPOAuthToken(const char16_t* user, const char16_t* service_account_email, const char16_t* key_path,
                          const char16_t* key_password, const char16_t* json_key_path, char** token) {
  FRAME_BEGIN("GetIMAPOAuthToken", TRACE_CAT_MIGRATION);
  if (token != nullptr) *token = nullptr;
  FRAME_CHECK_ARG(token != nullptr);
  RefPtr<ServiceAccountLogin> login;
  // The JSON key takes precedence: when its path is set, the e-mail, key path and key password are
  // not looked at.
  if (!IsEmpty(json_key_path)) {
    FRAME_CHECK_HR(ServiceAccountLogin::CreateInstance(json_key_path, login.Receive()));
  } else {
    FRAME_CHECK_HR(ServiceAccountLogin::CreateInstance(service_account_email, key_path, key_password, login.Receive()));
  }
  std::u16string admin_scope;
  std::u16string mail_scope;
  FRAME_CHECK_HR(ImapSettings::GetLetroImapAdminScope(&admin_scope));
  FRAME_CHECK_HR(ImapSettings::GetLetroImapMailScope(&mail_scope));
  FRAME_CHECK_HR(login->SetScope(admin_scope.c_str()));
  FRAME_CHECK_HR(login->SetUserEmail(user));
  CoTaskMemStringW access_token;
  HRESULT hr = login->GetAccessToken(access_token.Receive());
  // A successful call with an empty token is treated like a failure here, because the account may
  // be granted just the wider mail scope.
  if (FAILED(hr) || IsEmpty(access_token.get())) {
    TRACE_LINE("GetIMAPOAuthToken", TRACE_LEVEL_WARNING, TRACE_CAT_MIGRATION,
               u"Failed to get IMAP OAuth access token for scope %s (hr=0x%08x), trying again with scope %s",
               admin_scope.c_str(), static_cast<unsigned>(hr), mail_scope.c_str());
    // The holder is emptied before it receives the second token.
    access_token.Wipe();
    FRAME_CHECK_HR(login->SetScope(mail_scope.c_str()));
    hr = login->GetAccessToken(access_token.Receive());
    if (FAILED(hr)) {
      access_token.Wipe();
      FRAME_FAIL_NO_ASSERT(hr);
    }
  }
  // The wide token is wiped before the result is checked, so a failed conversion does not leave it
  // behind.
  hr = SecretToUtf8(access_token.get() != nullptr ? access_token.get() : u"", token);
  access_token.Wipe();
  FRAME_CHECK_HR(hr);
  FRAME_RETURN();
}

// Builds both texts in local holders and hands them over together at the end, so a failure in
// between leaves both outputs null.
HRESULT GetImapLoginUserAndPassword(const char16_t* user, IMAPMigrationConfig* config, int32_t mode, char** login,
                                    char** secret) {
  FRAME_BEGIN("GetImapLoginUserAndPassword", TRACE_CAT_MIGRATION);
  if (login != nullptr) *login = nullptr;
  if (secret != nullptr) *secret = nullptr;
  FRAME_CHECK_ARG(!IsEmpty(user) && config != nullptr && login != nullptr && secret != nullptr);
  const ServerMigrationParams* params = config->params();
  CoTaskMemStringA login_text;
  CoTaskMemStringA secret_text;
  HRESULT hr = S_OK;
  switch (mode) {
    case kImapLoginAdministrator:
      // The login name in this mode is the administrator's, not the user's.
      // ConnectToSourceImapServer adds the user later as the identity to act for.
      hr = SecretToUtf8(params->imap_admin_password.c_str(), secret_text.Receive());
      if (SUCCEEDED(hr)) hr = CoTaskMemStrDupA(Utf16ToUtf8(params->imap_admin_id).c_str(), login_text.Receive());
      break;
    case kImapLoginOAuth:
      hr = GetIMAPOAuthToken(user, params->service_account_email.c_str(), params->service_account_key_path.c_str(),
                             params->service_account_key_password.c_str(),
                             params->service_account_json_path.c_str(), secret_text.Receive());
      // The mapping covers the whole of GetIMAPOAuthToken, not just the token request: a login
      // object that cannot be created from its key also ends as one of these two codes.
      if (FAILED(hr)) hr = hr == HR_LOGIN_NOT_AUTHORIZED_FOR_DOMAIN ? kImapOAuthNotAuthorized : kImapOAuthFailed;
      if (SUCCEEDED(hr)) hr = CoTaskMemStrDupA(Utf16ToUtf8(user).c_str(), login_text.Receive());
      break;
    case kImapLoginUserPassword: {
      CoTaskMemStringW password;
      hr = config->GetPasswordForUser(user, password.Receive());
      // GetImapLoginMode saw a password, but this is a second read and the mode is the caller's
      // choice, so an empty one is rejected again.
      if (SUCCEEDED(hr)) hr = IsEmpty(password.get()) ? E_INVALIDARG : SecretToUtf8(password.get(), secret_text.Receive());
      password.Wipe();
      if (SUCCEEDED(hr)) hr = CoTaskMemStrDupA(Utf16ToUtf8(user).c_str(), login_text.Receive());
      break;
    }
    default:
      hr = E_FAIL;
      break;
  }
  // The secret is built before the login name. When copying the name fails, a finished secret is
  // already in the holder and has to be wiped.
  if (FAILED(hr)) {
    secret_text.Wipe();
    FRAME_FAIL_NO_ASSERT(hr);
  }
  *login = login_text.Detach();
  *secret = secret_text.Detach();
  FRAME_RETURN();
}

// Reports a libetpan result code without judging it: S_OK means that the result was logged, not
// that the connection worked. The caller still has to look at the code itself.
HRESULT LogConnectionReturnValue(const char16_t* user, const char* host, bool report, int code) {
  FRAME_BEGIN("LogConnectionReturnValue", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(!IsEmpty(user) && host != nullptr && host[0] != '\0');
  // Checked even when report is false and for a successful code, so a connect without a global
  // output writer fails.
  if (GetGlobalOutputWriter() == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  const std::u16string wide_host = Utf8ToUtf16(host);
  switch (code) {
    case MAIL_NO_ERROR:
      TRACE_LINE("LogConnectionReturnValue", TRACE_LEVEL_INFO, TRACE_CAT_MIGRATION,
                 u"Successfully connected to server '%s' with user '%s'.", wide_host.c_str(), user);
      break;
    case MAIL_ERROR_CONNECT:
    case MAIL_ERROR_SSL:
      // A server whose certificate is refused is not reached either.
      TRACE_LINE("LogConnectionReturnValue", TRACE_LEVEL_ERROR, TRACE_CAT_MIGRATION,
                 u"Error connecting to server '%s'. Error: %d", wide_host.c_str(), code);
      if (report) NotifyGlobalOutputWriter(10);
      break;
    case MAIL_ERROR_LOGIN:
      TRACE_LINE("LogConnectionReturnValue", TRACE_LEVEL_ERROR, TRACE_CAT_MIGRATION,
                 u"Error logging in with user id '%s'. Please check the user id and/or password is valid. Error: %d",
                 user, code);
      if (report) NotifyGlobalOutputWriter(45, user);
      break;
    default: {
      // Reached just for codes other than the connect, SSL and login errors above; a timeout that
      // surfaced as one of those keeps that case's message. The wait is rounded up to whole
      // seconds: 30500 ms gives (30500 + 999) / 1000 = 31, while 30000 ms stays 30.
      if (LastImapReadFailure() == ImapReadFailure::kTimedOut) {
        // Waited for once: the stream is given up, nothing waits again.
        const std::u16string text = u"The IMAP server '" + wide_host + u"' did not answer within " +
                                    Utf8ToUtf16(std::to_string((ImapAnswerWaitMilliseconds() + 999) / 1000)) +
                                    u" seconds while connecting/logging in as '" + user + u"'";
        TRACE_LINE("LogConnectionReturnValue", TRACE_LEVEL_ERROR, TRACE_CAT_MIGRATION, u"%s (Error code: %d).",
                   text.c_str(), code);
        if (report) NotifyGlobalOutputWriter(48, text.c_str(), code);
        break;
      }
      TRACE_LINE("LogConnectionReturnValue", TRACE_LEVEL_ERROR, TRACE_CAT_MIGRATION,
                 u"Unknown error while connecting/logging in as '%s' (Error code: %d).", user, code);
      const std::string digits = std::to_string(code);
      const std::u16string text = u"Unknown error while connecting/logging in. Error: " + Utf8ToUtf16(digits);
      if (report) NotifyGlobalOutputWriter(48, text.c_str(), code);
      break;
    }
  }
  FRAME_RETURN();
}

// The storage stays the caller's, also on failure. It receives a session just at the very end,
// after login, INBOX selection and logging have succeeded.
HRESULT ConnectToSourceImapServer(const char16_t* user, IMAPMigrationConfig* config, mailstorage* storage,
                                  bool report) {
  FRAME_BEGIN("ConnectToSourceImapServer", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(!IsEmpty(user) && storage != nullptr && config != nullptr);
  int32_t mode = kImapLoginUnknown;
  FRAME_CHECK_HR(GetImapLoginMode(user, config, &mode));
  const ServerMigrationParams* params = config->params();
  const std::string host = SourceHost(config);
  CoTaskMemStringA login;
  CoTaskMemStringA secret;
  // Mode and credentials are settled before the storage is touched, so a failure up to here leaves
  // an earlier connection in place.
  FRAME_CHECK_HR(GetImapLoginUserAndPassword(user, config, mode, login.Receive(), secret.Receive()));
  const uint16_t port = static_cast<uint16_t>(params->imap_port);
  const int security = params->imap_security;
  const int connection_type = security == kImapSecuritySsl        ? CONNECTION_TYPE_TLS
                              : security == kImapSecurityStartTls ? CONNECTION_TYPE_STARTTLS
                                                                  : CONNECTION_TYPE_PLAIN;
  // A storage connected before (a reconnect) is set up afresh.
  if (storage->sto_driver != nullptr && storage->sto_driver->sto_uninitialize != nullptr) {
    // The session has to go before the driver's data, since disconnecting still works through the
    // storage. From here on the old connection is lost, even if the new one fails.
    if (storage->sto_session != nullptr) mailstorage_disconnect(storage);
    storage->sto_driver->sto_uninitialize(storage);
    // Cleared so that a failed set-up below does not leave the storage pointing at data that was
    // just released.
    storage->sto_driver = nullptr;
    storage->sto_data = nullptr;
  }
  // The storage describes the server only; the session is opened and logged
  // on here, so libetpan holds no copy of the secret.
  int r = imap_mailstorage_init_sasl(storage, host.c_str(), DefaultImapPort(security, port), nullptr,
                                     connection_type, mode == kImapLoginOAuth ? kXoauth2 : nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
  if (r != MAIL_NO_ERROR) {
    secret.Wipe();
    FRAME_FAIL_NO_ASSERT(ReportLibetpanFailure(r, nullptr));
  }
  // Stays null until OpenImapSession provides a session; the clean-up below relies on that to tell
  // whether there is something to free.
  mailsession* session = nullptr;
  {
    // Server answers only: the client's side of a login carries the secret.
    EnableLibetpanLogging capture(LIBETPAN_CAPTURE_RESPONSES);
    r = OpenImapSession(host.c_str(), port, security, &session);
    if (r == MAIL_NO_ERROR) {
      if (mode == kImapLoginOAuth) {
        // libetpan takes the login and the authentication name separately. With an access token
        // both are the user; in the administrator's case below they differ.
        r = mailsession_login_sasl(session, kXoauth2, nullptr, nullptr, nullptr, login.get(), login.get(),
                                   secret.get(), nullptr);
      } else if (mode == kImapLoginAdministrator) {
        // The administrator authenticates and acts as the user: SASL PLAIN
        // with the user as the authorisation identity (how Cyrus
        // administrators and Dovecot master users open a user's mailbox).
        const std::string acting_for = Utf16ToUtf8(user);
        r = mailsession_login_sasl(session, kPlain, nullptr, nullptr, nullptr, acting_for.c_str(), login.get(),
                                   secret.get(), nullptr);
      } else {
        r = mailsession_login(session, login.get(), secret.get());
      }
    }
    // A login whose INBOX cannot be selected counts as a failed connection, because users of the
    // storage's session find INBOX selected.
    if (r == MAIL_NO_ERROR) r = mailsession_select_folder(session, "INBOX");
    // Must run inside the block, while the capture still exists. The answers are traced for
    // success and failure alike.
    capture.Trace(TRACE_LEVEL_ALWAYS);
  }
  // The secret is not needed after the login, so it is wiped here, ahead of the branches that can
  // return.
  secret.Wipe();
  // The session can exist although r is an error, for example after a refused login. It is freed
  // and set to null, so the next clean-up does not free it twice.
  if (r != MAIL_NO_ERROR && session != nullptr) {
    mailsession_free(session);
    session = nullptr;
  }
  const HRESULT logged = LogConnectionReturnValue(user, host.c_str(), report, r);
  // A session that is still there at this point is a working one. It is given up, as the storage
  // does not own it yet.
  if (FAILED(logged)) {
    if (session != nullptr) mailsession_free(session);
    FRAME_FAIL(logged);
  }
  if (r != MAIL_NO_ERROR) {
    // A server that did not answer is told above, in words of its own.
    if (LastImapReadFailure() == ImapReadFailure::kTimedOut) FRAME_FAIL_NO_ASSERT(LibetpanHresult(r));
    FRAME_FAIL_NO_ASSERT(ReportLibetpanFailure(r, nullptr));
  }
  // Ownership passes to the storage here; a later reconnect releases the session through
  // mailstorage_disconnect.
  storage->sto_session = session;
  FRAME_RETURN();
}
