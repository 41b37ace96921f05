// The IMAP server types: nine rows, the row index being the type's number.
// The long name is what the run parameters hold and what the IMAP source
// compares against; the short name is what a user may type; the default
// capability bits are what a run gets when none were chosen; the
// administrator-login column marks the servers where one administrator logs
// in for every user (a Cyrus administrator, a Dovecot master user). The
// console's flag check, its usage text, the IMAP source and the wizard's
// first step all read this one table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct ImapServerType {
  const char16_t* long_name;
  const char16_t* short_name;
  int32_t default_caps;
  // The path prefix the wizard proposes for the type (empty for none).
  const char16_t* default_path_prefix;
  // An administrator id and password log in for each user (SASL PLAIN with
  // the user as the authorisation identity) instead of the users' own
  // passwords.
  bool admin_login;
};

inline constexpr ImapServerType kImapServerTypes[] = {
    {u"Microsoft Exchange IMAP", u"exchange", 0x0E, u"", false},
    {u"Novell Groupwise IMAP", u"groupwise", 0x0E, u"", false},
    {u"Letro IMAP", u"letro", 0x0E, u"", false},
    {u"Cyrus IMAP", u"cyrus", 0x3F, u"INBOX", true},
    {u"Courier IMAP", u"courier", 0x0F, u"INBOX", false},
    {u"Dovecot IMAP", u"dovecot", 0x0F, u"", true},
    {u"Zimbra IMAP", u"zimbra", 0x0F, u"", false},
    {u"SunMail IMAP", u"sunmail", 0x0F, u"", false},
    {u"Other IMAP Server", u"other", 0x0A, u"", false},
};
inline constexpr size_t kImapServerTypeCount = sizeof(kImapServerTypes) / sizeof(kImapServerTypes[0]);

// The row whose short or long name equals the text (without regard to case),
// or nullptr.
const ImapServerType* FindImapServerType(std::u16string_view text);

// The short names as a sentence: "exchange, groupwise, ... sunmail or other".
std::u16string ImapServerTypeChoices();
// The short names of the types with administrator login: "cyrus or dovecot".
std::u16string ImapAdminLoginTypeChoices();
// Whether a run whose stored server type is the text logs in as the
// administrator: the text must be the long name of such a row exactly (a
// long name in other letter case, a short name or an unknown type do not).
bool ImapServerTypeTakesAdminLogin(std::u16string_view stored_type);
