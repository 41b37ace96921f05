// Reads any bytes as a settings file of mivex-settings (the text form it
// exports and imports). A file that is read must write back: every section
// written with its values (removals aside) must read again as the same key,
// root and values with the same type and bytes; anything else (a crash, a
// leak, an address fault, a changed value) is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings_tool/settings_text.h"

namespace {

using settings_text::KeySection;
using settings_text::StoredValue;
using settings_text::ValueLine;

void CheckRoundTrip(const KeySection& section) {
  std::vector<std::pair<std::u16string, StoredValue>> values;
  for (const ValueLine& line : section.values) {
    if (!line.remove) values.emplace_back(line.name, line.value);
  }
  const std::string written = settings_text::FormatSection(section.root, section.path, values);
  std::vector<KeySection> again;
  std::string error;
  if (!settings_text::ParseFile(written, &again, &error)) std::abort();
  if (again.size() != 1) std::abort();
  const KeySection& read = again.front();
  if (read.root != section.root || read.path != section.path) std::abort();
  if (read.values.size() != values.size()) std::abort();
  for (size_t i = 0; i < values.size(); ++i) {
    const ValueLine& line = read.values[i];
    if (line.remove || line.name != values[i].first || line.value.type != values[i].second.type ||
        line.value.data != values[i].second.data) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<KeySection> sections;
  std::string error;
  if (!settings_text::ParseFile(text, &sections, &error)) {
    // A refused file says which line and why, and hands nothing out.
    if (error.rfind("line ", 0) != 0 || !sections.empty()) std::abort();
    return 0;
  }
  for (const KeySection& section : sections) CheckRoundTrip(section);
  return 0;
}
