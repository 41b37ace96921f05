/*
 * Looks up the mail attribute of a directory object by its legacyExchangeDN over LDAP.
 * ReadDirectorySettings loads the server URI, SASL mechanism and timeout from the registry, and
 * FindMailInDirectory takes them through one connection: connect and bind, read the default naming
 * context, then search below it. Search and FirstValue work as a pair, the first fetching at most
 * one entry and the second copying its value out. Library objects sit in small holders that free
 * them on every return path.
 */
#include "mapi_utilities/address_book_provider/directory_search.h"

#include <ldap.h>
#include <sasl/sasl.h>
#include <sys/time.h>

#include <cstdio>
#include <string_view>

#include "platform/code_page.h"
#include "platform/registry.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"

namespace {

// Owns the connection, including one whose bind failed. It is passed by pointer, because a copy
// would unbind the same connection twice.
struct LdapHandle {
  LDAP* ld = nullptr;
  ~LdapHandle() {
    if (ld != nullptr) ldap_unbind_ext_s(ld, nullptr, nullptr);
  }
};

struct LdapMessageHolder {
  LDAPMessage* message = nullptr;
  ~LdapMessageHolder() {
    if (message != nullptr) ldap_msgfree(message);
  }
};

// Frees the array and its values together, so a value must be copied out before the holder goes
// out of scope.
struct BerValues {
  struct berval** values = nullptr;
  ~BerValues() {
    if (values != nullptr) ldap_value_free_len(values);
  }
};

// The comparison is case-sensitive, so Connect accepts URI schemes in lower case only.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no NUL.
bool IsUtf8Text(const char* bytes, size_t size) {
  size_t i = 0;
  while (i < size) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The lead byte gives the number of continuation bytes and the top bits of the code point;
    // each continuation byte adds six bits. E2 82 AC gives 2, then 0x82, then 0x20AC.
    int extra = 0;
    uint32_t code = 0;
    if ((c & 0xE0) == 0xC0) {
      extra = 1;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    // i + extra is the index of the last byte of the sequence, so a truncated one is refused
    // before it is read.
    if (i + extra >= size) return false;
    for (int k = 1; k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Indexed by the number of continuation bytes: the smallest code point that needs that length.
    // C0 80 decodes to 0, below 0x80, and is refused as overlong.
    static const uint32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// SASL mechanisms used here ask nothing interactively: every prompt gets
// its default (an empty answer).
int NoInteraction(LDAP*, unsigned, void*, void* prompts) {
  for (sasl_interact_t* prompt = static_cast<sasl_interact_t*>(prompts); prompt->id != SASL_CB_LIST_END; ++prompt) {
    prompt->result = prompt->defresult != nullptr ? prompt->defresult : "";
    prompt->len = static_cast<unsigned>(std::char_traits<char>::length(static_cast<const char*>(prompt->result)));
  }
  return LDAP_SUCCESS;
}

// Opens, protects and binds the connection. The handle stays with the caller even on failure, and
// the caller's frame is passed in so that trace lines carry its name.
HRESULT Connect(FunctionFrame* frame, const DirectorySettings& settings, LdapHandle* handle) {
  const bool local = StartsWith(settings.uri, "ldapi://");
  const bool tls = StartsWith(settings.uri, "ldaps://");
  const bool plain = StartsWith(settings.uri, "ldap://");
  if (!local && !tls && !plain) return E_INVALIDARG;
  // This sets up the handle without contacting the server; an unreachable host shows up at
  // StartTLS or the bind.
  if (ldap_initialize(&handle->ld, settings.uri.c_str()) != LDAP_SUCCESS) return HR_DIRECTORY_UNAVAILABLE;
  // StartTLS and SASL binds both need protocol version 3.
  const int version = LDAP_VERSION3;
  ldap_set_option(handle->ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  // Keeps the library from following referrals to servers other than the configured one.
  ldap_set_option(handle->ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  struct timeval timeout {settings.timeout_seconds, 0};
  ldap_set_option(handle->ld, LDAP_OPT_NETWORK_TIMEOUT, &timeout);
  ldap_set_option(handle->ld, LDAP_OPT_TIMEOUT, &timeout);
  const int demand = LDAP_OPT_X_TLS_DEMAND;
  ldap_set_option(handle->ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
  if (plain) {
    const int rc = ldap_start_tls_s(handle->ld, nullptr, nullptr);
    if (rc != LDAP_SUCCESS) {
      TRACE_LINE(frame->function(), TRACE_LEVEL_WARNING, frame->category(),
                 u"The directory %hs refused StartTLS (%hs); no bind on an unprotected connection.",
                 settings.uri.c_str(), ldap_err2string(rc));
      // Separates a server that could not be reached from one that answered but would not start
      // TLS.
      return rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR ? HR_DIRECTORY_UNAVAILABLE : HR_DIRECTORY_UNPROTECTED;
    }
  }
  // No bind DN is given; the SASL mechanism supplies the identity.
  const int rc = ldap_sasl_interactive_bind_s(handle->ld, nullptr, settings.sasl_mechanism.c_str(), nullptr, nullptr,
                                              LDAP_SASL_QUIET, NoInteraction, nullptr);
  if (rc != LDAP_SUCCESS) {
    TRACE_LINE(frame->function(), TRACE_LEVEL_WARNING, frame->category(), u"SASL %hs bind to %hs failed: %hs",
               settings.sasl_mechanism.c_str(), settings.uri.c_str(), ldap_err2string(rc));
    return HR_DIRECTORY_UNAVAILABLE;
  }
  return S_OK;
}

// The first value of an attribute of the first entry; S_FALSE when none.
HRESULT FirstValue(LDAP* ld, LDAPMessage* result, const char* attribute, std::string* value) {
  LDAPMessage* entry = ldap_first_entry(ld, result);
  if (entry == nullptr) return S_FALSE;
  BerValues values;
  values.values = ldap_get_values_len(ld, entry, attribute);
  if (values.values == nullptr || values.values[0] == nullptr) return S_FALSE;
  const berval* first = values.values[0];
  if (!IsUtf8Text(first->bv_val, first->bv_len)) return E_UNEXPECTED;
  value->assign(first->bv_val, first->bv_len);
  return S_OK;
}

HRESULT Search(LDAP* ld, const std::string& base, int scope, const std::string& filter, const char* attribute,
               const DirectorySettings& settings, LdapMessageHolder* result) {
  char* attributes[] = {const_cast<char*>(attribute), nullptr};
  struct timeval timeout {settings.timeout_seconds, 0};
  const int rc = ldap_search_ext_s(ld, base.c_str(), scope, filter.c_str(), attributes, 0, nullptr, nullptr, &timeout,
                                   1, &result->message);
  // The limit of 1 entry makes the server report an exceeded size when several match; the entry
  // already received is still used. A missing base counts as an empty result, which FirstValue
  // turns into S_FALSE.
  if (rc == LDAP_NO_SUCH_OBJECT || rc == LDAP_SIZELIMIT_EXCEEDED) return S_OK;
  return rc == LDAP_SUCCESS ? S_OK : HR_DIRECTORY_UNAVAILABLE;
}

}  // namespace

HRESULT ReadDirectorySettings(DirectorySettings* settings) {
  FRAME_BEGIN("ReadDirectorySettings", TRACE_CAT_ADDRESS_BOOK);
  FRAME_CHECK_ARG(settings != nullptr);
  *settings = DirectorySettings();
  RegistryKey key;
  std::u16string uri;
  // Only the URI is mandatory. A missing or empty mechanism, or a timeout outside 1 to 3600 such
  // as 0 or 3601, leaves the default in place.
  if (RegistryKey::Open(RegistryRoot::kCurrentUser, kDirectorySettingsKey, &key) != ERROR_SUCCESS ||
      key.QueryString(u"Uri", &uri) != ERROR_SUCCESS || uri.empty()) {
    FRAME_FAIL_NO_ASSERT(HR_DIRECTORY_NOT_CONFIGURED);
  }
  settings->uri = Utf16ToUtf8(uri);
  std::u16string mechanism;
  if (key.QueryString(u"SaslMechanism", &mechanism) == ERROR_SUCCESS && !mechanism.empty()) {
    settings->sasl_mechanism = Utf16ToUtf8(mechanism);
  }
  DWORD seconds = 0;
  if (key.QueryDword(u"TimeoutSeconds", &seconds) == ERROR_SUCCESS && seconds > 0 && seconds <= 3600) {
    settings->timeout_seconds = static_cast<int>(seconds);
  }
  FRAME_RETURN();
}

// Replaces the characters that have a meaning in a filter, so that a '*' in an address matches
// itself and not any text. One pass over the input means the added backslashes are not escaped
// again: "a(b)*" becomes "a\28b\29\2a".
std::string EscapeLdapFilterValue(const std::string& value) {
  std::string escaped;
  for (char c : value) {
    switch (c) {
      case '*': escaped += "\\2a"; break;
      case '(': escaped += "\\28"; break;
      case ')': escaped += "\\29"; break;
      case '\\': escaped += "\\5c"; break;
      case '\0': escaped += "\\00"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

HRESULT FindMailInDirectory(const DirectorySettings& settings, const char16_t* exchange_address, char16_t** smtp) {
  FRAME_BEGIN("FindMailInDirectory", TRACE_CAT_ADDRESS_BOOK);
  if (smtp != nullptr) *smtp = nullptr;
  FRAME_CHECK_ARG(exchange_address != nullptr && exchange_address[0] != u'\0');
  FRAME_CHECK_ARG(smtp != nullptr);
  if (settings.uri.empty()) FRAME_FAIL_NO_ASSERT(HR_DIRECTORY_NOT_CONFIGURED);
  // Declared before the message holders, so it is destroyed last and the messages are freed while
  // the connection still exists.
  LdapHandle handle;
  FRAME_CHECK_HR_NO_ASSERT(Connect(&frame_, settings, &handle));
  LdapMessageHolder root;
  // An empty base with base scope reads the server's root entry, which names the naming context to
  // search under.
  FRAME_CHECK_HR_NO_ASSERT(
      Search(handle.ld, "", LDAP_SCOPE_BASE, "(objectClass=*)", "defaultNamingContext", settings, &root));
  std::string naming_context;
  FRAME_CHECK_HR(FirstValue(handle.ld, root.message, "defaultNamingContext", &naming_context));
  // S_FALSE passes the check above as a success, so a server without a naming context has to be
  // caught here.
  if (frame_.result() == S_FALSE) FRAME_FAIL(E_UNEXPECTED);
  const std::string filter = "(legacyExchangeDN=" + EscapeLdapFilterValue(Utf16ToUtf8(exchange_address)) + ")";
  LdapMessageHolder found;
  FRAME_CHECK_HR_NO_ASSERT(Search(handle.ld, naming_context, LDAP_SCOPE_SUBTREE, filter, "mail", settings, &found));
  std::string mail;
  FRAME_CHECK_HR(FirstValue(handle.ld, found.message, "mail", &mail));
  // No matching entry, or one without a mail value, is not an error: *smtp stays null and the
  // caller must check for that.
  if (frame_.result() == S_FALSE) FRAME_RETURN();
  FRAME_CHECK_HR(CoTaskMemStrDup(Utf8ToUtf16(mail).c_str(), smtp));
  FRAME_RETURN();
}
