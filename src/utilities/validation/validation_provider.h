// A validation provider: one side of a run's diagnostics, holding up to three
// connectors and up to three validators, run in three steps (connect,
// validate, disconnect). After each step every connector or validator offers
// its title and outcome text; entry i of a title list and entry i of the
// matching outcome list belong to the same connector or validator.
//
// A step runs on one worker thread; Cancel may come from another thread and
// only sets the connectors' and validators' cancel requests. The caller
// serialises its own access to the provider.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "utilities/core/dynamic_array.h"
#include "utilities/core/holders.h"
#include "platform/ref_counted.h"
#include "utilities/validation/base_validator.h"

// Texts handed out by a provider and valid while it lives: the titles are
// the connectors' and validators' fixed texts; the outcome texts are the
// provider's own copies, taken when each step ended, so that an entry still
// reads what that step reported after a later step replaced the connector's
// or validator's text.
using ValidationTextList = DynamicArray<const char16_t*>;

class IValidationProvider : public RefCounted {
 public:
  virtual HRESULT Cancel() = 0;
  // The flag handed to every Validate.
  virtual HRESULT SetErrorLogging(bool error_logging) = 0;
  virtual HRESULT GetErrorLogging(bool* error_logging) = 0;
  virtual HRESULT InitiateConnections() = 0;
  virtual HRESULT ExecuteValidations() = 0;
  virtual HRESULT Uninitialize() = 0;
  // The title lists, built on first request and kept (the list itself).
  virtual HRESULT GetConnectorDescriptions(const ValidationTextList** titles) = 0;
  virtual HRESULT GetValidatorDescriptions(const ValidationTextList** titles) = 0;
  // The outcome texts the steps appended so far (an entry is null for a
  // connector or validator that set none).
  virtual HRESULT GetConnectorErrorDescriptions(const ValidationTextList** outcomes) = 0;
  virtual HRESULT GetValidatorErrorDescriptions(const ValidationTextList** outcomes) = 0;
};

constexpr int32_t kMaxValidationSlots = 3;

class BaseValidationProvider : public IValidationProvider {
 public:
  static HRESULT CreateInstance(BaseValidationProvider** out);

  // Takes the reference over into the next slot and clears the caller's
  // pointer; a null pointer still uses up its slot. 0x8000FFFF when three
  // are held already (the pointer is left with the caller).
  HRESULT AddToConnectors(IValidationConnector** connector);
  HRESULT AddToValidators(IValidator** validator);

  // Cancel on every connector, then on every validator, in slot order.
  HRESULT Cancel() override;
  HRESULT SetErrorLogging(bool error_logging) override;
  HRESULT GetErrorLogging(bool* error_logging) override;
  // Sets the initialised flag and connects every connector in slot order,
  // appending each one's outcome; a failure does not stop the loop. The
  // code of the last connector that failed, or S_OK; an empty slot is
  // 0x8000FFFF.
  HRESULT InitiateConnections() override;
  // For every validator in slot order: every connector attached, Validate,
  // its outcome appended. The code of the last validator that failed, or
  // S_OK; an empty slot ends the step with 0x8000FFFF.
  HRESULT ExecuteValidations() override;
  // Disconnects every connector in slot order (an empty slot ends the step
  // with 0x8000FFFF) and clears the initialised flag.
  HRESULT Uninitialize() override;
  HRESULT GetConnectorDescriptions(const ValidationTextList** titles) override;
  HRESULT GetValidatorDescriptions(const ValidationTextList** titles) override;
  HRESULT GetConnectorErrorDescriptions(const ValidationTextList** outcomes) override;
  HRESULT GetValidatorErrorDescriptions(const ValidationTextList** outcomes) override;

 protected:
  BaseValidationProvider() = default;
  // Disconnects the connectors when the provider is still initialised.
  ~BaseValidationProvider() override;

 private:
  RefPtr<IValidationConnector> connectors_[kMaxValidationSlots];
  RefPtr<IValidator> validators_[kMaxValidationSlots];
  int32_t connector_count_ = 0;
  int32_t validator_count_ = 0;
  bool initialized_ = false;
  bool error_logging_ = false;
  ValidationTextList connector_titles_;
  ValidationTextList validator_titles_;
  ValidationTextList connector_outcomes_;
  ValidationTextList validator_outcomes_;
};
