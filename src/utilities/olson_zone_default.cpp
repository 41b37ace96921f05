// The process default zone conversions. No zone data is compiled in here:
// every named zone is unknown, and only the empty id (no zone) converts. The
// Windows time-zone tables take this place by forwarding the three
// operations to them.
#include "utilities/olson_zone_conversions.h"

namespace {

class NoZoneData : public OlsonZoneConversions {
 public:
  HRESULT IsValidOlsonId(const char16_t* olson_id, bool* valid) override {
    if (valid != nullptr) *valid = false;
    if (olson_id == nullptr || valid == nullptr) return E_INVALIDARG;
    return S_OK;
  }
  HRESULT ConvertFromUTC(const char16_t* olson_id, FILETIME* local, const FILETIME& utc) override {
    return PassThroughEmpty(olson_id, local, utc);
  }
  HRESULT ConvertToUTC(const char16_t* olson_id, FILETIME* utc, const FILETIME& local) override {
    return PassThroughEmpty(olson_id, utc, local);
  }

 private:
  static HRESULT PassThroughEmpty(const char16_t* olson_id, FILETIME* out, const FILETIME& in) {
    if (olson_id == nullptr || out == nullptr) return E_INVALIDARG;
    if (olson_id[0] != u'\0') return E_FAIL;
    *out = in;
    return S_OK;
  }
};

}  // namespace

OlsonZoneConversions* DefaultOlsonZoneConversions() {
  static NoZoneData conversions;
  return &conversions;
}
