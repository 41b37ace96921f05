/*
 * Splits a URL with libcurl's URL parser and recognises loopback hosts by their text. CrackUrl
 * converts the URL to UTF-8, has one CURLU handle parse it and pulls the parts out through
 * GetPart, which copies each into a std::string and frees libcurl's buffer. The result is built in
 * a local and moved out at the end, so a failed call leaves the caller an empty CrackedUrl.
 */
#include "vorlix/http/http_url.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <memory>

#include "platform/code_page.h"

namespace {

struct UrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct PartDeleter {
  void operator()(char* part) const { curl_free(part); }
};

// On false *out keeps its old value; the caller uses that answer to test for optional parts such
// as the query.
bool GetPart(CURLU* handle, CURLUPart which, unsigned flags, std::string* out) {
  char* raw = nullptr;
  if (curl_url_get(handle, which, &raw, flags) != CURLUE_OK) return false;
  std::unique_ptr<char, PartDeleter> part(raw);
  out->assign(raw);
  return true;
}

}  // namespace

HRESULT CrackUrl(std::u16string_view url, CrackedUrl* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = CrackedUrl();
  const std::string text = Utf16ToUtf8(url);
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (handle == nullptr) return E_OUTOFMEMORY;
  // CURLU_NON_SUPPORT_SCHEME lets a scheme unknown to libcurl through, so that it reaches the
  // scheme test below and gets its own error code.
  if (text.find_first_of(" \t\r\n") != std::string::npos ||
      curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) !=
          CURLUE_OK) {
    return HR_WINHTTP_INVALID_URL;
  }
  CrackedUrl cracked;
  cracked.url = text;
  std::string port;
  if (!GetPart(handle.get(), CURLUPART_SCHEME, 0, &cracked.scheme)) return HR_WINHTTP_INVALID_URL;
  for (char& c : cracked.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (cracked.scheme != "http" && cracked.scheme != "https") return HR_WINHTTP_UNRECOGNIZED_SCHEME;
  if (!GetPart(handle.get(), CURLUPART_HOST, 0, &cracked.host) || cracked.host.empty() ||
      !GetPart(handle.get(), CURLUPART_PATH, 0, &cracked.path)) {
    return HR_WINHTTP_INVALID_URL;
  }
  cracked.secure = cracked.scheme == "https";
  std::string query;
  if (GetPart(handle.get(), CURLUPART_QUERY, 0, &query)) cracked.path += "?" + query;
  cracked.port_named = GetPart(handle.get(), CURLUPART_PORT, 0, &port);
  if (GetPart(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT, &port)) cracked.port = std::atoi(port.c_str());
  std::string ignored;
  cracked.has_user_info = GetPart(handle.get(), CURLUPART_USER, 0, &ignored) ||
                          GetPart(handle.get(), CURLUPART_PASSWORD, 0, &ignored) ||
                          GetPart(handle.get(), CURLUPART_OPTIONS, 0, &ignored);
  *out = std::move(cracked);
  return S_OK;
}

// No name lookup is made. Brackets are cut off first because inet_pton does not accept them, so
// "[::1]" is tested as "::1".
bool IsLoopbackHost(std::string_view host) {
  if (strcasecmp(std::string(host).c_str(), "localhost") == 0) return true;
  std::string bare(host);
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, bare.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, bare.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6) != 0;
  return false;
}
