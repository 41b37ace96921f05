/*
 * Translates the remote API's status between its number, its name, its HRESULT form and the HTTP
 * code it came from. The functions keep no state and work alone, apart from HresultToVDataStatus,
 * which leans on the range check. Both converters set the out to VDSTATUS_OK before they look at
 * the input, so a caller must check the returned HRESULT first: after a failure the out still
 * reads as OK.
 */
#include "vorlix/transport/vdata_status.h"

namespace {

// Indexed by the status value, so the order must follow the constants in the header: entry 8 is
// the name of status 8. A new status needs its name at its own position.
constexpr const char16_t* kStatusNames[] = {
    u"VDSTATUS_OK",
    u"VDSTATUS_CONFLICT",
    u"VDSTATUS_NOT_FOUND",
    u"VDSTATUS_DENIED",
    u"VDSTATUS_FORBIDDEN",
    u"VDSTATUS_REQUEST_TIMEOUT",
    u"VDSTATUS_SERVER_ERROR",
    u"VDSTATUS_BAD_REQUEST",
    u"VDSTATUS_RESYNC_ALL",
    u"VDSTATUS_ENTITY_TOO_LARGE",
    u"VDSTATUS_INTERNAL_SERVER_ERROR",
    u"VDSTATUS_NOT_SUPPORTED",
    u"VDSTATUS_SERVICE_UNAVAIL",
    u"VDSTATUS_RESUME_INCOMPLETE",
    u"VDSTATUS_DENIED_FOR_RESOURCE",
};

}  // namespace

const char16_t* VDataStatusHelper::VDataStatusToString(VDSTATUS status) {
  if (status >= sizeof(kStatusNames) / sizeof(kStatusNames[0])) return u"VDSTATUS_OUT_OF_RANGE";
  return kStatusNames[status];
}

bool VDataStatusHelper::IsVDataStatusHresult(HRESULT hr) {
  // The reserved range holds 100 values, more than there are names: 0x800411A4 passes here and
  // converts to status 20, which VDataStatusToString calls out of range.
  return SUCCEEDED(hr) || (hr >= HR_VDSTATUS_BASE && hr <= HR_VDSTATUS_LAST);
}

HRESULT VDataStatusHelper::HresultToVDataStatus(HRESULT hr, VDSTATUS* status) {
  if (status == nullptr) return E_INVALIDARG;
  *status = VDSTATUS_OK;
  if (SUCCEEDED(hr)) return S_OK;
  // Successes have already returned, so what passes is in the reserved range and the subtraction
  // cannot go below 0: 0x80041192 gives 2, VDSTATUS_NOT_FOUND.
  if (!IsVDataStatusHresult(hr)) return E_INVALIDARG;
  *status = static_cast<VDSTATUS>(hr - HR_VDSTATUS_BASE);
  return S_OK;
}

HRESULT VDataStatusHelper::HttpStatusToVDataStatus(uint32_t http_status, VDSTATUS* status) {
  if (status == nullptr) return E_INVALIDARG;
  *status = VDSTATUS_OK;
  if (http_status < 100 || http_status > 505) return E_INVALIDARG;
  switch (http_status) {
    case 200:
    case 201:
    case 204:
      *status = VDSTATUS_OK;
      break;
    case 304:
    case 409:
    case 412:
      *status = VDSTATUS_CONFLICT;
      break;
    case 308:
      *status = VDSTATUS_RESUME_INCOMPLETE;
      break;
    case 400:
      *status = VDSTATUS_BAD_REQUEST;
      break;
    case 401:
      *status = VDSTATUS_DENIED;
      break;
    case 403:
      *status = VDSTATUS_FORBIDDEN;
      break;
    case 404:
      *status = VDSTATUS_NOT_FOUND;
      break;
    case 408:
      *status = VDSTATUS_REQUEST_TIMEOUT;
      break;
    case 410:
      *status = VDSTATUS_RESYNC_ALL;
      break;
    case 413:
      *status = VDSTATUS_ENTITY_TOO_LARGE;
      break;
    case 500:
      *status = VDSTATUS_INTERNAL_SERVER_ERROR;
      break;
    case 503:
      *status = VDSTATUS_SERVICE_UNAVAIL;
      break;
    // The rest of 100..505 ends here, for example 302 and 502.
    default:
      *status = VDSTATUS_SERVER_ERROR;
      break;
  }
  return S_OK;
}
