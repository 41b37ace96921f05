// How the wall-clock times of one item relate to UTC: by the zone definition
// the item stores (a TZDEFINITION blob, one rule per year) where it has one,
// else by the rules of its Olson zone. Either way each time converts by the
// rule of its own year, so an item of 2012 keeps the offsets of 2012.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/hresult.h"
#include "platform/system_time.h"

class ZoneRules {
 public:
  // The item's own definition (null or empty when it has none) and its Olson
  // id; E_INVALIDARG for a null id. A definition that does not parse, or has
  // no rules, is passed over for the id.
  HRESULT Assign(const BYTE* definition, uint32_t size, const char16_t* olson_id);

  HRESULT ToLocal(const FILETIME& utc, FILETIME* local) const;
  HRESULT ToUtc(const FILETIME& local, FILETIME* utc) const;

  // Minutes since 1601 of the wall-clock time at a UTC instant.
  HRESULT LocalMinutes(const FILETIME& utc, int32_t* minutes) const;

  bool has_definition() const { return !definition_.empty(); }
  const char16_t* olson_id() const { return olson_id_.c_str(); }

 private:
  std::vector<BYTE> definition_;
  std::u16string olson_id_;
};
