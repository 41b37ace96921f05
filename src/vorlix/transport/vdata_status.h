// The remote API's status of a response (VDSTATUS_*), its names and its
// HRESULT form: S_OK for VDSTATUS_OK, 0x80041190 + status for the others.
#pragma once

#include <cstdint>

#include "platform/hresult.h"

typedef uint32_t VDSTATUS;

constexpr VDSTATUS VDSTATUS_OK = 0;
constexpr VDSTATUS VDSTATUS_CONFLICT = 1;
constexpr VDSTATUS VDSTATUS_NOT_FOUND = 2;
constexpr VDSTATUS VDSTATUS_DENIED = 3;
constexpr VDSTATUS VDSTATUS_FORBIDDEN = 4;
constexpr VDSTATUS VDSTATUS_REQUEST_TIMEOUT = 5;
constexpr VDSTATUS VDSTATUS_SERVER_ERROR = 6;
constexpr VDSTATUS VDSTATUS_BAD_REQUEST = 7;
constexpr VDSTATUS VDSTATUS_RESYNC_ALL = 8;
constexpr VDSTATUS VDSTATUS_ENTITY_TOO_LARGE = 9;
constexpr VDSTATUS VDSTATUS_INTERNAL_SERVER_ERROR = 10;
constexpr VDSTATUS VDSTATUS_NOT_SUPPORTED = 11;
constexpr VDSTATUS VDSTATUS_SERVICE_UNAVAIL = 12;
constexpr VDSTATUS VDSTATUS_RESUME_INCOMPLETE = 13;
constexpr VDSTATUS VDSTATUS_DENIED_FOR_RESOURCE = 14;

// The first and last HRESULT reserved for the status form.
constexpr HRESULT HR_VDSTATUS_BASE = MakeHresult(0x80041190);
constexpr HRESULT HR_VDSTATUS_LAST = MakeHresult(0x800411F3);

class VDataStatusHelper {
 public:
  // The VDSTATUS_* name; "VDSTATUS_OUT_OF_RANGE" above 14.
  static const char16_t* VDataStatusToString(VDSTATUS status);
  // True for any success and for 0x80041190..0x800411F3.
  static bool IsVDataStatusHresult(HRESULT hr);
  // A success gives VDSTATUS_OK, a status HRESULT its status; any other
  // failure is E_INVALIDARG with the out left at 0.
  static HRESULT HresultToVDataStatus(HRESULT hr, VDSTATUS* status);
  // The status an HTTP answer stands for; E_INVALIDARG outside 100..505.
  static HRESULT HttpStatusToVDataStatus(uint32_t http_status, VDSTATUS* status);
};
