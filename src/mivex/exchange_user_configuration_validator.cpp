/*
 * Tries to open the mailbox of each chosen source user and holds each one only for its own pass of
 * the loop. StartRun lends the session, store and user list, OpenMailbox makes the attempt, and a
 * tally that writes into the validator's outcome text collects the failures, so one bad mailbox
 * does not stop the rest.
 */
#include "mivex/exchange_user_configuration_validator.h"

#include <algorithm>
#include <new>

#include "mapi/objects/mapi_interfaces.h"
#include "migration/engine/user_validation_tally.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

HRESULT ExchangeUserConfigurationValidator::CreateInstance(ExchangeUserConfigurationValidator** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = new (std::nothrow) ExchangeUserConfigurationValidator();
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT ExchangeUserConfigurationValidator::Validate(bool error_logging) {
  FRAME_BEGIN("ExchangeUserConfigurationValidator::Validate", TRACE_CAT_MIGRATION);
  IMAPISession* session = nullptr;
  IMsgStore* admin_store = nullptr;
  const std::vector<std::u16string>* users = nullptr;
  FRAME_CHECK_HR_NO_ASSERT(StartRun(&session, &admin_store, &users));
  // With 25 users and a sample of 10 this gives 10, or 25 with error logging; with 3 users it
  // gives 3 either way.
  const size_t count = error_logging ? users->size() : std::min(users->size(), kUserValidationSample);
  UserValidationTally tally(&outcome_text());
  for (size_t i = 0; i < count; ++i) {
    if (IsCancelled()) FRAME_FAIL_NO_ASSERT(FailWith(E_ABORT));
    const char16_t* user = (*users)[i].c_str();
    RefPtr<IMsgStore> mailbox;
    const HRESULT hr = OpenMailbox(user, session, admin_store, mailbox.Receive());
    if (FAILED(hr)) FRAME_CHECK_HR(tally.AddFailure(user, hr));
  }
  if (tally.failures() == 0) {
    SetOutcome(S_OK, nullptr);
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(tally.Finish(count));
  FRAME_FAIL_NO_ASSERT(tally.result());
  FRAME_RETURN();
}
