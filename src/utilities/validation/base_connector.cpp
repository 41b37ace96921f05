/*
 * Decides a connector's state change in one test, before anything is stored.
 */
#include "utilities/validation/base_connector.h"

HRESULT BaseConnector::set_current_state(int32_t state) {
  // Setting the present state again is refused for initialised and connected: 0 to 0 fits no
  // clause, while 2 to 2 passes through the last one.
  const bool allowed = (state == kConnectorConnected && connector_state_ == kConnectorInitialized) ||
                       (state == kConnectorInitialized && connector_state_ == kConnectorCreated) ||
                       (state != kConnectorConnected && state != kConnectorInitialized);
  if (!allowed) return HR_INVALID_STATE;
  connector_state_ = state;
  return S_OK;
}
