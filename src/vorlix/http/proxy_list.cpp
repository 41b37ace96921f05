/*
 * Decides whether a request goes through a proxy, and through which. ChooseProxyForUrl asks
 * IsProxyBypassed first, then walks the proxy entries in order until one fits the scheme. Both cut
 * their lists with SplitEntries, which also lowers the case, so the host is lowered before it is
 * matched.
 */
#include "vorlix/http/proxy_list.h"

#include <cctype>
#include <vector>

#include "platform/code_page.h"

namespace {

std::vector<std::string> SplitEntries(std::u16string_view list) {
  std::vector<std::string> entries;
  const std::string text = Utf16ToUtf8(list);
  std::string entry;
  for (const char c : text) {
    if (c == ';' || std::isspace(static_cast<unsigned char>(c)) != 0) {
      if (!entry.empty()) entries.push_back(entry);
      entry.clear();
    } else {
      entry.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  // The last entry has no separator behind it and is added here.
  if (!entry.empty()) entries.push_back(entry);
  return entries;
}

// "*" matches any run of characters; everything else matches itself.
bool WildcardMatch(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Lets the last "*" swallow one more character and tries again: "*.lan" on "a.b.lan" fails
      // at "b" after the first dot, then resumes from there and matches ".lan".
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool IsProxyBypassed(std::u16string_view bypass_list, std::string_view host) {
  std::string lower_host;
  for (const char c : host) lower_host.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (const std::string& entry : SplitEntries(bypass_list)) {
    if (entry == "<local>") {
      // The colon test keeps IPv6 literals such as "::1", which have no dot, from counting as
      // local names.
      if (lower_host.find('.') == std::string::npos && lower_host.find(':') == std::string::npos) return true;
    } else if (WildcardMatch(entry, lower_host)) {
      return true;
    }
  }
  return false;
}

std::string ChooseProxyForUrl(std::u16string_view proxy_list, std::u16string_view bypass_list,
                              std::string_view scheme, std::string_view host) {
  if (IsProxyBypassed(bypass_list, host)) return std::string();
  // The entries are in lower case by now, so the scheme must be passed in lower case to match.
  const std::string prefix = std::string(scheme) + "=";
  for (const std::string& entry : SplitEntries(proxy_list)) {
    std::string server;
    if (entry.compare(0, prefix.size(), prefix) == 0) {
      server = entry.substr(prefix.size());
    } else if (entry.find('=') == std::string::npos) {
      server = entry;
    } else {
      continue;  // an entry for another scheme
    }
    if (server.empty()) continue;
    // The proxy itself is always spoken to in plain HTTP (CONNECT for https).
    if (server.compare(0, 7, "http://") == 0) return server;
    return "http://" + server;
  }
  return std::string();
}
