/*
 * Renders a bare SMTP address as header text, with a quick route for ordinary ASCII and GMime for
 * the rest. The character checks accept only forms that need neither quoting nor domain encoding,
 * so such an address is returned unchanged.
 */
#include "mapi/mime/mime_address_text.h"

#include "mapi/mime/gmime_holders.h"

namespace {

bool IsPlainLabelChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Dot-separated runs of the characters, none empty.
bool IsPlainDotted(std::string_view text, bool local) {
  if (text.empty() || text.front() == '.' || text.back() == '.' || text.find("..") != std::string_view::npos) {
    return false;
  }
  for (const char c : text) {
    if (!IsPlainLabelChar(c) && !(local && (c == '_' || c == '+'))) return false;
  }
  return true;
}

// A domain of ASCII labels that no IDNA step changes: no label is already
// an encoded one.
bool IsPlainDomain(std::string_view domain) {
  if (!IsPlainDotted(domain, false)) return false;
  // Looks for the IDNA prefix, in either case, at the start of a label. In "mail.XN--abc.org" it
  // matches at i = 5, just after the dot, and the address goes to GMime; "axn--b.org" passes
  // because its "xn--" lies inside a label.
  for (size_t i = 0; i + 4 <= domain.size(); ++i) {
    if ((i == 0 || domain[i - 1] == '.') && (domain[i] == 'x' || domain[i] == 'X') &&
        (domain[i + 1] == 'n' || domain[i + 1] == 'N') && domain[i + 2] == '-' && domain[i + 3] == '-') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string MailboxAddressTextByGMime(std::string_view smtp, bool global) {
  EnsureGMimeInitialized();
  GObjectHolder<InternetAddress> mailbox(internet_address_mailbox_new(nullptr, std::string(smtp).c_str()));
  GStringHolder text(internet_address_to_string(mailbox.get(), nullptr, global ? FALSE : TRUE));
  return text.str();
}

std::string MailboxAddressText(std::string_view smtp, bool global) {
  const size_t at = smtp.find('@');
  if (at != std::string_view::npos && IsPlainDotted(smtp.substr(0, at), true) && IsPlainDomain(smtp.substr(at + 1))) {
    return std::string(smtp);
  }
  return MailboxAddressTextByGMime(smtp, global);
}
