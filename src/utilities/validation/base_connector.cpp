#include "utilities/validation/base_connector.h"

#include "platform/task_memory.h"

HRESULT BaseConnector::set_current_state(int32_t state) {
  const bool allowed = (state == kConnectorConnected && state_ == kConnectorInitialized) ||
                       (state == kConnectorInitialized && state_ == kConnectorCreated) ||
                       (state != kConnectorConnected && state != kConnectorInitialized);
  if (!allowed) return HR_INVALID_STATE;
  state_ = state;
  return S_OK;
}

void BaseConnector::SetOutcome(HRESULT hr, char16_t* failure_message) {
  if (SUCCEEDED(hr)) {
    CoTaskMemFree(failure_message);
    outcome_.Assign(u"Success");
    return;
  }
  outcome_.Attach(failure_message);
}
