/*
 * Turns hex text and fixture files into byte vectors, patches those bytes at given offsets, and
 * passes them through the recurrence pattern's parser and writer, so a test can alter a blob and
 * check the outcome as bytes, an HRESULT or text. Dates travel as minutes since 1601: Minutes
 * computes them and the Set functions hand them to DateTime. MakePattern skips the parser and
 * fills a pattern's fields directly. The patching helpers do no bounds checks, so offsets must lie
 * inside the vector.
 */
#include "recurrence_test_support.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/code_page.h"
#include "platform/system_time.h"
#include "utilities/core/binary_value.h"
#include "utilities/core/byte_buffer.h"
#include "utilities/core/co_task_mem_string.h"

// Takes two digits per byte, so "0A1F" gives 0A 1F. An odd digit left at the end is dropped, and
// std::stoi throws on a pair that holds no hex number.
Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string ToHex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (BYTE b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

Bytes LoadFixture(const std::string& name) {
  std::ifstream in(std::string(MIVEX_SOURCE_DIR) + "/tests/fixtures/calendar/" + name + ".hex");
  std::string line;
  std::string hex;
  while (std::getline(in, line)) {
    // Joining the lines before decoding lets a byte's two digits fall on different lines. Only a #
    // in the first column marks a comment line; one further along would reach FromHex as data.
    if (!line.empty() && line[0] != '#') hex += line;
  }
  return FromHex(hex);
}

// Low byte first: 0x1234 at offset 2 puts 34 at index 2 and 12 at index 3.
void PutUInt16(Bytes* bytes, size_t offset, uint16_t value) {
  (*bytes)[offset] = static_cast<BYTE>(value);
  (*bytes)[offset + 1] = static_cast<BYTE>(value >> 8);
}

void PutUInt32(Bytes* bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[offset + i] = static_cast<BYTE>(value >> (8 * i));
}

uint32_t GetUInt32(const Bytes& bytes, size_t offset) {
  uint32_t value = 0;
  // Widening to uint32_t comes before the shift, because a BYTE would promote to int and a value
  // of 0x80 or more shifted by 24 would run into the sign bit.
  for (int i = 0; i < 4; ++i) value |= uint32_t{bytes[offset + i]} << (8 * i);
  return value;
}

// Builds a new vector and leaves the input alone. Bytes 01 02 03 04 with offset 1, removed 2 and
// inserted AA give 01 AA 04. With removed 0 it only inserts, and with nothing inserted it only
// deletes.
Bytes Splice(const Bytes& bytes, size_t offset, size_t removed, const Bytes& inserted) {
  Bytes result(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  result.insert(result.end(), inserted.begin(), inserted.end());
  result.insert(result.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset + removed), bytes.end());
  return result;
}

Bytes LittleEndian32(std::initializer_list<uint32_t> values) {
  Bytes bytes;
  for (uint32_t value : values) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(value >> (8 * i)));
  }
  return bytes;
}

HRESULT ParseBlob(const Bytes& bytes, OwnedPtr<OutlookRecurrencePattern>* out, bool all_day, const char16_t* zone) {
  // A heap copy of exactly the blob's size, so that AddressSanitizer sees any
  // read past its end.
  ScopedArray<BYTE> copy(new BYTE[bytes.empty() ? 1 : bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), copy.get());
  SBinary blob{static_cast<uint32_t>(bytes.size()), copy.get()};
  // Starts as a non-null marker, so a factory that fails without clearing its out parameter is
  // caught as well.
  OutlookRecurrencePattern* pattern = reinterpret_cast<OutlookRecurrencePattern*>(1);
  const HRESULT hr = OutlookRecurrencePattern::CreateInstance(all_day, &blob, zone, &pattern);
  if (FAILED(hr) && pattern != nullptr) {
    ADD_FAILURE() << "a failed factory handed out an object";
    // Keeps the holder from taking ownership of the marker address.
    pattern = nullptr;
  }
  out->Reset(pattern);
  return hr;
}

Bytes WriteBlob(const OutlookRecurrencePattern& pattern, HRESULT* hr) {
  ByteBuffer buffer;
  const HRESULT result = pattern.ConvertToBinary(&buffer);
  if (hr != nullptr) *hr = result;
  if (FAILED(result)) return {};
  return Bytes(buffer.GetData(), buffer.GetData() + buffer.GetSize());
}

uint32_t Minutes(int year, int month, int day, int hour, int minute) {
  SYSTEMTIME fields{static_cast<uint16_t>(year), static_cast<uint16_t>(month), 0, static_cast<uint16_t>(day),
                    static_cast<uint16_t>(hour), static_cast<uint16_t>(minute), 0, 0};
  FILETIME ft{};
  SystemTimeToFileTime(&fields, &ft);
  return static_cast<uint32_t>(FileTimeToTicks(ft) / kTicksPerMinute);
}

void SetUtc(DateTime* value, int year, int month, int day, int hour, int minute) {
  value->SetMinutesSince1601(static_cast<int32_t>(Minutes(year, month, day, hour, minute)));
}

void SetDate(DateTime* value, int year, int month, int day) {
  value->SetDateFromMinutesSince1601(static_cast<int32_t>(Minutes(year, month, day)));
}

void SetZoned(DateTime* value, const char16_t* zone, int year, int month, int day, int hour, int minute) {
  value->SetMinutesSince1601(static_cast<int32_t>(Minutes(year, month, day, hour, minute)), zone);
}

std::string Text(const DateTime& value) {
  // Checked first so that "" means no value, while "(no text)" means a value that could not be
  // formatted.
  if (value.unset()) return "";
  CoTaskMemStringW text;
  if (FAILED(value.GetRFC2445(&text))) return "(no text)";
  return Utf16ToUtf8(text.get());
}

OwnedPtr<OutlookRecurrencePattern> MakePattern(uint32_t pattern_type, uint32_t period, uint32_t start,
                                               uint32_t end, uint32_t start_time_offset,
                                               uint32_t end_time_offset) {
  OwnedPtr<OutlookRecurrencePattern> pattern(new OutlookRecurrencePattern());
  pattern->time_zone_id.Assign(u"Etc/UTC");
  pattern->pattern_type = pattern_type;
  pattern->calendar_type = 0;
  pattern->period = period;
  pattern->first_day_of_week = 0;
  pattern->start_date = start;
  pattern->end_date = end;
  pattern->end_type = end == kRecurNoEndDate ? kEndTypeNeverEnd : kEndTypeEndByDate;
  pattern->start_time_offset = start_time_offset;
  pattern->end_time_offset = end_time_offset;
  // Indexed by pattern_type: 0 is daily, 1 weekly, 2 to 4 monthly. A type of 5 or more gets
  // frequency 0 instead of a read past the array.
  const uint32_t frequencies[] = {kRecurFrequencyDaily, kRecurFrequencyWeekly, kRecurFrequencyMonthly,
                                  kRecurFrequencyMonthly, kRecurFrequencyMonthly};
  pattern->recurrence_frequency = pattern_type < 5 ? frequencies[pattern_type] : 0;
  return pattern;
}
