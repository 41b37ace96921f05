// Small texts the engine forms everywhere: the run's time stamp with the
// process id, a user's destination address and the resource-calendar test.
#pragma once

#include "platform/hresult.h"
#include "platform/system_time.h"

// The destination service's domain of resource calendars; an address ending
// in "@" and this domain is a resource calendar.
constexpr char16_t kDefaultResourceCalendarDomain[] = u"resource.calendar.tessaly.example";

// "%4d-%02d-%02d-%02d-%02d-%02d-p%d" of the time's fields and the process id.
HRESULT GetTimeAsStringWithPid(const SYSTEMTIME& time, char16_t** out);
// The same of the current local time: the stamp that names a run's files.
HRESULT GetCurrentTimeAsStringWithPid(char16_t** out);
// The user itself when it is a valid e-mail address, otherwise "user@domain".
HRESULT GetEmailFromUserAndDomain(const char16_t* user, const char16_t* domain, char16_t** out);
// Whether the address ends in "@" and the resource-calendar domain, without
// regard to case.
bool IsResourceCalendarAddress(const char16_t* address);

// The current local wall-clock time of the process clock (SetSystemClock).
HRESULT GetLocalSystemTime(SYSTEMTIME* time);

// Replaces the resource-calendar domain (tests); null restores the default.
void SetResourceCalendarDomainForTesting(const char16_t* domain);
