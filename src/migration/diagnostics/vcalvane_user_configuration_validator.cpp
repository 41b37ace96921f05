/*
 * Looks up the destination account of each user in a list and condenses the failures into one
 * outcome text and one result code. Validate readies the connectors, reads the user list, then
 * checks user by user and hands each failure to a tally that writes into the shared outcome text.
 * The tally's result becomes the run's result, and the success outcome is set when the tally has
 * no failure and the text is still null.
 */
#include "migration/diagnostics/vcalvane_user_configuration_validator.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "migration/engine/common_utils.h"
#include "migration_db/migration_diagnostics_messages.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "vorlix/transport/vdata_login.h"

HRESULT VCalvaneUserConfigurationValidator::CreateInstance(const char16_t* administrator, const char16_t* domain,
                                                           VCalvaneUserConfigurationValidator** out) {
  FRAME_BEGIN("VCalvaneUserConfigurationValidator::CreateInstance", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  RefPtr<VCalvaneUserConfigurationValidator> validator(new (std::nothrow) VCalvaneUserConfigurationValidator());
  if (!validator) FRAME_FAIL(E_OUTOFMEMORY);
  // If this fails, the RefPtr still owns the new object and frees it; the caller gets it through
  // Detach, and until then sees null.
  FRAME_CHECK_HR(validator->InitAdministrator(administrator, domain));
  *out = validator.Detach();
  FRAME_RETURN();
}

HRESULT VCalvaneUserConfigurationValidator::Validate(bool error_logging) {
  FRAME_BEGIN("VCalvaneUserConfigurationValidator::Validate", TRACE_CAT_MIGRATION);
  // A run reports its own users only: nothing of an earlier run stays.
  outcome_text().Free();
  HRESULT hr = CheckConnectors();
  const std::vector<std::u16string>* users = nullptr;
  if (SUCCEEDED(hr)) hr = user_list_->GetVorlixUsers(&users);
  if (SUCCEEDED(hr) && users == nullptr) hr = E_UNEXPECTED;
  if (FAILED(hr)) {
    SetFailure(hr);
    FRAME_FAIL_NO_ASSERT(hr);
  }
  // The minimum keeps a list shorter than the sample from being read past its end.
  const size_t checked = error_logging ? users->size() : std::min(users->size(), kUserValidationSample);
  UserValidationTally tally(&outcome_text());
  for (size_t i = 0; i < checked; ++i) {
    if (IsCancelled()) {
      SetFailure(E_ABORT);
      FRAME_FAIL_NO_ASSERT(E_ABORT);
    }
    Destination destination;
    hr = PrepareDestination((*users)[i].c_str(), &destination);
    if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(hr);
    CoTaskMemStringW scratch;
    const HRESULT code = CheckDestinationExists(destination, &scratch);
    if (SUCCEEDED(code)) continue;
    // E_ABORT ends the run when it was really cancelled; otherwise it is tallied like another
    // failure of this user.
    if (code == E_ABORT && IsCancelled()) {
      SetFailure(E_ABORT);
      FRAME_FAIL_NO_ASSERT(E_ABORT);
    }
    FRAME_CHECK_HR(tally.AddFailure(destination.address.c_str(), code));
  }
  FRAME_CHECK_HR(tally.Finish(checked));
  const HRESULT result = tally.result();
  if (FAILED(result)) FRAME_FAIL_NO_ASSERT(result);
  if (outcome_text().IsNull()) {
    SetOutcome(S_OK, nullptr);
  } else {
    // Only a failure writes a text, and a failure is returned above.
    FRAME_FAIL(E_UNEXPECTED);
  }
  FRAME_RETURN();
}
