/*
 * Answers which Outlook kind and major version to assume, from a replaceable source or else the
 * built-in answer of Outlook 2007, major 12.
 */
#include "sync/calendar/recurrence/outlook_version.h"

#include <atomic>

namespace {

HRESULT BuiltInOutlookVersion(uint32_t* kind, uint32_t* major) {
  *kind = kOutlookKind2007;
  *major = 12;
  return S_OK;
}

std::atomic<OutlookVersionSource> g_source{nullptr};

}  // namespace

HRESULT GetOutlookVersion(uint32_t* kind, uint32_t* major) {
  if (kind == nullptr || major == nullptr) return E_INVALIDARG;
  *kind = 0;
  *major = 0;
  // Loaded once, so the pointer tested for null is the one called, even if it is replaced in
  // between.
  const OutlookVersionSource source = g_source.load();
  return source != nullptr ? source(kind, major) : BuiltInOutlookVersion(kind, major);
}

void SetOutlookVersionSourceForTesting(OutlookVersionSource source) { g_source.store(source); }
