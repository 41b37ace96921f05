/*
 * Turns the machine's zone settings into an Olson id and the rule for the current UTC year.
 * GetMachineTimeZone takes one of two routes: a TZ setting, from the test override or else the
 * environment, decides alone, and the system files are consulted only when there is none. Either
 * route fills an OlsonZone, from which the year's rule is then derived. A mutex guards the
 * override.
 */
#include "platform/machine_time_zone.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "platform/olson_zone.h"
#include "platform/zone_year_rule.h"

namespace {

constexpr const char* kLocalTimeLink = "/etc/localtime";
constexpr const char* kTimeZoneNameFile = "/etc/timezone";

std::mutex g_override_lock;
bool g_has_override = false;
std::string g_override;

bool ReadTzSetting(std::string* setting) {
  {
    std::lock_guard<std::mutex> guard(g_override_lock);
    if (g_has_override) {
      *setting = g_override;
      return true;
    }
  }
  const char* value = std::getenv("TZ");
  if (value == nullptr) return false;
  *setting = value;
  return true;
}

// A zone named in the TZ setting: a zone file, or else a rule.
HRESULT ZoneFromSetting(std::string_view setting, std::string* id, OlsonZone* zone) {
  // The calls to front() and remove_prefix() below need a non-empty text, so this comes first.
  if (setting.empty()) setting = "UTC";
  if (setting.front() == ':') setting.remove_prefix(1);
  // A full path is accepted inside the zone folder only.
  const std::string folder = std::string(kSystemZoneInfoFolder) + "/";
  if (setting.starts_with(folder)) setting.remove_prefix(folder.size());
  if (SUCCEEDED(zone->Load(setting))) {
    *id = setting;
    return S_OK;
  }
  id->clear();
  return zone->ParseRule(setting);
}

HRESULT ZoneFromSystemFiles(std::string* id, OlsonZone* zone) {
  char target[4096];
  // readlink adds no terminator, so the view below is built from the returned length.
  const ssize_t length = readlink(kLocalTimeLink, target, sizeof(target) - 1);
  if (length > 0) {
    const std::string_view link(target, static_cast<size_t>(length));
    const size_t marker = link.find("zoneinfo/");
    if (marker != std::string_view::npos) {
      // Skips the 9 characters of the marker: /usr/share/zoneinfo/Europe/Paris gives Europe/Paris.
      const std::string_view name = link.substr(marker + 9);
      if (SUCCEEDED(zone->Load(name))) {
        *id = name;
        return S_OK;
      }
    }
  }
  std::ifstream names(kTimeZoneNameFile);
  std::string name;
  if (names && std::getline(names, name) && SUCCEEDED(zone->Load(name))) {
    *id = name;
    return S_OK;
  }
  id->clear();
  const std::string_view folder(kLocalTimeLink);
  // Splits the path at its last slash: the zone "localtime" in the folder /etc.
  return zone->Load(folder.substr(folder.rfind('/') + 1), folder.substr(0, folder.rfind('/')));
}

}  // namespace

HRESULT GetMachineTimeZone(MachineTimeZone* zone) {
  if (zone == nullptr) return E_INVALIDARG;
  std::string setting;
  std::string id;
  OlsonZone olson;
  const HRESULT hr = ReadTzSetting(&setting) ? ZoneFromSetting(setting, &id, &olson) : ZoneFromSystemFiles(&id, &olson);
  if (FAILED(hr)) return E_FAIL;
  SYSTEMTIME now{};
  GetSystemTime(&now);
  // Filled aside, so that *zone keeps its old value when the rule cannot be made.
  MachineTimeZone result{};
  if (FAILED(GetZoneRuleForYear(olson, now.wYear, &result.rule))) return E_FAIL;
  result.olson_id = std::move(id);
  *zone = std::move(result);
  return S_OK;
}

void SetMachineTimeZoneForTesting(const char* tz_setting) {
  std::lock_guard<std::mutex> guard(g_override_lock);
  // An empty text is still an override and means UTC; only null lifts it.
  g_has_override = tz_setting != nullptr;
  g_override = tz_setting != nullptr ? tz_setting : "";
}
