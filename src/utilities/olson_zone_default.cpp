// The process default zone conversions: the Windows time-zone tables.
#include "utilities/olson_zone_conversions.h"
#include "utilities/wintz.h"

namespace {

// Holds no state: each call goes to the WinTZ function of the same name, and its HRESULT is
// returned unchanged.
class WindowsZoneTables : public OlsonZoneConversions {
 public:
  HRESULT IsValidOlsonId(const char16_t* olson_id, bool* valid) override {
    return WinTZ::IsValidOlsonId(olson_id, valid);
  }
  HRESULT ConvertFromUTC(const char16_t* olson_id, FILETIME* local, const FILETIME& utc) override {
    return WinTZ::ConvertFromUTC(olson_id, local, utc);
  }
  HRESULT ConvertToUTC(const char16_t* olson_id, FILETIME* utc, const FILETIME& local) override {
    return WinTZ::ConvertToUTC(olson_id, utc, local);
  }
};

}  // namespace

OlsonZoneConversions* DefaultOlsonZoneConversions() {
  // Built on the first call, while racing threads wait for it. The object stays owned here, so
  // callers must not delete it.
  static WindowsZoneTables conversions;
  return &conversions;
}
