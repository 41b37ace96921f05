// E-mail address checks and the pieces of an address.
#pragma once

#include "platform/hresult.h"

// A letter or digit, or one of !#$%&'*+-/=?^_`{|}~.
bool IsEmailAtomChar(char16_t c);
// A local part of dot-joined atoms or quoted strings, "@", a dot-atom
// domain, and nothing but blanks around it.
bool IsValidEmailAddress(const char16_t* text);
// S_OK with next after the dot-atom that starts at text; S_FALSE when text
// starts with no atom character or a dot is not followed by one.
HRESULT SkipDotAtom(const char16_t* text, const char16_t** next);

// The part before (after) the last "@"; E_FAIL without one. Task-memory results.
HRESULT GetEmailAccount(const char16_t* address, char16_t** out);
HRESULT GetEmailDomain(const char16_t* address, char16_t** out);
// The part between "<" and ">" (or after "<" when ">" is missing), or the
// whole text without "<". A null text gives S_OK and no string.
HRESULT StripAngleBrackets(const char16_t* text, char16_t** out);
// The text after leading blanks and a leading "SMTP:" (capitals only). A null
// text gives S_OK and no string.
HRESULT StripSmtpPrefix(const char16_t* text, char16_t** out);
