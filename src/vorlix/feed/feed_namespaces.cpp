/*
 * Turns two registry settings into the URIs the feeds use. Each setting is read, tested as a plain
 * host name and replaced by its default when absent or refused; the URIs are then joined from the
 * two hosts, and GetFeedNamespaces keeps one such result for the whole process.
 */
#include "vorlix/feed/feed_namespaces.h"

#include <utility>

#include "platform/registry.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

bool IsHostCharacter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
}

// The setting's value from the user root, else the machine root, else none.
std::u16string ReadHostSetting(const char16_t* name) {
  for (const RegistryRoot root : {RegistryRoot::kCurrentUser, RegistryRoot::kLocalMachine}) {
    RegistryKey key;
    if (RegistryKey::Open(root, kFeedSettingsKey, &key) != ERROR_SUCCESS) continue;
    std::u16string value;
    // An empty user value counts as unset, so the machine root is still asked.
    if (key.QueryString(name, &value) == ERROR_SUCCESS && !value.empty()) return value;
  }
  return {};
}

std::u16string HostOrDefault(const char16_t* setting, const char16_t* fallback) {
  std::u16string host = ReadHostSetting(setting);
  if (host.empty()) return fallback;
  // A refused user value goes straight to the default; the machine root is not asked in its place.
  if (!IsPlainHostName(host)) {
    TRACE_LINE("BuildFeedNamespaces", TRACE_LEVEL_WARNING, TRACE_CAT_PARSER,
               u"Setting %s is not a host name; using %s.", setting, fallback);
    return fallback;
  }
  return host;
}

}  // namespace

bool IsPlainHostName(const std::u16string& host) {
  const size_t colon = host.find(u':');
  // Without a colon find gives npos, and substr then takes the whole text.
  const std::u16string name = host.substr(0, colon);
  if (name.empty() || name.front() == u'.' || name.front() == u'-') return false;
  for (const char16_t c : name) {
    if (!IsHostCharacter(c)) return false;
  }
  if (colon == std::u16string::npos) return true;
  const std::u16string port = host.substr(colon + 1);
  // "host:" has an empty port and is refused; in "host:80:1" the second colon lands in the port
  // and fails the digit test.
  if (port.empty() || port.size() > 5) return false;
  for (const char16_t c : port) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

HRESULT BuildFeedNamespaces(FeedNamespaces* out) {
  FRAME_BEGIN("BuildFeedNamespaces", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(out != nullptr);
  FeedNamespaces built;
  built.schema_host = HostOrDefault(kSchemaHostSetting, kDefaultSchemaHost);
  built.sync_extension_host = HostOrDefault(kSyncExtensionHostSetting, kDefaultSyncExtensionHost);
  const std::u16string schema = u"http://" + built.schema_host;
  built.data_protocol = schema + u"/data/2005";
  built.contact = schema + u"/contact/2008";
  built.address_list = schema + u"/gal/2009";
  built.sync_extension = u"http://" + built.sync_extension_host + u"/contact/2008";
  built.photo_rel = schema + u"/contacts/2008/rel#photo";
  // Extends data_protocol, as the next line extends contact, so both must come after those fields
  // are set.
  built.kind_scheme = built.data_protocol + u"#kind";
  built.group_term = built.contact + u"#group";
  *out = std::move(built);
  FRAME_RETURN();
}

const FeedNamespaces& GetFeedNamespaces() {
  // Initialized once, even when threads race to the first call; a setting changed later has no
  // effect until the process restarts.
  static const FeedNamespaces namespaces = [] {
    FeedNamespaces built;
    BuildFeedNamespaces(&built);  // fails only for a null argument
    return built;
  }();
  return namespaces;
}
