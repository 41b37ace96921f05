#include "mivex/exchange_user_configuration_validator.h"

#include <algorithm>
#include <new>

#include "mapi/mapi_interfaces.h"
#include "migration/user_validation_tally.h"
#include "mivex/mivex.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

HRESULT ExchangeUserConfigurationValidator::CreateInstance(ExchangeUserConfigurationValidator** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = new (std::nothrow) ExchangeUserConfigurationValidator();
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT ExchangeUserConfigurationValidator::Validate(bool error_logging) {
  FRAME_BEGIN("ExchangeUserConfigurationValidator::Validate", TRACE_CAT_MIGRATION);
  // A run reports its own users only: nothing of an earlier run stays.
  outcome_text().Free();
  IMAPISession* session = nullptr;
  IMsgStore* admin_store = nullptr;
  const std::vector<std::u16string>* users = nullptr;
  const HRESULT sources = GetSources(&session, &admin_store, &users);
  if (FAILED(sources)) FRAME_FAIL_NO_ASSERT(FailWith(sources));
  const size_t count = error_logging ? users->size() : std::min(users->size(), kUserValidationSample);
  UserValidationTally tally(&outcome_text());
  for (size_t i = 0; i < count; ++i) {
    if (IsCancelled()) FRAME_FAIL_NO_ASSERT(FailWith(E_ABORT));
    const char16_t* user = (*users)[i].c_str();
    RefPtr<IMsgStore> store;
    GUID migration_guid{};
    const HRESULT hr = Mivex::OneTimeConfigForUser(user, session, admin_store, false, store.Receive(), &migration_guid);
    if (FAILED(hr)) {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"The mailbox of %s did not open: 0x%08x", user, hr);
      FRAME_CHECK_HR(tally.AddFailure(user, hr));
    }
  }
  if (tally.failures() == 0) {
    SetOutcome(S_OK, nullptr);
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(tally.Finish(count));
  FRAME_FAIL_NO_ASSERT(tally.result());
  FRAME_RETURN();
}
