// The validation connectors: each proves one connection (the user-list file,
// a source server, the cloud service account) before a migration and keeps
// an outcome text ("Success" or the message of the failure) for the caller.
// BaseConnector holds what every connector shares: the outcome text, the
// cancel flag and the connector state with its transition rules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/hresult.h"
#include "platform/ref_counted.h"
#include "utilities/validation/validation_state.h"

// The kind of connection a connector proves.
enum ValidationConnectorType : int32_t {
  kConnectorExchangeServer = 0,
  kConnectorImapServer = 1,
  kConnectorUserListFile = 2,
  kConnectorCloudServiceAccount = 3,
};

// Connector states: created (or disconnected), initialised, connected.
enum ConnectorState : int32_t {
  kConnectorInitialized = 0,
  kConnectorConnected = 1,
  kConnectorCreated = 2,
};

class IValidationConnector : public RefCounted {
 public:
  // Asks the connector to stop at its next check point (any thread).
  virtual void Cancel() = 0;
  // The fixed text shown while the connector works.
  virtual const char16_t* GetTitle() = 0;
  virtual int32_t GetConnectorType() = 0;
  virtual HRESULT Connect() = 0;
  virtual HRESULT Disconnect() = 0;
  // The outcome text of the last Connect (borrowed; null before the first).
  virtual const char16_t* GetErrorDescription() = 0;
};

class BaseConnector : public IValidationConnector {
 public:
  void Cancel() override { state_.Cancel(); }
  const char16_t* GetErrorDescription() override { return state_.outcome(); }

  int32_t current_state() const { return connector_state_; }
  // Connected only from initialised, initialised only from created, created
  // from any state; a refused change is 0x8007139F and keeps the state.
  HRESULT set_current_state(int32_t state);

 protected:
  BaseConnector() = default;

  bool IsCancelled() const { return state_.IsCancelled(); }
  // The outcome text: "Success" for a success, else the failure's message
  // (a task-memory text taken over).
  void SetOutcome(HRESULT hr, char16_t* failure_message) { state_.SetOutcome(hr, failure_message); }

 private:
  ValidationState state_;
  int32_t connector_state_ = kConnectorCreated;
};

// A connector of type 2 that reads the run's user-list file and hands the
// destination validators the destination addresses it holds.
class BaseUserFileConnector : public BaseConnector {
 public:
  int32_t GetConnectorType() override { return kConnectorUserListFile; }
  // The destination addresses, in file order, owned by the connector.
  virtual HRESULT GetVorlixUsers(const std::vector<std::u16string>** users) = 0;
  // The first destination address (borrowed); E_FAIL when there is none.
  virtual HRESULT GetFirstVorlixUser(const char16_t** address) = 0;
};
