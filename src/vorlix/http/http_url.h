// Splitting a request URL: scheme, host, port and the path with its query,
// kept exactly as given ("/../" and escapes are not folded).
#pragma once

#include <string>
#include <string_view>

#include "platform/hresult.h"

struct CrackedUrl {
  std::string url;  // the whole URL, UTF-8
  std::string scheme;  // lower case
  std::string host;    // as written; an IPv6 address keeps its brackets
  int port = 0;
  std::string path;    // path and query
  bool secure = false;
};

// 0x80072EE5 for a URL that cannot be split, 0x80072EE6 for a scheme other
// than http and https.
HRESULT CrackUrl(std::u16string_view url, CrackedUrl* out);

// 127.0.0.0/8, ::1 and "localhost".
bool IsLoopbackHost(std::string_view host);
