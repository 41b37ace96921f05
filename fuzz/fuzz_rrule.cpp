// libFuzzer target: recurrence text as it comes from the calendar service
// (bytes taken as UTF-8), parsed with the default zone "Etc/UTC". A text that
// is accepted must give its RRULE and its full recurrence text, and its
// Outlook translation runs; the recurrence text parses again to the same
// RRULE (dates taking DTSTART's zone). A crash, a leak, an address fault, an
// object handed out with a failure or a changed RRULE is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/code_page.h"
#include "sync/calendar/recurrence/outlook_recurrence_pattern.h"
#include "sync/calendar/recurrence/vcal_recurrence_pattern.h"
#include "utilities/core/holders.h"

namespace {

constexpr char16_t kZone[] = u"Etc/UTC";

HRESULT Parse(const char16_t* text, const char16_t* zone, OwnedPtr<VCalRecurrencePattern>* out) {
  VCalRecurrencePattern* rule = nullptr;
  const HRESULT hr = VCalRecurrencePattern::CreateInstance(text, zone, &rule);
  if (FAILED(hr) && rule != nullptr) abort();
  out->Reset(rule);
  return hr;
}

std::u16string Copy(const CoTaskMemStringW& text) { return text.IsNull() ? u"" : text.get(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::u16string text = Utf8ToUtf16(std::string(reinterpret_cast<const char*>(data), size));
  OwnedPtr<VCalRecurrencePattern> rule;
  if (FAILED(Parse(text.c_str(), kZone, &rule))) return 0;

  CoTaskMemStringW rrule;
  CoTaskMemStringW vdata;
  const HRESULT rrule_hr = rule->GetRRule(&rrule);
  if (SUCCEEDED(rrule_hr) != SUCCEEDED(rule->GetVDataRecurrenceString(&vdata))) abort();

  OutlookRecurrencePattern* pattern = nullptr;
  const HRESULT translated = OutlookRecurrencePattern::CreateInstance(rule.get(), &pattern);
  if (FAILED(translated) && pattern != nullptr) abort();
  OwnedPtr<OutlookRecurrencePattern> held(pattern);

  if (FAILED(rrule_hr)) return 0;
  OwnedPtr<VCalRecurrencePattern> again;
  // The written text gives dates no zone; they take the default, which is
  // DTSTART's zone (or, when that is no known zone, the first default).
  if (FAILED(Parse(vdata.get(), rule->dtstart_zone_id.get(), &again)) && FAILED(Parse(vdata.get(), kZone, &again))) {
    abort();
  }
  CoTaskMemStringW rrule_again;
  if (FAILED(again->GetRRule(&rrule_again)) || Copy(rrule_again) != Copy(rrule)) abort();
  return 0;
}
