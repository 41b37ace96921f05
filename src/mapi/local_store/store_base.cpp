/*
 * Loads everything first and measures its serialized size afterwards, so max_bytes bounds the
 * result, not the reading.
 */
#include "mapi/local_store/store_base.h"

HRESULT StoreBase::LoadPropsWithin(int64_t id, uint64_t max_bytes, PropMap* props) {
  const HRESULT hr = LoadProps(id, props);
  if (FAILED(hr)) return hr;
  if (SerializedPropMapSize(*props) <= max_bytes) return S_OK;
  props->clear();
  return MAPI_E_TOO_BIG;
}
