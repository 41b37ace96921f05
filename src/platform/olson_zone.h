// An Olson (IANA) time zone read from the system's compiled zone files (TZif,
// RFC 8536): the UTC offset in force at any instant and the instants at
// which it changes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hresult.h"
#include "platform/posix_tz_rule.h"

// Where the system keeps its zone files.
inline constexpr std::string_view kSystemZoneInfoFolder = "/usr/share/zoneinfo";

class OlsonZone {
 public:
  // Reads the zone file of an id such as "America/New_York" below the folder.
  // E_INVALIDARG for an id that is not a relative name of letters, digits and
  // "/_+-" (no "..", nothing absolute); the HRESULT of ERROR_FILE_NOT_FOUND
  // for an id without a file; E_FAIL for a file that is not a zone file.
  HRESULT Load(std::string_view id, std::string_view zoneinfo_folder = kSystemZoneInfoFolder);
  // The same from the bytes of a zone file.
  HRESULT Parse(const uint8_t* bytes, size_t size);
  // A zone given by a POSIX TZ rule alone ("EST5EDT,M3.2.0,M11.1.0"); E_FAIL
  // for text that is not one.
  HRESULT ParseRule(std::string_view rule);

  // Local time minus UTC, in seconds, at an instant (seconds since 1970 UTC).
  int32_t OffsetAt(int64_t unix_seconds) const;
  // The offset changes at instants in [from, to), in order; changes of the
  // zone's abbreviation or daylight flag alone are left out.
  std::vector<ZoneOffsetChange> ChangesBetween(int64_t from, int64_t to) const;

 private:
  struct LocalType {
    int32_t offset;
    bool daylight;
  };
  std::vector<int64_t> transition_times_;
  std::vector<uint8_t> transition_types_;
  std::vector<LocalType> types_;
  bool has_footer_ = false;
  PosixTzRule footer_;
};

// Whether text is an acceptable zone id for OlsonZone::Load.
bool IsSafeZoneId(std::string_view id);
