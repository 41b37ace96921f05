// Generates the Windows zone database file from tzdata: for each Windows zone
// of the key table that CLDR's windowsZones.xml lists, its display label, its
// rule of the reference year ("TZI") and, when its rules changed since 2006,
// one rule per year under "Dynamic DST". The key table's Olson id of each zone
// is checked against CLDR's: both must name the same zone or keep the same
// rules. Every zone's data is checked against tzdata for each year of the ten
// years from the reference year on.
//
// The reference year is an argument, never the day of the build, so the same
// inputs always give the same file.
//
//   generate_windows_zones <labels> <windowsZones.xml> <zoneinfo folder> <output file> <reference year>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/olson_zone.h"
#include "platform/win_format.h"
#include "platform/zone_year_rule.h"
#include "utilities/windows_zone_file.h"
#include "utilities/wintz_formats.h"
#include "utilities/wintz_tables.h"

namespace {

constexpr int kFirstYear = 2006;
// Yearly rules cover, and the data is checked for, this many years from the
// reference year on.
constexpr int kCheckedYears = 10;

struct Inputs {
  std::string labels_path;
  std::string cldr_path;
  std::string zoneinfo;
  std::string output_path;
  int reference_year;
};

bool ReadFile(const std::string& path, std::string* text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream content;
  content << file.rdbuf();
  *text = content.str();
  return true;
}

// "key name = label" lines; "#" starts a comment line.
bool ReadLabels(const std::string& path, std::map<std::string, std::string>* labels) {
  std::string text;
  if (!ReadFile(path, &text)) return false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t separator = line.find(" = ");
    if (separator == std::string::npos) {
      std::fprintf(stderr, "malformed label line: %s\n", line.c_str());
      return false;
    }
    (*labels)[line.substr(0, separator)] = line.substr(separator + 3);
  }
  return true;
}

std::string Attribute(const std::string& element, const std::string& name) {
  const std::string marker = " " + name + "=\"";
  const size_t start = element.find(marker);
  if (start == std::string::npos) return std::string();
  const size_t value = start + marker.size();
  const size_t end = element.find('"', value);
  return end == std::string::npos ? std::string() : element.substr(value, end - value);
}

// Windows key name -> Olson id of the world-wide ("001") rows of windowsZones.xml.
bool ReadCldrZones(const std::string& path, std::map<std::string, std::string>* zones) {
  std::string text;
  if (!ReadFile(path, &text)) return false;
  for (size_t at = text.find("<mapZone "); at != std::string::npos; at = text.find("<mapZone ", at + 1)) {
    const size_t end = text.find('>', at);
    if (end == std::string::npos) return false;
    const std::string element = text.substr(at, end - at);
    if (Attribute(element, "territory") == "001") (*zones)[Attribute(element, "other")] = Attribute(element, "type");
  }
  return !zones->empty();
}

std::string CanonicalZone(const std::string& zoneinfo, const std::string& id) {
  std::error_code error;
  const auto resolved = std::filesystem::canonical(std::filesystem::path(zoneinfo) / id, error);
  return error ? id : resolved.string();
}

REG_TZI_FORMAT ToRegistryRule(const TIME_ZONE_INFORMATION& rule) {
  REG_TZI_FORMAT stored{};
  stored.Bias = rule.Bias;
  stored.StandardBias = rule.StandardBias;
  stored.DaylightBias = rule.DaylightBias;
  stored.StandardDate = rule.StandardDate;
  stored.DaylightDate = rule.DaylightDate;
  return stored;
}

std::vector<BYTE> Bytes(const REG_TZI_FORMAT& rule) {
  std::vector<BYTE> bytes(sizeof(rule));
  std::memcpy(bytes.data(), &rule, sizeof(rule));
  return bytes;
}

bool SameRule(const REG_TZI_FORMAT& first, const REG_TZI_FORMAT& second) {
  return std::memcmp(&first, &second, sizeof(first)) == 0;
}

