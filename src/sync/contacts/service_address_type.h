// The four-letter address type the contacts service gives the addresses it
// keeps for a contact. Outlook knows no such type, so an e-mail slot of this
// type (in any letter case) travels and is written back as "SMTP".
#pragma once

inline constexpr char16_t kServiceAddressType[] = u"VRLX";
inline constexpr char16_t kSmtpAddressType[] = u"SMTP";
