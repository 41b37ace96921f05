/*
 * Holds the typed values of one zone key and picks the source that zone keys are read from. A key
 * is a list searched in order, and Set replaces a value whose name matches without regard to case,
 * so names stay unique. The source pointer is shared by the whole process; while it is null, the
 * zone data file answers.
 */
#include "utilities/windows_zone_source.h"

#include <atomic>

#include "platform/wide_text.h"
#include "utilities/windows_zone_file.h"

namespace {

std::atomic<WindowsZoneSource*> g_source{nullptr};

}  // namespace

bool ZoneNamesEqual(std::u16string_view first, std::u16string_view second) {
  return WideEqualNoCase(first, second);
}

WindowsZoneValue WindowsZoneValue::String(std::u16string text) {
  WindowsZoneValue value;
  value.type = RegistryValueType::kString;
  value.text = std::move(text);
  return value;
}

WindowsZoneValue WindowsZoneValue::Binary(std::vector<BYTE> bytes) {
  WindowsZoneValue value;
  value.type = RegistryValueType::kBinary;
  value.bytes = std::move(bytes);
  return value;
}

WindowsZoneValue WindowsZoneValue::Dword(DWORD number) {
  WindowsZoneValue value;
  value.type = RegistryValueType::kDword;
  value.number = number;
  return value;
}

const WindowsZoneValue* WindowsZoneKey::Find(std::u16string_view name) const {
  for (const auto& [value_name, value] : values_) {
    if (ZoneNamesEqual(value_name, name)) return &value;
  }
  return nullptr;
}

void WindowsZoneKey::Set(std::u16string_view name, WindowsZoneValue value) {
  for (auto& [value_name, existing] : values_) {
    // The name keeps its first spelling; only the value changes.
    if (ZoneNamesEqual(value_name, name)) {
      existing = std::move(value);
      return;
    }
  }
  values_.emplace_back(std::u16string(name), std::move(value));
}

WindowsZoneSource* GetWindowsZoneSource() {
  WindowsZoneSource* source = g_source.load(std::memory_order_acquire);
  if (source != nullptr) return source;
  // Built once, by the first call that finds no installed source; the language makes this
  // initialisation thread-safe.
  static WindowsZoneFile default_source(DefaultWindowsZoneFilePath());
  return &default_source;
}

void SetWindowsZoneSource(WindowsZoneSource* source) { g_source.store(source, std::memory_order_release); }
