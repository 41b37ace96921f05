// The IMAP server types: nine rows, the row index being the type's number.
// The long name is what the run parameters hold and what the source compares
// against; the short name is what a user may type; the default capability
// bits are what a run gets when none were chosen. The wizard's first step
// offers the same rows from this table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imap_migration/imap_migration.h"

// Capability bits (a signed 32-bit value; -1 in the run parameters means
// none were chosen).
constexpr int32_t kImapCapsSearchBySize = 0x01;
constexpr int32_t kImapCapsSearchDeleted = 0x02;
constexpr int32_t kImapCapsSearchByDate = 0x04;
constexpr int32_t kImapCapsSearchByRange = 0x08;
constexpr int32_t kImapCapsAdminLogin = 0x10;
constexpr int32_t kImapCapsListUnderPrefix = 0x20;
constexpr int32_t kImapCapsNotChosen = -1;

struct ImapServerType {
  const char16_t* long_name;
  const char16_t* short_name;
  int32_t default_caps;
  // The path prefix the wizard proposes for the type (empty for none).
  const char16_t* default_path_prefix;
};

inline constexpr ImapServerType kImapServerTypes[] = {
    {u"Microsoft Exchange IMAP", u"exchange", 0x0E, u""},
    {u"Novell Groupwise IMAP", u"groupwise", 0x0E, u""},
    {u"Letro IMAP", u"letro", 0x0E, u""},
    {u"Cyrus IMAP", u"cyrus", 0x3F, u"INBOX"},
    {u"Courier IMAP", u"courier", 0x0F, u"INBOX"},
    {u"Dovecot IMAP", u"dovecot", 0x0F, u""},
    {u"Zimbra IMAP", u"zimbra", 0x0F, u""},
    {u"SunMail IMAP", u"sunmail", 0x0F, u""},
    {u"Other IMAP Server", u"other", 0x0A, u""},
};
inline constexpr size_t kImapServerTypeCount = sizeof(kImapServerTypes) / sizeof(kImapServerTypes[0]);
// The row of the mail service's own IMAP server.
inline constexpr size_t kLetroImapServerType = 2;
// The row of Dovecot, whose master users log in for any user the way a
// Cyrus administrator does (SASL PLAIN with the user as the authorisation
// identity), although its default bits leave out the administrator login.
inline constexpr size_t kDovecotImapServerType = 5;
// Administrator login is decided over the rows before the last ("Other").
inline constexpr size_t kImapAdminLoginRowCount = kImapServerTypeCount - 1;
