// The destination's access checks for the first destination user: the
// account exists, and the user's calendar, contacts and mailbox can be
// written through the services the migration uses (only the selected data
// types). A resource calendar is checked through the destination
// administrator. The outcome text is "Success" or one line per check that
// ran ("Calendar migration:", "Contacts migration:", "Email migration:", or
// the user's address for the account lookup).
#pragma once

#include "migration/diagnostics/vcalvane_destination_validator.h"

class VorlixLogin;

// The text the e-mail check uploads, 58 bytes with its terminator: no
// message, so the service refuses it and nothing lands in the mailbox.
inline constexpr char kValidationMessageText[] = "This is a test message for validation - expected to fail.";

class VCalvaneOAuthValidator : public VCalvaneDestinationValidator {
 public:
  // E_INVALIDARG for a null out; E_OUTOFMEMORY when the copies fail. The
  // domain completes a first user that is not an e-mail address.
  static HRESULT CreateInstance(bool email, bool calendar, bool contacts, const char16_t* administrator,
                                const char16_t* domain, bool archive, VCalvaneOAuthValidator** out);

  const char16_t* GetTitle() override { return u"Validating OAuth credentials"; }
  // Each run starts with an empty outcome text; the error-logging flag is
  // not used.
  HRESULT Validate(bool error_logging) override;

 private:
  VCalvaneOAuthValidator() = default;

  HRESULT ValidateUser(const Destination& destination);
  HRESULT ValidateResource(const Destination& destination);
  HRESULT ValidateContactsMigration(VorlixLogin* login, const char16_t* user);
  HRESULT ValidateLegacyContactConnection(VorlixLogin* login, const char16_t* user);
  HRESULT ValidatePeopleContactsConnection(VorlixLogin* login);
  HRESULT ValidateEmailMigration(VorlixLogin* login, const char16_t* user);

  bool email_ = false;
  bool calendar_ = false;
  bool contacts_ = false;
  // The run migrates into the archive product; the e-mail check still
  // writes to the mailbox (archive mode off).
  bool archive_ = false;
};
