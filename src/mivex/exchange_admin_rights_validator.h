// Proves that the administrator may open users' mailboxes, by opening the
// mailbox of the first user of the list.
#pragma once

#include "mivex/exchange_validator_base.h"

class ExchangeAdminRightsValidator : public ExchangeValidatorBase {
 public:
  static HRESULT CreateInstance(ExchangeAdminRightsValidator** out);

  const char16_t* GetTitle() override { return u"Validating Exchange admin credentials"; }
  // E_ABORT when cancelled; E_FAIL for an empty user list; else the result
  // of opening the first user's mailbox ("Success" or its message).
  HRESULT Validate(bool error_logging) override;

 private:
  ExchangeAdminRightsValidator() = default;
  ~ExchangeAdminRightsValidator() override = default;
};
