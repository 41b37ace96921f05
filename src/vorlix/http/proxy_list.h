// Proxy lists in the Windows form, applied to one request: the proxy text is
// "host:port" for every scheme or "http=host:port;https=host:port" (entries
// separated by ";" or white space, the first that applies wins); the bypass
// list holds host patterns separated by ";" or white space, with "*" matching
// any run of characters and "<local>" matching host names without a dot.
#pragma once

#include <string>
#include <string_view>

// The proxy for a request to host over the scheme ("http" or "https") as a
// libcurl proxy URL ("http://host:port"), or empty for a direct connection
// (no entry for the scheme, or the host bypassed).
std::string ChooseProxyForUrl(std::u16string_view proxy_list, std::u16string_view bypass_list,
                              std::string_view scheme, std::string_view host);

// Whether the host matches an entry of the bypass list (ignoring case).
bool IsProxyBypassed(std::u16string_view bypass_list, std::string_view host);
