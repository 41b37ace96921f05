// The validation connectors: each proves one connection (the user-list file,
// a source server, the cloud service account) before a migration and keeps
// an outcome text ("Success" or the message of the failure) for the caller.
// BaseConnector holds what every connector shares: the outcome text, the
// cancel flag and the connector state with its transition rules.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/hresult.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/ref_counted.h"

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
  void Cancel() override { cancelled_.store(true); }
  const char16_t* GetErrorDescription() override { return outcome_.get(); }

  int32_t current_state() const { return state_; }
  // Connected only from initialised, initialised only from created, created
  // from any state; a refused change is 0x8007139F and keeps the state.
  HRESULT set_current_state(int32_t state);

 protected:
  BaseConnector() = default;

  bool IsCancelled() const { return cancelled_.load(); }
  // The outcome text: "Success" for a success, else the failure's message
  // (a task-memory text taken over).
  void SetOutcome(HRESULT hr, char16_t* failure_message);

 private:
  CoTaskMemStringW outcome_;
  std::atomic<bool> cancelled_{false};
  int32_t state_ = kConnectorCreated;
};
