// Helpers shared by the time-zone tests: times, a zone source of the test's
// own, a fixed clock, and the hand-over of task-memory strings.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/posix_tz_rule.h"
#include "platform/system_time.h"
#include "platform/time_zone_information.h"
#include "platform/task_memory.h"
#include "utilities/core/holders.h"
#include "utilities/windows_zone_source.h"
#include "utilities/wintz.h"
#include "utilities/wintz_formats.h"

namespace zone_test {

inline FILETIME At(int year, int month, int day, int hour, int minute, int second) {
  SYSTEMTIME fields{};
  fields.wYear = static_cast<uint16_t>(year);
  fields.wMonth = static_cast<uint16_t>(month);
  fields.wDay = static_cast<uint16_t>(day);
  fields.wHour = static_cast<uint16_t>(hour);
  fields.wMinute = static_cast<uint16_t>(minute);
  fields.wSecond = static_cast<uint16_t>(second);
  FILETIME time{};
  SystemTimeToFileTime(&fields, &time);
  return time;
}

inline std::string Text(const FILETIME& time) {
  SYSTEMTIME fields{};
  FileTimeToSystemTime(&time, &fields);
  char text[64];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", fields.wYear, fields.wMonth, fields.wDay,
                fields.wHour, fields.wMinute, fields.wSecond);
  return text;
}

// Takes a task-memory string and frees it; null reads as "(null)".
inline std::u16string Take(char16_t* text) {
  std::u16string copy = text != nullptr ? std::u16string(text) : std::u16string(u"(null)");
  CoTaskMemFree(text);
  return copy;
}

// A zone's Outlook definition (TryGetOutlookTZDefinition), parsed.
struct OutlookDefinition {
  ScopedArray<BYTE> blob;
  uint32_t size = 0;  // of blob
  std::u16string key_name;
  uint16_t count = 0;
  const TZRULE* rules = nullptr;  // points into blob
};

// Fetches the definition (with its yearly rules or not) and parses it: S_OK,
// or the first failure.
inline HRESULT ReadOutlookDefinition(bool recurrence, const char16_t* zone, OutlookDefinition* out) {
  BYTE* tzdef = nullptr;
  HRESULT hr = WinTZ::TryGetOutlookTZDefinition(recurrence, zone, &tzdef, &out->size);
  out->blob.Reset(tzdef);
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  char16_t* key_name = nullptr;
  hr = WinTZ::ParseTzdefByteArray(out->blob.get(), out->size, &key_name, &out->count, &out->rules);
  out->key_name = Take(key_name);
  return hr;
}

// A relative rule date: month, weekday (0 = Sunday), week 1-5, hour.
inline SYSTEMTIME RuleDate(int month, int weekday, int week, int hour) {
  SYSTEMTIME date{};
  date.wMonth = static_cast<uint16_t>(month);
  date.wDayOfWeek = static_cast<uint16_t>(weekday);
  date.wDay = static_cast<uint16_t>(week);
  date.wHour = static_cast<uint16_t>(hour);
  return date;
}

inline REG_TZI_FORMAT Rule(int bias, SYSTEMTIME standard_date = {}, SYSTEMTIME daylight_date = {},
                           int daylight_bias = -60) {
  REG_TZI_FORMAT rule{};
  rule.Bias = bias;
  rule.DaylightBias = daylight_date.wMonth != 0 ? daylight_bias : 0;
  rule.StandardDate = standard_date;
  rule.DaylightDate = daylight_date;
  return rule;
}

inline std::vector<BYTE> Bytes(const REG_TZI_FORMAT& rule) {
  std::vector<BYTE> bytes(sizeof(rule));
  std::memcpy(bytes.data(), &rule, sizeof(rule));
  return bytes;
}

inline TZI TziOf(const REG_TZI_FORMAT& rule) {
  TZI tzi{};
  tzi.Bias = rule.Bias;
  tzi.StandardBias = rule.StandardBias;
  tzi.DaylightBias = rule.DaylightBias;
  tzi.StandardDate = rule.StandardDate;
  tzi.DaylightDate = rule.DaylightDate;
  return tzi;
}

// The US rule of 2007 on, for a bias in minutes.
inline REG_TZI_FORMAT UsRule(int bias) { return Rule(bias, RuleDate(11, 0, 1, 2), RuleDate(3, 0, 2, 2)); }
// The EU rule (last Sundays of March and October).
inline REG_TZI_FORMAT EuRule(int bias) { return Rule(bias, RuleDate(10, 0, 5, 3), RuleDate(3, 0, 5, 2)); }

// Zones kept in memory, keyed by path as the zone database keys them.
class FakeZoneSource : public WindowsZoneSource {
 public:
  HRESULT OpenKey(std::u16string_view path, WindowsZoneKey* key) override {
    ++opens_;
    if (ZoneNamesEqual(path, failing_key_)) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    for (const auto& [name, values] : keys_) {
      if (ZoneNamesEqual(name, path)) {
        *key = values;
        return S_OK;
      }
    }
    return S_FALSE;
  }

  WindowsZoneKey& Key(const std::u16string& path) { return keys_[path]; }
  // Reading this key fails as an unreadable registry key would.
  void FailKey(const std::u16string& path) { failing_key_ = path; }
  int opens() const { return opens_.load(); }

  void AddZone(const std::u16string& key_name, const std::u16string& label, const REG_TZI_FORMAT& rule) {
    WindowsZoneKey& key = Key(key_name);
    key.Set(u"Display", WindowsZoneValue::String(label));
    key.Set(u"TZI", WindowsZoneValue::Binary(Bytes(rule)));
  }

