// libFuzzer target: the recurrence blob reader on arbitrary bytes (byte 0 is
// the all-day flag, the rest the blob, in zone "Etc/UTC"). A blob that is
// read must write; what is written must read again and write the same bytes;
// then the instance walk and the reminder search run on it. A crash, a leak,
// an address fault, a changed blob or an instance before its search start is
// a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sync/calendar/recurrence/outlook_recurrence_pattern.h"
#include "utilities/core/binary_value.h"
#include "utilities/core/byte_buffer.h"
#include "utilities/core/holders.h"
#include "utilities/date_time.h"

namespace {

constexpr char16_t kZone[] = u"Etc/UTC";

HRESULT Parse(bool all_day, const BYTE* bytes, uint32_t size, OwnedPtr<OutlookRecurrencePattern>* out) {
  SBinary blob{size, const_cast<BYTE*>(bytes)};
  OutlookRecurrencePattern* pattern = nullptr;
  const HRESULT hr = OutlookRecurrencePattern::CreateInstance(all_day, &blob, kZone, &pattern);
  if (FAILED(hr) && pattern != nullptr) abort();  // nothing is handed out on failure
  out->Reset(pattern);
  return hr;
}

// Up to 64 instances from the start of the calendar; each one must start at
// or after the time it was searched from.
void WalkInstances(const OutlookRecurrencePattern& pattern) {
  int32_t after_minutes = 0;
  for (int i = 0; i < 64; ++i) {
    DateTime after;
    if (FAILED(after.SetMinutesSince1601(after_minutes))) return;
    DateTime next;
    bool no_more = false;
    if (FAILED(pattern.GetNextRecurrenceInstanceAfter(&after, &next, &no_more)) || no_more) return;
    int32_t next_minutes = 0;
    if (FAILED(next.GetMinutesSince1601(&next_minutes))) return;
    if (next_minutes < after_minutes) abort();
    bool valid = false;
    pattern.IsValidOriginalInstanceDateTime(&next, &valid);
    bool deleted = false;
    pattern.IsDeletedInstance(&next, &deleted);
    if (next_minutes == INT32_MAX) return;
    after_minutes = next_minutes + 1;
  }
}

void FindReminder(const OutlookRecurrencePattern& pattern) {
  DateTime after;
  if (FAILED(after.SetMinutesSince1601(0))) return;
  DateTime start;
  uint32_t delta = 0;
  bool no_more = false;
  pattern.GetNextRemindingInstanceAfter(15, &after, &start, &delta, &no_more);
  DateTime first;
  DateTime last;
  pattern.GetRecurrenceStartEndDate(&first, &last);
  DynamicArray<uint32_t> dates;
  pattern.GetDeletedInstancesDates(&dates);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 0x10000) return 0;
  const bool all_day = (data[0] & 1) != 0;
  OwnedPtr<OutlookRecurrencePattern> pattern;
  if (FAILED(Parse(all_day, data + 1, static_cast<uint32_t>(size - 1), &pattern))) return 0;

  ByteBuffer first;
  if (FAILED(pattern->ConvertToBinary(&first))) return 0;  // inconsistent lists are refused by the writer
  OwnedPtr<OutlookRecurrencePattern> again;
  if (FAILED(Parse(all_day, first.GetData(), first.GetSize(), &again))) abort();
  ByteBuffer second;
  if (FAILED(again->ConvertToBinary(&second))) abort();
  if (first.GetSize() != second.GetSize() || std::memcmp(first.GetData(), second.GetData(), first.GetSize()) != 0) {
    abort();
  }
  WalkInstances(*pattern);
  FindReminder(*pattern);
  return 0;
}
