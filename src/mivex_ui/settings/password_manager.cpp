/*
 * Stores and fetches one administrator password through the secret helpers, both times under the
 * user's name and the same settings root.
 */
#include "mivex_ui/settings/password_manager.h"

#include "utilities/core/function_frame.h"
#include "utilities/core/trace_levels.h"
#include "vorlix/auth/encryption_utils.h"

HRESULT PasswordManager::SetAdminPassword(const char16_t* user, const char16_t* password) {
  FRAME_BEGIN("PasswordManager::SetAdminPassword", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(user != nullptr && user[0] != u'\0');
  FRAME_CHECK_ARG(password != nullptr && password[0] != u'\0');
  FRAME_CHECK_HR(EncryptAndSetSecret(user, password, root_));
  FRAME_RETURN();
}

HRESULT PasswordManager::GetAdminPassword(const char16_t* user, char16_t** password) {
  FRAME_BEGIN("PasswordManager::GetAdminPassword", TRACE_CAT_MIGRATION);
  // Cleared before the checks, so a caller that ignores a bad user name still finds null.
  if (password != nullptr) *password = nullptr;
  FRAME_CHECK_ARG(user != nullptr && user[0] != u'\0');
  FRAME_CHECK_ARG(password != nullptr);
  const HRESULT hr = TryDecryptAndGetSecret(user, root_, password);
  // S_FALSE counts as success, so it is turned into a failure here.
  if (hr == S_FALSE) FRAME_FAIL_NO_ASSERT(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  FRAME_CHECK_HR_NO_ASSERT(hr);
  FRAME_RETURN();
}
