// The destination's account checks for the destination users: each user's
// account exists (a resource calendar: the administrator can reach it). The
// first 10 users are checked, or all of them with error logging. Each
// failing user adds "<address>  <message>" to the outcome text; when every
// checked user failed with one code, the outcome text is one text for all.
#pragma once

#include <cstddef>

#include "migration/diagnostics/vcalvane_destination_validator.h"
#include "migration/engine/user_validation_tally.h"

class VCalvaneUserConfigurationValidator : public VCalvaneDestinationValidator {
 public:
  // E_INVALIDARG for a null out; E_OUTOFMEMORY when the copy fails. The
  // domain completes each user that is not an e-mail address.
  static HRESULT CreateInstance(const char16_t* administrator, const char16_t* domain,
                                VCalvaneUserConfigurationValidator** out);

  const char16_t* GetTitle() override { return u"Validating Vorlix Tessaly user configuration information"; }
  // Each run starts with an empty outcome text. The code of the last
  // failing user, or S_OK with the outcome "Success".
  HRESULT Validate(bool error_logging) override;

 private:
  VCalvaneUserConfigurationValidator() = default;
};
