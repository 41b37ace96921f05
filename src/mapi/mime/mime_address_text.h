// An SMTP address as GMime writes a mailbox without a name: a plain ASCII
// address as it stands, anything else (an international domain, quoting,
// odd forms) through GMime, so the text never differs.
#pragma once

#include <string>
#include <string_view>

// global: raw UTF-8 allowed (RFC 6532), else an international domain goes
// as IDNA.
std::string MailboxAddressText(std::string_view smtp, bool global);
std::string MailboxAddressTextByGMime(std::string_view smtp, bool global);
