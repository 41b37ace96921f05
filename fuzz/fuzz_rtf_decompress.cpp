// The compressed-RTF decoder and the RTF readers over any bytes: never a
// read past the input, never more output than the declared size.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mapi/mime/rtf_decompress.h"
#include "mapi/mime/rtf_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string rtf;
  if (SUCCEEDED(DecompressRtf(input, &rtf)) && rtf.size() > kMaxRtfRawSize) __builtin_trap();
  std::string text;
  RtfToHtml(rtf.empty() ? input : std::string_view(rtf), &text);
  RtfToText(rtf.empty() ? input : std::string_view(rtf), &text);
  return 0;
}
