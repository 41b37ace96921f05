// Reads any bytes as an HTTP response's header block and as a URL the way
// the client does: the one header lookup, the content length and coding,
// the secure-data trace text, and the URL splitter. A value that keeps a
// blank at either end or a line feed, a length that differs from its digits,
// a split URL that splits differently the second time, or any crash or
// address fault is a finding.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/code_page.h"
#include "vorlix/http/http_headers.h"
#include "vorlix/http/http_url.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::u16string block = Utf8ToUtf16(bytes);
  for (const char16_t* name : {u"Location", u"Content-Length", u"Content-Encoding", u"Date", u"Server"}) {
    std::u16string value;
    if (!FindHeaderValue(block, name, &value)) continue;
    // Lines end at a line feed; a carriage return inside a line stays, as
    // libcurl handed it over.
    Check(value.find(u'\n') == std::u16string::npos);
    Check(value.empty() || (!IsBlank(value.front()) && !IsBlank(value.back())));
  }
  uint64_t length = 0;
  if (TryGetContentLength(block, &length)) {
    std::u16string value;
    Check(FindHeaderValue(block, u"Content-Length", &value));
    // The digits, leading zeros aside, are the length.
    std::string digits = Utf16ToUtf8(value);
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    Check(digits == std::to_string(length));
  }
  if (IsContentGZip(block)) {
    std::u16string value;
    Check(FindHeaderValue(block, u"Content-Encoding", &value) && value.size() == 4);
  }
  (void)IsTavikHeader(block);
  (void)SplitRequestHeaderLines(block);
  const std::u16string hidden = HideBearerCredentials(block);
  Check(hidden.size() <= block.size());

  CrackedUrl url;
  if (SUCCEEDED(CrackUrl(block, &url))) {
    CrackedUrl again;
    Check(SUCCEEDED(CrackUrl(Utf8ToUtf16(url.url), &again)));
    Check(again.scheme == url.scheme && again.host == url.host && again.port == url.port &&
          again.path == url.path && again.port_named == url.port_named && again.has_user_info == url.has_user_info);
    Check(url.scheme == "http" || url.scheme == "https");
    Check(!url.host.empty() && !url.path.empty());
  }
  return 0;
}
