/*
 * Adds each failing user to the caller's text as a line, then may swap those lines for one
 * summary. Finish reads the counters AddFailure keeps, so it comes after the last user.
 */
#include "migration/engine/user_validation_tally.h"

#include "migration_db/migration_diagnostics_messages.h"

HRESULT UserValidationTally::AddFailure(const char16_t* user, HRESULT code) {
  if (failures_ > 0 && code != result_) one_code_ = false;
  ++failures_;
  result_ = code;
  CoTaskMemStringW message(MigrationDiagnosticsMessages::GetErrorMessage(code));
  const char16_t* parts[] = {user != nullptr ? user : u"", u"  ", message.get(), u"\r\n"};
  return text_->Concat(true, 4, parts);
}

HRESULT UserValidationTally::Finish(size_t attempted) {
  // No failures among no users would pass the equality test, hence the separate zero check.
  if (failures_ == 0 || failures_ != attempted || !one_code_) return S_OK;
  CoTaskMemStringW message(MigrationDiagnosticsMessages::GetErrorMessage(result_));
  const char16_t* parts[] = {kAllUsersFailingText, u"\r\n", u"Error reported: ", message.get()};
  return text_->Concat(false, 4, parts);
}