// The offset east of UTC, in minutes, that a label's "(UTC...)" part states;
// false for a label without one.
bool LabelOffset(const std::string& label, int* minutes) {
  if (label.rfind("(UTC)", 0) == 0) {
    *minutes = 0;
    return true;
  }
  int hours = 0;
  int rest = 0;
  char sign = 0;
  if (std::sscanf(label.c_str(), "(UTC%c%d:%d)", &sign, &hours, &rest) != 3 || (sign != '+' && sign != '-')) {
    return false;
  }
  *minutes = (sign == '-' ? -1 : 1) * (hours * 60 + rest);
  return true;
}

// The label, its "(UTC...)" part written again from the standard offset when
// it states neither the zone's standard nor its daylight offset.
std::string RelabelOffset(const std::string& label, const REG_TZI_FORMAT& rule) {
  int stated = 0;
  if (!LabelOffset(label, &stated)) return label;
  const int standard = -(rule.Bias + rule.StandardBias);
  const int daylight = -(rule.Bias + rule.DaylightBias);
  if (stated == standard || (rule.DaylightDate.wMonth != 0 && stated == daylight)) return label;
  std::string prefix;
  FormatNarrow(&prefix, "(UTC%c%02d:%02d)", standard < 0 ? '-' : '+', std::abs(standard) / 60,
               std::abs(standard) % 60);
  return prefix + label.substr(label.find(')') + 1);
}

bool RuleForYear(const OlsonZone& zone, int year, REG_TZI_FORMAT* rule) {
  TIME_ZONE_INFORMATION information{};
  if (FAILED(GetZoneRuleForYear(zone, year, &information))) return false;
  *rule = ToRegistryRule(information);
  return true;
}

// Whether the rule that a reader of the data takes for each checked year (the
// year's own, or past the last yearly rule the last one) gives tzdata's
// offsets in that year. A year with more changes than one rule can describe
// is only reported.
bool KeepsZoneThroughCheckedYears(const OlsonZone& zone, const std::string& olson_id, int last_rule_year,
                                  int reference_year) {
  bool kept = true;
  for (int year = reference_year; year < reference_year + kCheckedYears; ++year) {
    TIME_ZONE_INFORMATION rule{};
    if (SUCCEEDED(GetZoneRuleForYear(zone, std::min(year, last_rule_year), &rule)) &&
        ZoneRuleKeepsYear(zone, rule, year)) {
      continue;
    }
    const int changes = ZoneChangeCountInYear(zone, year);
    if (changes > 2) {
      std::fprintf(stderr, "note: %s changes its offset %d times in %d; one rule cannot describe that year\n",
                   olson_id.c_str(), changes, year);
      continue;
    }
    std::fprintf(stderr, "the rule of %s for %d disagrees with tzdata\n", olson_id.c_str(), year);
    kept = false;
  }
  return kept;
}

std::string TzdataVersion(const std::string& zoneinfo) {
  std::ifstream file(zoneinfo + "/tzdata.zi");
  std::string line;
  if (file && std::getline(file, line) && line.rfind("# version ", 0) == 0) return line.substr(10);
  return "unknown";
}