  // Yearly rules from first_year on, one per year.
  void AddYearlyRules(const std::u16string& key_name, DWORD first_year, const std::vector<REG_TZI_FORMAT>& rules) {
    WindowsZoneKey& key = Key(key_name + u"\\Dynamic DST");
    key.Set(u"FirstEntry", WindowsZoneValue::Dword(first_year));
    key.Set(u"LastEntry", WindowsZoneValue::Dword(first_year + static_cast<DWORD>(rules.size()) - 1));
    for (size_t i = 0; i < rules.size(); ++i) {
      const std::string year = std::to_string(first_year + i);
      key.Set(std::u16string(year.begin(), year.end()), WindowsZoneValue::Binary(Bytes(rules[i])));
    }
  }

 private:
  std::map<std::u16string, WindowsZoneKey> keys_;
  std::u16string failing_key_;
  std::atomic<int> opens_{0};
};

// Installs a zone source for the scope and makes WinTZ read it afresh.
class ScopedZoneSource {
 public:
  explicit ScopedZoneSource(WindowsZoneSource* source) {
    WinTZ::UnloadTablesForTesting();
    SetWindowsZoneSource(source);
  }
  ~ScopedZoneSource() {
    SetWindowsZoneSource(nullptr);
    WinTZ::UnloadTablesForTesting();
  }
  ScopedZoneSource(const ScopedZoneSource&) = delete;
  ScopedZoneSource& operator=(const ScopedZoneSource&) = delete;
};

// A clock that stands still at a given UTC time for the scope.
class ScopedFixedClock : public SystemClock {
 public:
  explicit ScopedFixedClock(const FILETIME& now) : ticks_(FileTimeToTicks(now)) { SetSystemClock(this); }
  ~ScopedFixedClock() override { SetSystemClock(nullptr); }
  uint64_t NowTicks() override { return ticks_; }

 private:
  uint64_t ticks_;
};

// The C library reading a zone: TZ names it for the scope.
class LibcZone {
 public:
  explicit LibcZone(const std::string& id) {
    const char* saved = std::getenv("TZ");
    had_tz_ = saved != nullptr;
    if (had_tz_) saved_ = saved;
    setenv("TZ", (":" + id).c_str(), 1);
    tzset();
  }
  ~LibcZone() {
    if (had_tz_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  int32_t OffsetAt(int64_t at) const {
    const time_t t = static_cast<time_t>(at);
    tm fields{};
    localtime_r(&t, &fields);
    return static_cast<int32_t>(fields.tm_gmtoff);
  }

 private:
  bool had_tz_ = false;
  std::string saved_;
};

// The changes of an offset function (seconds east of UTC at an instant) in
// [from, to): sampled every six hours, each change then narrowed down to the
// first second of the new offset. Zones never change twice within six hours.
inline std::vector<ZoneOffsetChange> FindOffsetChanges(const std::function<int32_t(int64_t)>& offset_at,
                                                       int64_t from, int64_t to) {
  constexpr int64_t kStep = 6 * 3600;
  std::vector<ZoneOffsetChange> changes;
  int64_t low = from;
  int32_t before = offset_at(low);
  while (low < to) {
    const int64_t high = std::min(low + kStep, to);
    const int32_t after = offset_at(high);
    if (after != before) {
      // offset_at(first) == before, offset_at(last) != before.
      int64_t first = low;
      int64_t last = high;
      while (last - first > 1) {
        const int64_t middle = first + (last - first) / 2;
        (offset_at(middle) == before ? first : last) = middle;
      }
      if (last < to) changes.push_back({last, before, offset_at(last)});
    }
    low = high;
    before = after;
  }
  return changes;
}

// The offset, in seconds east of UTC, that a one-rule zone gives an instant.
inline int32_t RuleOffsetAt(const TIME_ZONE_INFORMATION& zone, int64_t at) {
  const FILETIME utc = TicksToFileTime(static_cast<uint64_t>(at) * kTicksPerSecond + kUnixEpochTicks);
  SYSTEMTIME in{};
  SYSTEMTIME out{};
  FileTimeToSystemTime(&utc, &in);
  if (FAILED(SystemTimeToTzSpecificLocalTime(&zone, &in, &out))) return INT32_MIN;
  FILETIME local{};
  SystemTimeToFileTime(&out, &local);
  return static_cast<int32_t>(
      (static_cast<int64_t>(FileTimeToTicks(local)) - static_cast<int64_t>(FileTimeToTicks(utc))) /
      static_cast<int64_t>(kTicksPerSecond));
}

inline std::string ChangeText(const ZoneOffsetChange& change) {
  const FILETIME at = TicksToFileTime(static_cast<uint64_t>(change.at) * kTicksPerSecond + kUnixEpochTicks);
  return Text(at) + " UTC " + std::to_string(change.before) + " -> " + std::to_string(change.after);
}

// Differences between two lists of changes, one line each; empty when equal.
inline std::string CompareChanges(const std::vector<ZoneOffsetChange>& expected,
                                  const std::vector<ZoneOffsetChange>& actual) {
  std::string report;
  size_t i = 0;
  size_t j = 0;
  while (i < expected.size() || j < actual.size()) {
    if (j == actual.size() || (i < expected.size() && expected[i].at < actual[j].at)) {
      report += "\n  missing " + ChangeText(expected[i++]);
    } else if (i == expected.size() || actual[j].at < expected[i].at) {
      report += "\n  extra   " + ChangeText(actual[j++]);
    } else {
      if (expected[i].before != actual[j].before || expected[i].after != actual[j].after) {
        report += "\n  wanted  " + ChangeText(expected[i]) + ", got " + ChangeText(actual[j]);
      }
      ++i;
      ++j;
    }
  }
  return report;
}

}  // namespace zone_test
