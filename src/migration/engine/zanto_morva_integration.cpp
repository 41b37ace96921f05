/*
 * Reports the sibling program as absent: every output given is cleared, then the fixed not-found
 * code is returned.
 */
#include "migration/engine/zanto_morva_integration.h"

HRESULT ZantoMorvaIntegration::GetZantoPath(char16_t** path) {
  if (path == nullptr) return E_INVALIDARG;
  *path = nullptr;
  return kZantoFolderNotFound;
}

HRESULT ZantoMorvaIntegration::GetZantoVersion(bool* present, uint16_t version[4]) {
  if (present != nullptr) *present = false;
  // Clearing comes before the null check, so an output passed alone is still reset.
  if (version != nullptr) version[0] = version[1] = version[2] = version[3] = 0;
  if (present == nullptr || version == nullptr) return E_INVALIDARG;
  char16_t* path = nullptr;
  return GetZantoPath(&path);
}
