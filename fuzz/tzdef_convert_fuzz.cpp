// libFuzzer target: an item's stored zone definition (TZDEFINITION) on
// arbitrary bytes, converted both ways at instants across the years.
#include <cstddef>
#include <cstdint>

#include "platform/system_time.h"
#include "utilities/wintz.h"
#include "utilities/zone_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto* bytes = reinterpret_cast<const BYTE*>(data);
  const uint32_t length = static_cast<uint32_t>(size);
  ZoneRules rules;
  if (FAILED(rules.Assign(bytes, length, u""))) return 0;
  for (const uint64_t ticks : {uint64_t{0}, uint64_t{125911584000000000}, uint64_t{129999999990000000},
                               uint64_t{133500000000000000}, uint64_t{0x7FFFFFFFFFFFFFFF}}) {
    const FILETIME at = TicksToFileTime(ticks);
    FILETIME out{};
    (void)WinTZ::ConvertFromUTCByDefinition(bytes, length, &out, at);
    (void)WinTZ::ConvertToUTCByDefinition(bytes, length, &out, at);
    int32_t minutes = 0;
    (void)rules.LocalMinutes(at, &minutes);
  }
  return 0;
}
