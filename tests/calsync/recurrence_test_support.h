// Helpers of the recurrence tests: the published sample blobs, blob patching,
// parsing into a held pattern, and DateTime values built and shown as text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/hresult.h"
#include "sync/calendar/recurrence/outlook_recurrence_pattern.h"
#include "utilities/core/holders.h"
#include "utilities/date_time.h"

using Bytes = std::vector<BYTE>;

// The blob of tests/fixtures/calendar/<name>.hex; empty when unreadable.
Bytes LoadFixture(const std::string& name);
Bytes FromHex(const std::string& hex);
std::string ToHex(const Bytes& bytes);

// Little-endian patches and splices.
void PutUInt16(Bytes* bytes, size_t offset, uint16_t value);
void PutUInt32(Bytes* bytes, size_t offset, uint32_t value);
uint32_t GetUInt32(const Bytes& bytes, size_t offset);
Bytes Splice(const Bytes& bytes, size_t offset, size_t removed, const Bytes& inserted);
Bytes LittleEndian32(std::initializer_list<uint32_t> values);

// The blob factory over a byte vector (zone "Etc/UTC" unless given).
HRESULT ParseBlob(const Bytes& bytes, OwnedPtr<OutlookRecurrencePattern>* out, bool all_day = false,
                  const char16_t* zone = u"Etc/UTC");
// The writer's blob of a pattern; empty on failure.
Bytes WriteBlob(const OutlookRecurrencePattern& pattern, HRESULT* hr = nullptr);

// Minutes since 1601 of a date and time, and the values of each kind.
uint32_t Minutes(int year, int month, int day, int hour = 0, int minute = 0);
void SetUtc(DateTime* value, int year, int month, int day, int hour = 0, int minute = 0);
void SetDate(DateTime* value, int year, int month, int day);
void SetZoned(DateTime* value, const char16_t* zone, int year, int month, int day, int hour = 0, int minute = 0);
// RFC 2445 text of a value ("" when it has none).
std::string Text(const DateTime& value);

// A fresh pattern of the given type in zone "Etc/UTC", starting on the date
// at start_time_offset and ending on end (a date; kRecurNoEndDate for none).
OwnedPtr<OutlookRecurrencePattern> MakePattern(uint32_t pattern_type, uint32_t period, uint32_t start,
                                               uint32_t end, uint32_t start_time_offset,
                                               uint32_t end_time_offset);
