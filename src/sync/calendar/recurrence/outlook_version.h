// The kind of the Outlook whose stores the calendar is written for; it
// decides how a yearly rule is stored. Without an installed Outlook the
// answer is kind 3 (Outlook 2007); tests replace the source.
#pragma once

#include <cstdint>

#include "platform/hresult.h"

constexpr uint32_t kOutlookKind2003 = 2;  // Outlook 2003 after its first release
constexpr uint32_t kOutlookKind2007 = 3;

using OutlookVersionSource = HRESULT (*)(uint32_t* kind, uint32_t* major);

HRESULT GetOutlookVersion(uint32_t* kind, uint32_t* major);

// Replaces the source of GetOutlookVersion; null restores the built-in one.
// Not for use while translations run on other threads.
void SetOutlookVersionSourceForTesting(OutlookVersionSource source);
