// The Olson time-zone operations DateTime needs: whether an id names a known
// zone, and the conversion of a FILETIME between UTC and that zone's
// wall-clock time. The Windows time-zone tables provide them; tests install
// zones of their own.
#pragma once

#include "platform/hresult.h"
#include "platform/system_time.h"

class OlsonZoneConversions {
 public:
  virtual ~OlsonZoneConversions() = default;

  // Whether the id is a known Olson id, compared without regard to case.
  virtual HRESULT IsValidOlsonId(const char16_t* olson_id, bool* valid) = 0;
  // E_INVALIDARG for a null id or out-parameter; an empty id gives the input
  // unchanged; an id without zone data E_FAIL.
  virtual HRESULT ConvertFromUTC(const char16_t* olson_id, FILETIME* local, const FILETIME& utc) = 0;
  virtual HRESULT ConvertToUTC(const char16_t* olson_id, FILETIME* utc, const FILETIME& local) = 0;
};

// The conversions in use: the installed ones, else the process default.
OlsonZoneConversions* GetOlsonZoneConversions();

// Installs conversions (tests); null restores the default. They must outlive
// their use.
void SetOlsonZoneConversions(OlsonZoneConversions* conversions);

// The process default, backed by the Windows time-zone tables.
OlsonZoneConversions* DefaultOlsonZoneConversions();
