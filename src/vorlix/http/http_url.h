// Splitting a URL: scheme, host, port and the path with its query, kept
// exactly as given ("/../" and escapes are not folded). The one URL splitter
// of the transport and its clients.
#pragma once

#include <string>
#include <string_view>

#include "platform/hresult.h"

struct CrackedUrl {
  std::string url;  // the whole URL, UTF-8
  std::string scheme;  // lower case
  std::string host;    // as written; an IPv6 address keeps its brackets
  int port = 0;        // the URL's own, else its scheme's
  bool port_named = false;  // the URL names its port
  std::string path;    // path and query ("/" when the URL has no path)
  bool secure = false;
  bool has_user_info = false;  // a user name, password or login options
};

// 0x80072EE5 for a URL that cannot be split, 0x80072EE6 for a scheme other
// than http and https.
HRESULT CrackUrl(std::u16string_view url, CrackedUrl* out);

// 127.0.0.0/8, ::1 and "localhost".
bool IsLoopbackHost(std::string_view host);