int Generate(const Inputs& inputs) {
  std::map<std::string, std::string> labels;
  std::map<std::string, std::string> cldr;
  if (!ReadLabels(inputs.labels_path, &labels)) {
    std::fprintf(stderr, "cannot read the zone labels %s\n", inputs.labels_path.c_str());
    return 1;
  }
  if (!ReadCldrZones(inputs.cldr_path, &cldr)) {
    std::fprintf(stderr, "cannot read the CLDR zone mapping %s\n", inputs.cldr_path.c_str());
    return 1;
  }
  const int current_year = inputs.reference_year;
  const int last_year = current_year + kCheckedYears - 1;

  WindowsZoneKeyList keys;
  int failures = 0;
  size_t labels_used = 0;
  for (const WinTzNamePair& row : kWindowsZoneToOlson) {
    const std::string key_name = Utf16ToUtf8(row.key);
    const std::string olson_id = Utf16ToUtf8(row.value);
    const auto cldr_zone = cldr.find(key_name);
    if (cldr_zone == cldr.end()) continue;  // not a zone of the current Windows database
    const auto label = labels.find(key_name);
    if (label == labels.end()) {
      std::fprintf(stderr, "no display label for %s\n", key_name.c_str());
      ++failures;
      continue;
    }
    ++labels_used;
    OlsonZone zone;
    if (FAILED(zone.Load(olson_id, inputs.zoneinfo))) {
      std::fprintf(stderr, "tzdata has no zone %s (for %s)\n", olson_id.c_str(), key_name.c_str());
      ++failures;
      continue;
    }
    std::vector<REG_TZI_FORMAT> rules(last_year - kFirstYear + 1);
    bool computed = true;
    for (int year = kFirstYear; year <= last_year; ++year) computed &= RuleForYear(zone, year, &rules[year - kFirstYear]);
    if (!computed) {
      std::fprintf(stderr, "cannot compute the rules of %s\n", olson_id.c_str());
      ++failures;
      continue;
    }
    const REG_TZI_FORMAT& current = rules[current_year - kFirstYear];
    // CLDR may name the zone differently (an alias, or another zone that
    // keeps the same rules); anything else is a contradiction.
    if (CanonicalZone(inputs.zoneinfo, cldr_zone->second) != CanonicalZone(inputs.zoneinfo, olson_id)) {
      OlsonZone other;
      REG_TZI_FORMAT other_rule{};
      if (FAILED(other.Load(cldr_zone->second, inputs.zoneinfo)) || !RuleForYear(other, current_year, &other_rule) ||
          !SameRule(other_rule, current)) {
        std::fprintf(stderr, "%s is %s here but %s in CLDR, with other rules\n", key_name.c_str(), olson_id.c_str(),
                     cldr_zone->second.c_str());
        ++failures;
        continue;
      }
    }
    WindowsZoneKey values;
    values.Set(u"Display", WindowsZoneValue::String(Utf8ToUtf16(RelabelOffset(label->second, current))));
    values.Set(u"TZI", WindowsZoneValue::Binary(Bytes(current)));
    keys.emplace_back(row.key, std::move(values));

    // Yearly rules only for zones whose rules changed; years after the last
    // change keep the last rule.
    size_t last = rules.size() - 1;
    while (last > 0 && SameRule(rules[last], rules[last - 1])) --last;
    if (!KeepsZoneThroughCheckedYears(zone, olson_id, kFirstYear + static_cast<int>(last), current_year)) {
      ++failures;
      continue;
    }
    if (last == 0) continue;
    WindowsZoneKey dynamic;
    dynamic.Set(u"FirstEntry", WindowsZoneValue::Dword(kFirstYear));
    dynamic.Set(u"LastEntry", WindowsZoneValue::Dword(static_cast<DWORD>(kFirstYear + last)));
    for (size_t i = 0; i <= last; ++i) {
      dynamic.Set(Utf8ToUtf16(std::to_string(kFirstYear + i)), WindowsZoneValue::Binary(Bytes(rules[i])));
    }
    keys.emplace_back(std::u16string(row.key) + u"\\Dynamic DST", std::move(dynamic));
  }
  if (labels_used != labels.size()) {
    std::fprintf(stderr, "the label list names zones that are not generated\n");
    ++failures;
  }
  if (failures > 0) return 1;

  std::string comment;
  FormatNarrow(&comment, "Windows time-zone database, generated from tzdata %s for the year %d; not edited by hand.",
               TzdataVersion(inputs.zoneinfo).c_str(), current_year);
  const std::string temporary = inputs.output_path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << WindowsZoneFile::Format(keys, comment);
    if (!out.flush()) {
      std::fprintf(stderr, "cannot write %s\n", temporary.c_str());
      return 1;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, inputs.output_path, error);
  if (error) {
    std::fprintf(stderr, "cannot write %s\n", inputs.output_path.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int year = argc == 6 ? std::atoi(argv[5]) : 0;
  if (argc != 6 || year <= kFirstYear || year > 9999) {
    std::fprintf(stderr, "usage: %s <labels> <windowsZones.xml> <zoneinfo folder> <output file> <reference year>\n",
                 argv[0]);
    return 2;
  }
  return Generate(Inputs{argv[1], argv[2], argv[3], argv[4], year});
}
