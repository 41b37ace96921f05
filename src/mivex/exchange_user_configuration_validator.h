// Proves that the listed users' mailboxes open: the first 10 users, or all
// of them with error logging. Each failing user is listed with the message
// of its code; when every user tried failed alike, one text names that
// error instead.
#pragma once

#include "mivex/exchange_validator_base.h"

class ExchangeUserConfigurationValidator : public ExchangeValidatorBase {
 public:
  static HRESULT CreateInstance(ExchangeUserConfigurationValidator** out);

  const char16_t* GetTitle() override { return u"Validating Exchange user configuration information"; }
  // "Success" and S_OK when every mailbox tried opened, else the lines of
  // the failing users and the last failure's code. E_ABORT when cancelled
  // between users; 0x8007139F without the connectors or the session.
  HRESULT Validate(bool error_logging) override;

 private:
  ExchangeUserConfigurationValidator() = default;
  ~ExchangeUserConfigurationValidator() override = default;
};
