// The validators: each runs the checks that need the connections of the
// connectors (administrator rights, the users' configuration, the
// destination accounts) and keeps an outcome text for the caller.
// BaseValidator holds what every validator shares: the outcome text and the
// cancel request.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "platform/ref_counted.h"
#include "utilities/validation/base_connector.h"
#include "utilities/validation/validation_state.h"

class IValidator : public RefCounted {
 public:
  // Asks the validator to stop at its next check point (any thread).
  virtual void Cancel() = 0;
  // The fixed text shown while the validator works.
  virtual const char16_t* GetTitle() = 0;
  // Keeps a reference to a connector whose type the validator needs and
  // ignores the others.
  virtual HRESULT AttachConnector(IValidationConnector* connector) = 0;
  // Runs the checks; error logging asks for the long form (every user
  // instead of a sample).
  virtual HRESULT Validate(bool error_logging) = 0;
  // The outcome text of the last Validate (borrowed; null before the first).
  virtual const char16_t* GetErrorDescription() = 0;
};

class BaseValidator : public IValidator {
 public:
  void Cancel() override { state_.Cancel(); }
  const char16_t* GetErrorDescription() override { return state_.outcome(); }

 protected:
  BaseValidator() = default;

  bool IsCancelled() const { return state_.IsCancelled(); }
  // "Success" for a success, else the failure's message (taken over).
  void SetOutcome(HRESULT hr, char16_t* failure_message) { state_.SetOutcome(hr, failure_message); }
  // The outcome text, for validators that grow it line by line.
  CoTaskMemStringW& outcome_text() { return state_.outcome_text(); }
  // E_ABORT when cancel is asked for before or during the wait.
  HRESULT WaitUnlessCancelled(uint32_t milliseconds) { return state_.WaitUnlessCancelled(milliseconds); }

 private:
  ValidationState state_;
};
