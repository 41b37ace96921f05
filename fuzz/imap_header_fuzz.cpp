// libFuzzer target: the two parsers of IMAP server text. The first byte
// chooses one. A header block: a field named by the next bytes is looked up
// (and the raw form of the same field); a value never exceeds the cap and is
// trimmed at both ends. A labels attribute: what parses is written back with
// every label as a literal and must parse to the same labels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "imap_migration/letro_labels_parser.h"
#include "imap_migration/mime_header_parser.h"
#include "utilities/core/holders.h"

namespace {

void FuzzHeader(std::string_view input) {
  const size_t name_length = input.empty() ? 0 : static_cast<unsigned char>(input[0]) % 12;
  if (input.size() < 1 + name_length) return;
  const std::string name(input.substr(1, name_length));
  const std::string_view block = input.substr(1 + name_length);
  RefPtr<MimeHeaderParser> parser;
  if (FAILED(MimeHeaderParser::CreateInstance(block, parser.Receive()))) return;
  std::u16string value;
  std::string bytes;
  const HRESULT wide = parser->GetFieldValue(name, &value);
  const HRESULT raw = parser->GetFieldBytes(name, &bytes);
  if (name.empty()) {
    if (wide != E_INVALIDARG || raw != E_INVALIDARG) std::abort();
    return;
  }
  if (FAILED(wide) || FAILED(raw)) std::abort();
  if (bytes.size() > kMaxHeaderValueBytes || value.size() > kMaxHeaderValueBytes) std::abort();
  if (!value.empty() && ((value.front() >= 1 && value.front() <= 32) || (value.back() >= 1 && value.back() <= 32))) {
    std::abort();
  }
}

void FuzzLabels(std::string_view input) {
  FixedLabelText text(input.data(), input.size());
  size_t index = 0;
  std::vector<std::string> labels;
  if (!ParseLetroLabelsAttribute(&text, &index, &labels)) {
    if (index != 0 || !labels.empty()) std::abort();
    return;
  }
  if (index > input.size()) std::abort();
  std::string written = std::string(kLetroLabelsAttribute) + " (";
  for (size_t i = 0; i < labels.size(); ++i) {
    if (labels[i].size() > kMaxLetroLabelLiteral) std::abort();
    written += (i == 0 ? "{" : " {") + std::to_string(labels[i].size()) + "}\r\n" + labels[i];
  }
  written += ")";
  FixedLabelText again(written.data(), written.size());
  size_t end = 0;
  std::vector<std::string> reparsed;
  if (!ParseLetroLabelsAttribute(&again, &end, &reparsed) || reparsed != labels || end != written.size()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    FuzzHeader(input);
  } else {
    FuzzLabels(input);
  }
  return 0;
}
