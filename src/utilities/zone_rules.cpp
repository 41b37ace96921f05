/*
 * Converts times between UTC and the wall clock of one item. Assign settles the source of the
 * rules once: a stored definition that parses is kept, otherwise definition_ stays empty, and each
 * conversion chooses by that. Assign has to come first, as the conversions have no zone without
 * it.
 */
#include "utilities/zone_rules.h"

#include <new>

#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/wintz.h"
#include "utilities/wintz_formats.h"

HRESULT ZoneRules::Assign(const BYTE* definition, uint32_t size, const char16_t* olson_id) {
  FRAME_BEGIN("ZoneRules::Assign", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(olson_id != nullptr);
  try {
    olson_id_ = olson_id;
    definition_.clear();
    if (definition != nullptr && size > 0) {
      CoTaskMemStringW key_name;
      uint16_t rule_count = 0;
      const TZRULE* rules = nullptr;
      // Parsed only as a test; the key name and the rules are not kept, and the raw bytes are
      // handed over again at each conversion.
      if (SUCCEEDED(WinTZ::ParseTzdefByteArray(definition, size, key_name.Receive(), &rule_count, &rules)) &&
          rule_count > 0) {
        // A copy, so the caller's buffer need not outlive the call.
        definition_.assign(definition, definition + size);
      } else {
        TRACE_FRAME(TRACE_LEVEL_WARNING, u"The stored zone definition cannot be read; using the rules of %s",
                    olson_id);
      }
    }
  } catch (const std::bad_alloc&) {
    FRAME_FAIL(E_OUTOFMEMORY);
  }
  FRAME_RETURN();
}

HRESULT ZoneRules::ToLocal(const FILETIME& utc, FILETIME* local) const {
  if (local == nullptr) return E_INVALIDARG;
  // An empty definition_ covers both an item without a definition and one that was passed over in
  // Assign.
  if (definition_.empty()) return WinTZ::ConvertFromUTC(olson_id_.c_str(), local, utc);
  return WinTZ::ConvertFromUTCByDefinition(definition_.data(), static_cast<uint32_t>(definition_.size()), local,
                                           utc);
}

HRESULT ZoneRules::ToUtc(const FILETIME& local, FILETIME* utc) const {
  if (utc == nullptr) return E_INVALIDARG;
  if (definition_.empty()) return WinTZ::ConvertToUTC(olson_id_.c_str(), utc, local);
  return WinTZ::ConvertToUTCByDefinition(definition_.data(), static_cast<uint32_t>(definition_.size()), utc, local);
}

HRESULT ZoneRules::LocalMinutes(const FILETIME& utc, int32_t* minutes) const {
  if (minutes == nullptr) return E_INVALIDARG;
  *minutes = 0;
  FILETIME local{};
  // On failure minutes stays 0, so callers must look at the result, not at the value.
  const HRESULT hr = ToLocal(utc, &local);
  if (FAILED(hr)) return hr;
  *minutes = static_cast<int32_t>(FileTimeToTicks(local) / kTicksPerMinute);
  return S_OK;
}
